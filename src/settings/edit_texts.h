#pragma once
// The stored texts of the edit steps (keys Crop, Pad and Sharpen) and their typed forms. The
// same readings serve the settings files, templates, --set and the command line's options, so a
// text means one thing wherever it is written.
//
//   crop     "x,y,w,h"  a box in pixels (x, y >= 0, w, h >= 1), clipped to the page
//            "W:H"      the largest box of that aspect ratio, centred
//            "W:H@place" the same at one of the places below
//   pad      "WxH"      at least that canvas, the page centred ("WxH@place" elsewhere)
//            "W:H"      the smallest canvas of that aspect ratio ("W:H@place")
//   sharpen  "radius,amount,threshold": sigma 0.1..50 pixels, amount 0..1000 %, threshold
//            0..255 levels
//   places   top-left, top, top-right, left, center (or centre), right, bottom-left, bottom,
//            bottom-right
// An empty text asks for nothing.

#include <optional>
#include <string>
#include <string_view>

#include "image/crop_pad.h"
#include "image/sharpen.h"

namespace pelmora {

// Each reading throws Error saying what is accepted when the text is none of these forms.
CropRequest parseCropText(std::string_view text);
PadRequest parsePadText(std::string_view text);
std::optional<UnsharpMask> parseSharpenText(std::string_view text);

// The text each is stored as; reading it gives the same request.
std::string cropText(const CropRequest& crop);
std::string padText(const PadRequest& pad);
std::string sharpenText(const std::optional<UnsharpMask>& mask);

// "top-left" ... "bottom-right" ("center" for the middle), and back (either spelling of the
// middle, any ASCII case); none for another word.
std::string_view anchorName(Anchor anchor);
std::optional<Anchor> anchorFromName(std::string_view name);

}  // namespace pelmora

#pragma once
// The text stamp step of the pipeline: the settings' text pattern filled in for the page,
// drawn at a size in proportion to the page's short side, at its place with its margin.

#include "engine/text_fields.h"
#include "image/image_buffer.h"
#include "settings/convert_settings.h"
#include "text/text_stamp.h"

namespace pelmora {

// The look of stamp on a page whose short side is shortSide pixels (of the picture as drawn:
// a preview copy gives its own), with margins in pixels multiplied by factor (the preview
// scale, 1 for a conversion).
TextStampLook textStampLook(const TextStamp& stamp, int shortSide, double factor);
// The font of stamp at that short side: the em size is sizePercent of it, at least one pixel.
TextFont textStampFont(const TextStamp& stamp, int shortSide);

// What the stamp of text on a page of pageWidth x pageHeight draws and where: the layer (text
// and shadow coverage), its look and its box on the page (WatermarkPosition of the layer).
// The layer is empty, and the box too, when text draws nothing.
struct TextStampPlan {
  StampLayer layer;
  TextStampLook look;
  WatermarkRect box;
};
TextStampPlan planTextStamp(int pageWidth, int pageHeight, const TextStamp& stamp,
                            const std::string& text, double factor);

// Draws stamp with its fields filled from values on image (see drawStamp) and returns the box
// drawn; an empty box when the text comes out empty. Throws Error for a pattern that cannot be
// read or a text that cannot be drawn.
WatermarkRect applyTextStamp(ImageBuffer& image, const TextStamp& stamp,
                             const TextFieldValues& values, double factor);

}  // namespace pelmora

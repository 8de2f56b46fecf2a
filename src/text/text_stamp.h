#pragma once
// A text mask (text_render.h) put on a page: in a colour with an opacity, at one of the nine
// places of the watermark with a margin, over an optional soft shadow. The page keeps its
// depth (8 or 16 bits), its kind where it can (a grey page stays grey under grey text) and its
// alpha plane (the stamp is opaque where it covers).

#include "image/image_buffer.h"
#include "text/text_render.h"
#include "watermark/watermark.h"

namespace pelmora {

struct TextShadow {
  int offsetX = 0;   // pixels to the right of the text
  int offsetY = 0;   // pixels below the text
  int softness = 0;  // blur radius in pixels, 0 for a hard edge
  Color colour = 0;  // 0x00BBGGRR
};

struct TextStampLook {
  Color colour = 0xFFFFFF;  // 0x00BBGGRR
  int opacity = 255;        // 0..255, of the text and of its shadow
  WatermarkPlace place = WatermarkPlace::BottomRight;
  int marginX = 0;  // pixels from the page's edge, for the places at an edge
  int marginY = 0;
  bool shadow = false;
  TextShadow shadowLook;
};

// The text and its shadow as two coverage planes of one box: what the stamp draws.
struct StampLayer {
  ImageBuffer text;    // pf8g
  ImageBuffer shadow;  // pf8g, empty without a shadow
  int width() const { return text.width(); }
  int height() const { return text.height(); }
};

// The stamp of mask with look's shadow (the box grows to hold the shadow's offset and blur).
StampLayer stampLayer(const TextMask& mask, const TextStampLook& look);

// Where a layer of layerWidth x layerHeight lands on a page of pageWidth x pageHeight: the
// watermark's placement (WatermarkPosition) at factor 1.
WatermarkRect stampBox(int pageWidth, int pageHeight, int layerWidth, int layerHeight,
                       const TextStampLook& look);

// Draws layer on page at its stampBox and returns that box (clipped parts included). Pages
// that are neither grey nor colour of 8 or 16 bits (bilevel, palette ...) become pf24RGB, and
// grey pages become colour (pf24RGB, pfRGB48) when the text or shadow is not grey.
WatermarkRect drawStamp(ImageBuffer& page, const StampLayer& layer, const TextStampLook& look);

}  // namespace pelmora

#pragma once
// Canvas changes and drawing one buffer onto another through its alpha.

#include "image/image_buffer.h"
#include "image/resample.h"

namespace pelmora {

// Where an image of oldWidth x oldHeight sits when centred on a newWidth x newHeight canvas:
// half the size difference, truncated toward zero (negative when the canvas is smaller).
struct CanvasOffset {
  int left = 0;
  int top = 0;
  friend bool operator==(const CanvasOffset&, const CanvasOffset&) = default;
};
CanvasOffset centredOffset(int oldWidth, int oldHeight, int newWidth, int newHeight);

// Makes the canvas newWidth x newHeight with the old picture's top-left corner at (left, top).
// Parts outside the new canvas are cut off; the uncovered area gets the colour fill, opaque
// (an alpha plane, when present, is 255 there). The pixel format is kept: pf8g gets the fill's
// grey level, pf1g white or black by that grey level, pf8p the palette entry of the fill
// (added to the palette when there is room, else the nearest entry).
void resizeCanvas(ImageBuffer& image, int newWidth, int newHeight, int left, int top, Color fill);

// resizeCanvas with the picture centred (centredOffset).
void resizeCanvasCentred(ImageBuffer& image, int newWidth, int newHeight, Color fill);

// Draws src onto dest with src's top-left corner at (x, y), clipped at every edge of dest.
// Where src's alpha a is 255 the src pixel replaces the dest pixel, where it is 0 dest stays,
// in between the two mix in proportion a / 255, rounded to nearest. A src without alpha
// replaces what it covers. dest becomes pf24RGB when it is in another format, or pfRGB48 when
// it is deep (pf16g, pfRGB48), keeping its 16 bits; dest's own alpha plane, when present,
// becomes the coverage of both (src alpha over dest alpha). A deep src is drawn at 8 bits.
void drawWithAlpha(ImageBuffer& dest, const ImageBuffer& src, int x, int y);

// The same after stretching src to width x height with filter (when the size differs).
// Nothing is drawn for a rectangle without area.
void drawWithAlpha(ImageBuffer& dest, const ImageBuffer& src, int x, int y, int width, int height,
                   ResampleFilter filter);

}  // namespace pelmora

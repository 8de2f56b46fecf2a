#pragma once
// Cutting a page down and extending it, never resampling: a crop to a box or to an aspect
// ratio, the trim of a uniform border, and the padding to a size or an aspect ratio with a
// colour. Every pixel format is kept (8- and 16-bit, grey, colour, palette, bilevel) and the
// alpha plane goes along.

#include <optional>

#include "image/image_buffer.h"
#include "image/pixel_format.h"

namespace pelmora {

// One of the nine places of a box inside a larger one, row by row from the top left.
enum class Anchor : int {
  TopLeft = 0,
  Top = 1,
  TopRight = 2,
  Left = 3,
  Centre = 4,
  Right = 5,
  BottomLeft = 6,
  Bottom = 7,
  BottomRight = 8,
};

// A rectangle of pixels: the top-left corner and the size.
struct PixelBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// width : height, both positive.
struct AspectRatio {
  int width = 0;
  int height = 0;
  friend bool operator==(const AspectRatio&, const AspectRatio&) = default;
};

// What a crop asks for: nothing, a box in pixels of the page, or the largest box of an
// aspect ratio at an anchor.
struct CropRequest {
  enum class Kind { None, Box, Aspect };
  Kind kind = Kind::None;
  PixelBox box;
  AspectRatio aspect;
  Anchor anchor = Anchor::Centre;
  friend bool operator==(const CropRequest&, const CropRequest&) = default;
};

// What a padding asks for: nothing, at least width x height, or the smallest canvas of an
// aspect ratio around the page; the page sits at the anchor on a canvas of colour.
struct PadRequest {
  enum class Kind { None, Size, Aspect };
  Kind kind = Kind::None;
  int width = 0;
  int height = 0;
  AspectRatio aspect;
  Anchor anchor = Anchor::Centre;
  friend bool operator==(const PadRequest&, const PadRequest&) = default;
};

// Where a box of innerWidth x innerHeight sits at anchor inside outerWidth x outerHeight
// (the free space split evenly for the middle places, the odd pixel going right or down).
PixelBox anchoredBox(int outerWidth, int outerHeight, int innerWidth, int innerHeight,
                     Anchor anchor);

// The part of box that lies on a width x height page. Throws Error when nothing does.
PixelBox clipToPage(const PixelBox& box, int width, int height);

// The largest box of aspect that fits a width x height page, placed at anchor.
PixelBox aspectCropBox(int width, int height, AspectRatio aspect, Anchor anchor);

// The box request gives on a width x height page: clipped to the page, never empty (Error
// when it would be). The whole page for Kind::None.
PixelBox cropBoxFor(const CropRequest& request, int width, int height);

// The box inside the border of image: pixels whose samples (and alpha) all lie within
// tolerance 8-bit levels of the top-left pixel's are border (a deep page compares at the same
// share of its range). None when the whole page is border.
std::optional<PixelBox> trimBox(const ImageBuffer& image, int tolerance);

// Cuts image to box, which must lie on the page.
void cropTo(ImageBuffer& image, const PixelBox& box);

// The canvas size request gives a width x height page: never smaller than the page.
struct CanvasSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};
CanvasSize paddedSize(const PadRequest& request, int width, int height);

// Puts image on the canvas request asks for, filled with colour (opaque where an alpha plane
// exists). The page is never cut.
void padTo(ImageBuffer& image, const PadRequest& request, Color colour);

}  // namespace pelmora

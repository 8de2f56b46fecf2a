#pragma once
// Placing a watermark image on a page: scale, fade, one of nine positions with margins, and a
// blend through the watermark's alpha. The watermark itself is never changed: every use works
// on a scratch copy.

#include "image/image_buffer.h"

namespace pelmora {

// One of nine places on the page, row by row from the top left. The numbers are the ones the
// settings store.
enum class WatermarkPlace : int {
  TopLeft = 1,
  Top = 2,
  TopRight = 3,
  Left = 4,
  Centre = 5,
  Right = 6,
  BottomLeft = 7,
  Bottom = 8,
  BottomRight = 9,
};

// Whether a place takes a margin across (left or right column) and down (top or bottom row): a
// centred axis never carries one.
bool takesHorizontalMargin(WatermarkPlace place);
bool takesVerticalMargin(WatermarkPlace place);

struct WatermarkPlacement {
  WatermarkPlace position = WatermarkPlace::Centre;
  int marginX = 0;    // pixels, 0..500
  int marginY = 0;    // pixels, 0..500
  int opacity = 255;  // 0..255, 255 = unchanged
  int scale = 100;    // percent of the watermark's own size, 10..1000
};

struct WatermarkRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const WatermarkRect&, const WatermarkRect&) = default;
};

// Lowers the opacity of image by the same amount everywhere: without alpha it gets a plane of
// opacity; with alpha every value a >= 255 - opacity becomes a - (255 - opacity), smaller
// ones 0.
void FadeWatermark(ImageBuffer& image, int opacity);

// Where a watermark of markWidth x markHeight (already scaled) lands on a page of
// pageWidth x pageHeight, all sizes and margins multiplied by factor (preview scale).
WatermarkRect WatermarkPosition(int pageWidth, int pageHeight, int markWidth, int markHeight,
                                const WatermarkPlacement& placement, double factor);

// Composites watermark onto image. A preview uses fast linear filtering, a conversion
// Lanczos 3; factor is 1 for a conversion and the preview scale for a preview. An empty
// watermark leaves the image as it is.
void ApplyWatermark(ImageBuffer& image, const ImageBuffer& watermark,
                    const WatermarkPlacement& placement, bool isPreview, double factor);

}  // namespace pelmora

#pragma once
// Placing a watermark image on a page: scale, fade, one of nine positions with margins, and a
// blend through the watermark's alpha. The watermark itself is never changed: every use works
// on a scratch copy.

#include "image/image_buffer.h"

namespace pelmora {

struct WatermarkPlacement {
  // 1 top left, 2 top centre, 3 top right, 4 middle left, 5 centre, 6 middle right,
  // 7 bottom left, 8 bottom centre, 9 bottom right; anything else puts it at (0, 0).
  int position = 5;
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

/*
 * Composites a watermark image on a page. ApplyWatermark works on a copy: it resamples the copy
 * when the scale is not 100 %, then fades it through its alpha. Next it asks WatermarkPosition for
 * the rectangle, with size and margins multiplied by factor, and draws the copy into that
 * rectangle through its alpha.
 */
#include "watermark/watermark.h"

#include <algorithm>
#include <cmath>

#include "image/canvas.h"
#include "image/resample.h"

namespace pelmora {

namespace {
// Nearest integer, halves to the even neighbour (the default rounding mode).
int roundEven(double v) {
  return static_cast<int>(std::nearbyint(v));
}
}  // namespace

void FadeWatermark(ImageBuffer& image, int opacity) {
  if (image.empty()) return;
  if (opacity < 0) opacity = 0;
  if (opacity > 255) opacity = 255;
  // An image without alpha becomes uniformly translucent: opacity 128 gives a plane of 128
  // everywhere.
  if (!image.hasAlphaChannel()) {
    ImageBuffer alpha(image.width(), image.height(), pf8g);
    std::fill(alpha.data(), alpha.data() + alpha.byteSize(), static_cast<std::uint8_t>(opacity));
    image.setAlphaChannel(std::move(alpha));
    return;
  }
  const int d = 255 - opacity;
  ImageBuffer& alpha = image.alphaChannel();
  std::uint8_t* p = alpha.data();
  for (std::size_t i = 0; i < alpha.byteSize(); ++i)
    p[i] = static_cast<std::uint8_t>(p[i] >= d ? p[i] - d : 0);
}

bool takesHorizontalMargin(WatermarkPlace place) {
  // The place numbers 1..9 run row by row, so (n - 1) % 3 is the column: Right (6) gives 2, Top
  // (2) gives 1.
  const int column = (static_cast<int>(place) - 1) % 3;
  return column == 0 || column == 2;
}

bool takesVerticalMargin(WatermarkPlace place) {
  const int row = (static_cast<int>(place) - 1) / 3;
  return row == 0 || row == 2;
}

WatermarkRect WatermarkPosition(int pageWidth, int pageHeight, int markWidth, int markHeight,
                                const WatermarkPlacement& placement, double factor) {
  WatermarkRect r;
  // With factor 0.5, a mark 301 wide becomes roundEven(150.5) = 150.
  r.width = roundEven(markWidth * factor);
  r.height = roundEven(markHeight * factor);
  const int mx = roundEven(placement.marginX * factor);
  const int my = roundEven(placement.marginY * factor);
  // Column and row of the place in its 3 x 3 grid; a number that names no place puts the mark
  // at the top left corner without margins.
  const int place = static_cast<int>(placement.position) - 1;
  if (place < 0 || place > 8) return r;
  switch (place % 3) {
    case 0:
      r.x = mx;
      break;
    case 1:
      // Integer division truncates toward zero: a page 100 wide and a mark 51 wide give x 24, and
      // a mark 151 wide gives -25.
      r.x = (pageWidth - r.width) / 2;
      break;
    default:
      r.x = pageWidth - mx - r.width;
  }
  switch (place / 3) {
    case 0:
      r.y = my;
      break;
    case 1:
      r.y = (pageHeight - r.height) / 2;
      break;
    default:
      r.y = pageHeight - my - r.height;
  }
  return r;
}

void ApplyWatermark(ImageBuffer& image, const ImageBuffer& watermark,
                    const WatermarkPlacement& placement, bool isPreview, double factor) {
  if (watermark.empty() || image.empty()) return;
  const ResampleFilter filter = isPreview ? rfFastLinear : rfLanczos3;
  // The scratch copy leaves the caller's watermark untouched.
  ImageBuffer work = watermark;
  if (placement.scale != 100) {
    const double s = placement.scale / 100.0;
    // A scale of 150 turns a width of 101 into roundEven(151.5) = 152. std::max keeps at least one
    // pixel.
    const int w = std::max(1, roundEven(s * work.width()));
    const int h = std::max(1, roundEven(s * work.height()));
    work = resample(work, w, h, filter);
  }
  if (placement.opacity < 255) FadeWatermark(work, placement.opacity);
  const WatermarkRect r = WatermarkPosition(image.width(), image.height(), work.width(),
                                            work.height(), placement, factor);
  // A rectangle rounded to no width or height draws nothing.
  if (r.width <= 0 || r.height <= 0) return;
  drawWithAlpha(image, work, r.x, r.y, r.width, r.height, filter);
}

}  // namespace pelmora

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

WatermarkRect WatermarkPosition(int pageWidth, int pageHeight, int markWidth, int markHeight,
                                const WatermarkPlacement& placement, double factor) {
  WatermarkRect r;
  r.width = roundEven(markWidth * factor);
  r.height = roundEven(markHeight * factor);
  const int mx = roundEven(placement.marginX * factor);
  const int my = roundEven(placement.marginY * factor);
  switch (placement.position) {
    case 1:
    case 4:
    case 7:
      r.x = mx;
      break;
    case 2:
    case 5:
    case 8:
      r.x = (pageWidth - r.width) / 2;
      break;
    case 3:
    case 6:
    case 9:
      r.x = pageWidth - mx - r.width;
      break;
    default:
      r.x = 0;
  }
  switch (placement.position) {
    case 1:
    case 2:
    case 3:
      r.y = my;
      break;
    case 4:
    case 5:
    case 6:
      r.y = (pageHeight - r.height) / 2;
      break;
    case 7:
    case 8:
    case 9:
      r.y = pageHeight - my - r.height;
      break;
    default:
      r.y = 0;
  }
  return r;
}

void ApplyWatermark(ImageBuffer& image, const ImageBuffer& watermark,
                    const WatermarkPlacement& placement, bool isPreview, double factor) {
  if (watermark.empty() || image.empty()) return;
  const ResampleFilter filter = isPreview ? rfFastLinear : rfLanczos3;
  ImageBuffer work = watermark;
  if (placement.scale != 100) {
    const double s = placement.scale / 100.0;
    const int w = std::max(1, roundEven(s * work.width()));
    const int h = std::max(1, roundEven(s * work.height()));
    work = resample(work, w, h, filter);
  }
  if (placement.opacity < 255) FadeWatermark(work, placement.opacity);
  const WatermarkRect r = WatermarkPosition(image.width(), image.height(), work.width(),
                                            work.height(), placement, factor);
  if (r.width <= 0 || r.height <= 0) return;
  drawWithAlpha(image, work, r.x, r.y, r.width, r.height, filter);
}

}  // namespace pelmora

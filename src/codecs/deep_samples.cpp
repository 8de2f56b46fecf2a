/*
 * Checks and narrows alpha planes of either depth. anyTranslucent compares 8-bit bytes with 255 or
 * native 16-bit samples with 65535, and alphaPlane8 returns planes other than pf16g as they are
 * and narrows each pf16g sample to its nearest 8-bit value.
 */
#include "codecs/deep_samples.h"

#include <algorithm>

namespace pelmora {

bool anyTranslucent(const ImageBuffer& plane) {
  if (plane.pixelFormat() != pf16g)
    return std::any_of(plane.data(), plane.data() + plane.byteSize(),
                       [](std::uint8_t v) { return v != 255; });
  for (int y = 0; y < plane.height(); ++y)
    for (int x = 0; x < plane.width(); ++x)
      if (nativeSample(plane.scanLine(y), x) != 65535) return true;
  return false;
}

ImageBuffer alphaPlane8(const ImageBuffer& plane) {
  if (plane.pixelFormat() != pf16g) return plane;
  ImageBuffer out = ImageBuffer::unfilled(plane.width(), plane.height(), pf8g);
  for (int y = 0; y < plane.height(); ++y) {
    std::uint8_t* o = out.scanLine(y);
    for (int x = 0; x < plane.width(); ++x) o[x] = alpha8(plane, x, y);
  }
  return out;
}

}  // namespace pelmora

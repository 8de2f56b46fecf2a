#pragma once
// Pixels of buffers read back: the colour of a pf24RGB pixel (stored blue, green, red), the bit
// of a pf1g pixel (1 is white), and whether two buffers are the same to the byte.

#include <cstdint>
#include <cstring>

#include "image/image_buffer.h"

namespace pelmora::test {

inline Rgb rgbAt(const ImageBuffer& image, int x, int y) {
  const std::uint8_t* p = image.scanLine(y) + 3 * x;
  return Rgb{p[2], p[1], p[0]};
}

inline int bitAt(const ImageBuffer& image, int x, int y) {
  return (image.scanLine(y)[x / 8] >> (7 - x % 8)) & 1;
}
inline bool whiteAt(const ImageBuffer& image, int x, int y) {
  return bitAt(image, x, y) == 1;
}

// Same size, format, palette, pixel bytes and alpha channel.
inline bool sameBuffer(const ImageBuffer& a, const ImageBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.pixelFormat() != b.pixelFormat() ||
      a.palette() != b.palette() || a.hasAlphaChannel() != b.hasAlphaChannel())
    return false;
  if (std::memcmp(a.data(), b.data(), a.byteSize()) != 0) return false;
  const ImageBuffer* aa = a.alphaChannelOrNull();
  return !aa || std::memcmp(aa->data(), b.alphaChannelOrNull()->data(), aa->byteSize()) == 0;
}

}  // namespace pelmora::test

#pragma once
// Alpha samples put into a page's alpha plane, whichever depth the plane has: a deep page
// (pf16g, pfRGB48) has a 16-bit plane, every other page an 8-bit one. A reader that takes the
// plane from ImageBuffer::alphaChannel() stores its samples through these.

#include <cstdint>
#include <cstring>

#include "image/image_buffer.h"

namespace pelmora {

inline void storeNative16(std::uint8_t* out, std::uint16_t v) {
  std::memcpy(out, &v, 2);
}

// Stores a 16-bit alpha sample at pixel x of row y: whole, or rounded to 8 bits.
inline void storeAlpha16(ImageBuffer& plane, int x, int y, std::uint16_t v) {
  if (plane.pixelFormat() == pf16g)
    storeNative16(plane.scanLine(y) + 2 * x, v);
  else
    plane.scanLine(y)[x] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

// Stores an 8-bit alpha sample at pixel x of row y: as it is, or widened to 16 bits.
inline void storeAlpha8(ImageBuffer& plane, int x, int y, std::uint8_t v) {
  if (plane.pixelFormat() == pf16g)
    storeNative16(plane.scanLine(y) + 2 * x, static_cast<std::uint16_t>(v * 257));
  else
    plane.scanLine(y)[x] = v;
}

}  // namespace pelmora

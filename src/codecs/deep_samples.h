#pragma once
// Samples of deep pages (pf16g, pfRGB48) as the writers store them: native 16-bit samples
// read one at a time, written in the byte order of the file, and an alpha plane of either depth
// (pf8g, pf16g) read at the depth a file stores.

#include <cstdint>
#include <cstring>

#include "image/image_buffer.h"

namespace pelmora {

inline bool isDeep(PixelFormat f) {
  return f == pf16g || f == pfRGB48;
}

// Colour samples per pixel of a deep format.
inline int deepSamples(PixelFormat f) {
  return f == pfRGB48 ? 3 : 1;
}

inline std::uint16_t nativeSample(const std::uint8_t* row, int index) {
  std::uint16_t v;
  std::memcpy(&v, row + 2 * index, 2);
  return v;
}

inline void putBigEndian16(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 8);
  out[1] = static_cast<std::uint8_t>(v);
}

inline void putLittleEndian16(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}

// The nearest 8-bit value of a 16-bit sample.
inline std::uint8_t narrowSample(std::uint16_t v) {
  return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

// The alpha of pixel x in row y of a plane, at 16 bits (an 8-bit plane widened by 257).
inline std::uint16_t alpha16(const ImageBuffer& plane, int x, int y) {
  if (plane.pixelFormat() == pf16g) return nativeSample(plane.scanLine(y), x);
  return static_cast<std::uint16_t>(plane.scanLine(y)[x] * 257);
}

// The alpha of pixel x in row y of a plane, at 8 bits (a 16-bit plane to the nearest value).
inline std::uint8_t alpha8(const ImageBuffer& plane, int x, int y) {
  if (plane.pixelFormat() == pf16g) return narrowSample(nativeSample(plane.scanLine(y), x));
  return plane.scanLine(y)[x];
}

// Whether a plane of either depth holds a pixel that is not opaque.
bool anyTranslucent(const ImageBuffer& plane);

// An 8-bit copy of a plane of either depth.
ImageBuffer alphaPlane8(const ImageBuffer& plane);

}  // namespace pelmora

#pragma once
// Pages of grey or colour samples at 8 or 16 bits (pf8g, pf16g, pf24RGB, pfRGB48) built from a
// function of (x, y, channel), and their samples read back. Channel 0 is red (or grey), 1 green,
// 2 blue, whatever order the format stores them in.

#include <cstdint>
#include <cstring>
#include <functional>

#include "image/image_buffer.h"

namespace pelmora::test {

inline int channelsOf(PixelFormat pf) {
  return pf == pf8g || pf == pf16g ? 1 : 3;
}

// The index of channel c of pixel x within its row, in samples.
inline std::size_t sampleIndex(PixelFormat pf, int x, int c) {
  const int n = channelsOf(pf);
  const int stored = pf == pf24RGB ? 2 - c : c;  // pf24RGB holds blue first
  return static_cast<std::size_t>(x) * n + stored;
}

inline int sampleAt(const ImageBuffer& image, int x, int y, int c) {
  const std::uint8_t* row = image.scanLine(y);
  const std::size_t i = sampleIndex(image.pixelFormat(), x, c);
  if (!isDeepColour(image.pixelFormat())) return row[i];
  std::uint16_t v;
  std::memcpy(&v, row + 2 * i, 2);
  return v;
}

inline void setSampleAt(ImageBuffer& image, int x, int y, int c, int value) {
  std::uint8_t* row = image.scanLine(y);
  const std::size_t i = sampleIndex(image.pixelFormat(), x, c);
  if (!isDeepColour(image.pixelFormat())) {
    row[i] = static_cast<std::uint8_t>(value);
    return;
  }
  const auto v = static_cast<std::uint16_t>(value);
  std::memcpy(row + 2 * i, &v, 2);
}

inline ImageBuffer makeSamples(int w, int h, PixelFormat pf,
                               const std::function<int(int x, int y, int c)>& sample) {
  ImageBuffer image(w, h, pf);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channelsOf(pf); ++c) setSampleAt(image, x, y, c, sample(x, y, c));
  return image;
}

}  // namespace pelmora::test

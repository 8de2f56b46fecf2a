#pragma once
// Small pictures for writer tests, built from a colour function of (x, y).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/image_buffer.h"

namespace pelmora::test {

inline ImageBuffer makeRgb(int w, int h, const std::function<Rgb(int, int)>& colour) {
  ImageBuffer b(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      std::uint8_t* p = b.scanLine(y) + 3 * x;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  return b;
}

// A pf1g picture, white where white(x, y) holds.
inline ImageBuffer makeBits(int w, int h, const std::function<bool(int, int)>& white) {
  ImageBuffer b(w, h, pf1g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (white(x, y)) b.scanLine(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  return b;
}

// A picture from its pixels, row after row.
inline ImageBuffer rgbImage(int width, int height, const std::vector<Rgb>& pixels) {
  return makeRgb(width, height,
                 [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; });
}

}  // namespace pelmora::test

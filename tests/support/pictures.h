#pragma once
// Small pictures for writer tests, built from a colour function of (x, y).

#include <cstdint>
#include <functional>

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

}  // namespace pelmora::test

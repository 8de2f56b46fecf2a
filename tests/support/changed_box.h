#pragma once
// Where two pictures of one size and format differ, and where a coverage plane has ink: the
// boxes the text stamp tests compare.

#include <algorithm>
#include <cstring>

#include "image/image_buffer.h"
#include "watermark/watermark.h"

namespace pelmora::test {

// Grows box (empty while width is 0) to hold the pixel (x, y).
inline void extendBox(WatermarkRect& box, int x, int y) {
  if (box.width == 0) {
    box = {x, y, 1, 1};
    return;
  }
  const int right = std::max(box.x + box.width, x + 1),
            bottom = std::max(box.y + box.height, y + 1);
  box.x = std::min(box.x, x);
  box.y = std::min(box.y, y);
  box.width = right - box.x;
  box.height = bottom - box.y;
}

// The smallest box holding every pixel whose bytes (alpha included) differ between a and b;
// width 0 when they are the same. Both hold whole bytes per pixel.
inline WatermarkRect changedBox(const ImageBuffer& a, const ImageBuffer& b) {
  WatermarkRect box;
  const std::size_t bytes = a.rowBytes() / static_cast<std::size_t>(a.width());
  const ImageBuffer* aa = a.alphaChannelOrNull();
  const ImageBuffer* ba = b.alphaChannelOrNull();
  const std::size_t alphaBytes = aa ? aa->rowBytes() / static_cast<std::size_t>(a.width()) : 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      bool differs = std::memcmp(a.scanLine(y) + x * bytes, b.scanLine(y) + x * bytes, bytes) != 0;
      if (aa && ba)
        differs = differs || std::memcmp(aa->scanLine(y) + x * alphaBytes,
                                         ba->scanLine(y) + x * alphaBytes, alphaBytes) != 0;
      if (differs) extendBox(box, x, y);
    }
  return box;
}

// The box of the pixels of a pf8g plane at least threshold, moved by (dx, dy).
inline WatermarkRect inkBox(const ImageBuffer& plane, int dx = 0, int dy = 0, int threshold = 1) {
  WatermarkRect box;
  for (int y = 0; y < plane.height(); ++y)
    for (int x = 0; x < plane.width(); ++x)
      if (plane.scanLine(y)[x] >= threshold) extendBox(box, x + dx, y + dy);
  return box;
}

// Whether inner lies within outer.
inline bool boxWithin(const WatermarkRect& inner, const WatermarkRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

}  // namespace pelmora::test

/*
 * Shared work of the animated writers: checks on the header and on each frame, with errors that
 * name the format, each frame as packed 8-bit RGBA, and the box of pixels that changed between two
 * frames of the same size. A writer checks the header once, checks and converts each frame, and
 * compares it with the previous frame's samples through changedBox. unite merges two boxes.
 */
#include "codecs/animation_frames.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/interleaved_pixels.h"
#include "image/error.h"

namespace pelmora {

FrameBox unite(const FrameBox& a, const FrameBox& b) {
  // An empty box adds nothing, so the other box is returned as it is.
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x);
  const int y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width);
  const int y1 = std::max(a.y + a.height, b.y + b.height);
  // {0,0,2,2} and {5,5,1,1} give {0,0,6,6}.
  return FrameBox{x0, y0, x1 - x0, y1 - y0};
}

void checkAnimationHeader(const AnimationHeader& header, const char* format, int maxSide) {
  if (header.width <= 0 || header.height <= 0)
    throw Error(std::string("cannot write an empty animation as ") + format);
  if (header.width > maxSide || header.height > maxSide)
    throw Error(std::string("a ") + format + " animation can be at most " +
                std::to_string(maxSide) + " pixels wide and high; this one is " +
                std::to_string(header.width) + " x " + std::to_string(header.height));
  if (header.loopCount < 0)
    throw Error(std::string("the loop count of a ") + format + " animation cannot be negative");
}

void checkFrameSize(const ImageBuffer& frame, const AnimationHeader& header, const char* format) {
  if (frame.empty())
    throw Error(std::string("cannot add an empty frame to a ") + format + " animation");
  if (frame.width() != header.width || frame.height() != header.height)
    throw Error(std::string("every frame of a ") + format + " animation must be " +
                std::to_string(header.width) + " x " + std::to_string(header.height) +
                " pixels; this frame is " + std::to_string(frame.width()) + " x " +
                std::to_string(frame.height()));
}

std::vector<std::uint8_t> rgbaSamples(const ImageBuffer& frame, bool withAlpha) {
  const InterleavedPixels px = interleavePixels(frame, true);
  const std::size_t pixels = static_cast<std::size_t>(px.width) * px.height;
  std::vector<std::uint8_t> out(pixels * 4);
  const std::uint8_t* s = px.samples.data();
  // Alpha is used only when it is both asked for and present in the pixels; otherwise every pixel
  // is given 255.
  const bool alpha = withAlpha && px.alpha();
  for (std::size_t i = 0; i < pixels; ++i, s += px.channels) {
    // Only the first three samples of each interleaved pixel are copied as red, green and blue.
    std::memcpy(&out[4 * i], s, 3);
    out[4 * i + 3] = alpha ? s[3] : 255;
  }
  return out;
}

FrameBox changedBox(const std::uint8_t* before, const std::uint8_t* after, int width, int height,
                    std::size_t pixelBytes) {
  const std::size_t stride = static_cast<std::size_t>(width) * pixelBytes;
  int top = -1;
  int bottom = -1;
  // The first pass compares whole rows to find the first and last rows that differ.
  for (int y = 0; y < height; ++y) {
    if (std::memcmp(before + stride * y, after + stride * y, stride) != 0) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  // Identical pictures give an empty box.
  if (top < 0) return {};
  int left = width;
  int right = -1;
  for (int y = top; y <= bottom; ++y) {
    const std::uint8_t* a = before + stride * y;
    const std::uint8_t* b = after + stride * y;
    // Each scan stops at the best column found so far, since only a column further out can widen
    // the box; the rows left to scan grow cheaper as the box widens.
    for (int x = 0; x < left; ++x)
      if (std::memcmp(a + x * pixelBytes, b + x * pixelBytes, pixelBytes) != 0) {
        left = x;
        break;
      }
    for (int x = width - 1; x > right; --x)
      if (std::memcmp(a + x * pixelBytes, b + x * pixelBytes, pixelBytes) != 0) {
        right = x;
        break;
      }
  }
  // With width 4 and only pixel (2,1) differing, top = bottom = 1 and left = right = 2, giving
  // {2,1,1,1}.
  return FrameBox{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace pelmora

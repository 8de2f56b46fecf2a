#pragma once
// What the animated writers share: the checks on the header and on each frame, the frame as
// 8-bit RGBA samples, and the box of the pixels that changed from one frame to the next.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/animation_writer.h"
#include "image/image_buffer.h"

namespace pelmora {

// A rectangle of the animation's canvas; empty when width or height is 0.
struct FrameBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const FrameBox&, const FrameBox&) = default;
};

// The smallest box holding both (either may be empty).
FrameBox unite(const FrameBox& a, const FrameBox& b);

// Throws Error when the header has no size, a side beyond maxSide of format (named in the
// reason) or a negative loop count.
void checkAnimationHeader(const AnimationHeader& header, const char* format, int maxSide);

// Throws Error when the frame is empty or its size is not the header's.
void checkFrameSize(const ImageBuffer& frame, const AnimationHeader& header, const char* format);

// The frame as 4 samples a pixel, red, green, blue, alpha, rows without padding. The frame's
// alpha plane (or in-pixel alpha) counts only when withAlpha is set; otherwise every pixel is
// opaque. Grey frames become RGB.
std::vector<std::uint8_t> rgbaSamples(const ImageBuffer& frame, bool withAlpha);

// The box of the pixels that differ between two pictures of width x height pixels of
// pixelBytes bytes each, rows without padding; empty when they are the same.
FrameBox changedBox(const std::uint8_t* before, const std::uint8_t* after, int width, int height,
                    std::size_t pixelBytes);

}  // namespace pelmora

#pragma once
// Exact pixel moves: quarter turns and mirrors, in place, for every pixel format (pf1g
// included). The alpha plane and the palette move with the pixels.

#include "image/image_buffer.h"

namespace pelmora {

void rotate90CounterClockwise(ImageBuffer& image);
void rotate90Clockwise(ImageBuffer& image);
void rotate180(ImageBuffer& image);
// Rows reversed: the picture upside down.
void flipVertical(ImageBuffer& image);
// Each row reversed: a mirror image.
void flipHorizontal(ImageBuffer& image);

// Turns stored pixels upright as an EXIF orientation (1..8) asks: 2 mirror, 3 half turn,
// 4 upside down, 5 transpose, 6 quarter turn clockwise, 7 transverse, 8 quarter turn
// counter-clockwise. 1 and values outside 1..8 leave the picture as it is.
void applyOrientation(ImageBuffer& image, int orientation);
// Whether that orientation swaps width and height.
constexpr bool orientationSwapsSides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

}  // namespace pelmora

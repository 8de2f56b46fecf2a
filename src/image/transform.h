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

}  // namespace pelmora

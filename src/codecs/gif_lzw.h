#pragma once
// The variable-width LZW coder of GIF image data: codes packed least significant bit first,
// 3 to 12 bits wide, a clear code whenever the 4096-entry table fills, data sub-blocks of at
// most 254 bytes.

#include <cstdint>

#include "image/stream.h"

namespace pelmora {

// Writes the image data part of a GIF image for an index buffer of height rows of width bytes
// each (top row first): the minimum code size byte, the data sub-blocks and the block
// terminator. With interlaced set the rows are coded in the four interlace passes.
using GifLzwEncoderHook = void (*)(Stream& out, int height, int width, bool interlaced,
                                   const std::uint8_t* pixels, int bitsPerPixel);

void GifLzwEncode(Stream& out, int height, int width, bool interlaced, const std::uint8_t* pixels,
                  int bitsPerPixel);

// The process-wide default hook; starts as GifLzwEncode and may be replaced or set to null.
GifLzwEncoderHook& defaultGifLzwEncoder();

}  // namespace pelmora

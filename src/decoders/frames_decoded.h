#pragma once
// How many frames the readers of pictures that come in sequences have decoded in this process:
// the work that keeping a frame walk's place between page loads saves shows up here, where a
// test can see it without timing anything.

#include <cstdint>

namespace pelmora {

enum class FrameFormat { Gif, Webp, Magick, Apng, Jxl, Count };

// Frames decoded so far (GIF, WebP and APNG: each frame drawn onto a canvas; JPEG XL: each frame
// libjxl composed; ImageMagick: each picture of a file it decoded).
std::uint64_t framesDecodedForTests(FrameFormat format);

// Called by the readers for every frame they decode.
void countFramesDecoded(FrameFormat format, std::uint64_t frames = 1);

}  // namespace pelmora

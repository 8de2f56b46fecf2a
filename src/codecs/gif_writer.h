#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/animation_writer.h"
#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
// Bits per pixel follow BitsPerSample (at most 8); the plan holds the colour table written.
WritePlan WriteGifStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress);

// The graphic control extension and the image descriptor that open one image.
struct GifImageHead {
  int disposal = 0;  // 0..7
  bool transparent = false;
  int delay = 0;  // hundredths of a second
  int transparentIndex = 0;
  int left = 0, top = 0, width = 0, height = 0;
  std::uint8_t packed = 0;  // local table, interlace and table size bits
};
void appendGifImageHead(std::vector<std::uint8_t>& bytes, const GifImageHead& h);

// The comment extension of the lines (left out when they hold no text) and the trailer.
std::vector<std::uint8_t> gifCommentsAndTrailer(const std::vector<std::string>& comments);

// An animated GIF on out (gif_animation.cpp): one global colour table made from the first
// frame at the record's BitsPerSample, local tables for frames it serves badly, frames cropped
// to what changed. Throws Error for a header GIF cannot hold.
std::unique_ptr<AnimationWriter> beginGifAnimation(std::unique_ptr<Stream> out,
                                                   const IOParams& params,
                                                   const AnimationHeader& header);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> gifWriter();

}  // namespace pelmora

#pragma once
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

#pragma once
#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
// Bits per pixel follow BitsPerSample (at most 8); the plan holds the colour table written.
WritePlan WriteGifStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> gifWriter();

}  // namespace pelmora

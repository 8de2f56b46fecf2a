#pragma once
#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
void WriteGifStream(Stream& out, const ImageBuffer& image, IOParams& params,
                    ProgressRecord& progress);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> gifWriter();

}  // namespace pelmora

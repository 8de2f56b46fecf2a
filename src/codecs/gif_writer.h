#pragma once
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
void WriteGifStream(Stream& out, const ImageBuffer& image, IOParams& params,
                    ProgressRecord& progress);
}  // namespace pelmora

#pragma once
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
void WritePsdStream(Stream& out, const ImageBuffer& image, IOParams& params, ProgressRecord& progress);
}  // namespace pelmora

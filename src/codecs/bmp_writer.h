#pragma once
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
// BMP at every depth, with the run-length coders, and WBMP.
void WriteBmpStream(Stream& out, const ImageBuffer& image, IOParams& params, ProgressRecord& progress);
void WriteWbmpStream(Stream& out, const ImageBuffer& image, IOParams& params, ProgressRecord& progress);
}  // namespace pelmora

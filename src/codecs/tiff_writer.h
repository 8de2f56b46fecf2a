#pragma once
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
// A new TIFF holding the image as its only page.
void WriteTiffStream(Stream& out, const ImageBuffer& image, IOParams& params, ProgressRecord& progress);
// Inserts the image as page params.ImageIndex into the TIFF open for reading and writing.
int InsertTiffStream(Stream& io, const ImageBuffer& image, IOParams& params, ProgressRecord& progress);
}  // namespace pelmora

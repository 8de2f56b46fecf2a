#pragma once
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
void WritePcxStream(Stream& out, const ImageBuffer& image, IOParams& params, ProgressRecord& progress);
// A new DCX holding the image as its only page.
void WriteDcxStream(Stream& out, const ImageBuffer& image, IOParams& params, ProgressRecord& progress);
// Inserts the image as page params.ImageIndex into the DCX open for reading and writing.
void InsertDcxStream(Stream& io, const ImageBuffer& image, IOParams& params, ProgressRecord& progress);
}  // namespace pelmora

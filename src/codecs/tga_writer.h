#pragma once
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
// Converts an image that is neither pf24RGB nor pf1g to pf24RGB in place. mask is the 8-bit
// transparency mask the front makes from the alpha channel, or null.
void WriteTgaStream(Stream& out, ImageBuffer& image, const ImageBuffer* mask, IOParams& params,
                    ProgressRecord& progress);
}  // namespace pelmora

#pragma once
#include <vector>

#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
// One picture; converts an image that is neither pf24RGB nor pf1g to pf24RGB in place.
void WriteIcoStream(Stream& out, ImageBuffer& image, IOParams& params, ProgressRecord& progress);
// Several pictures in one icon file, in list order.
void WriteIconFileStream(Stream& out, const std::vector<const ImageBuffer*>& images, IOParams& params,
                         ProgressRecord& progress);
}  // namespace pelmora

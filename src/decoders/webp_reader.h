#pragma once
// WebP through libwebp: still images (lossy or lossless, with or without alpha) and the frames
// of an animation as pages.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makeWebpReader();

}  // namespace pelmora

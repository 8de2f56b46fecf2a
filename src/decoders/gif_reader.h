#pragma once
// Reader for GIF files through giflib: every frame is a page, composed as a viewer shows it.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makeGifReader();

}  // namespace pelmora

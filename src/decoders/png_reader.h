#pragma once
// Reader for PNG files through libpng: palette, grey, 16-bit and alpha kept as stored.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makePngReader();

}  // namespace pelmora

#pragma once
// Reader for PNG files through libpng: palette, grey, 16-bit and alpha kept as stored. An APNG
// animation's frames are its pages (decoders/apng_frames.h); a damaged animation is read as the
// still picture of its IDAT chunks.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makePngReader();

}  // namespace pelmora

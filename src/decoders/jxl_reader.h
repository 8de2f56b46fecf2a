#pragma once
// JPEG XL through libjxl: the bare codestream and the container form. One page (the first
// frame, or the composited still of an animation); 8-bit grey or RGB with alpha when present.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makeJxlReader();

}  // namespace pelmora

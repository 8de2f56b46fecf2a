#pragma once
// Wireless bitmaps, type 0: a black-and-white picture, 1 = white, rows top first.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makeWbmpReader();

}  // namespace pelmora

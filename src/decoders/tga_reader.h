#pragma once
// Truevision TGA: colour-mapped (types 1 and 9), true colour (2 and 10) and grey (3 and 11),
// raw or run-length coded; 1-, 4- and 8-bit indices or grey, 15/16/24/32-bit colour; any of
// the four origins; alpha from the attribute bits of the descriptor.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makeTgaReader();

}  // namespace pelmora

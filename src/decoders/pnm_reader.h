#pragma once
// Netpbm portable bitmaps, greymaps and pixmaps (P1 to P6), plain and raw, with comments in
// the header and maximum values up to 65535 (16-bit grey and 48-bit RGB above 255).

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makePnmReader();

}  // namespace pelmora

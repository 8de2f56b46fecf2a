#pragma once
// Reader for TIFF files through libtiff: every directory is a page.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makeTiffReader();

}  // namespace pelmora

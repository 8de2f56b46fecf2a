#pragma once
// Camera raw files through LibRaw: the full demosaiced picture, or in fast mode the embedded
// JPEG preview when it is large enough.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

// Raw files are chosen by extension only: their containers (TIFF and others) give no cheap
// signature of their own, so canRead always answers false.
std::shared_ptr<const ImageReader> makeRawReader();

}  // namespace pelmora

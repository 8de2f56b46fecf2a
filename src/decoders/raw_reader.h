#pragma once
// Camera raw files through LibRaw: the full demosaiced picture, or in fast mode the embedded
// JPEG preview when it is large enough.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

// canRead checks only the container signatures raw files use (TIFF and the makers' own); a
// plain TIFF passes it too, so raw files are told apart by extension, not by content.
std::shared_ptr<const ImageReader> makeRawReader();

}  // namespace pelmora

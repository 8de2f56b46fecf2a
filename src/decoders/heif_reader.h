#pragma once
// HEIF/HEIC and AVIF through libheif. The primary image is page 0; the other top-level images
// follow as further pages.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

// One reader class serves both codes: code (ftHEIF or ftAVIF) decides which brands canRead
// accepts; either loads both.
std::shared_ptr<const ImageReader> makeHeifReader(FileTypeCode code = ftHEIF);

// Whether the libheif on this machine can decode HEVC (HEIC) or AV1 (AVIF) images.
bool heifCanDecode(FileTypeCode code);

}  // namespace pelmora

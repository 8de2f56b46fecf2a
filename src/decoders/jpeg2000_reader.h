#pragma once
// JPEG 2000 through OpenJPEG: the JP2 box format and the bare J2K code stream.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

// One reader serves both forms; code says which one it is registered for (ftJP2 or ftJ2K).
// Each accepts only its own signature in canRead but loads either form.
std::shared_ptr<const ImageReader> makeJpeg2000Reader(FileTypeCode code = ftJP2);

}  // namespace pelmora

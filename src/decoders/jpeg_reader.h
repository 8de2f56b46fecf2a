#pragma once
// Reader for JPEG files through libjpeg-turbo: DCT scaling for reduced loads, EXIF kept.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makeJpegReader();

}  // namespace pelmora

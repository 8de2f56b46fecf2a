#pragma once
// Photoshop documents (PSD and the large-document PSB form): the flattened composite image,
// raw or PackBits, in bitmap, grey, duotone, indexed, RGB, CMYK and Lab modes at 8 and 16
// bits (and 32-bit float grey). An extra channel after the colour channels is the alpha.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makePsdReader();

}  // namespace pelmora

#pragma once
// Windows icons and cursors: every image of the directory is a page, stored either as a
// device-independent bitmap with its AND mask or as an embedded PNG.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makeIcoReader();

}  // namespace pelmora

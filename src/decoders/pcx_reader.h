#pragma once
// ZSoft PaintBrush files (1-bit up to four planes, 2- and 4-bit packed, 8-bit with the
// 256-colour trailer, 24-bit and 32-bit planar; run-length coded or raw) and the multi-page
// DCX container, whose pages are each a complete PCX file.

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makePcxReader();
std::shared_ptr<const ImageReader> makeDcxReader();

}  // namespace pelmora

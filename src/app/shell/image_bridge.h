#pragma once
// Pictures between the engine's ImageBuffer and Qt's QImage, with their alpha.

#include <QImage>
#include <memory>

#include "image/image_buffer.h"

namespace pelmora {

// A QImage copy of any ImageBuffer: ARGB32 with the alpha plane (or the in-pixel alpha of
// pfRGBA32), RGB32 without. An empty buffer, or no memory for the copy, gives a null image.
QImage toQImage(const ImageBuffer& image);

// An ImageBuffer (24-bit, with an alpha plane when the picture has an alpha channel) from a
// QImage; null for a null image.
std::shared_ptr<const ImageBuffer> imageBufferFromQImage(const QImage& image);

}  // namespace pelmora

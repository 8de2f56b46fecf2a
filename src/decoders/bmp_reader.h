#pragma once
// Windows bitmaps: 1, 4, 8, 16, 24 and 32 bits, RLE4/RLE8, bit fields, every header size from
// the 12-byte core header to the 124-byte fifth version, bottom-up and top-down rows.

#include <cstdint>
#include <memory>
#include <span>

#include "decoders/image_reader.h"

namespace pelmora {

std::shared_ptr<const ImageReader> makeBmpReader();

// Icon and cursor images keep a device-independent bitmap without the file header: the info
// header counts the colour rows and the AND mask in its height, and the mask (1 = transparent)
// follows the colour rows. These read one such bitmap; the result always has an alpha plane.
ImageInfo readIconBitmapInfo(std::span<const std::uint8_t> dib);
ImageBuffer loadIconBitmap(std::span<const std::uint8_t> dib, const LoadOptions& options,
                           ImageInfo* info);

}  // namespace pelmora

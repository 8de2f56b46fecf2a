#pragma once
// WebP output through libwebp, with the ICC profile, EXIF and XMP added through libwebpmux.

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "codecs/modern_options.h"
#include "image/stream.h"

namespace pelmora {

// Writes the image as one still WebP file. Grey pictures are written as RGB (WebP has no grey
// form); the alpha plane is kept. Pictures wider or taller than 16383 pixels, an empty picture,
// library failures and stream failures throw Error; progress stops the encoder when aborted.
void WriteWebpStream(Stream& out, const ImageBuffer& image, const WebpOptions& options,
                     ProgressRecord& progress);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> webpWriter();

}  // namespace pelmora

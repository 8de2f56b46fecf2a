#pragma once
// WebP output through libwebp, with the ICC profile, EXIF and XMP added through libwebpmux.

#include <memory>

#include "codecs/animation_writer.h"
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

// An animated WebP on out through libwebp's animation encoder (webp_animation.cpp), with the
// still writer's settings and metadata. Throws Error for a header WebP cannot hold.
std::unique_ptr<AnimationWriter> beginWebpAnimation(std::unique_ptr<Stream> out,
                                                    const IOParams& params,
                                                    const AnimationHeader& header);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> webpWriter();

}  // namespace pelmora

#pragma once
// PNG output through libpng.

#include <memory>

#include "codecs/animation_writer.h"
#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {

// Writes the image as one PNG file. mask is the transparency mask the front makes from the
// alpha channel (null without alpha; pf8g, or pf16g for a deep page). A deep page (pf16g,
// pfRGB48) is written with its 16-bit samples as grey or RGB, with a 16-bit alpha sample when
// there is a mask; only a request for 1 bit per pixel makes it 1-bit grey. For other pages
// BitsPerSample and SamplesPerPixel choose the form:
// 1 sample at 1 bit gives 1-bit grey; 1 sample at other depths a palette quantized to 256
// colours (grey pictures become 8-bit grey instead), or, with a mask holding transparent
// pixels, up to 255 quantized colours after a transparent background entry 0; 3 samples give
// 8-bit RGB, with alpha when the mask holds transparent pixels. The caller's buffer is left as it
// was. Throws Error "Error on creating PNG" when libpng cannot start, Error for other failures.
WritePlan WritePngStream(Stream& out, const ImageBuffer& image, const ImageBuffer* mask,
                         const IOParams& params, ProgressRecord& progress);

// An animated PNG (APNG) on out (apng_writer.cpp): 8-bit RGB, or RGBA when the header has
// alpha, every frame after the first cropped to what changed; compression level and filter as
// the still writer reads them. Throws Error for a header it cannot hold.
std::unique_ptr<AnimationWriter> beginApngAnimation(std::unique_ptr<Stream> out,
                                                    const IOParams& params,
                                                    const AnimationHeader& header);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> pngWriter();

}  // namespace pelmora

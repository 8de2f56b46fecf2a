#pragma once
// JPEG XL output through libjxl.

#include <memory>

#include "codecs/animation_writer.h"
#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "codecs/modern_options.h"
#include "image/stream.h"

namespace pelmora {

// Writes the image as one JPEG XL file: a bare codestream, or a container when EXIF or XMP
// go along. Grey pictures stay grey; the alpha plane is kept. An ICC profile of the pixels'
// colour model is stored as the colour description, otherwise sRGB is stated. An empty
// picture, library failures and stream failures throw Error.
void WriteJxlStream(Stream& out, const ImageBuffer& image, const JxlOptions& options,
                    ProgressRecord& progress);

// An animated JPEG XL on out: millisecond ticks, the header's loop count, every frame 8-bit
// RGB (with alpha when the header has it) at the still writer's distance or lossless mode
// and effort. Throws Error for a header it cannot hold.
std::unique_ptr<AnimationWriter> beginJxlAnimation(std::unique_ptr<Stream> out,
                                                   const IOParams& params,
                                                   const AnimationHeader& header);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> jxlWriter();

}  // namespace pelmora

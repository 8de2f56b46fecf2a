#pragma once
// JPEG 2000 output (JP2 file and bare code stream) through OpenJPEG.

#include <string>
#include <string_view>

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/file_type.h"
#include "image/stream.h"

namespace pelmora {

// The encoder options as text, "rate=0.95 prg=lrcp": the rate with a "." decimal point whatever
// the locale, then the progression order (lrcp for Jpeg2000Progression 0, rlcp for 1).
std::string Jpeg2000OptionsText(const IOParams& params);

enum class Jpeg2000Progression { LayerResolution, ResolutionLayer };

struct Jpeg2000Options {
  double rate = 1.0;  // target size as a fraction of the uncompressed size
  Jpeg2000Progression progression = Jpeg2000Progression::LayerResolution;
};
// Reads an options text; unknown words are ignored, a rate that is not a number keeps 1.0.
Jpeg2000Options parseJpeg2000Options(std::string_view text);

// Writes the image as a JP2 file (type ftJP2) or a bare code stream (ftJ2K). 1-bit, 8-bit and
// 16-bit grey buffers keep their precision and are written grey; other buffers are written at
// BitsPerSample bits as red, green, blue (plus opacity when the buffer has alpha), or grey for
// Jpeg2000ColorSpace 0. The caller's buffer is left as it was. Throws Error on library failure.
WritePlan WriteJpeg2000Stream(Stream& out, const ImageBuffer& image, const IOParams& params,
                              ProgressRecord& progress, FileTypeCode type);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> jpeg2000Writer();

}  // namespace pelmora

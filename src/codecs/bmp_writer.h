#pragma once
#include <cstdint>
#include <vector>

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
// BMP at 1, 4, 8, 24 and 32 bits (BitsPerSample, SamplesPerPixel and BmpKeepAlpha choose),
// with the 40-, 12- or 64-byte header and the run-length coders. The stream must allow seeking
// back: the headers are completed after the pixels. The palette written is in the plan.
WritePlan WriteBmpStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress);
// Monochrome WBMP type 0; larger pictures are scaled so that the longer side is 255 pixels.
WritePlan WriteWbmpStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                          ProgressRecord& progress);

// Run-length coders of one row of palette indexes, appending to out (end-of-row code included).
void BmpRle8EncodeRow(const std::uint8_t* index, int count, std::vector<std::uint8_t>& out);
void BmpRle4EncodeRow(const std::uint8_t* index, int count, std::vector<std::uint8_t>& out);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> bmpWriter();
std::shared_ptr<const ImageWriter> wbmpWriter();

}  // namespace pelmora

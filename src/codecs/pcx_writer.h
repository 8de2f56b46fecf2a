#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {
// One ZSoft PCX file at 1, 4, 8 or 24 bits per pixel (depth = BitsPerSample x SamplesPerPixel;
// 5 to 7 bits with one sample are written as 8-bit palettes), run-length coded when
// params.PcxCompression is on.
WritePlan WritePcxStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress);
// The PCX run-length code of one scan line: runs of 2 to 63 and single bytes of 192 or more
// as (0xC0 + count, value), other single bytes as themselves.
void pcxRunLength(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& out);
// A new DCX holding the image as its only page.
WritePlan WriteDcxStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress);
// Inserts the image as page params.ImageIndex (0..page count) into the DCX open for reading
// and writing; the whole file is rewritten. A stream that is not a DCX, a full page table
// (1023 pages) or a position outside the file throw Error and leave the stream unchanged.
WritePlan InsertDcxStream(Stream& io, const ImageBuffer& image, const IOParams& params,
                          ProgressRecord& progress);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> pcxWriter();

// The writer of the format registry.
std::shared_ptr<const ImageWriter> dcxWriter();

}  // namespace pelmora

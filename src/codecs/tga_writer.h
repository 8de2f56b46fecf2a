#pragma once
// Truevision TGA version 2 output: 1-bit black and white (type 3), 4- and 8-bit colour-mapped
// (types 1 / 9), 8-bit grey (types 3 / 11, TgaGrey), 24-bit true colour (types 2 / 10) and
// 32-bit true colour with alpha (type 2), rows top first, followed by the 495-byte extension
// area and the 26-byte footer.

#include <cstdint>
#include <vector>

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {

// mask is the 8-bit transparency mask the front makes from the alpha channel, or null. The
// depth follows SamplesPerPixel and BitsPerSample (one sample at 5 to 7 bits is written as an
// 8-bit colour map); a picture that is neither pf24RGB nor pf1g is read through a 24-bit copy.
// The colour map written and whether the rows were run-length coded (never for 1, 4 and 32
// bits) are in the plan. Pictures wider or taller than 65535 pixels throw Error before
// anything is written.
WritePlan WriteTgaStream(Stream& out, const ImageBuffer& image, const ImageBuffer* mask,
                         const IOParams& params, ProgressRecord& progress);

// Appends the run-length packets of one row of count pixels of bytesPerPixel bytes each: runs
// of 2 to 128 equal pixels as 0x80 + (run - 1) and the pixel once; other pixels in raw packets
// (count - 1) of at most 128 pixels, each ending before the next pair of equal neighbours.
void TgaRleEncodeRow(const std::uint8_t* pixels, int count, int bytesPerPixel,
                     std::vector<std::uint8_t>& out);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> tgaWriter();

}  // namespace pelmora

#pragma once
// AVIF and HEIC output through libheif: AV1 through its aom plugin, HEVC through x265.

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "codecs/modern_options.h"
#include "image/stream.h"

namespace pelmora {

// Writes the image as a one-picture AVIF or HEIC file. Grey pictures are coded as monochrome
// where the codec has it; the alpha plane is kept as an alpha auxiliary picture. Lossy colour
// is 4:2:0 with the BT.601 matrix in full range. An empty picture, a codec missing from the
// library, lossless HEIC, library failures and stream failures throw Error. A deep page keeps
// heifStoredBits() bits of each sample.
void WriteHeifStream(Stream& out, const ImageBuffer& image, const HeifOptions& options,
                     ProgressRecord& progress);

// The bits per sample a page handed in the given format is stored with: for a deep page
// (pf16g, pfRGB48) 12 in AVIF and 10 in HEIC, 8 for every other.
int heifStoredBits(HeifCodec codec, PixelFormat handed);

// Whether the libheif on this machine can encode the codec.
bool heifCanEncode(HeifCodec codec);

// The writers of the format registry: AVIF and HEIC.
std::shared_ptr<const ImageWriter> avifWriter();
std::shared_ptr<const ImageWriter> heicWriter();

}  // namespace pelmora

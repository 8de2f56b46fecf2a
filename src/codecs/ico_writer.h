#pragma once
// Windows icon files: the icon directory, then each image as a device-independent bitmap
// (BITMAPINFOHEADER with the doubled height, palette, colour rows and AND mask, bottom row
// first) or as an embedded PNG.

#include <vector>

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {

// One picture at the sizes and depths of the leading IcoSizes entries whose width is at least
// 1, each a copy of the picture stretched to that size. A picture that is neither pf24RGB nor
// pf1g is read through a 24-bit copy; a pf1g picture makes 1-bit entries where IcoBitCount
// leaves the depth to the record. The stream must allow seeking back: the directory is
// completed after the images. The plan holds the palette of the last bitmap entry.
WritePlan WriteIcoStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress);

// Several pictures in one icon file, in list order, each at its own size. The depth follows
// BitsPerSample x SamplesPerPixel; a pf1g picture is written at 1 bit and a picture with
// half-transparent pixels at 32 bits.
WritePlan WriteIconFileStream(Stream& out, const std::vector<const ImageBuffer*>& images,
                              const IOParams& params, ProgressRecord& progress);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> icoWriter();

}  // namespace pelmora

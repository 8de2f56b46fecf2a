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
// 1, each a copy of the picture stretched to that size. Converts an image that is neither
// pf24RGB nor pf1g to pf24RGB in place; a pf1g picture sets BitsPerSample and SamplesPerPixel
// to 1. The stream must allow seeking back: the directory is completed after the images.
void WriteIcoStream(Stream& out, ImageBuffer& image, IOParams& params, ProgressRecord& progress);

// Several pictures in one icon file, in list order, each at its own size. The depth follows
// BitsPerSample x SamplesPerPixel; a pf1g picture is written at 1 bit and a picture with
// half-transparent pixels at 32 bits.
void WriteIconFileStream(Stream& out, const std::vector<const ImageBuffer*>& images,
                         IOParams& params, ProgressRecord& progress);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> icoWriter();

}  // namespace pelmora

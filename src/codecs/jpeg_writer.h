#pragma once
// JPEG output through libjpeg-turbo.

#include <cstdint>
#include <vector>

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {

// Writes the image as one JPEG file. A buffer with alpha is blended over white and any format
// other than pf24RGB is converted, both on a copy: the caller's buffer is left as it was.
// Colour space, density, DCT method, Huffman optimisation, smoothing, quality, chroma
// subsampling and progression come from params; params.JpegMarkers, the metadata (Exif when
// ExifPresent, XmpText, IptcData) and params.IccProfile are written as segments after the
// headers. An empty image throws Error with nothing written, as do library errors.
WritePlan WriteJpegStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                          ProgressRecord& progress);

// The application and comment segments in the order they are written: params.JpegMarkers, then
// the EXIF block (which replaces any EXIF entry of the list), the XMP packet and the IPTC
// records (as a Photoshop resource), each left out when it does not fit one segment; the ICC
// profile (when there is one) replaces every APP2 entry as numbered ICC_PROFILE chunks; the
// list is sorted by marker code, an EXIF APP1 goes first among the APP1 segments, and APP14 is
// left out because the library writes its own.
std::vector<JpegMarker> jpegMarkersToWrite(const IOParams& params);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> jpegWriter();

}  // namespace pelmora

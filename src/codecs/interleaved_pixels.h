#pragma once
// What the WebP, AVIF/HEIC and JPEG XL writers share: the picture as 8-bit interleaved samples,
// checks on the metadata they carry, and the mapping from a quality to a JPEG XL distance.

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/io_params.h"
#include "codecs/modern_options.h"
#include "image/image_buffer.h"

namespace pelmora {

// The metadata a save carries from what the last load left in params: the EXIF block (when
// present), the ICC profile and the XMP packet.
EmbeddedMetadata loadedMetadata(const IOParams& params);

// Whether an ICC profile describes the colour model of the pixels written (a grey profile for
// grey pixels, an RGB one for colour): a profile of the other model is left out of the file.
bool iccProfileFits(const std::vector<std::uint8_t>& icc, bool grey);

// The TIFF structure of an EXIF block: exif without a leading "Exif\0\0".
std::span<const std::uint8_t> exifTiffStructure(const std::vector<std::uint8_t>& exif);

// Rows without padding; samples in the order grey [alpha] or red, green, blue [alpha].
struct InterleavedPixels {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> samples;

  bool grey() const { return channels <= 2; }
  bool alpha() const { return channels == 2 || channels == 4; }
  std::size_t stride() const { return static_cast<std::size_t>(width) * channels; }
  const std::uint8_t* row(int y) const { return samples.data() + stride() * y; }
};

// The picture at 8 bits per sample. Grey formats (1, 8 and 16-bit grey, float grey) stay grey
// unless expandGrey asks for RGB; everything else becomes RGB. The alpha plane, or the in-pixel
// alpha of pfRGBA32, comes along. Throws Error for an empty picture.
InterleavedPixels interleavePixels(const ImageBuffer& image, bool expandGrey = false);

// Rows of 16-bit samples in native byte order, without padding; samples in the order grey
// [alpha] or red, green, blue [alpha].
struct InterleavedSamples16 {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  std::vector<std::uint16_t> samples;

  bool grey() const { return channels <= 2; }
  bool alpha() const { return channels == 2 || channels == 4; }
  std::size_t stride() const { return static_cast<std::size_t>(width) * channels; }
  const std::uint16_t* row(int y) const { return samples.data() + stride() * y; }
};

// A deep picture (pf16g, pfRGB48) at 16 bits per sample: pf16g stays grey unless expandGrey
// asks for RGB. The alpha plane comes along at 16 bits (an 8-bit plane widened by 257). Throws
// Error for an empty picture or one of another format.
InterleavedSamples16 interleaveDeepPixels(const ImageBuffer& image, bool expandGrey = false);

// The JPEG XL distance that matches a JPEG-like quality 0..100 (quality 90 gives 1.0, the
// encoder's visually lossless default; 100 gives 0.1).
float jxlDistanceForQuality(int quality);

}  // namespace pelmora

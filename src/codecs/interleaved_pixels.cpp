/*
 * Prepares a page and the record for encoders that take plain interleaved samples. It strips the
 * EXIF prefix, gathers the metadata from the record and checks an ICC profile's colour space
 * against the page. It builds rows of interleaved 8-bit or 16-bit samples with any alpha appended
 * last, and maps a quality to a JPEG XL distance.
 */
#include "codecs/interleaved_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/deep_samples.h"
#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

std::span<const std::uint8_t> exifTiffStructure(const std::vector<std::uint8_t>& exif) {
  static constexpr std::uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  std::span<const std::uint8_t> all(exif);
  // The result points into exif's own storage, so exif must outlive it. A block without the 6-byte
  // prefix is returned whole.
  if (all.size() >= 6 && std::memcmp(all.data(), kPrefix, 6) == 0) return all.subspan(6);
  return all;
}

EmbeddedMetadata loadedMetadata(const IOParams& params) {
  EmbeddedMetadata m;
  // EXIF is taken only when ExifPresent is set; the ICC profile and the XMP text are copied even
  // when empty.
  if (params.ExifPresent) m.exif = params.Exif;
  m.icc = params.IccProfile;
  m.xmp = params.XmpText;
  return m;
}

bool iccProfileFits(const std::vector<std::uint8_t>& icc, bool grey) {
  // The data colour space sits at bytes 16..19 of the profile header.
  constexpr std::size_t kHeader = 128;
  // A profile shorter than its 128-byte header never fits.
  if (icc.size() < kHeader) return false;
  const char* space = reinterpret_cast<const char*>(icc.data() + 16);
  // Example: a grey page with an "RGB " profile gives false.
  return std::memcmp(space, grey ? "GRAY" : "RGB ", 4) == 0;
}

namespace {

bool isGreyFormat(PixelFormat pf) {
  // pf32f counts as grey, so it goes through pf8g.
  return pf == pf1g || pf == pf8g || pf == pf16g || pf == pf32f;
}

}  // namespace

InterleavedPixels interleavePixels(const ImageBuffer& image, bool expandGrey) {
  if (image.empty()) throw Error("the image is empty: there is no pixel to write");
  // expandGrey forces three colour channels even for a grey page.
  const bool grey = !expandGrey && isGreyFormat(image.pixelFormat());
  // The in-pixel alpha of pfRGBA32 moves to a plane here, like every other source's.
  ImageBuffer converted;
  const ImageBuffer* src = &image;
  const PixelFormat want = grey ? pf8g : pf24RGB;
  if (image.pixelFormat() != want) {
    converted = convertTo(image, want);
    src = &converted;
  }
  const ImageBuffer* alpha = src->alphaChannelOrNull();

  InterleavedPixels out;
  out.width = src->width();
  out.height = src->height();
  // Example: grey with alpha gives 2 channels; colour with alpha gives 4.
  out.channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
  out.samples.resize(out.stride() * out.height);
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* s = src->scanLine(y);
    std::uint8_t* d = out.samples.data() + out.stride() * y;
    if (grey && !alpha) {
      // A plain grey row is copied in one step, width bytes.
      std::memcpy(d, s, static_cast<std::size_t>(out.width));
      continue;
    }
    for (int x = 0; x < out.width; ++x) {
      if (grey) {
        *d++ = s[x];
      } else {
        *d++ = s[3 * x + 2];
        *d++ = s[3 * x + 1];
        *d++ = s[3 * x];
      }
      if (alpha) *d++ = alpha8(*alpha, x, y);
    }
  }
  return out;
}

InterleavedSamples16 interleaveDeepPixels(const ImageBuffer& image, bool expandGrey) {
  if (image.empty()) throw Error("the image is empty: there is no pixel to write");
  // Only deep formats are accepted; an 8-bit page goes through interleavePixels instead.
  if (!isDeep(image.pixelFormat())) throw Error("only a 16-bit picture has 16-bit samples");
  const int colours = deepSamples(image.pixelFormat());
  const bool grey = colours == 1 && !expandGrey;
  const ImageBuffer* alpha = image.alphaChannelOrNull();
  InterleavedSamples16 out;
  out.width = image.width();
  out.height = image.height();
  // Example: 16-bit grey with expandGrey and an alpha plane gives 3 + 1 = 4 channels, each grey
  // value written three times.
  out.channels = (grey || colours == 3 ? colours : 3) + (alpha ? 1 : 0);
  out.samples.resize(out.stride() * out.height);
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* s = image.scanLine(y);
    std::uint16_t* d = out.samples.data() + out.stride() * y;
    for (int x = 0; x < out.width; ++x) {
      if (colours == 3) {
        for (int k = 0; k < 3; ++k) *d++ = nativeSample(s, 3 * x + k);
      } else {
        const std::uint16_t v = nativeSample(s, x);
        *d++ = v;
        if (!grey) {
          *d++ = v;
          *d++ = v;
        }
      }
      if (alpha) *d++ = alpha16(*alpha, x, y);
    }
  }
  return out;
}

float jxlDistanceForQuality(int quality) {
  // Example: quality 90 gives 0.1 + 10 × 0.09 = 1.0, quality 100 gives 0.1, and quality 20 gives
  // 6.4 + 2.5² / 6.25 = 7.4.
  const double q = std::clamp(quality, 0, 100);
  // The mapping of the reference encoder's --quality option.
  const double d = q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
  return static_cast<float>(d);
}

}  // namespace pelmora

// The photo library on outside bytes: a whole file's EXIF, XMP and IPTC read through exiv2,
// made true for a changed picture and written into a small TIFF; the same bytes as an EXIF
// block and as a colour profile. Nothing may escape but a result: a crash, a sanitizer report
// or an exception is a finding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/image_buffer.h"
#include "photo/colour_profile.h"
#include "photo/metadata.h"

namespace {

// An 8 x 1 uncompressed RGB TIFF, little-endian: the target exiv2 writes into.
std::vector<std::uint8_t> smallTiff() {
  std::vector<std::uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::uint16_t tags[][3] = {{256, 3, 8}, {257, 3, 1},   {258, 3, 8}, {259, 3, 1},
                                   {262, 3, 2}, {273, 4, 110}, {277, 3, 3}, {279, 4, 24}};
  t.push_back(8);
  t.push_back(0);
  for (const auto& e : tags) {
    for (std::uint32_t v : {std::uint32_t{e[0]}, std::uint32_t{e[1]}}) {
      t.push_back(static_cast<std::uint8_t>(v));
      t.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    for (std::uint32_t v : {1u, std::uint32_t{e[2]}})
      for (int s = 0; s < 32; s += 8) t.push_back(static_cast<std::uint8_t>(v >> s));
  }
  for (int i = 0; i < 4; ++i) t.push_back(0);
  t.resize(110 + 24, 128);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  pelmora::PhotoMetadata m = pelmora::readPhotoMetadata(bytes);
  pelmora::makeMetadataTrue(m, {.upright = true, .width = 4, .height = 2, .pixelsChanged = true});
  std::vector<std::uint8_t> tiff = smallTiff();
  pelmora::addExifToTiff(tiff, m.exif);
  std::vector<std::uint8_t> asTiff = smallTiff();
  pelmora::addExifToTiff(asTiff, bytes);

  pelmora::PhotoMetadata raw;
  raw.exif.assign(bytes.begin(), bytes.end());
  pelmora::makeMetadataTrue(raw, {.upright = true, .width = 1, .height = 1});

  pelmora::profileDescription(bytes);
  pelmora::ImageBuffer rgb(4, 2, pelmora::pf24RGB);
  pelmora::convertToSrgb(rgb, bytes);
  pelmora::ImageBuffer cmyk(4, 2, pelmora::pfCMYK);
  pelmora::convertToSrgb(cmyk, bytes);
  return 0;
}

#pragma once
// The typed options of the WebP, AVIF/HEIC and JPEG XL writers, and the metadata they carry.

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

// Blobs written beside the pixels; an empty one is left out.
struct EmbeddedMetadata {
  std::vector<std::uint8_t> icc;   // ICC profile
  std::vector<std::uint8_t> exif;  // as in a JPEG APP1 segment ("Exif\0\0" + TIFF) or bare TIFF
  std::string xmp;                 // XMP packet
  friend bool operator==(const EmbeddedMetadata&, const EmbeddedMetadata&) = default;
};

struct WebpOptions {
  int quality = 80;       // 0..100, lossy only
  bool lossless = false;  // exact pixels, transparent ones included
  int method = 4;         // 0 fastest .. 6 smallest
  EmbeddedMetadata metadata;
  friend bool operator==(const WebpOptions&, const WebpOptions&) = default;
};

enum class HeifCodec { Avif, Heic };

struct HeifOptions {
  HeifOptions() = default;
  explicit HeifOptions(HeifCodec c) : codec(c) {}

  HeifCodec codec = HeifCodec::Avif;
  int quality = 60;       // 0..100, lossy only
  bool lossless = false;  // AVIF only: 4:4:4 in RGB (identity matrix), colour and alpha exact
  int avifSpeed = 7;      // aom 0 slowest .. 9 fastest
  std::string hevcPreset = "fast";  // an x265 preset name
  EmbeddedMetadata metadata;
  friend bool operator==(const HeifOptions&, const HeifOptions&) = default;
};

struct JxlOptions {
  int quality = 90;       // 0..100, mapped to a distance (90 gives 1.0); lossy only
  bool lossless = false;  // exact samples, alpha included
  int effort = 4;         // 1 fastest .. 9 smallest
  EmbeddedMetadata metadata;
  friend bool operator==(const JxlOptions&, const JxlOptions&) = default;
};

}  // namespace pelmora

#pragma once
// The descriptive metadata of a photo (EXIF, XMP, IPTC) as it travels from a source to its
// outputs, read and edited through exiv2. Nothing here parses container bytes by hand.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelmora {

struct PhotoMetadata {
  std::vector<std::uint8_t> exif;  // "Exif\0\0" + TIFF structure, as in a JPEG APP1 segment
  std::string xmp;                 // the XMP packet
  std::vector<std::uint8_t> iptc;  // IPTC-NAA records
  bool empty() const { return exif.empty() && xmp.empty() && iptc.empty(); }
};

// The metadata of a whole source file in any format exiv2 knows (JPEG, PNG, TIFF, WebP, PSD,
// JPEG 2000, HEIF and AVIF, camera raw ...). Parts exiv2 cannot read are left empty; a file
// it cannot read at all gives empty metadata, never an error. EXIF taken from a TIFF-based
// file keeps the descriptive tags only, not the ones that describe its own image data.
PhotoMetadata readPhotoMetadata(std::span<const std::uint8_t> file);

// What happened to the picture between loading and writing.
struct PictureChanges {
  bool upright = false;  // the pixels now show the page upright (orientation is 1)
  int width = 0;         // the written size
  int height = 0;
  bool pixelsChanged = false;  // resized, cropped, turned, recoloured ...: the thumbnail is stale
};

// Makes the fields that would lie true: Orientation 1 for an upright page, the pixel
// dimensions of the written picture, no thumbnail of an older picture. EXIF and XMP that
// exiv2 cannot parse are dropped rather than copied unchecked.
void makeMetadataTrue(PhotoMetadata& metadata, const PictureChanges& changes);

// Adds the EXIF tags of exif (the descriptive ones: the camera, the exposure, GPS ...) to a TIFF
// file held in memory; the file's own tags win. Returns false and leaves tiff as it was when
// exiv2 cannot read the block or write the file.
bool addExifToTiff(std::vector<std::uint8_t>& tiff, std::span<const std::uint8_t> exif);

// EXIF "Exif\0\0" + TIFF structure, the form JPEG APP1 and our IOParams use, and the bare
// TIFF structure PNG eXIf, TIFF and WebP want.
std::span<const std::uint8_t> bareExif(std::span<const std::uint8_t> exif);

}  // namespace pelmora

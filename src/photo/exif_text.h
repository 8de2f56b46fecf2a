#pragma once
// One EXIF tag of a block as text a person reads, for the fields of the text stamp.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelmora {

// The value of the tag named tag in exif ("Exif\0\0" + TIFF structure, or the bare TIFF
// structure) as exiv2 prints it for people: "Artist" gives the artist's name, "FNumber"
// "F2.8", "ExposureTime" "1/60 s". tag is a tag name ("Artist", "DateTimeOriginal", ASCII
// case ignored; the first IFD that has it wins) or a whole exiv2 key ("Exif.Image.Artist").
// Trailing NULs and blanks are cut. Empty when the block lacks the tag or cannot be read.
std::string exifTagText(std::span<const std::uint8_t> exif, std::string_view tag);

}  // namespace pelmora

#pragma once
// Reading the few IFD0 values of an EXIF block ("Exif\0\0" followed by a TIFF structure, as a
// JPEG APP1 segment holds it) that decide how a page is loaded: its resolution and the way the
// camera was held. The walk is bounded by the block and never trusts an offset.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace pelmora {

// The resolution stated in IFD0, in dpi.
std::optional<std::pair<int, int>> exifResolution(std::span<const std::uint8_t> exif);
// The Orientation tag (274) of IFD0, 1..8; 0 when the block states none or a value outside 1..8.
int exifOrientation(std::span<const std::uint8_t> exif);

}  // namespace pelmora

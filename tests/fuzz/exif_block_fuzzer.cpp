// The IFD0 walk of an EXIF block (orientation and resolution). Any input must end in a value
// or in "none"; a crash or a sanitizer report is a finding. The input is taken as it comes
// and also behind the "Exif\0\0" prefix, so the walk itself gets fuzzed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoders/exif_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> prefixed{'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), data, data + size);
  for (std::span<const std::uint8_t> exif :
       {std::span<const std::uint8_t>(data, size), std::span<const std::uint8_t>(prefixed)}) {
    const int orientation = pelmora::exifOrientation(exif);
    if (orientation < 0 || orientation > 8) __builtin_trap();
    if (const auto dpi = pelmora::exifResolution(exif); dpi && (dpi->first < 1 || dpi->second < 1))
      __builtin_trap();
  }
  return 0;
}

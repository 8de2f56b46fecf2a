// The text stamp: a pattern as a settings file or template may hold it (the bytes up to the
// first NUL), its fields filled from an EXIF block (the bytes after it), the text shaped and
// drawn on a small page. Any bytes must give a stamp or end in pelmora::Error, and the stamp
// must stay within the box it reports.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/text_fields.h"
#include "engine/text_step.h"
#include "image/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t patternSize = nul ? static_cast<std::size_t>(nul - data) : size;
  pelmora::TextStamp stamp;
  stamp.pattern.assign(reinterpret_cast<const char*>(data), patternSize);
  stamp.sizePercent = 20;
  stamp.shadow = patternSize % 2 == 1;
  stamp.place = static_cast<pelmora::WatermarkPlace>(1 + patternSize % 9);
  pelmora::TextFieldValues values;
  values.source = "/nonexistent/photo.jpg";
  if (nul) values.exif.assign(nul + 1, data + size);
  try {
    pelmora::ImageBuffer page(64, 48, pelmora::pf24RGB);
    const pelmora::WatermarkRect box = pelmora::applyTextStamp(page, stamp, values, 1.0);
    if (box.width < 0 || box.height < 0) __builtin_trap();
  } catch (const pelmora::Error&) {
  }
  return 0;
}

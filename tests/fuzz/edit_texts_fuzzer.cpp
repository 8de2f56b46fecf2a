// The stored texts of the edit steps (Crop, Pad, Sharpen): any bytes are read by each of the
// three readings or refused with pelmora::Error; a text that is read must be written as a text
// that reads back to the same request.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/error.h"
#include "settings/edit_texts.h"

namespace {

template <class Read, class Write>
void roundTrip(std::string_view text, Read read, Write write) {
  try {
    const auto request = read(text);
    if (!(read(write(request)) == request)) __builtin_trap();
  } catch (const pelmora::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip(text, pelmora::parseCropText, pelmora::cropText);
  roundTrip(text, pelmora::parsePadText, pelmora::padText);
  roundTrip(text, pelmora::parseSharpenText, pelmora::sharpenText);
  return 0;
}

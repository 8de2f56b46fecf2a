// One libFuzzer target per reader: the reader is chosen at build time by PELMORA_FUZZ_HEADER
// and PELMORA_FUZZ_FACTORY. Every input must end in a picture or in pelmora::Error; anything
// else (a crash, a sanitizer report, another exception, a leak) is a finding.

#include <cstddef>
#include <cstdint>
#include <span>

#include PELMORA_FUZZ_HEADER
#include "image/error.h"
#include "image/image_buffer.h"

namespace {

// Valid headers may ask for pictures far larger than the input; the limit keeps the fuzzer
// inside its memory budget while still letting every reader allocate real pictures.
constexpr std::int64_t kFuzzPixelLimit = 4'000'000;
constexpr int kMaxPages = 4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pelmora::ImageBuffer::setPixelLimit(kFuzzPixelLimit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto reader = pelmora::PELMORA_FUZZ_FACTORY();
  const std::span<const std::uint8_t> bytes(data, size);
  reader->canRead(bytes);
  int pages = 0;
  try {
    pages = reader->pageCount(bytes);
  } catch (const pelmora::Error&) {
    return 0;
  }
  for (int page = 0; page < pages && page < kMaxPages; ++page) {
    try {
      reader->readInfo(bytes, page);
      pelmora::ImageInfo info;
      pelmora::ImageBuffer image = reader->load(bytes, page, {}, &info);
      if (image.width() != info.width || image.height() != info.height) __builtin_trap();
    } catch (const pelmora::Error&) {
    }
  }
  return 0;
}

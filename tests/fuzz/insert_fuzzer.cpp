// Inserting a page into an existing file reads that file: DCX (PELMORA_FUZZ_DCX) or TIFF. The
// first input byte picks the page position and the new page's kind, the rest is the existing
// file. The insert must complete or abort with a reason; a completed file is read back.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/io_params.h"
#include "image/error.h"
#include "image/image_buffer.h"
#include "image/stream.h"
#ifdef PELMORA_FUZZ_DCX
#include "codecs/pcx_writer.h"
#include "decoders/pcx_reader.h"
#else
#include "codecs/tiff_writer.h"
#include "decoders/tiff_reader.h"
#endif

namespace {

constexpr std::int64_t kFuzzPixelLimit = 4'000'000;

pelmora::ImageBuffer newPage(std::uint8_t kind) {
  const pelmora::PixelFormat formats[] = {pelmora::pf1g, pelmora::pf8g, pelmora::pf8p,
                                          pelmora::pf24RGB};
  pelmora::ImageBuffer page(5 + (kind >> 4), 3 + (kind >> 6), formats[kind & 3]);
  if (page.pixelFormat() == pelmora::pf8p) page.palette().assign(256, pelmora::Rgb{1, 2, 3});
  for (int y = 0; y < page.height(); ++y)
    for (std::size_t x = 0; x < page.rowBytes(); ++x)
      page.scanLine(y)[x] = static_cast<std::uint8_t>(x * 31 + y * 7 + kind);
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pelmora::ImageBuffer::setPixelLimit(kFuzzPixelLimit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  pelmora::MemoryStream file(std::vector<std::uint8_t>(data + 1, data + size));
  const pelmora::ImageBuffer page = newPage(control);
  pelmora::IOParams params;
  params.SetImageIndex((control >> 2) & 3);
  std::atomic<bool> aborting{false};
  pelmora::ProgressRecord progress;
  progress.aborting = &aborting;
  try {
#ifdef PELMORA_FUZZ_DCX
    pelmora::InsertDcxStream(file, page, params, progress);
    const auto reader = pelmora::makeDcxReader();
#else
    params.TiffCompressionKind = static_cast<pelmora::TiffCompression>((control >> 4) & 7);
    pelmora::InsertTiffStream(file, page, params, progress);
    const auto reader = pelmora::makeTiffReader();
#endif
    if (progress.aborted()) return 0;
    const std::span<const std::uint8_t> bytes(file.bytes());
    const int pages = reader->pageCount(bytes);
    for (int p = 0; p < pages && p < 4; ++p) reader->load(bytes, p, {}, nullptr);
  } catch (const pelmora::Error&) {
  }
  return 0;
}

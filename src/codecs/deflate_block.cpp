#include "codecs/deflate_block.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>

#include "image/error.h"

namespace pelmora {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

}  // namespace

int BlockDeflateLevel(int zlibLevel, DeflateData data) {
  // Measured on 3-megapixel pictures: a smooth photo, a noisy photo, a screenshot with text
  // and a scanned page. Each entry is the lowest libdeflate level whose output is no larger
  // than zlib's at that level on every one of them. On filtered rows libdeflate compresses
  // harder than zlib at every level. On unfiltered flat screenshots zlib from level 4 on
  // finds longer matches than libdeflate up to its level 9 (3.5 % smaller at level 6), and
  // libdeflate's levels 10 to 12 take several times zlib's time, so zlib keeps those levels.
  static constexpr std::array<int, 10> kFiltered = {0, 2, 2, 2, 3, 3, 4, 5, 7, 9};
  static constexpr std::array<int, 10> kPlain = {0, 1, 2, 4, -1, -1, -1, -1, -1, -1};
  const auto i = static_cast<std::size_t>(zlibLevel < 0 ? 6 : std::min(zlibLevel, 9));
  return data == DeflateData::Filtered ? kFiltered[i] : kPlain[i];
}

std::size_t& DeflateBlockLimit() {
  static std::size_t limit = std::size_t{512} << 20;
  return limit;
}

ByteBlock ZlibCompressBlock(const std::uint8_t* data, std::size_t size, int level) {
  const CompressorPtr compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw Error("cannot start the Deflate compressor");
  ByteBlock out(libdeflate_zlib_compress_bound(compressor.get(), size));
  const std::size_t written =
      libdeflate_zlib_compress(compressor.get(), data, size, out.data(), out.size());
  if (written == 0) throw Error("the Deflate compressor failed");
  out.shrink(written);
  return out;
}

}  // namespace pelmora

// The LZW coders against the coders they replaced (tests/codecs/lzw_reference.h): the same
// input must give the same bytes, on data that fills and clears the string table many times
// and on data rich in the (0, 0) string whose slot ends hash probes early.

#include "codecs/lzw_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/gif_lzw.h"
#include "codecs/lzw_encoder.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Kinds of data: uniform noise, a small alphabet, mostly zeros, differences of a noisy smooth
// signal (what the horizontal predictor makes of a photo), long runs.
Bytes makeData(int kind, std::size_t size, int maxValue, std::mt19937& rng) {
  Bytes d(size);
  std::uniform_int_distribution<int> any(0, maxValue);
  std::normal_distribution<double> noise(0.0, 2.0);
  int run = 0, value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0:
        d[i] = static_cast<std::uint8_t>(any(rng));
        break;
      case 1:
        d[i] = static_cast<std::uint8_t>(any(rng) % 4);
        break;
      case 2:
        d[i] = static_cast<std::uint8_t>(any(rng) % 9 == 0 ? any(rng) : 0);
        break;
      case 3:
        d[i] = static_cast<std::uint8_t>(static_cast<int>(std::lround(noise(rng))) & maxValue);
        break;
      default:
        if (run-- <= 0) {
          run = any(rng) % 40;
          value = any(rng);
        }
        d[i] = static_cast<std::uint8_t>(value);
        break;
    }
  }
  return d;
}

TEST(LzwAgainstReference, TiffCoderWritesTheSameBytes) {
  std::mt19937 rng(19);
  for (int kind = 0; kind < 5; ++kind)
    for (std::size_t size :
         {std::size_t{1}, std::size_t{700}, std::size_t{50000}, std::size_t{400000}}) {
      const Bytes data = makeData(kind, size, 255, rng);
      // Rows of random lengths, some of a single byte.
      std::vector<Bytes> rows;
      std::uniform_int_distribution<std::size_t> length(1, 3000);
      for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min(data.size() - at, at % 7 == 0 ? 1 : length(rng));
        rows.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
      }
      MemoryStream want;
      reference::TiffLzwEncode(rows, want);
      MemoryStream got;
      LzwStatePtr state;
      for (const Bytes& r : rows) TiffLzwEncode(r.data(), r.size(), got, state);
      TiffLzwEncode(nullptr, 0, got, state);
      ASSERT_EQ(got.bytes(), want.bytes()) << "kind " << kind << ", " << size << " bytes";
    }
}

TEST(LzwAgainstReference, GifCoderWritesTheSameBytes) {
  std::mt19937 rng(91);
  std::uniform_int_distribution<int> side(1, 700);
  for (int bits = 1; bits <= 8; ++bits)
    for (int kind = 0; kind < 5; ++kind)
      for (bool interlaced : {false, true}) {
        const int width = side(rng), height = side(rng) / 2 + 1;
        const Bytes pixels =
            makeData(kind, static_cast<std::size_t>(width) * height, (1 << bits) - 1, rng);
        MemoryStream want, got;
        reference::GifLzwEncode(want, height, width, interlaced, pixels.data(), bits);
        GifLzwEncode(got, height, width, interlaced, pixels.data(), bits);
        ASSERT_EQ(got.bytes(), want.bytes()) << bits << " bits, kind " << kind << ", " << width
                                             << "x" << height << (interlaced ? " interlaced" : "");
      }
}

}  // namespace
}  // namespace pelmora

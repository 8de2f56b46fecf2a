#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/libtiff_roundtrip.h"
#include "codecs/lzw_encoder.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encodeRows(const std::vector<Bytes>& rows) {
  MemoryStream out;
  LzwStatePtr state;
  for (const auto& r : rows) TiffLzwEncode(r.data(), r.size(), out, state);
  TiffLzwEncode(nullptr, 0, out, state);
  EXPECT_EQ(state, nullptr);
  return out.bytes();
}

// Reads codes of a fixed width, most significant bit first.
std::vector<int> readCodes(const Bytes& bytes, const std::vector<int>& widths) {
  std::vector<int> codes;
  std::size_t bit = 0;
  for (int w : widths) {
    int v = 0;
    for (int i = 0; i < w; ++i, ++bit) v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    codes.push_back(v);
  }
  return codes;
}

TEST(TiffLzw, OneByteStreamIsClearByteEndAtNineBits) {
  const Bytes out = encodeRows({{0x41}});
  ASSERT_EQ(out.size(), 4u);  // 27 bits
  EXPECT_EQ(readCodes(out, {9, 9, 9}), (std::vector<int>{256, 0x41, 257}));
  EXPECT_EQ(out[3] & 0x1F, 0);  // the fill bits are zero
}

TEST(TiffLzw, RepeatedPairUsesTableCodes) {
  // "ABABAB": 256 A B 258(AB) 258(AB) 257 — the table entry is found again.
  const Bytes out = encodeRows({{'A', 'B'}, {'A', 'B', 'A', 'B'}});
  EXPECT_EQ(readCodes(out, {9, 9, 9, 9, 9, 9}), (std::vector<int>{256, 'A', 'B', 258, 258, 257}));
}

TEST(TiffLzw, EmptyEndCallWritesNothing) {
  MemoryStream out;
  LzwStatePtr state;
  TiffLzwEncode(nullptr, 0, out, state);
  EXPECT_TRUE(out.bytes().empty());
}

Bytes decodeWithLibtiff(const Bytes& coded, int width, int height) {
  testing::RawStrip s;
  s.width = width;
  s.height = height;
  s.bitsPerSample = 8;
  s.compression = COMPRESSION_LZW;
  s.photometric = PHOTOMETRIC_MINISBLACK;
  return testing::decodeRawStrip(s, coded);
}

// Random bytes of a small or a full alphabet, fed in rows of different lengths: the code
// width grows through 10, 11 and 12 bits and the table is reset many times.
class TiffLzwRoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(TiffLzwRoundTrip, LibtiffDecodesTheStream) {
  const auto [alphabet, width] = GetParam();
  const int height = 200;
  std::mt19937 rng(static_cast<unsigned>(alphabet * 31 + width));
  std::vector<Bytes> rows;
  Bytes all;
  for (int y = 0; y < height; ++y) {
    Bytes r(width);
    for (auto& v : r) v = static_cast<std::uint8_t>(rng() % alphabet);
    all.insert(all.end(), r.begin(), r.end());
    rows.push_back(std::move(r));
  }
  const Bytes decoded = decodeWithLibtiff(encodeRows(rows), width, height);
  EXPECT_EQ(decoded, all);
}

INSTANTIATE_TEST_SUITE_P(Data, TiffLzwRoundTrip,
                         ::testing::Combine(::testing::Values(1, 3, 256),
                                            ::testing::Values(1, 97, 3000)));

TEST(TiffLzw, ClearCodeAtTwelveBitsThenNineBits) {
  // No pair of neighbouring bytes repeats (the step between them changes every 256 bytes),
  // so every byte emits one code and adds one entry until the table is full.
  Bytes data(4000);
  for (std::size_t i = 1; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(data[i - 1] + 1 + 2 * ((i - 1) / 256));
  const Bytes out = encodeRows({data});

  // Widths as the early change gives them: a code is written at the width in force, and the
  // width grows after the code written while the next free code is 511, 1023 or 2047.
  std::vector<int> widths{9};  // the opening clear code
  int width = 9;
  for (int next = 258; next <= 4094; ++next) {
    widths.push_back(width);
    if (next == 511 || next == 1023 || next == 2047) ++width;
  }
  const std::size_t clearAt = widths.size();
  widths.push_back(12);  // the clear code of the reset
  widths.push_back(9);   // the first code after it
  const auto codes = readCodes(out, widths);
  EXPECT_EQ(codes[0], 256);
  EXPECT_EQ(codes[1], data[0]);
  EXPECT_EQ(codes[clearAt - 1], data[4094 - 258]);
  EXPECT_EQ(codes[clearAt], 256);
  EXPECT_EQ(codes[clearAt + 1], data[4094 - 258 + 1]);
}

}  // namespace
}  // namespace pelmora

#include "codecs/gif_lzw.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/gif_memory.h"

namespace pelmora {
namespace {

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, int width, int height,
                                 int bits, bool interlaced = false) {
  MemoryStream out;
  GifLzwEncode(out, height, width, interlaced, pixels.data(), bits);
  return out.bytes();
}

using test::MemoryReader;
using test::readFromMemory;

// Wraps image data in the smallest GIF around it and lets giflib decode the indexes (giflib
// hands interlaced images back in display order).
std::vector<std::uint8_t> decodeWithGiflib(const std::vector<std::uint8_t>& data, int width,
                                           int height, int bits, bool interlaced) {
  std::vector<std::uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
  auto le16 = [&](int v) {
    file.push_back(static_cast<std::uint8_t>(v));
    file.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  le16(width);
  le16(height);
  file.push_back(static_cast<std::uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));
  file.push_back(0);
  file.push_back(0);
  file.resize(file.size() + 3 * (std::size_t{1} << bits), 0);
  file.push_back(0x2C);
  le16(0);
  le16(0);
  le16(width);
  le16(height);
  file.push_back(interlaced ? 0x40 : 0);
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x3B);

  MemoryReader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
  if (!gif) return {};
  std::vector<std::uint8_t> out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
    const SavedImage& image = gif->SavedImages[0];
    out.assign(image.RasterBits, image.RasterBits + static_cast<std::size_t>(width) * height);
  }
  DGifCloseFile(gif, &error);
  return out;
}

TEST(GifLzw, TinyImagesAsExactBytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pixels;
    int width, height, bits;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      // Clear (4), the pixel (0), end (5) at 3 bits: 100 000 101 -> 0x44 0x01.
      {"1x1 one bit", {0}, 1, 1, 1, {2, 2, 0x44, 0x01, 0}},
      // 4, 0, 1, 2 at 3 bits; with next code 8 above the top code 7, 3 and 5 take 4 bits.
      {"2x2 four colours", {0, 1, 2, 3}, 2, 2, 2, {2, 3, 0x44, 0x34, 0x05, 0}},
      // A run: 4, 1, 6 (the string 1 1), 6 at 3 bits, then the end code at 4 bits.
      {"run of five", {1, 1, 1, 1, 1}, 5, 1, 2, {2, 2, 0x8C, 0x5D, 0}},
      // Minimum code size 8 for 8-bit pixels: clear 256 and end 257 at 9 bits.
      {"1x1 eight bits", {200}, 1, 1, 8, {8, 4, 0x00, 0x91, 0x05, 0x04, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encode(c.pixels, c.width, c.height, c.bits), c.expected) << c.name;
}

TEST(GifLzw, SubBlocksHoldAtMost254Bytes) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> pixels(20000);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
  const auto data = encode(pixels, 200, 100, 8);
  ASSERT_EQ(data[0], 8);
  std::size_t at = 1;
  int fullBlocks = 0;
  while (at < data.size() && data[at] != 0) {
    EXPECT_LE(data[at], 254);
    fullBlocks += data[at] == 254;
    at += data[at] + 1u;
  }
  EXPECT_GT(fullBlocks, 10);
  EXPECT_EQ(at, data.size() - 1) << "the block terminator ends the data";
}

// Every bit depth, both row orders, image sizes around the interlace pass boundaries, and
// pictures long and varied enough to fill the code table many times over.
TEST(GifLzw, GiflibDecodesTheSameIndexes) {
  struct Case {
    int width, height, bits;
    bool interlaced;
    bool noisy;
  } cases[] = {
      {1, 1, 1, false, false},     {7, 3, 1, false, true},     {16, 16, 2, false, true},
      {31, 9, 3, false, true},     {64, 64, 4, false, true},   {50, 40, 5, false, true},
      {100, 90, 6, false, true},   {120, 100, 7, false, true}, {300, 200, 8, false, true},
      {300, 200, 8, false, false}, {5, 1, 8, true, true},      {5, 2, 8, true, true},
      {5, 3, 8, true, true},       {5, 4, 8, true, true},      {5, 5, 8, true, true},
      {9, 9, 4, true, true},       {33, 17, 8, true, true},    {257, 131, 8, true, true},
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>(c.noisy ? rng() : (i / 7 + i / 999)) &
                  static_cast<std::uint8_t>((1 << c.bits) - 1);
    const auto data = encode(pixels, c.width, c.height, c.bits, c.interlaced);
    EXPECT_EQ(decodeWithGiflib(data, c.width, c.height, c.bits, c.interlaced), pixels)
        << c.width << "x" << c.height << " bits " << c.bits << (c.interlaced ? " interlaced" : "");
  }
}

// Reads codes back the way a decoder sizes them, to see the widths around a table reset.
std::vector<std::pair<int, int>> codesWithWidths(const std::vector<std::uint8_t>& data) {
  const int m = data[0];
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 1; data[at] != 0; at += data[at] + 1u)
    bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                 data.begin() + static_cast<std::ptrdiff_t>(at) + 1 + data[at]);
  const int clear = 1 << m;
  int width = m + 1;
  int next = clear + 2;
  bool afterClear = true;
  std::size_t bit = 0;
  std::vector<std::pair<int, int>> codes;
  while (bit + static_cast<std::size_t>(width) <= bytes.size() * 8) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit) code |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
    codes.emplace_back(code, width);
    if (code == clear + 1) break;
    if (code == clear) {
      width = m + 1;
      next = clear + 2;
      afterClear = true;
      continue;
    }
    if (!afterClear && next < 4096) ++next;
    afterClear = false;
    if (next == (1 << width) && width < 12) ++width;
  }
  return codes;
}

TEST(GifLzw, FullTableResetsWithClearCodeAtTwelveBits) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> pixels(30000);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng() & 15);
  const auto codes = codesWithWidths(encode(pixels, 300, 100, 4));
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), std::make_pair(16, 5));
  int resets = 0;
  for (std::size_t i = 1; i + 1 < codes.size(); ++i) {
    if (codes[i].first != 16) continue;
    ++resets;
    EXPECT_EQ(codes[i].second, 12) << "clear code " << i;
    EXPECT_EQ(codes[i + 1].second, 5) << "code after the clear code " << i;
  }
  EXPECT_GE(resets, 2);
  EXPECT_EQ(codes.back().first, 17);
}

}  // namespace
}  // namespace pelmora

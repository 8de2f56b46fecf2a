/*
 * Tests the TGA reader against stored fixtures and against files built in place. tgaHeader writes
 * an 18-byte header for a chosen image type, depth, descriptor and colour map, and each test
 * appends pixel bytes laid out as the reader must undo them. Expected pictures come from the
 * shared helpers (busy, grey, pal, bw, isWhite) at kWidth by kHeight, and samePicture compares a
 * loaded buffer with one. Cases cover uncompressed and run-length pages, every origin, 16-bit,
 * 1-bit and colour-mapped pixels, alpha handling and damaged input.
 */
#include <gtest/gtest.h>

#include "decoders/own_reader_test_util.h"
#include "decoders/tga_reader.h"

namespace pelmora {
namespace {

using namespace pelmora::testing;

using TgaFixture = ReaderFixture;

class TgaFixtures : public ::testing::TestWithParam<TgaFixture> {};

TEST_P(TgaFixtures, HeaderAndPixelsMatchThePicture) {
  // expectReadsFixture loads the named fixture with a fresh reader and checks it against the
  // expected format and picture in the parameter.
  expectReadsFixture(*makeTgaReader(), ftTGA, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Files, TgaFixtures,
    ::testing::Values(TgaFixture{"tga_rgb24.tga", pf24RGB, 8, 3, 300, busy, false},
                      TgaFixture{"tga_rgb24_rle.tga", pf24RGB, 8, 3, 300, busy, false},
                      TgaFixture{"tga_map8.tga", pf8p, 8, 1, 300, busy, false},
                      TgaFixture{"tga_map8_rle.tga", pf8p, 8, 1, 300, busy, false},
                      TgaFixture{"tga_grey8.tga", pf8g, 8, 1, 300, grey, false},
                      TgaFixture{"tga_grey8_rle.tga", pf8g, 8, 1, 300, grey, false},
                      TgaFixture{"tga_rgba32.tga", pf24RGB, 8, 4, 300, busy, true},
                      TgaFixture{"tga_rgba32_rle.tga", pf24RGB, 8, 4, 300, busy, true}),
    [](const auto& info) { return fixtureTestName(info.param.file); });

TEST(TgaReader, AllFourOriginsGiveTheSamePicture) {
  // This fixture has no image ID and no colour map, so its pixels start right after the 18-byte
  // header at 3 bytes each.
  const Bytes bottomLeft = readFixture("tga_rgb24.tga");
  const std::size_t pixels = 18, row = kWidth * 3;
  // Descriptor bit 0x20 puts file row 0 at the top and bit 0x10 puts column 0 on the right. The
  // four values cover every combination.
  for (const std::uint8_t descriptor : {0x00, 0x10, 0x20, 0x30}) {
    SCOPED_TRACE(int(descriptor));
    Bytes bytes = bottomLeft;
    bytes[17] = descriptor;
    // Pixels are reordered so the changed descriptor still describes the same picture. With 0x30,
    // file row 0 pixel 0 takes the source's row kHeight-1, pixel kWidth-1.
    for (int fileRow = 0; fileRow < kHeight; ++fileRow)
      for (int i = 0; i < kWidth; ++i) {
        const int srcRow = descriptor & 0x20 ? kHeight - 1 - fileRow : fileRow;
        const int srcPixel = descriptor & 0x10 ? kWidth - 1 - i : i;
        std::copy_n(
            bottomLeft.begin() + static_cast<std::ptrdiff_t>(pixels + srcRow * row + srcPixel * 3),
            3, bytes.begin() + static_cast<std::ptrdiff_t>(pixels + fileRow * row + i * 3));
      }
    EXPECT_TRUE(samePicture(makeTgaReader()->load(bytes, 0, {}, nullptr), busy));
  }
}

// An 18-byte header (top-left origin unless descriptor says otherwise), no image ID.
Bytes tgaHeader(int type, int depth, int descriptor, int mapType = 0, int mapFirst = 0,
                int mapLength = 0, int mapBits = 0) {
  Bytes b(18, 0);
  // Byte 1 is the colour map type and byte 2 the image type. Bytes 3 to 6 hold the first map entry
  // and the map length, little-endian, and byte 7 holds the entry size in bits. Width and height
  // go little-endian at 12 and 14.
  b[1] = static_cast<std::uint8_t>(mapType);
  b[2] = static_cast<std::uint8_t>(type);
  std::copy_n(le16(static_cast<std::uint16_t>(mapFirst)).begin(), 2, b.begin() + 3);
  std::copy_n(le16(static_cast<std::uint16_t>(mapLength)).begin(), 2, b.begin() + 5);
  b[7] = static_cast<std::uint8_t>(mapBits);
  std::copy_n(le16(kWidth).begin(), 2, b.begin() + 12);
  std::copy_n(le16(kHeight).begin(), 2, b.begin() + 14);
  b[16] = static_cast<std::uint8_t>(depth);
  b[17] = static_cast<std::uint8_t>(descriptor);
  return b;
}

// Packs 5 bits per channel with red highest and the attribute bit in bit 15. The low 3 bits of
// each channel are dropped.
std::uint16_t rgb555(Rgb c, bool alphaBit) {
  return static_cast<std::uint16_t>((alphaBit ? 0x8000 : 0) | ((c.r >> 3) << 10) |
                                    ((c.g >> 3) << 5) | (c.b >> 3));
}
// The expected 8-bit value after widening a 5-bit channel by repeating its top bits. For example,
// 200 keeps 25 in five bits and becomes 25<<3 | 200>>5 = 206.
Rgb through555(Rgb c) {
  auto five = [](std::uint8_t v) { return static_cast<std::uint8_t>(((v >> 3) << 3) | (v >> 5)); };
  return Rgb{five(c.r), five(c.g), five(c.b)};
}

TEST(TgaReader, SixteenBitPixelsWithAndWithoutTheAlphaBit) {
  // The descriptor's low bits give the attribute bits per pixel. Only with 1 may bit 15 become
  // alpha.
  for (const int attributeBits : {0, 1}) {
    SCOPED_TRACE(attributeBits);
    Bytes bytes = tgaHeader(2, 16, 0x20 | attributeBits);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Bit 15 is set on white pixels in both passes, so the case without attribute bits proves
        // it is ignored there.
        const Bytes v = le16(rgb555(busy(x, y), isWhite(x, y)));
        bytes.insert(bytes.end(), v.begin(), v.end());
      }
    const ImageBuffer image = makeTgaReader()->load(bytes, 0, {}, nullptr);
    EXPECT_TRUE(samePicture(image, [](int x, int y) { return through555(busy(x, y)); }));
    EXPECT_EQ(image.hasAlphaChannel(), attributeBits == 1);
    if (attributeBits == 1) {
      EXPECT_TRUE(
          sameAlpha(image, [](int x, int y) -> std::uint8_t { return isWhite(x, y) ? 255 : 0; }));
    }
  }
}

TEST(TgaReader, OneBitBlackAndWhite) {
  Bytes bytes = tgaHeader(3, 1, 0x20);
  for (int y = 0; y < kHeight; ++y) {
    // Each row is padded to a whole byte, with the leftmost pixel in the most significant bit and
    // 1 for white.
    Bytes row((kWidth + 7) / 8, 0);
    for (int x = 0; x < kWidth; ++x)
      if (isWhite(x, y))
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    bytes.insert(bytes.end(), row.begin(), row.end());
  }
  const ImageBuffer image = makeTgaReader()->load(bytes, 0, {}, nullptr);
  EXPECT_EQ(image.pixelFormat(), pf1g);
  EXPECT_TRUE(samePicture(image, bw));
}

TEST(TgaReader, ColourMapsOfEveryEntrySizeAndFirstEntry) {
  struct Case {
    int depth;  // pixel depth: 4 (packed indices) or 8
    int mapBits;
    int first;  // first colour map entry
  };
  for (const Case c :
       {Case{4, 24, 0}, Case{8, 24, 0}, Case{8, 32, 0}, Case{8, 15, 0}, Case{8, 24, 3}}) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits, " + std::to_string(c.mapBits) +
                 "-bit map from " + std::to_string(c.first));
    // Image type 1 with a 16-entry colour map starting at index c.first. The entries follow the
    // header directly.
    Bytes bytes = tgaHeader(1, c.depth, 0x20, 1, c.first, 16, c.mapBits);
    for (int k = 0; k < 16; ++k) {
      const Rgb e = sixteen(k);
      Bytes entry;
      if (c.mapBits == 15)
        entry = le16(rgb555(e, false));
      else
        entry = {e.b, e.g, e.r};
      if (c.mapBits == 32) entry.push_back(255);
      bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    for (int y = 0; y < kHeight; ++y) {
      Bytes row;
      for (int x = 0; x < kWidth; ++x) {
        // Stored indexes are offset by the map's first entry, so the reader must subtract it: with
        // first 3, index 3 means map entry 0.
        const auto index = static_cast<std::uint8_t>(palIndex(x, y) + c.first);
        if (c.depth == 8)
          row.push_back(index);
        else if (x % 2 == 0)
          row.push_back(static_cast<std::uint8_t>(index << 4));
        else
          row.back() |= index;
      }
      bytes.insert(bytes.end(), row.begin(), row.end());
    }
    const ImageBuffer image = makeTgaReader()->load(bytes, 0, {}, nullptr);
    // Both pixel depths load as 8-bit paletted.
    EXPECT_EQ(image.pixelFormat(), pf8p);
    if (c.mapBits == 15)
      EXPECT_TRUE(samePicture(image, [](int x, int y) { return through555(pal(x, y)); }));
    else
      EXPECT_TRUE(samePicture(image, pal));
  }
}

TEST(TgaReader, RunPacketsMayCrossRowsButNotThePictureEnd) {
  Bytes bytes = tgaHeader(11, 8, 0x20);
  // Bytes 12 to 15 are overwritten to make a 2 by 2 picture, so one run of 3 must wrap from row 0
  // into row 1.
  std::copy_n(le16(2).begin(), 2, bytes.begin() + 12);
  std::copy_n(le16(2).begin(), 2, bytes.begin() + 14);
  Bytes crossing = bytes;
  crossing.insert(crossing.end(), {0x82, 40, 0x00, 50});  // 3 x 40 across both rows, then 50
  const ImageBuffer image = makeTgaReader()->load(crossing, 0, {}, nullptr);
  EXPECT_EQ(Bytes(image.scanLine(0), image.scanLine(0) + 2), (Bytes{40, 40}));
  EXPECT_EQ(Bytes(image.scanLine(1), image.scanLine(1) + 2), (Bytes{40, 50}));
  Bytes overlong = bytes;
  // Count byte 0x84 asks for a run of 5 where only 4 pixels exist, which must be refused rather
  // than cut short.
  overlong.insert(overlong.end(), {0x84, 40});
  EXPECT_THROW(makeTgaReader()->load(overlong, 0, {}, nullptr), Error);
}

TEST(TgaReader, AlphaOfAllZeroMeansOpaque) {
  Bytes bytes = readFixture("tga_rgba32.tga");
  // Alpha is the fourth byte of each 4-byte pixel after the 18-byte header. When every one is
  // zero, the page must read as having no alpha, with the colours unchanged.
  for (int i = 0; i < kWidth * kHeight; ++i) bytes[18 + 4 * static_cast<std::size_t>(i) + 3] = 0;
  const ImageBuffer image = makeTgaReader()->load(bytes, 0, {}, nullptr);
  EXPECT_FALSE(image.hasAlphaChannel());
  EXPECT_TRUE(samePicture(image, busy));
}

TEST(TgaReader, DamagedFilesEndInAnError) {
  auto reader = makeTgaReader();
  const Bytes rle = readFixture("tga_rgb24_rle.tga");
  // Each truncation, and each patch that writes the given bytes at the given offset, must make
  // load throw Error.
  expectDamageRefused(
      *reader, rle,
      {truncateTo(0), truncateTo(10), truncateTo(17), truncateTo(18), truncateTo(60),
       truncateTo(rle.size() - 27), patch("no image", 2, {0}), patch("Huffman coded", 2, {32}),
       patch("colour map type 2", 1, {2}), patch("depth 7", 16, {7}),
       patch("zero width", 12, le16(0)), patch("interleaved", 17, {0x40})});
  const Bytes map = readFixture("tga_map8.tga");
  // The colour-mapped fixture adds map-specific damage: an odd entry size, the map type cleared,
  // and a map length far past the file's end.
  expectDamageRefused(*reader, map,
                      {truncateTo(100), patch("map entry size 9", 7, {9}),
                       patch("no colour map", 1, {0}), patch("map past the end", 5, le16(60000))});
  // Asking the undamaged file for page 1 must fail as well.
  EXPECT_THROW(reader->load(rle, 1, {}, nullptr), Error);
}

}  // namespace
}  // namespace pelmora

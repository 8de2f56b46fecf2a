/*
 * Tests the BMP reader against fixture files and against files built byte by byte. It covers each
 * info-header size, the row order, resolution defaults, RLE4/RLE8 and OS/2 RLE24 runs, 2-bit and
 * 64-bit pixels, embedded JPEG and PNG, version 5 ICC profiles and OS/2 Huffman fax rows. Each
 * damaged file must end in Error. withHeader rewrites the 124-byte fixture, while rleBmp and
 * dibFile assemble whole files, each as a 14-byte file header, an info header, a palette stored
 * blue first, and data. A last test checks progress reporting and cancellation across the
 * library's own readers.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "decoders/bmp_reader.h"
#include "decoders/ico_reader.h"
#include "decoders/jpeg_reader.h"
#include "decoders/own_reader_test_util.h"
#include "decoders/pcx_reader.h"
#include "decoders/png_reader.h"
#include "decoders/pnm_reader.h"
#include "decoders/psd_reader.h"
#include "decoders/tga_reader.h"
#include "decoders/wbmp_reader.h"

namespace pelmora {
namespace {

using namespace pelmora::testing;

using BmpFixture = ReaderFixture;

class BmpFixtures : public ::testing::TestWithParam<BmpFixture> {};

TEST_P(BmpFixtures, HeaderAndPixelsMatchThePicture) {
  expectReadsFixture(*makeBmpReader(), ftBMP, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BmpFixtures,
    ::testing::Values(BmpFixture{"bmp_rgb24_72dpi.bmp", pf24RGB, 8, 3, 72, busy, false, 0},
                      BmpFixture{"bmp_v5_rgba32.bmp", pf24RGB, 8, 4, 300, busy, true, 0},
                      // 5-6-5 keeps 5 or 6 bits of each channel (ImageMagick cuts, not rounds).
                      BmpFixture{"bmp_v5_rgb565.bmp", pf24RGB, 8, 3, 300, busy, false, 8},
                      BmpFixture{"bmp_core_pal4.bmp", pf8p, 4, 1, 300, pal, false, 0},
                      BmpFixture{"bmp_pal4.bmp", pf8p, 4, 1, 300, pal, false, 0},
                      BmpFixture{"bmp_pal8.bmp", pf8p, 8, 1, 300, busy, false, 0},
                      BmpFixture{"bmp_rle8.bmp", pf8p, 8, 1, 300, busy, false, 0},
                      BmpFixture{"bmp_bw1.bmp", pf1g, 1, 1, 300, bw, false, 0}),
    [](const auto& info) { return fixtureTestName(info.param.file); });

// --- Header forms derived from the 124-byte 32-bit fixture -------------------------------

struct HeaderForm {
  // The value written into the info header's size field; it also decides how many bytes of the
  // version 5 header are kept.
  std::uint32_t size;
  std::uint32_t compression;  // 3 bit fields, 6 alpha bit fields
  bool alpha;
};

// Rebuilds bmp_v5_rgba32.bmp with a shorter info header; a 40-byte header is followed by its
// masks (three, or four for alpha bit fields).
Bytes withHeader(const Bytes& v5, const HeaderForm& form) {
  // The file header takes 14 bytes and the common info header 40, so in the fixture the colour
  // masks start at byte 54.
  const std::size_t infoStart = 14, maskStart = infoStart + 40;
  Bytes info(v5.begin() + infoStart, v5.begin() + infoStart + 40);
  // Longer headers keep the fixture's header up to the chosen size, masks included. A 40-byte
  // header instead gets its masks appended after it: 12 bytes for three masks, or 16 when
  // compression 6 adds an alpha mask.
  if (form.size > 40)
    info.insert(info.end(), v5.begin() + maskStart, v5.begin() + infoStart + form.size);
  else
    info.insert(info.end(), v5.begin() + maskStart,
                v5.begin() + maskStart + (form.compression == 6 ? 16 : 12));
  // Overwrites the size field at the start of the info header and the compression field 16 bytes
  // into it.
  std::copy_n(le32(form.size).begin(), 4, info.begin());
  std::copy_n(le32(form.compression).begin(), 4, info.begin() + 16);
  Bytes out(v5.begin(), v5.begin() + 14);
  out.insert(out.end(), info.begin(), info.end());
  // Pixel data follows the header and masks directly, so the offset at byte 10 becomes the file's
  // length so far; for example, 14 + 40 + 12 = 66 for form {40, 3}.
  std::copy_n(le32(static_cast<std::uint32_t>(out.size())).begin(), 4, out.begin() + 10);
  // Copies the pixel data from the fixture's own offset; only the low two bytes of that offset are
  // read.
  out.insert(out.end(), v5.begin() + (v5[10] | (v5[11] << 8)), v5.end());
  return out;
}

TEST(BmpReader, EveryInfoHeaderSizeGivesTheSamePixels) {
  const Bytes v5 = readFixture("bmp_v5_rgba32.bmp");
  auto reader = makeBmpReader();
  // Alpha is expected only where an alpha mask survives: a 40-byte header with code 6, or headers
  // of 56 bytes or more. The 52-byte form ends after the three colour masks.
  for (const HeaderForm form :
       {HeaderForm{40, 3, false}, HeaderForm{40, 6, true}, HeaderForm{52, 3, false},
        HeaderForm{56, 3, true}, HeaderForm{108, 3, true}, HeaderForm{124, 3, true}}) {
    SCOPED_TRACE("header size " + std::to_string(form.size));
    const Bytes bytes = withHeader(v5, form);
    const ImageBuffer image = reader->load(bytes, 0, {}, nullptr);
    EXPECT_TRUE(samePicture(image, busy));
    EXPECT_EQ(image.hasAlphaChannel(), form.alpha);
    if (form.alpha) {
      EXPECT_TRUE(sameAlpha(image, busyAlpha));
    }
  }
}

// Inserts 24 zero bytes after the 40-byte header, which makes it 64 bytes, then moves the pixel
// offset from 54 to 78.
TEST(BmpReader, Os2HeaderOf64BytesReadsLikeTheWindowsOne) {
  Bytes bytes = readFixture("bmp_rgb24_72dpi.bmp");
  bytes.insert(bytes.begin() + 54, 24, 0);
  std::copy_n(le32(64).begin(), 4, bytes.begin() + 14);
  std::copy_n(le32(54 + 24).begin(), 4, bytes.begin() + 10);
  const ImageBuffer image = makeBmpReader()->load(bytes, 0, {}, nullptr);
  EXPECT_TRUE(samePicture(image, busy));
}

TEST(BmpReader, NegativeHeightMeansRowsTopFirst) {
  const Bytes bottomUp = readFixture("bmp_rgb24_72dpi.bmp");
  // Each row is padded to a multiple of 4 bytes; a width of 10 gives 30 bytes, rounded up to 32.
  const std::size_t stride = (kWidth * 3 + 3) / 4 * 4;
  Bytes topDown(bottomUp.begin(), bottomUp.begin() + 54);
  // The height field sits at byte 22; a negative height marks rows stored top first.
  std::copy_n(le32(static_cast<std::uint32_t>(-kHeight)).begin(), 4, topDown.begin() + 22);
  // The bottom-up fixture stores its top row last, so copying stored rows from last to first
  // yields top-first order.
  for (int row = kHeight - 1; row >= 0; --row) {
    auto start = bottomUp.begin() + 54 + static_cast<std::ptrdiff_t>(row * stride);
    topDown.insert(topDown.end(), start, start + static_cast<std::ptrdiff_t>(stride));
  }
  auto reader = makeBmpReader();
  // readInfo reports the height as positive even though the header stores it negative.
  EXPECT_EQ(reader->readInfo(topDown, 0).height, kHeight);
  EXPECT_TRUE(samePicture(reader->load(topDown, 0, {}, nullptr), busy));
}

TEST(BmpReader, ZeroPixelsPerMetreMeans300Dpi) {
  Bytes bytes = readFixture("bmp_rgb24_72dpi.bmp");
  // Bytes 38 to 45 hold the horizontal and vertical pixels-per-metre fields; both are zeroed.
  std::fill_n(bytes.begin() + 38, 8, 0);
  const ImageInfo info = makeBmpReader()->readInfo(bytes, 0);
  EXPECT_EQ(info.dpiX, 300);
  EXPECT_EQ(info.dpiY, 300);
}

TEST(BmpReader, OneBitWithColouredPaletteStaysAPalette) {
  Bytes bytes = readFixture("bmp_bw1.bmp");
  // Entry 0 becomes red: the picture is no longer black and white.
  bytes[54] = 0;
  // Palette entries start right after the 40-byte header at byte 54 and are stored blue, green,
  // red.
  bytes[55] = 0;
  bytes[56] = 255;
  const ImageBuffer image = makeBmpReader()->load(bytes, 0, {}, nullptr);
  // With a palette that is not black and white, the reader gives 8-bit palette indices instead of
  // pf1g.
  ASSERT_EQ(image.pixelFormat(), pf8p);
  EXPECT_TRUE(samePicture(image, [](int x, int y) {
    return isWhite(x, y) ? Rgb{255, 255, 255} : Rgb{255, 0, 0};
  }));
}

// --- Run-length coding ------------------------------------------------------------------

// A BMP of the given size and compression whose palette entry i is (i, 2i, 3i) (16 entries).
Bytes rleBmp(int width, int height, std::uint32_t compression, const Bytes& data) {
  // 16 palette entries of 4 bytes each put the data at 14 + 40 + 64 = 118.
  const int entries = 16;
  const std::uint32_t offset = 14 + 40 + 4 * entries;
  Bytes b = {'B', 'M'};
  auto add = [&](const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); };
  add(le32(offset + static_cast<std::uint32_t>(data.size())));
  add(le32(0));
  add(le32(offset));
  add(le32(40));
  add(le32(static_cast<std::uint32_t>(width)));
  add(le32(static_cast<std::uint32_t>(height)));
  add(le16(1));
  // Compression 2 is RLE4 and is given 4 bits per pixel; any other code gets 8.
  add(le16(compression == 2 ? 4 : 8));
  add(le32(compression));
  add(le32(static_cast<std::uint32_t>(data.size())));
  add(le32(0));
  add(le32(0));
  add(le32(entries));
  add(le32(0));
  // Each entry is written blue 3i, green 2i, red i, so entry 5 reads as colour (5, 10, 15).
  for (int i = 0; i < entries; ++i)
    add({static_cast<std::uint8_t>(3 * i), static_cast<std::uint8_t>(2 * i),
         static_cast<std::uint8_t>(i), 0});
  add(data);
  return b;
}

struct RleCase {
  const char* name;
  int width;
  int height;
  std::uint32_t compression;
  Bytes data;
  std::vector<Bytes> rows;  // expected indices, top row first
};

class BmpRle : public ::testing::TestWithParam<RleCase> {};

TEST_P(BmpRle, DecodesToTheExpectedIndices) {
  const RleCase& c = GetParam();
  const ImageBuffer image =
      makeBmpReader()->load(rleBmp(c.width, c.height, c.compression, c.data), 0, {}, nullptr);
  ASSERT_EQ(image.pixelFormat(), pf8p);
  for (int y = 0; y < c.height; ++y)
    EXPECT_EQ(Bytes(image.scanLine(y), image.scanLine(y) + c.width),
              c.rows[static_cast<std::size_t>(y)])
        << "row " << y;
}

// Data is read in byte pairs. A non-zero first byte is a run of the second byte; 0,0 ends a row;
// 0,1 ends the bitmap; 0,2,dx,dy moves the position; 0,n starts n literal pixels padded to an even
// byte count. In the first case, 3,5 and 1,6 fill the bottom row with 5,5,5,6. The literal
// 0,3,7,8,9 plus one pad byte gives the top row 7,8,9, and its fourth pixel is left at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BmpRle,
    ::testing::Values(
        RleCase{"Rle8RunsLiteralEndOfRow",
                4,
                2,
                1,
                {3, 5, 1, 6, 0, 0, 0, 3, 7, 8, 9, 0, 0, 0, 0, 1},
                {{7, 8, 9, 0}, {5, 5, 5, 6}}},
        RleCase{"Rle8DeltaSkipsPixels",
                4,
                3,
                1,
                {0, 2, 1, 1, 2, 4, 0, 1},
                {{0, 0, 0, 0}, {0, 4, 4, 0}, {0, 0, 0, 0}}},
        RleCase{"Rle8RunPastTheRowIsClipped",
                3,
                2,
                1,
                {5, 2, 0, 0, 1, 3, 0, 1},
                {{3, 0, 0}, {2, 2, 2}}},
        RleCase{"Rle8LiteralPastTheRowIsClipped", 2, 1, 1, {0, 3, 4, 5, 6, 0, 0, 1}, {{4, 5}}},
        RleCase{"Rle8WithoutEndOfBitmapAfterTheLastRow", 2, 1, 1, {2, 3, 0, 0}, {{3, 3}}},
        RleCase{"Rle8DeltaBeyondThePictureEndsIt", 2, 2, 1, {1, 9, 0, 2, 0, 5}, {{0, 0}, {9, 0}}},
        RleCase{"Rle4RunAlternatesNibbles", 5, 1, 2, {5, 0x12, 0, 1}, {{1, 2, 1, 2, 1}}},
        RleCase{"Rle4OddLiteralIsPadded",
                5,
                2,
                2,
                {0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 2, 0xAB, 0, 1},
                {{10, 11, 0, 0, 0}, {3, 4, 5, 6, 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BmpReader, IndicesBeyondThePaletteReadAsBlack) {
  // Palette of 16 entries, pixel index 200.
  const ImageBuffer image =
      makeBmpReader()->load(rleBmp(2, 1, 1, {1, 200, 1, 1, 0, 1}), 0, {}, nullptr);
  // Index 200 lies past the 16 entries, so the palette is extended with black entries until 200 is
  // valid; index 1 keeps its colour (1, 2, 3).
  ASSERT_GT(image.palette().size(), 200u);
  EXPECT_EQ(colourAt(image, 0, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(colourAt(image, 1, 0), (Rgb{1, 2, 3}));
}

TEST(BmpReader, DamagedFilesEndInAnError) {
  auto reader = makeBmpReader();
  const Bytes rgb = readFixture("bmp_rgb24_72dpi.bmp");
  // Patches use the standard BMP header offsets: 0 for the magic, 10 for the pixel offset, 14 for
  // the header size, 18 and 22 for width and height, 28 for the bit count, and 30 for compression.
  // "huge size" writes 0x7FFFFFFF into both width and height.
  expectDamageRefused(
      *reader, rgb,
      {truncateTo(0), truncateTo(1), truncateTo(13), truncateTo(30), truncateTo(54),
       truncateTo(rgb.size() / 2), truncateTo(rgb.size() - 40), patch("wrong magic", 0, {'X', 'M'}),
       patch("unknown header size", 14, le32(41)), patch("zero width", 18, le32(0)),
       patch("zero height", 22, le32(0)),
       patch("huge size", 18, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}),
       patch("bit count 7", 28, le16(7)), patch("pixel offset past the end", 10, le32(100000)),
       patch("RLE8 on 24 bits", 30, le32(1))});
  const Bytes v5 = readFixture("bmp_v5_rgba32.bmp");
  // Bytes 54 to 65 of the version 5 fixture hold the red, green and blue masks.
  expectDamageRefused(*reader, v5, {patch("all masks zero", 54, Bytes(12, 0))});
  // Damage is built into the file here, so the patch does nothing. A run of 2 pixels fills only
  // half of a 2x2 picture before the data ends, and a literal of 5 pixels has a single byte behind
  // it.
  expectDamageRefused(*reader, rleBmp(2, 2, 1, {2, 3}), {{"RLE data ends early", [](Bytes&) {}}});
  expectDamageRefused(*reader, rleBmp(2, 2, 1, {0, 5, 1}),
                      {{"literal past the data", [](Bytes&) {}}});
  // A BMP holds one page, so page 1 is refused.
  EXPECT_THROW(reader->load(rgb, 1, {}, nullptr), Error);
}

// --- Forms beyond the common ones: 2-bit palettes, OS/2 RLE24, embedded JPEG and PNG, 64-bit
// pixels and profiles in the version 5 header. The expected pixels come from the format's
// own rules (or, for embedded data, from the JPEG and PNG readers on the same bytes).

struct DibForm {
  // Defaults describe a 1x1 uncompressed 24-bit picture with the common 40-byte header and no
  // palette.
  std::uint32_t headerSize = 40;
  int width = 1, height = 1;
  int bitCount = 24;
  std::uint32_t compression = 0;
  std::vector<Rgb> palette;
};

// A whole BMP file: header of the given size (zero beyond the common fields), palette, data.
Bytes dibFile(const DibForm& f, const Bytes& data) {
  // The data follows the file header, the info header and 4 bytes per palette entry.
  const std::uint32_t offset = 14 + f.headerSize + 4 * static_cast<std::uint32_t>(f.palette.size());
  Bytes b = {'B', 'M'};
  auto add = [&](const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); };
  add(le32(offset + static_cast<std::uint32_t>(data.size())));
  add(le32(0));
  add(le32(offset));
  add(le32(f.headerSize));
  add(le32(static_cast<std::uint32_t>(f.width)));
  add(le32(static_cast<std::uint32_t>(f.height)));
  add(le16(1));
  add(le16(static_cast<std::uint16_t>(f.bitCount)));
  add(le32(f.compression));
  add(le32(static_cast<std::uint32_t>(data.size())));
  add(le32(2835));  // 72 dpi
  add(le32(2835));
  add(le32(static_cast<std::uint32_t>(f.palette.size())));
  add(le32(0));
  // Zero-fills whatever a longer header holds beyond the common fields, for example bytes 40 to 63
  // of a 64-byte OS/2 header.
  b.resize(14 + f.headerSize, 0);
  // Palette entries are stored blue, green, red, then a zero byte.
  for (const Rgb& c : f.palette) add({c.b, c.g, c.r, 0});
  add(data);
  return b;
}

TEST(BmpReader, TwoBitPalettesKeepTheirIndexes) {
  // 5 pixels a row: 2 bytes of indices padded to 4; rows bottom first.
  const std::vector<Rgb> palette = {{0, 0, 0}, {200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
  // Each byte holds four 2-bit indices, high bits first. The first stored row is the bottom one:
  // 00 01 10 11 then 01 gives 0,1,2,3,1. The next byte pair, 11 10 01 00 then 10, gives the top
  // row 3,2,1,0,2.
  const Bytes data = {0b00011011, 0b01000000, 0, 0, 0b11100100, 0b10000000, 0, 0};
  const ImageBuffer image =
      makeBmpReader()->load(dibFile({40, 5, 2, 2, 0, palette}, data), 0, {}, nullptr);
  ASSERT_EQ(image.pixelFormat(), pf8p);
  const Bytes top = {3, 2, 1, 0, 2}, bottom = {0, 1, 2, 3, 1};
  EXPECT_EQ(Bytes(image.scanLine(0), image.scanLine(0) + 5), top);
  EXPECT_EQ(Bytes(image.scanLine(1), image.scanLine(1) + 5), bottom);
  EXPECT_EQ(colourAt(image, 1, 1), palette[1]);
  // The 2-bit depth is kept in the image info even though the pixels are widened to 8-bit indices.
  EXPECT_EQ(makeBmpReader()->readInfo(dibFile({40, 5, 2, 2, 0, palette}, data), 0).bitsPerSample,
            2);
}

TEST(BmpReader, Os2Rle24RunsLiteralsAndDeltas) {
  // Row 0 (bottom): a run of 2 of (1,2,3), a literal of 3 pixels (9 bytes, padded), end of
  // row; row 1: a delta of 1 right, a literal of 4 pixels (12 bytes), end of bitmap. Pixels are
  // stored blue first.
  const Bytes data = {2, 3, 2, 1, 0, 3, 30, 20, 10, 60, 50, 40, 90, 80, 70, 0,  0,  0, 0,
                      2, 1, 0, 0, 4, 3, 3,  3,  6,  6,  6,  9,  9,  9,  12, 12, 12, 0, 1};
  const ImageBuffer image =
      makeBmpReader()->load(dibFile({64, 5, 2, 24, 4, {}}, data), 0, {}, nullptr);
  ASSERT_EQ(image.pixelFormat(), pf24RGB);
  const Rgb black{0, 0, 0};
  // The 9-byte literal is followed by one pad byte to reach an even length, while the 12-byte
  // literal needs none. The delta 0,2,1,0 skips x=0 of the top row, which is why that pixel stays
  // black.
  const std::vector<std::vector<Rgb>> rows = {
      {black, {3, 3, 3}, {6, 6, 6}, {9, 9, 9}, {12, 12, 12}},
      {{1, 2, 3}, {1, 2, 3}, {10, 20, 30}, {40, 50, 60}, {70, 80, 90}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(colourAt(image, x, y),
                rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
          << x << "," << y;
  // The same code under a Windows header is an embedded JPEG, which this is not.
  EXPECT_THROW(makeBmpReader()->load(dibFile({40, 5, 2, 24, 4, {}}, data), 0, {}, nullptr), Error);
}

TEST(BmpReader, EmbeddedJpegAndPngReadAsThoseFiles) {
  const struct {
    const char* file;
    std::uint32_t compression;
    std::shared_ptr<const ImageReader> reader;
  } cases[] = {{"jpeg_rgb_72dpi.jpg", 4, makeJpegReader()},
               {"png_rgb_96dpi.png", 5, makePngReader()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes inner = readFixture(c.file);
    ImageInfo innerInfo;
    const ImageBuffer want = c.reader->load(inner, 0, {}, &innerInfo);
    // Bit count 0 and compression 4 (JPEG) or 5 (PNG) mark the data after the header as a whole
    // embedded file.
    const Bytes bmp = dibFile({40, want.width(), want.height(), 0, c.compression, {}}, inner);
    auto reader = makeBmpReader();
    const ImageInfo info = reader->readInfo(bmp, 0);
    EXPECT_EQ(info.fileType, ftBMP);
    EXPECT_EQ(info.width, want.width());
    EXPECT_EQ(info.pixelFormat, innerInfo.pixelFormat);
    // The resolution comes from the BMP header's 2835 pixels per metre, not from the embedded
    // file.
    EXPECT_EQ(info.dpiX, 72);
    const ImageBuffer got = reader->load(bmp, 0, {}, nullptr);
    ASSERT_EQ(got.pixelFormat(), want.pixelFormat());
    ASSERT_EQ(got.height(), want.height());
    for (int y = 0; y < got.height(); ++y)
      ASSERT_EQ(Bytes(got.scanLine(y), got.scanLine(y) + got.rowBytes()),
                Bytes(want.scanLine(y), want.scanLine(y) + want.rowBytes()))
          << "row " << y;
    Bytes damaged = bmp;
    damaged[damaged.size() - inner.size()] ^= 0xFF;  // the embedded signature
    EXPECT_THROW(reader->load(damaged, 0, {}, nullptr), Error);
  }
}

// 64-bit pixels: blue, green, red, alpha as signed 2.13 fixed point, colours linear. They
// become 16-bit samples in the sRGB encoding, clipped to 0..1.
TEST(BmpReader, SixtyFourBitPixelsBecomeSixteenBitSrgb) {
  // Values are 2.13 fixed point, so 8192 is 1.0. Pixel 0 is blue 0, green 1.0, red 0.5 and alpha
  // 0.125. Pixel 1 has blue -300, clipped to 0, and green 9000, clipped to 1.0.
  const std::int16_t values[] = {0, 8192, 4096, 1024, -300, 9000, 100, 8192};
  Bytes data;
  for (int px = 0; px < 2; ++px)
    for (int c = 0; c < 4; ++c) {
      const auto v = static_cast<std::uint16_t>(values[4 * px + c]);
      data.push_back(static_cast<std::uint8_t>(v & 0xFF));
      data.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  // The sRGB transfer function at 16 bits: linear 0.5 encodes as about 0.735, which is near 48190.
  auto encoded = [](double linear) {
    const double l = std::clamp(linear, 0.0, 1.0);
    const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(e * 65535));
  };
  const Bytes bmp = dibFile({40, 2, 1, 64, 0, {}}, data);
  ImageInfo info;
  const ImageBuffer image = makeBmpReader()->load(bmp, 0, {}, &info);
  ASSERT_EQ(image.pixelFormat(), pfRGB48);
  EXPECT_EQ(info.bitsPerSample, 16);
  ASSERT_TRUE(image.hasAlphaChannel());
  for (int x = 0; x < 2; ++x) {
    std::uint16_t rgb[3];
    std::memcpy(rgb, image.scanLine(0) + 6 * x, 6);
    for (int c = 0; c < 3; ++c)  // stored blue first, kept red first
      EXPECT_EQ(rgb[c], encoded(values[4 * x + 2 - c] / 8192.0)) << x << " channel " << c;
    // Alpha is compared on a 0 to 255 scale: 1024/8192 = 0.125 gives 31.875, rounded to 32.
    EXPECT_EQ(alphaAt(image, x, 0),
              std::lround(std::clamp(values[4 * x + 3] / 8192.0, 0.0, 1.0) * 255));
  }
}

// A version 5 header may carry its ICC profile, placed by an offset from the header's start.
TEST(BmpReader, VersionFiveProfileReachesTheImageInfo) {
  const Bytes icc = readFixture("icc_rgb_gamma18.icc");
  Bytes bmp = readFixture("bmp_v5_rgba32.bmp");
  const std::size_t header = 14;
  // The profile offset counts from the start of the info header, not the file, so the profile
  // appended at the end sits at the file size minus 14.
  const auto profileOffset = static_cast<std::uint32_t>(bmp.size() - header);
  bmp.insert(bmp.end(), icc.begin(), icc.end());
  auto put = [&](std::size_t at, const Bytes& v) {
    std::copy(v.begin(), v.end(), bmp.begin() + at);
  };
  // Header offsets 56, 112 and 116 hold the colour-space type, the profile offset and the profile
  // size.
  put(header + 56, le32(0x4D424544));  // 'MBED'
  put(header + 112, le32(profileOffset));
  put(header + 116, le32(static_cast<std::uint32_t>(icc.size())));
  auto reader = makeBmpReader();
  EXPECT_EQ(reader->readInfo(bmp, 0).iccProfile, icc);
  ImageInfo info;
  EXPECT_TRUE(samePicture(reader->load(bmp, 0, {}, &info), busy));
  EXPECT_EQ(info.iccProfile, icc);
  // A profile said to reach past the end of the file is left out; the picture still reads.
  put(header + 116, le32(static_cast<std::uint32_t>(icc.size() + 1)));
  EXPECT_TRUE(reader->readInfo(bmp, 0).iccProfile.empty());
  EXPECT_TRUE(samePicture(reader->load(bmp, 0, {}, nullptr), busy));
}

// OS/2 Huffman 1D: CCITT modified Huffman rows, with Group 3 end-of-line codes or as
// byte-aligned rows without them. The fax data is made by libtiff's encoder from a known
// picture; a white run reads as palette index 0, a black one as index 1.
bool faxBlack(int x, int y) {
  // Black stripes 3 pixels wide that shift by one stripe each row, plus an all-black last column
  // at x = 20; for example, (0,0) and (3,1) are black and (3,0) is white.
  return (x / 3 + y) % 2 == 0 || x == 20;
}

// Writes the pattern as a one-strip 1-bit TIFF in which set bits are black, then reads the strip
// back raw to get the bare fax code. It returns empty if the file cannot be opened or the strip
// cannot be read.
Bytes libtiffFaxRows(int compression, int width, int height) {
  const auto path =
      std::filesystem::path(::testing::TempDir()) /
      ("fax_" + std::to_string(::getpid()) + "_" + std::to_string(compression) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // Group 3 options 0 select one-dimensional coding without fill bits.
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0u);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
  for (int y = 0; y < height; ++y) {
    Bytes row(static_cast<std::size_t>(width + 7) / 8, 0);
    for (int x = 0; x < width; ++x)
      if (faxBlack(x, y))
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  if (!t) return {};
  // Sizes the buffer from the strip's stored byte count, so only the encoded data is returned.
  Bytes raw(static_cast<std::size_t>(TIFFGetStrileByteCount(t, 0)));
  if (TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size())) < 0) raw.clear();
  TIFFClose(t);
  std::filesystem::remove(path);
  return raw;
}

TEST(BmpReader, Os2HuffmanRowsDecodeAsFaxRuns) {
  const int width = 21, height = 6;
  for (const int compression : {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTRLE}) {
    SCOPED_TRACE(compression);
    const Bytes fax = libtiffFaxRows(compression, width, height);
    ASSERT_FALSE(fax.empty());
    const std::vector<Rgb> palette = {{255, 255, 255}, {0, 0, 0}};
    // A 64-byte OS/2 header, 1 bit per pixel and compression 3 select Huffman 1D; palette index 0
    // is white and index 1 is black.
    const Bytes bmp = dibFile({64, width, height, 1, 3, palette}, fax);
    ImageInfo info;
    const ImageBuffer image = makeBmpReader()->load(bmp, 0, {}, &info);
    ASSERT_EQ(image.pixelFormat(), pf8p);
    EXPECT_EQ(info.pixelFormat, pf8p);
    for (int row = 0; row < height; ++row)  // the first row stored is the bottom one
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(image.scanLine(height - 1 - row)[x], faxBlack(x, row) ? 1 : 0) << x << "," << row;
    // Code 3 under a Windows header means bit fields, which need 16 or 32 bits.
    EXPECT_THROW(
        makeBmpReader()->load(dibFile({40, width, height, 1, 3, palette}, fax), 0, {}, nullptr),
        Error);
  }
}

// Progress and cancellation are shared by all our own readers: a load reports rising
// percentages ending at 100, and a set cancel flag stops it with an error.
TEST(OwnReaders, ReportProgressAndStopWhenCancelled) {
  // Each case pairs a reader with a fixture in its own format, DCX included.
  struct Case {
    std::shared_ptr<const ImageReader> reader;
    const char* file;
  };
  for (const Case& c :
       {Case{makeBmpReader(), "bmp_rle8.bmp"}, Case{makeIcoReader(), "ico_png256.ico"},
        Case{makeIcoReader(), "ico_pal4.ico"}, Case{makeWbmpReader(), "wbmp_bw.wbmp"},
        Case{makePcxReader(), "pcx_pal8.pcx"}, Case{makeDcxReader(), "dcx_three.dcx"},
        Case{makeTgaReader(), "tga_rgb24_rle.tga"}, Case{makePnmReader(), "pnm_p3.ppm"},
        Case{makePsdReader(), "psd_rgb_rle.psd"}}) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = readFixture(c.file);
    std::vector<int> seen;
    LoadOptions options;
    options.progress = [&](int percent) { seen.push_back(percent); };
    c.reader->load(bytes, 0, options, nullptr);
    ASSERT_FALSE(seen.empty());
    // Percentages must never go down; repeated values are allowed.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    // The cancel flag is already set before the load begins, so the load must throw instead of
    // returning a picture.
    const std::atomic<bool> cancel{true};
    options.cancel = &cancel;
    EXPECT_THROW(c.reader->load(bytes, 0, options, nullptr), Error);
  }
}

}  // namespace
}  // namespace pelmora

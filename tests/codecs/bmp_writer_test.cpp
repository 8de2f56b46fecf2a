/*
 * Tests the BMP and WBMP writers byte by byte, then decodes their output with independent readers.
 * Run-length row coding is checked on hand-worked rows and on random rows decoded inline. Header
 * fields, row order, padding, resolution, alpha handling, 1-bit palettes, abort and refusal are
 * each checked on small pictures. saveBmp and saveWbmp wrap the stream writers with a progress
 * record whose abort flag the test owns, and they also check that the caller's buffer is left
 * untouched. readBackCases supplies the same pictures to the project's BMP reader and, when
 * installed, to Pillow or ImageMagick.
 */
#include "codecs/bmp_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decoders/bmp_reader.h"
#include "image/convert.h"
#include "support/pictures.h"
#include "support/pixels.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::rgbImage;

// Lists pixels row by row from the top row, in the same order as the expected colour lists built
// by readBackCases.
std::vector<Rgb> coloursOf(const ImageBuffer& image) {
  std::vector<Rgb> out;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) out.push_back(colorAt(image, x, y));
  return out;
}

using test::sameBuffer;

// Result of one save: the bytes the stream holds afterwards, whether the writer threw or the abort
// flag ended up set, and the plan it returned (default when it threw).
struct Saved {
  Bytes bytes;
  bool aborted = false;
  WritePlan plan;
};

// Saves and checks on the way that the caller's buffer came through unchanged.
Saved saveBmp(const ImageBuffer& image, IOParams& params, bool abortAtOnce = false) {
  // Copy taken before writing so sameBuffer can prove the writer did not touch the caller's
  // pixels.
  const ImageBuffer before = image;
  // The writer only sees this flag through progress.aborting; starting it true makes the writer
  // stop after its provisional header.
  std::atomic<bool> aborting{abortAtOnce};
  ProgressRecord progress;
  progress.aborting = &aborting;
  MemoryStream out;
  bool refused = false;
  WritePlan plan;
  try {
    // On an Error the plan keeps its default value and the stream keeps whatever was written
    // before the throw.
    plan = WriteBmpStream(out, image, params, progress);
  } catch (const Error&) {
    refused = true;
  }
  EXPECT_TRUE(sameBuffer(image, before)) << "the caller's buffer changed";
  return {out.bytes(), refused || aborting.load(), plan};
}

Bytes saveWbmp(const ImageBuffer& image) {
  const ImageBuffer before = image;
  IOParams params;
  std::atomic<bool> aborting{false};
  ProgressRecord progress;
  progress.aborting = &aborting;
  MemoryStream out;
  WriteWbmpStream(out, image, params, progress);
  EXPECT_TRUE(sameBuffer(image, before)) << "the caller's buffer changed";
  return out.bytes();
}

// Reads a little-endian unsigned field of size bytes starting at at, taking the highest byte
// first: bytes 0x36, 0x00 give 54. b.at throws when the field runs past the end.
std::uint32_t le(const Bytes& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// Both wrappers code a single row; every expected output below ends with the end-of-line pair 0,
// 0.
Bytes rle8(const Bytes& row) {
  Bytes out;
  BmpRle8EncodeRow(row.data(), static_cast<int>(row.size()), out);
  return out;
}
Bytes rle4(const Bytes& row) {
  Bytes out;
  BmpRle4EncodeRow(row.data(), static_cast<int>(row.size()), out);
  return out;
}

// Pairs are (count, value) runs; a count of 0 followed by n of at least 3 opens a literal of n
// bytes padded to an even length. Runs stop at 255, so 300 sevens give 255 then 45. Fewer than
// three differing pixels are coded as runs of 1: {1, 2, 3, 3} gives 1,1 then 1,2 then 2,3.
TEST(BmpRle, EightBitRows) {
  Bytes distinct(256);
  for (int i = 0; i < 256; ++i) distinct[i] = static_cast<std::uint8_t>(i);
  // 256 distinct values give a literal of 255 bytes (0 to 254), a pad byte because 255 is odd, a
  // run of one 255, then end of line.
  Bytes distinctCoded = {0, 255};
  distinctCoded.insert(distinctCoded.end(), distinct.begin(), distinct.begin() + 255);
  distinctCoded.insert(distinctCoded.end(), {0, 1, 255, 0, 0});
  struct Case {
    const char* name;
    Bytes row, coded;
  } cases[] = {
      {"one pixel", {9}, {1, 9, 0, 0}},
      {"one run", {5, 5, 5, 5, 5}, {5, 5, 0, 0}},
      {"300 equal pixels", Bytes(300, 7), {255, 7, 45, 7, 0, 0}},
      {"two singles before a run", {1, 2, 3, 3}, {1, 1, 1, 2, 2, 3, 0, 0}},
      {"run then last two differ", {7, 7, 1, 2}, {2, 7, 1, 1, 1, 2, 0, 0}},
      {"odd literal padded", {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
      {"even literal", {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0}},
      {"literal, run, literal",
       {1, 2, 3, 8, 8, 8, 4, 5, 6},
       {0, 3, 1, 2, 3, 0, 3, 8, 0, 3, 4, 5, 6, 0, 0, 0}},
      {"256 distinct: a piece of 255 and a single", distinct, distinctCoded},
  };
  for (const auto& c : cases) EXPECT_EQ(rle8(c.row), c.coded) << c.name;
}

// Pixels are nibbles. A run byte holds the two nibbles that alternate, so one pixel 1 becomes 1,
// 0x10. A literal of five packs into three bytes with the last low nibble 0, then a pad byte to
// reach an even count. Two differing pixels after a run are coded as a run of 2 with nibbles 1 and
// 2.
TEST(BmpRle, FourBitRows) {
  struct Case {
    const char* name;
    Bytes row, coded;
  } cases[] = {
      {"one pixel", {1}, {1, 0x10, 0, 0}},
      {"two pixels", {1, 2}, {2, 0x12, 0, 0}},
      {"run", {3, 3, 3}, {3, 0x33, 0, 0}},
      {"literal of five", {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {"literal of three", {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
      {"literal of four", {1, 2, 3, 4}, {0, 4, 0x12, 0x34, 0, 0}},
      {"run then two", {6, 6, 1, 2}, {2, 0x66, 2, 0x12, 0, 0}},
      {"300 equal", Bytes(300, 15), {255, 0xFF, 45, 0xFF, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(rle4(c.row), c.coded) << c.name;
}

// The run-length rows decode to exactly the row they came from, whatever its content.
TEST(BmpRle, RowsDecodeToTheirPixels) {
  // A fixed seed keeps the 200 rows the same on every run. Widths up to 700 pass the 255 run cap,
  // and odd trials use the 4-bit coder.
  std::mt19937 rng(1);
  for (int trial = 0; trial < 200; ++trial) {
    const int width = 1 + static_cast<int>(rng() % 700);
    const bool four = trial % 2;
    Bytes row(static_cast<std::size_t>(width));
    int value = 0;
    for (auto& v : row) {
      // A value changes with chance one in three, which mixes long runs with literals. The 4-bit
      // rows keep values below 16.
      if (rng() % 3 == 0) value = static_cast<int>(rng() % (four ? 16 : 256));
      v = static_cast<std::uint8_t>(value);
    }
    const Bytes coded = four ? rle4(row) : rle8(row);
    Bytes decoded;
    std::size_t at = 0;
    // Decodes until the 0, 0 end-of-line pair. For 4 bits each pixel takes the high nibble first,
    // then the low one.
    while (at + 1 < coded.size() && !(coded[at] == 0 && coded[at + 1] == 0)) {
      const int n = coded[at], c = coded[at + 1];
      if (n > 0) {
        for (int i = 0; i < n; ++i)
          decoded.push_back(static_cast<std::uint8_t>(four ? ((i & 1) ? c & 15 : c >> 4) : c));
        at += 2;
      } else {
        // A count of 0 followed by 1 or 2 are other BMP escapes, so a literal must hold at least
        // three pixels.
        ASSERT_GE(c, 3);
        const int bytes = four ? (c + 1) / 2 : c;
        for (int i = 0; i < c; ++i) {
          const int b = coded[at + 2 + (four ? i / 2 : i)];
          decoded.push_back(static_cast<std::uint8_t>(four ? ((i & 1) ? b & 15 : b >> 4) : b));
        }
        // A literal occupies its bytes plus one pad byte when their count is odd, which keeps the
        // next pair word-aligned.
        at += 2 + bytes + (bytes & 1);
      }
    }
    // The end-of-line pair must be the last two bytes, so nothing trails the row.
    EXPECT_EQ(at + 2, coded.size());
    EXPECT_EQ(decoded, row) << "trial " << trial;
  }
}

// Writer inputs first, then the expected values of the header fields and the byte count after the
// data offset.
struct HeaderCase {
  const char* name;
  int bitsPerSample, samplesPerPixel, version, compression;
  bool alpha, keepAlpha;
  // expected
  std::uint32_t dataOffset;
  int bitCount, compressionField;
  std::uint32_t imageSize, coloursUsed, important;
};

TEST(BmpWriter, HeaderLayouts) {
  // A 5 x 2 picture of four colours.
  const ImageBuffer base = rgbImage(5, 2,
                                    {{255, 0, 0},
                                     {0, 255, 0},
                                     {0, 0, 255},
                                     {255, 255, 255},
                                     {255, 0, 0},
                                     {0, 255, 0},
                                     {0, 255, 0},
                                     {0, 255, 0},
                                     {0, 255, 0},
                                     {0, 255, 0}});
  // Worked sizes for 5 x 2: 24 bits needs 15 bytes per row, padded to 16, so 32 in all. 32 bits
  // needs 20 per row. 8 bits needs a 1024-byte palette and 8-byte rows. 4 bits needs 64 palette
  // bytes and 4-byte rows. 1 bit needs 8 palette bytes and 4-byte rows. A 64-byte header moves the
  // data from 54 to 78.
  const HeaderCase cases[] = {
      {"24 bits", 8, 3, 1, 0, false, false, 54, 24, 0, 2 * 16, 0, 16777216},
      {"24 bits, 64-byte header", 8, 3, 3, 0, false, false, 78, 24, 0, 32, 0, 16777216},
      {"32 bits with alpha", 8, 3, 1, 0, true, true, 54, 32, 0, 2 * 20, 0, 1},
      {"24 bits, alpha blended", 8, 3, 1, 0, true, false, 54, 24, 0, 32, 0, 16777216},
      {"8 bits from 6 bits grey", 6, 1, 1, 0, false, false, 54 + 1024, 8, 0, 2 * 8, 256, 256},
      {"4 bits", 4, 1, 1, 0, false, false, 54 + 64, 4, 0, 2 * 4, 16, 16},
      {"1 bit", 1, 1, 1, 0, false, false, 54 + 8, 1, 0, 2 * 4, 2, 2},
      {"8 bits run-length", 8, 1, 1, 1, false, false, 54 + 1024, 8, 1, 16, 256, 256},
      {"4 bits run-length", 4, 1, 3, 1, false, false, 78 + 64, 4, 2, 14, 16, 16},
  };
  for (const auto& c : cases) {
    ImageBuffer image = base;
    // One alpha byte below full makes the picture carry visible alpha; keepAlpha then chooses
    // between 32 bits and blending down to 24.
    if (c.alpha) image.alphaChannel().scanLine(0)[0] = 7;
    IOParams params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samplesPerPixel;
    params.BmpHeaderVersion = static_cast<std::uint8_t>(c.version);
    params.BmpCompression = static_cast<std::uint8_t>(c.compression);
    params.BmpKeepAlpha = c.keepAlpha;
    // 72 dpi becomes 2835 pixels per metre in the fields at offsets 38 and 42.
    params.SetDpi(72);
    const Saved saved = saveBmp(image, params);
    const Bytes& b = saved.bytes;
    ASSERT_GE(b.size(), 54u) << c.name;
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le(b, 2, 4), b.size()) << c.name;
    EXPECT_EQ(le(b, 10, 4), c.dataOffset) << c.name;
    // The info header length is 64 for version 3 and 40 for version 1.
    EXPECT_EQ(le(b, 14, 4), c.version == 3 ? 64u : 40u) << c.name;
    EXPECT_EQ(le(b, 18, 4), 5u);
    EXPECT_EQ(le(b, 22, 4), 2u);
    EXPECT_EQ(le(b, 26, 2), 1u);
    EXPECT_EQ(static_cast<int>(le(b, 28, 2)), c.bitCount) << c.name;
    EXPECT_EQ(static_cast<int>(le(b, 30, 4)), c.compressionField) << c.name;
    EXPECT_EQ(le(b, 34, 4), c.imageSize) << c.name;
    // The image size field always equals everything from the data offset to the end, compressed or
    // not.
    EXPECT_EQ(le(b, 34, 4), b.size() - c.dataOffset) << c.name;
    EXPECT_EQ(le(b, 38, 4), 2835u) << c.name;
    EXPECT_EQ(le(b, 42, 4), 2835u) << c.name;
    EXPECT_EQ(le(b, 46, 4), c.coloursUsed) << c.name;
    EXPECT_EQ(le(b, 50, 4), c.important) << c.name;
    if (c.version == 3) {
      // The 24 bytes after the 40-byte part of a 64-byte header are all zero.
      for (std::size_t i = 54; i < 78; ++i) EXPECT_EQ(b[i], 0) << c.name;
    }
    // The plan's palette holds 2^bitCount entries at 8 bits or fewer and is empty for true colour.
    EXPECT_EQ(static_cast<int>(saved.plan.palette.size()), c.bitCount <= 8 ? 1 << c.bitCount : 0)
        << c.name;
  }
}

// With the core header the compression request is dropped. The file is 14 + 12 + 6 palette bytes +
// 4 row bytes = 36, with data at 32. Palette entries take three bytes each in blue, green, red
// order, darker colour first. The pixels 0, 1, 0 give 0x40, padded to four bytes.
TEST(BmpWriter, CoreHeaderLayout) {
  const ImageBuffer image = rgbImage(3, 1, {{10, 20, 30}, {40, 50, 60}, {10, 20, 30}});
  IOParams params;
  params.BmpHeaderVersion = 2;
  params.BmpCompression = 1;  // never with the core header
  params.BitsPerSample = 1;
  const Bytes b = saveBmp(image, params).bytes;
  const Bytes expected = {'B',  'M', 36, 0,  0,  0,  0, 0, 0, 0, 32, 0, 0, 0,  // file header
                          12,   0,   0,  0,  3,  0,  1, 0, 1, 0, 1,  0,        // core header
                          30,   20,  10, 60, 50, 40,                           // darker, lighter
                          0x40, 0,   0,  0};                                   // 010 + padding
  EXPECT_EQ(b, expected);
}

// Rows are stored bottom first, and each row is padded to a multiple of four bytes.
TEST(BmpWriter, PixelRowsAndPadding) {
  struct Case {
    const char* name;
    int bits;
    ImageBuffer image;
    Bytes pixels;  // everything after the palette
  };
  std::vector<Case> cases;
  cases.push_back({"24 bits, bottom row first, padded",
                   24,
                   rgbImage(1, 2, {{1, 2, 3}, {4, 5, 6}}),
                   {6, 5, 4, 0, 3, 2, 1, 0}});
  // Width 5 at 4 bits: three bytes of pixels, the last low nibble 0, then one pad byte.
  cases.push_back({"4 bits, width 5",
                   4,
                   rgbImage(5, 1, {{9, 0, 0}, {0, 9, 0}, {0, 0, 9}, {9, 9, 9}, {9, 0, 0}}),
                   {0x01, 0x23, 0x00, 0x00}});
  cases.push_back(
      {"8 bits, width 3", 8, rgbImage(3, 1, {{9, 0, 0}, {0, 9, 0}, {9, 0, 0}}), {0, 1, 0, 0}});
  for (auto& c : cases) {
    IOParams params;
    // 24 bits is asked for as three samples of 8 bits.
    params.BitsPerSample = c.bits == 24 ? 8 : c.bits;
    params.SamplesPerPixel = c.bits == 24 ? 3 : 1;
    const Bytes b = saveBmp(c.image, params).bytes;
    // The pixel data start is read from the offset field, so the palette size of each case does
    // not matter.
    const std::size_t offset = le(b, 10, 4);
    EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset), b.end()), c.pixels) << c.name;
  }
}

// Pixels per metre are the dpi divided by 0.0254, rounded: 72 gives 2834.6 and so 2835, and 96
// gives 3779.5 and so 3780. A dpi of 0 stays 0.
TEST(BmpWriter, ResolutionInPixelsPerMetre) {
  const ImageBuffer image = rgbImage(1, 1, {{0, 0, 0}});
  const struct {
    int dpi;
    std::uint32_t ppm;
  } cases[] = {{72, 2835}, {300, 11811}, {96, 3780}, {0, 0}};
  for (const auto& c : cases) {
    IOParams params;
    params.SetDpi(c.dpi);
    const Bytes b = saveBmp(image, params).bytes;
    EXPECT_EQ(le(b, 38, 4), c.ppm) << c.dpi;
    EXPECT_EQ(le(b, 42, 4), c.ppm) << c.dpi;
  }
}

// Over white, alpha 128 gives 200 * 128/255 + 255 * 127/255 = 227 for red, and likewise 177 for
// green and 127 for blue. These are stored as 127, 177, 227, then two pad bytes. With keepAlpha
// the row is blue, green, red, alpha with no padding.
TEST(BmpWriter, AlphaBlendedOverWhiteOrKept) {
  ImageBuffer image = rgbImage(2, 1, {{0, 0, 0}, {200, 100, 0}});
  image.alphaChannel().scanLine(0)[0] = 0;
  image.alphaChannel().scanLine(0)[1] = 128;
  IOParams params;
  Bytes b = saveBmp(image, params).bytes;
  ASSERT_EQ(b.size(), 54u + 8);
  // Fully transparent black becomes white; half-transparent (200, 100, 0) lies halfway.
  EXPECT_EQ(Bytes(b.begin() + 54, b.end()), (Bytes{255, 255, 255, 127, 177, 227, 0, 0}));
  params.BmpKeepAlpha = true;
  b = saveBmp(image, params).bytes;
  ASSERT_EQ(b.size(), 54u + 8);
  EXPECT_EQ(Bytes(b.begin() + 54, b.end()), (Bytes{0, 0, 0, 0, 0, 100, 200, 128}));
}

// Two colours become a two-entry palette with the darker one first, stored as blue, green, red, 0.
// Red is index 1, so 1, 0, 1 packs to 0xA0.
TEST(BmpWriter, OneBitPalettes) {
  const Rgb red{255, 0, 0}, darkBlue{0, 0, 100};
  const ImageBuffer twoColours = rgbImage(3, 1, {red, darkBlue, red});
  IOParams params;
  params.BitsPerSample = 1;
  const Saved saved = saveBmp(twoColours, params);
  Bytes b = saved.bytes;
  EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + 62), (Bytes{100, 0, 0, 0, 0, 0, 255, 0}));
  EXPECT_EQ(b[62], 0xA0) << "red is 1, dark blue 0";
  EXPECT_EQ(saved.plan.palette, (std::vector<Rgb>{darkBlue, red}));

  // Many colours: black and white by the mean-grey threshold.
  std::vector<Rgb> photo;
  // Sixteen different colours are more than a 1-bit palette holds, so the palette is black then
  // white and pixels are split by the mean grey.
  for (int i = 0; i < 16; ++i)
    photo.push_back(Rgb{static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(i * 8), 30});
  b = saveBmp(rgbImage(16, 1, photo), params).bytes;
  EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + 62), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));

  // One colour only: its grey level equals the threshold, so every pixel is white.
  b = saveBmp(rgbImage(10, 1, std::vector<Rgb>(10, Rgb{90, 20, 200})), params).bytes;
  EXPECT_EQ(Bytes(b.begin() + 62, b.end()), (Bytes{0xFF, 0xC0, 0, 0}));
}

// The header goes out first with zero placeholders for file size, data offset, bit count and image
// size. Aborting at once leaves only those 54 bytes, with the placeholders still zero.
TEST(BmpWriter, AbortLeavesProvisionalHeaders) {
  const ImageBuffer image = rgbImage(2, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}});
  IOParams params;
  const Saved saved = saveBmp(image, params, true);
  ASSERT_EQ(saved.bytes.size(), 54u);
  EXPECT_EQ(le(saved.bytes, 2, 4), 0u);
  EXPECT_EQ(le(saved.bytes, 10, 4), 0u);
  EXPECT_EQ(le(saved.bytes, 28, 2), 0u);
  EXPECT_EQ(le(saved.bytes, 34, 4), 0u);
}

// A width of 70000 does not fit the 16-bit width of the core header, so the writer throws before
// writing any byte.
TEST(BmpWriter, CoreHeaderRefusesSizesAbove16Bits) {
  const ImageBuffer image(70000, 1, pf24RGB);
  IOParams params;
  params.BmpHeaderVersion = 2;
  const Saved saved = saveBmp(image, params);
  EXPECT_TRUE(saved.aborted);
  EXPECT_TRUE(saved.bytes.empty());
}

// --- read back by independent readers -------------------------------------------------------

struct ReadBackCase {
  std::string name;
  ImageBuffer image;
  int bitsPerSample, samplesPerPixel, version, compression;
  bool keepAlpha;
  std::vector<Rgb> expected;
};

// The seed is fixed so both read-back tests rebuild identical cases. Colours change with chance
// one in four, giving runs for the run-length cases, whose widths of 301 and 299 pass the 255 run
// cap.
std::vector<ReadBackCase> readBackCases() {
  std::mt19937 rng(9);
  auto pick = [&](int width, int height, int colours) {
    std::vector<Rgb> choices;
    for (int i = 0; i < colours; ++i)
      choices.push_back(Rgb{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                            static_cast<std::uint8_t>(rng())});
    std::vector<Rgb> px;
    Rgb current = choices[0];
    for (int i = 0; i < width * height; ++i) {
      if (rng() % 4 == 0) current = choices[rng() % choices.size()];
      px.push_back(current);
    }
    return px;
  };
  std::vector<ReadBackCase> cases;
  auto add = [&](std::string name, int w, int h, int colours, int bps, int spp, int version,
                 int compression) {
    auto px = pick(w, h, colours);
    cases.push_back(
        {std::move(name), rgbImage(w, h, px), bps, spp, version, compression, false, px});
  };
  add("24 bits", 7, 5, 50, 8, 3, 1, 0);
  add("24 bits core header", 6, 3, 50, 8, 3, 2, 0);
  add("24 bits 64-byte header", 9, 4, 50, 8, 3, 3, 0);
  add("8 bits", 13, 6, 200, 8, 1, 1, 0);
  add("8 bits run-length", 301, 4, 100, 8, 1, 1, 1);
  add("8 bits core header", 5, 5, 20, 8, 1, 2, 0);
  add("4 bits", 11, 3, 16, 4, 1, 1, 0);
  add("4 bits run-length", 299, 5, 16, 4, 1, 1, 1);
  add("8 bits run-length, 64-byte header", 17, 4, 9, 8, 1, 3, 1);
  add("1 bit, two colours", 33, 3, 2, 1, 1, 1, 0);
  {
    // Twenty palette entries: 8-bit run-length keeps the indexes, while at 4 bits index 19 forces
    // re-quantizing, yet both must give the same colours.
    ImageBuffer p(6, 2, pf8p);
    for (int i = 0; i < 20; ++i)
      p.palette().push_back(
          Rgb{static_cast<std::uint8_t>(i * 12), 7, static_cast<std::uint8_t>(255 - i)});
    const std::uint8_t idx[] = {0, 19, 3, 3, 15, 1, 2, 2, 2, 2, 2, 9};
    std::memcpy(p.scanLine(0), idx, 6);
    std::memcpy(p.scanLine(1), idx + 6, 6);
    std::vector<Rgb> want;
    for (auto i : idx) want.push_back(p.palette()[i]);
    ImageBuffer copy = p;
    cases.push_back({"palette picture, 8 bits run-length", std::move(p), 8, 1, 1, 1, false, want});
    // At 4 bits index 19 does not fit a nibble: the picture goes through the quantizer.
    cases.push_back(
        {"palette picture with high indexes, 4 bits", std::move(copy), 4, 1, 1, 0, false, want});
  }
  {
    // Grey levels at the extremes, plus near neighbours such as 30 and 31, must come back exact.
    ImageBuffer g(5, 2, pf8g);
    const std::uint8_t v[] = {0, 1, 128, 254, 255, 30, 30, 30, 31, 200};
    std::memcpy(g.scanLine(0), v, 5);
    std::memcpy(g.scanLine(1), v + 5, 5);
    std::vector<Rgb> want;
    for (auto x : v) want.push_back(Rgb{x, x, x});
    cases.push_back({"grey picture, 8 bits", std::move(g), 8, 1, 1, 0, false, want});
  }
  {
    ImageBuffer bw(12, 2, pf1g);
    bw.scanLine(0)[0] = 0xB3;
    bw.scanLine(0)[1] = 0x50;
    bw.scanLine(1)[0] = 0x0F;
    bw.scanLine(1)[1] = 0xF0;
    std::vector<Rgb> want;
    // A set bit reads back as white, taking the most significant bit first. Bits past width 12 are
    // zero in this data.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 12; ++x)
        want.push_back(((bw.scanLine(y)[x >> 3] >> (7 - (x & 7))) & 1) ? Rgb{255, 255, 255}
                                                                       : Rgb{0, 0, 0});
    cases.push_back({"1-bit picture", std::move(bw), 1, 1, 1, 0, false, want});
  }
  {
    auto px = pick(4, 3, 12);
    ImageBuffer a = rgbImage(4, 3, px);
    // Row 1 gets alpha 0, 80, 160 and 240. keepAlpha is true, so the expected colours are the
    // unblended ones.
    for (int x = 0; x < 4; ++x) a.alphaChannel().scanLine(1)[x] = static_cast<std::uint8_t>(x * 80);
    cases.push_back({"32 bits", std::move(a), 8, 3, 1, 0, true, px});
  }
  return cases;
}

// bytes receives the file so the caller can also hand it to other programs. The reader decodes it
// from the span over that buffer.
ImageBuffer saveForReadBack(const ReadBackCase& c, Bytes& bytes) {
  IOParams params;
  params.BitsPerSample = c.bitsPerSample;
  params.SamplesPerPixel = c.samplesPerPixel;
  params.BmpHeaderVersion = static_cast<std::uint8_t>(c.version);
  params.BmpCompression = static_cast<std::uint8_t>(c.compression);
  params.BmpKeepAlpha = c.keepAlpha;
  const Saved saved = saveBmp(c.image, params);
  EXPECT_FALSE(saved.aborted) << c.name;
  bytes = saved.bytes;
  return makeBmpReader()->load(std::span<const std::uint8_t>(bytes), 0, LoadOptions{}, nullptr);
}

// Checks the project's reader on fixture files from other programs, so that agreeing with it means
// agreeing with them.
TEST(BmpWriter, OurReaderAgreesWithFilesOfOtherPrograms) {
  // Written by Pillow: r = 60x, g = 100y, b = 40xy + 10 (all mod 256).
  const Bytes pillow = readWholeFile(std::string(PELMORA_FIXTURES) + "/bmp_pillow_rgb24.bmp");
  const ImageBuffer a =
      makeBmpReader()->load(std::span<const std::uint8_t>(pillow), 0, {}, nullptr);
  ASSERT_EQ(a.width(), 5);
  ASSERT_EQ(a.height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(colorAt(a, x, y), (Rgb{static_cast<std::uint8_t>(x * 60 % 256),
                                       static_cast<std::uint8_t>(y * 100 % 256),
                                       static_cast<std::uint8_t>((x * y * 40 + 10) % 256)}));
  // Written by ImageMagick with RLE8: white, a run of #102030 at the top left, red points.
  const Bytes magick = readWholeFile(std::string(PELMORA_FIXTURES) + "/bmp_magick_rle8.bmp");
  const ImageBuffer b =
      makeBmpReader()->load(std::span<const std::uint8_t>(magick), 0, {}, nullptr);
  ASSERT_EQ(b.width(), 7);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) {
      Rgb want{255, 255, 255};
      if (y == 0 && x < 3) want = Rgb{0x10, 0x20, 0x30};
      if ((x == 3 && y == 1) || (x == 6 && y == 2)) want = Rgb{255, 0, 0};
      EXPECT_EQ(colorAt(b, x, y), want) << x << "," << y;
    }
}

TEST(BmpWriter, OurReaderReadsBackThePixels) {
  for (const auto& c : readBackCases()) {
    Bytes bytes;
    const ImageBuffer back = saveForReadBack(c, bytes);
    EXPECT_EQ(coloursOf(back), c.expected) << c.name;
    if (c.keepAlpha) {
      ASSERT_TRUE(back.hasAlphaChannel()) << c.name;
      // The alpha planes are compared byte for byte over the original channel's size.
      EXPECT_EQ(std::memcmp(back.alphaChannelOrNull()->data(), c.image.alphaChannelOrNull()->data(),
                            c.image.alphaChannelOrNull()->byteSize()),
                0)
          << c.name;
    }
  }
}

// Runs a reader program that prints the pixels as raw red, green, blue bytes.
bool runReader(const std::string& command, Bytes& pixels) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  pixels.clear();
  std::uint8_t buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
    pixels.insert(pixels.end(), buffer, buffer + n);
  return pclose(pipe) == 0;
}

// Interleaved red, green, blue bytes, the form both external commands print.
Bytes rawRgb(const std::vector<Rgb>& colours) {
  Bytes out;
  for (const Rgb& c : colours) out.insert(out.end(), {c.r, c.g, c.b});
  return out;
}

// Every file read back by Pillow, except that Pillow 9.4 misreads run-length 4-bit literals of
// odd length (it reads one byte short): those files go to ImageMagick.
TEST(BmpWriter, OtherProgramsReadBackThePixels) {
  // Each tool is probed by running it. The test is skipped only when neither is present.
  const bool pillow = std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
  const bool magick = std::system("convert -version >/dev/null 2>&1") == 0;
  if (!pillow && !magick) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
  const auto dir = std::filesystem::path(testing::TempDir()) / "pelmora_bmp_readback";
  std::filesystem::create_directories(dir);
  const auto cases = readBackCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    Bytes bytes;
    saveForReadBack(c, bytes);
    const auto path = dir / (std::to_string(i) + ".bmp");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const Bytes want = rawRgb(c.expected);
    Bytes got;
    // Only the non-core headers carry run-length coding, so 4-bit run-length files need
    // ImageMagick. When only Pillow is installed, those cases go unchecked.
    const bool rle4 = c.compression == 1 && c.bitsPerSample == 4 && c.version != 2;
    if (pillow && !rle4) {
      ASSERT_TRUE(runReader(
          "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
          "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' " +
              path.string(),
          got))
          << c.name;
      EXPECT_EQ(got, want) << "Pillow: " << c.name;
    }
    if (magick && (rle4 || !pillow)) {
      ASSERT_TRUE(runReader("convert " + path.string() + " -depth 8 rgb:- 2>/dev/null", got))
          << c.name;
      EXPECT_EQ(got, want) << "ImageMagick: " << c.name;
    }
  }
  // Removes the written files after all cases.
  std::filesystem::remove_all(dir);
}

// --- WBMP ----------------------------------------------------------------------------------

TEST(WbmpWriter, HeadersAndSizes) {
  // Multi-byte WBMP numbers carry 7 bits per byte, with the top bit marking continuation, so 200
  // is 0x81, 0x48. A side above 255 is cut to 255 and the other scales and truncates, never below
  // 1: 1000 x 500 becomes 255 x 127, and 3000 x 2 becomes 255 x 1.
  struct Case {
    int width, height;
    Bytes header;
    int outWidth, outHeight;
  } cases[] = {
      {100, 40, {0, 0, 100, 40}, 100, 40},
      {200, 100, {0, 0, 0x81, 0x48, 100}, 200, 100},
      {1000, 500, {0, 0, 0x81, 0x7F, 127}, 255, 127},
      {300, 1000, {0, 0, 76, 0x81, 0x7F}, 76, 255},
      {3000, 2, {0, 0, 0x81, 0x7F, 1}, 255, 1},
  };
  for (const auto& c : cases) {
    const ImageBuffer image(c.width, c.height, pf1g);
    const Bytes b = saveWbmp(image);
    ASSERT_GE(b.size(), c.header.size());
    EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header)
        << c.width << "x" << c.height;
    // Rows are padded only to whole bytes, not to four.
    EXPECT_EQ(b.size(),
              c.header.size() + static_cast<std::size_t>((c.outWidth + 7) / 8) * c.outHeight)
        << c.width << "x" << c.height;
  }
}

TEST(WbmpWriter, RowsTopFirstWithSpareBitsClear) {
  ImageBuffer bw(10, 2, pf1g);
  bw.scanLine(0)[0] = 0xA5;
  bw.scanLine(0)[1] = 0xFF;  // bits beyond the width are not pixels
  bw.scanLine(1)[0] = 0x01;
  // Rows go top first. Of 0xFF only pixels 8 and 9 survive, which gives 0xC0.
  EXPECT_EQ(saveWbmp(bw), (Bytes{0, 0, 10, 2, 0xA5, 0xC0, 0x01, 0x00}));

  // A colour picture goes through the mean-grey threshold: a uniform one is all white.
  const ImageBuffer uniform = rgbImage(9, 1, std::vector<Rgb>(9, Rgb{30, 60, 90}));
  // Nine white pixels give 0xFF and then 0x80.
  EXPECT_EQ(saveWbmp(uniform), (Bytes{0, 0, 9, 1, 0xFF, 0x80}));
}

TEST(WbmpWriter, ScalingKeepsTheLayout) {
  // Left half white, right half black, 600 x 300: 255 x 127 with the same split.
  ImageBuffer bw(600, 300, pf1g);
  // 37 bytes cover pixels 0 to 295, and byte 37 adds 296 to 299, so the left 300 are white.
  for (int y = 0; y < 300; ++y) std::memset(bw.scanLine(y), 0xFF, 300 / 8 + 0);
  for (int y = 0; y < 300; ++y) bw.scanLine(y)[37] = 0xF0;  // pixels 296..299 white
  const Bytes b = saveWbmp(bw);
  // The header is 0, 0, 0x81, 0x7F, 127 (five bytes), and each 255-pixel row takes 32 bytes.
  ASSERT_EQ(b.size(), 5u + 32 * 127);
  for (int y = 0; y < 127; ++y) {
    const std::uint8_t* row = &b[5 + static_cast<std::size_t>(y) * 32];
    for (int x = 0; x < 255; ++x) {
      const bool white = (row[x >> 3] >> (7 - (x & 7))) & 1;
      // The split scales to 127.5, so columns 126 to 128 are left unchecked.
      if (x < 126) {
        EXPECT_TRUE(white) << x;
      } else if (x > 128) {
        EXPECT_FALSE(white) << x;
      }
    }
  }
}

}  // namespace
}  // namespace pelmora

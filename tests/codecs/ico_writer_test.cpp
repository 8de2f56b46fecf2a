#include "codecs/ico_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codecs/magick_readback.h"
#include "decoders/ico_reader.h"
#include "image/convert.h"
#include "support/memory_write.h"
#include "support/pictures.h"
#include "support/pixels.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kBlack{}, kWhite{255, 255, 255};

using test::makeRgb;
void setAlpha(ImageBuffer& image, const std::function<std::uint8_t(int, int)>& alpha) {
  ImageBuffer a(image.width(), image.height(), pf8g);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) a.scanLine(y)[x] = alpha(x, y);
  image.setAlphaChannel(std::move(a));
}
// Red, red, blue over green, green, green.
ImageBuffer threeByTwo() {
  return makeRgb(3, 2, [](int x, int y) { return y == 1 ? kGreen : x < 2 ? kRed : kBlue; });
}
// Row 0: opaque, clear, opaque; row 1: opaque, opaque, half.
ImageBuffer threeByTwoWithAlpha() {
  ImageBuffer b = threeByTwo();
  setAlpha(b, [](int x, int y) -> std::uint8_t {
    if (y == 0) return x == 1 ? 0 : 255;
    return x == 2 ? 128 : 255;
  });
  return b;
}
ImageBuffer makeBits(int w, int h) {
  return test::makeBits(w, h, [](int x, int y) { return (x + y) % 3 == 0; });
}
Rgb bands(int x, int y) {
  const int i = (x / 2 + y) % 12;
  return Rgb{static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(200 - i * 15),
             static_cast<std::uint8_t>(i % 3 * 100)};
}

int u16(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8;
}
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// What the writer left, and the plan it returned.
struct Written : test::Written {
  WritePlan plan;
};

Written writeIco(const ImageBuffer& image, const IOParams& params, bool abortFirst = false) {
  Written w;
  static_cast<test::Written&>(w) = test::writeToMemory(
      [&](Stream& s, ProgressRecord& progress) {
        w.plan = WriteIcoStream(s, image, params, progress);
      },
      {}, {}, abortFirst);
  return w;
}
Written writeIconList(const std::vector<ImageBuffer>& pictures, IOParams& params) {
  std::vector<const ImageBuffer*> list;
  for (const ImageBuffer& p : pictures) list.push_back(&p);
  Written w;
  static_cast<test::Written&>(w) = test::writeToMemory([&](Stream& s, ProgressRecord& progress) {
    w.plan = WriteIconFileStream(s, list, params, progress);
  });
  return w;
}

// What one directory entry and its bitmap hold.
struct Entry {
  int width, height, colourCount, planes, bitCount;
  std::uint32_t size;
  int dibWidth, dibHeight, dibBits;
  std::uint32_t sizeField;
  std::vector<Rgb> palette;  // leading palette entries
  Bytes rows;                // colour rows, bottom first, padded
  Bytes mask;                // AND mask rows, bottom first, padded
};

// Checks entry i of file f against e (palette, rows and mask only where e lists them).
void expectEntry(const Bytes& f, std::size_t i, const Entry& e) {
  SCOPED_TRACE("entry " + std::to_string(i));
  const std::size_t d = 6 + 16 * i;
  ASSERT_LE(d + 16, f.size());
  EXPECT_EQ(f[d], e.width);
  EXPECT_EQ(f[d + 1], e.height);
  EXPECT_EQ(f[d + 2], e.colourCount);
  EXPECT_EQ(f[d + 3], 0);
  EXPECT_EQ(u16(f, d + 4), e.planes);
  EXPECT_EQ(u16(f, d + 6), e.bitCount);
  EXPECT_EQ(u32(f, d + 8), e.size);
  const std::size_t at = u32(f, d + 12);
  ASSERT_LE(at + e.size, f.size());
  EXPECT_EQ(u32(f, at), 40u);
  EXPECT_EQ(static_cast<int>(u32(f, at + 4)), e.dibWidth);
  EXPECT_EQ(static_cast<int>(u32(f, at + 8)), 2 * e.dibHeight);
  EXPECT_EQ(u16(f, at + 12), 1);
  EXPECT_EQ(u16(f, at + 14), e.dibBits);
  EXPECT_EQ(u32(f, at + 16), 0u);
  EXPECT_EQ(u32(f, at + 20), e.sizeField);
  EXPECT_EQ(u32(f, at + 24), 11811u);  // 300 dpi
  EXPECT_EQ(u32(f, at + 28), 11811u);
  EXPECT_EQ(u32(f, at + 32), 0u);
  EXPECT_EQ(u32(f, at + 36), 0u);
  const std::size_t paletteBytes = e.dibBits <= 8 ? 4u << e.dibBits : 0;
  for (std::size_t k = 0; k < e.palette.size(); ++k)
    EXPECT_EQ(slice(f, at + 40 + 4 * k, 4),
              (Bytes{e.palette[k].b, e.palette[k].g, e.palette[k].r, 0}))
        << "palette entry " << k;
  if (!e.rows.empty()) {
    EXPECT_EQ(slice(f, at + 40 + paletteBytes, e.rows.size()), e.rows);
  }
  if (!e.mask.empty()) {
    EXPECT_EQ(slice(f, at + e.size - e.mask.size(), e.mask.size()), e.mask);
  }
}

// ---- single-picture encoder ----------------------------------------------------------------

struct SingleCase {
  const char* name;
  std::function<ImageBuffer()> image;
  int bitCount;
  Entry entry;
};

class IcoSingleLayout : public ::testing::TestWithParam<SingleCase> {};

TEST_P(IcoSingleLayout, DirectoryHeaderPaletteRowsMask) {
  const SingleCase& c = GetParam();
  ImageBuffer image = c.image();
  IOParams params;
  params.IcoSizes[0] = {image.width(), image.height()};
  params.IcoBitCount[0] = c.bitCount;
  const Bytes f = writeIco(image, params).bytes;
  ASSERT_GE(f.size(), 22u);
  EXPECT_EQ(slice(f, 0, 6), (Bytes{0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(u32(f, 18), 22u);
  expectEntry(f, 0, c.entry);
  EXPECT_EQ(f.size(), 22u + c.entry.size);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, IcoSingleLayout,
    ::testing::Values(
        SingleCase{
            "Bgr24",
            threeByTwo,
            24,
            {3,
             2,
             0,
             1,
             24,
             72,
             3,
             2,
             24,
             0,
             {},
             {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0},
             {0, 0, 0, 0, 0, 0, 0, 0}}},
        SingleCase{"Bgra32WithAlphaAndMask",
                   threeByTwoWithAlpha,
                   32,
                   {3,
                    2,
                    0,
                    1,
                    32,
                    72,
                    3,
                    2,
                    32,
                    0,
                    {},
                    {0, 255, 0,   255, 0, 255, 0,   255, 0,   255, 0, 128,
                     0, 0,   255, 255, 0, 0,   255, 0,   255, 0,   0, 255},
                    {0x20, 0, 0, 0, 0x40, 0, 0, 0}}},
        SingleCase{"Palette8EntryZeroIsTransparent",
                   threeByTwoWithAlpha,
                   8,
                   {3,
                    2,
                    255,
                    0,
                    0,
                    1080,
                    3,
                    2,
                    8,
                    8,
                    {kBlack, kRed, kBlue, kGreen},
                    {3, 3, 0, 0, 1, 0, 2, 0},
                    {0x20, 0, 0, 0, 0x40, 0, 0, 0}}},
        SingleCase{"Palette4",
                   threeByTwo,
                   4,
                   {3,
                    2,
                    16,
                    0,
                    0,
                    120,
                    3,
                    2,
                    4,
                    8,
                    {kBlack, kRed, kBlue, kGreen},
                    {0x33, 0x30, 0, 0, 0x11, 0x20, 0, 0},
                    {0, 0, 0, 0, 0, 0, 0, 0}}},
        // A pf1g picture with bit count 0 takes the 1 bit the writer sets in the record.
        SingleCase{"OneBitFromBits",
                   [] { return makeBits(10, 2); },
                   0,
                   {10,
                    2,
                    2,
                    0,
                    0,
                    64,
                    10,
                    2,
                    1,
                    10,
                    {kBlack, kWhite},
                    {0x24, 0x80, 0, 0, 0x92, 0x40, 0, 0},
                    {0, 0, 0, 0, 0, 0, 0, 0}}},
        // A true-colour picture asked for 1 bit is made 1-bit first: the mean colour's grey
        // level leaves only green white.
        SingleCase{
            "OneBitFromTrueColour",
            threeByTwo,
            1,
            {3, 2, 2, 0, 0, 64, 3, 2, 1, 8, {kBlack, kWhite}, {0xE0, 0, 0, 0, 0x00, 0, 0, 0}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory entry whose picture is an embedded PNG of width x height: directory bytes 0, the
// size in the PNG header.
void expectPngEntry(const Bytes& f, int index, int width, int height, int bitCount) {
  SCOPED_TRACE(index);
  const std::size_t e = 6 + 16 * static_cast<std::size_t>(index);
  EXPECT_EQ(slice(f, e, 4), (Bytes{0, 0, 0, 0}));  // width, height, colours, reserved
  EXPECT_EQ(u16(f, e + 4), 1);
  EXPECT_EQ(u16(f, e + 6), bitCount);
  const std::uint32_t at = u32(f, e + 12);
  ASSERT_LE(at + u32(f, e + 8), f.size());
  EXPECT_EQ(slice(f, at, 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  const auto be32 = [&](std::size_t o) {
    return static_cast<int>(f[o] << 24 | f[o + 1] << 16 | f[o + 2] << 8 | f[o + 3]);
  };
  EXPECT_EQ(be32(at + 16), width);
  EXPECT_EQ(be32(at + 20), height);
}

// Sizes up to 256 are bitmaps; larger ones (a directory byte cannot state them) are PNG with
// directory bytes 0, their size in the PNG header.
TEST(IcoWriter, SeveralSizesChainTheirOffsets) {
  ImageBuffer image = makeRgb(300, 200, bands);
  IOParams params;
  params.IcoSizes = {};
  params.IcoSizes[0] = {48, 48};
  params.IcoSizes[1] = {256, 256};
  params.IcoSizes[2] = {512, 512};
  params.IcoSizes[3] = {300, 20};
  params.IcoSizes[5] = {16, 16};  // after a gap: not counted
  params.IcoBitCount = {32, 8, 15, 7};
  const Bytes f = writeIco(image, params).bytes;
  ASSERT_EQ(u16(f, 4), 4);
  const auto maskBytes = [](int w, int h) {
    return static_cast<std::uint32_t>((w + 31) / 32 * 4 * h);
  };
  const std::uint32_t sizes[2] = {40 + 48 * 48 * 4 + maskBytes(48, 48),
                                  40 + 1024 + 256 * 256 + maskBytes(256, 256)};
  // 256 gives width and height bytes 0; 15 and 7 bits are 24.
  expectEntry(f, 0, {48, 48, 0, 1, 32, sizes[0], 48, 48, 32, 0, {}, {}, Bytes(48 * 8, 0)});
  expectEntry(
      f, 1, {0, 0, 255, 0, 0, sizes[1], 256, 256, 8, 256 * 256 + 256 * 256 / 8, {kBlack}, {}, {}});
  expectPngEntry(f, 2, 512, 512, 24);
  expectPngEntry(f, 3, 300, 20, 24);
  std::uint32_t offset = 6 + 4 * 16;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(u32(f, 6 + 16 * i + 12), offset);
    offset += u32(f, 6 + 16 * i + 8);
  }
  EXPECT_EQ(f.size(), offset);
}

TEST(IcoWriter, NoSizesGiveAnEmptyDirectory) {
  ImageBuffer image = threeByTwo();
  IOParams params;
  const Written w = writeIco(image, params);
  EXPECT_FALSE(w.aborted);
  EXPECT_EQ(w.bytes, (Bytes{0, 0, 1, 0, 0, 0}));
}

TEST(IcoWriter, FormatsAndPlans) {
  ImageBuffer grey(4, 4, pf8g);
  const ImageBuffer greyBefore = grey;
  IOParams params;
  params.IcoSizes[0] = {4, 4};
  const IOParams paramsBefore = params;
  Written w = writeIco(grey, params);
  EXPECT_TRUE(test::sameBuffer(grey, greyBefore)) << "the caller's picture is only read";
  EXPECT_EQ(w.plan.bitsPerSample, 8);

  ImageBuffer bits = makeBits(4, 4);
  w = writeIco(bits, params);
  EXPECT_EQ(bits.pixelFormat(), pf1g);
  EXPECT_EQ(w.plan.bitsPerSample, 1);
  EXPECT_EQ(w.plan.samplesPerPixel, 1);
  // The default 8-bit entry leaves its 256-entry palette, black for transparency first.
  ASSERT_EQ(w.plan.palette.size(), 256u);
  EXPECT_EQ(w.plan.palette[0], kBlack);
  EXPECT_EQ(params.BitsPerSample, paramsBefore.BitsPerSample);
  EXPECT_EQ(params.SamplesPerPixel, paramsBefore.SamplesPerPixel);
  EXPECT_TRUE(params.Palette.empty());
}

TEST(IcoWriter, StopsWhenAbortIsSet) {
  ImageBuffer image = threeByTwo();
  IOParams params;
  params.IcoSizes[0] = {3, 2};
  const Written w = writeIco(image, params, true);
  EXPECT_TRUE(w.aborted);
  EXPECT_EQ(w.bytes.size(), 6u + 16);  // the directory's room, no image
}

TEST(IcoWriter, SizeWithoutHeightIsRefused) {
  ImageBuffer image = threeByTwo();
  IOParams params;
  params.IcoSizes[0] = {16, 0};
  const Written w = writeIco(image, params);
  EXPECT_TRUE(w.aborted);
  EXPECT_TRUE(w.bytes.empty());
}

TEST(IcoWriter, PngEntries) {
  ImageBuffer image = makeRgb(20, 10, bands);
  setAlpha(image, [](int x, int) -> std::uint8_t { return x < 5 ? 0 : 255; });
  IOParams params;
  params.IcoPngEntries = true;
  params.IcoSizes[0] = {16, 16};
  params.IcoSizes[1] = {8, 8};
  params.IcoBitCount[0] = 32;
  params.IcoBitCount[1] = 8;
  const Bytes f = writeIco(image, params).bytes;
  ASSERT_EQ(u16(f, 4), 2);
  const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The directory counts colours as for a palette of max(1, depth / 8) bits.
  const int colourCounts[2] = {16, 2};
  for (int i = 0; i < 2; ++i) {
    const std::size_t d = 6 + 16 * static_cast<std::size_t>(i);
    EXPECT_EQ(f[d + 2], colourCounts[i]);
    EXPECT_EQ(u16(f, d + 4), 0);
    EXPECT_EQ(u16(f, d + 6), 0);
    EXPECT_EQ(slice(f, u32(f, d + 12), 8), signature);
  }
  EXPECT_EQ(u32(f, 6 + 12) + u32(f, 6 + 8), u32(f, 22 + 12));
  EXPECT_EQ(u32(f, 22 + 12) + u32(f, 22 + 8), f.size());

  const ImageBuffer first = makeIcoReader()->load(f, 0, {}, nullptr);
  ASSERT_EQ(first.width(), 16);
  ASSERT_TRUE(first.hasAlphaChannel());
  EXPECT_EQ(first.alphaChannelOrNull()->scanLine(5)[0], 0);
  EXPECT_EQ(first.alphaChannelOrNull()->scanLine(5)[15], 255);
}

// ---- multi-picture encoder ------------------------------------------------------------------

ImageBuffer palettePicture() {
  ImageBuffer p(3, 2, pf8p);
  p.palette() = {kRed, kGreen, kBlue};
  const std::uint8_t idx[2][3] = {{0, 1, 2}, {2, 2, 1}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) p.scanLine(y)[x] = idx[y][x];
  return p;
}

struct MultiCase {
  const char* name;
  std::function<ImageBuffer()> image;
  int bits, samples;
  Entry entry;
};

class IcoListLayout : public ::testing::TestWithParam<MultiCase> {};

TEST_P(IcoListLayout, EntryOfOnePicture) {
  const MultiCase& c = GetParam();
  IOParams params;
  params.BitsPerSample = c.bits;
  params.SamplesPerPixel = c.samples;
  const Written w = writeIconList({c.image()}, params);
  ASSERT_FALSE(w.aborted) << w.reason;
  expectEntry(w.bytes, 0, c.entry);
  EXPECT_EQ(w.bytes.size(), 22u + c.entry.size);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, IcoListLayout,
    ::testing::Values(
        // Alpha of only 0 and 255: 24 bits, transparency in the mask, size field stated.
        MultiCase{"ClearAndOpaqueIs24",
                  [] {
                    ImageBuffer b = threeByTwo();
                    setAlpha(
                        b, [](int x, int y) -> std::uint8_t { return x == 1 && y == 0 ? 0 : 255; });
                    return b;
                  },
                  8,
                  3,
                  {3, 2, 0, 1, 24, 72, 3, 2, 24, 24, {}, {}, {0, 0, 0, 0, 0x40, 0, 0, 0}}},
        MultiCase{"HalfTransparentIs32",
                  threeByTwoWithAlpha,
                  8,
                  3,
                  {3, 2, 0, 1, 32, 72, 3, 2, 32, 0, {}, {}, {0x20, 0, 0, 0, 0x40, 0, 0, 0}}},
        MultiCase{"BitsAreOneBit",
                  [] { return makeBits(10, 2); },
                  8,
                  3,
                  {10,
                   2,
                   2,
                   0,
                   0,
                   64,
                   10,
                   2,
                   1,
                   10,
                   {kBlack, kWhite},
                   {0x24, 0x80, 0, 0, 0x92, 0x40, 0, 0},
                   {}}},
        MultiCase{"TrueColourAt8BitsUsesEntryZero",
                  threeByTwo,
                  8,
                  1,
                  {3,
                   2,
                   255,
                   0,
                   0,
                   1080,
                   3,
                   2,
                   8,
                   8,
                   {kRed, kBlue, kGreen},
                   {2, 2, 2, 0, 0, 0, 1, 0},
                   {}}},
        MultiCase{"TrueColourAt4Bits",
                  threeByTwo,
                  4,
                  1,
                  {3,
                   2,
                   16,
                   0,
                   0,
                   120,
                   3,
                   2,
                   4,
                   8,
                   {kRed, kBlue, kGreen},
                   {0x22, 0x20, 0, 0, 0x00, 0x10, 0, 0},
                   {}}},
        MultiCase{"PaletteKeepsItsOwn",
                  palettePicture,
                  8,
                  1,
                  {3,
                   2,
                   255,
                   0,
                   0,
                   1080,
                   3,
                   2,
                   8,
                   8,
                   {kRed, kGreen, kBlue, kBlack},
                   {2, 2, 1, 0, 0, 1, 2, 0},
                   {}}},
        MultiCase{"PaletteAt4Bits",
                  palettePicture,
                  4,
                  1,
                  {3,
                   2,
                   16,
                   0,
                   0,
                   120,
                   3,
                   2,
                   4,
                   8,
                   {kRed, kGreen, kBlue, kBlack},
                   {0x22, 0x10, 0, 0, 0x01, 0x20, 0, 0},
                   {}}},
        // Indexes past 15 do not fit a nibble: the picture is quantized again instead.
        MultiCase{"PaletteIndexesPast15AreRequantized",
                  [] {
                    ImageBuffer p(3, 2, pf8p);
                    for (int i = 0; i < 18; ++i)
                      p.palette().push_back(Rgb{static_cast<std::uint8_t>(i * 14), 7, 9});
                    const std::uint8_t idx[2][3] = {{17, 0, 17}, {5, 5, 5}};
                    for (int y = 0; y < 2; ++y)
                      for (int x = 0; x < 3; ++x) p.scanLine(y)[x] = idx[y][x];
                    return p;
                  },
                  4,
                  1,
                  {3,
                   2,
                   16,
                   0,
                   0,
                   120,
                   3,
                   2,
                   4,
                   8,
                   {Rgb{238, 7, 9}, Rgb{0, 7, 9}, Rgb{70, 7, 9}},
                   {0x22, 0x20, 0, 0, 0x01, 0x00, 0, 0},
                   {}}},
        // A palette picture asked for true colour is widened instead of writing index bytes
        // under a 24-bit header.
        MultiCase{
            "PaletteAskedForTrueColour",
            palettePicture,
            8,
            3,
            {3,
             2,
             0,
             1,
             24,
             72,
             3,
             2,
             24,
             24,
             {},
             {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0},
             {}}},
        // A grey picture keeps its levels as true colour rather than dropping to 1 bit.
        MultiCase{"GreyBecomesTrueColour",
                  [] {
                    ImageBuffer g(2, 1, pf8g);
                    g.scanLine(0)[0] = 10;
                    g.scanLine(0)[1] = 200;
                    return g;
                  },
                  8,
                  3,
                  {2, 1, 0, 1, 24, 52, 2, 1, 24, 8, {}, {10, 10, 10, 200, 200, 200, 0, 0}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcoWriter, ListPicturesPast256ArePng) {
  IOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  const Written w = writeIconList({makeRgb(300, 2, bands), makeRgb(256, 256, bands)}, params);
  ASSERT_FALSE(w.aborted) << w.reason;
  expectPngEntry(w.bytes, 0, 300, 2, 24);
  EXPECT_EQ(u32(w.bytes, 6 + 16 + 12), 6 + 2 * 16 + u32(w.bytes, 6 + 8));
  // 256 still fits a bitmap entry (directory bytes 0 for 256).
  EXPECT_EQ(u32(w.bytes, u32(w.bytes, 6 + 16 + 12)), 40u);
}

// ---- read back ------------------------------------------------------------------------------

// Compares what our reader and ImageMagick decode from frame `frame` with the picture: alpha
// everywhere, colours where the picture is opaque.
void expectReadBack(const Bytes& f, int frame, const ImageBuffer& want) {
  SCOPED_TRACE("frame " + std::to_string(frame));
  const ImageBuffer ours = makeIcoReader()->load(f, frame, {}, nullptr);
  ASSERT_EQ(ours.width(), want.width());
  ASSERT_EQ(ours.height(), want.height());
  const Bytes magick = testing::magickRgba(f, "ico", testing::Magick::Image, frame);
  ASSERT_EQ(magick.size(), 4u * static_cast<std::size_t>(want.width()) * want.height());
  const ImageBuffer* wantAlpha = want.alphaChannelOrNull();
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x) {
      const int alpha = wantAlpha ? wantAlpha->scanLine(y)[x] : 255;
      const int ourAlpha = ours.hasAlphaChannel() ? ours.alphaChannelOrNull()->scanLine(y)[x] : 255;
      const std::uint8_t* m = &magick[4 * (static_cast<std::size_t>(y) * want.width() + x)];
      EXPECT_EQ(ourAlpha, alpha) << x << "," << y;
      EXPECT_EQ(m[3], alpha) << "ImageMagick " << x << "," << y;
      if (alpha == 255) {
        EXPECT_EQ(colorAt(ours, x, y), colorAt(want, x, y)) << x << "," << y;
        EXPECT_EQ((Rgb{m[0], m[1], m[2]}), colorAt(want, x, y)) << "ImageMagick " << x << "," << y;
      }
    }
}

TEST(IcoReadBack, SinglePictureAtEveryDepth) {
  ImageBuffer image = makeRgb(21, 13, bands);
  setAlpha(image, [](int x, int y) -> std::uint8_t { return (x + y) % 5 == 0 ? 0 : 255; });
  IOParams params;
  const int depths[] = {32, 24, 8, 4};
  for (int i = 0; i < 4; ++i) {
    params.IcoSizes[static_cast<std::size_t>(i)] = {21, 13};
    params.IcoBitCount[static_cast<std::size_t>(i)] = depths[i];
  }
  const ImageBuffer source = image;
  const Bytes f = writeIco(image, params).bytes;
  for (int frame = 0; frame < 3; ++frame) expectReadBack(f, frame, source);
  expectReadBack(f, 3, source);  // twelve colours fit the 15 entries exactly

  ImageBuffer bits = makeBits(19, 5);
  IOParams oneBit;
  oneBit.IcoSizes[0] = {19, 5};
  oneBit.IcoBitCount[0] = 0;
  const ImageBuffer bitsSource = bits;
  expectReadBack(writeIco(bits, oneBit).bytes, 0, bitsSource);
}

TEST(IcoReadBack, ListOfPictures) {
  ImageBuffer half = makeRgb(17, 9, bands);
  setAlpha(half, [](int x, int) -> std::uint8_t { return static_cast<std::uint8_t>(x * 15); });
  ImageBuffer clear = makeRgb(12, 12, bands);
  setAlpha(clear, [](int x, int y) -> std::uint8_t { return x == y ? 0 : 255; });
  const std::vector<ImageBuffer> pictures{half, clear, makeBits(33, 4), palettePicture()};
  IOParams params;
  const Written w = writeIconList(pictures, params);
  ASSERT_FALSE(w.aborted);
  ASSERT_EQ(makeIcoReader()->pageCount(w.bytes), 4);
  for (int i = 0; i < 4; ++i) expectReadBack(w.bytes, i, pictures[static_cast<std::size_t>(i)]);
}

// The default icon size, 512, as every reader must see it: one picture through WriteIcoStream
// and a list through WriteIconFileStream, read back as 512 x 512 by our reader, ImageMagick,
// GraphicsMagick and Pillow.
std::string toolOutput(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) out += " (failed)";
  }
  return out;
}

TEST(IcoReadBack, LargeEntriesAreReadAtTheirSizeByEveryReader) {
  ImageBuffer big = makeRgb(512, 512, bands);
  setAlpha(big, [](int x, int) -> std::uint8_t { return x < 8 ? 0 : 255; });
  IOParams single;
  single.IcoSizes = {};
  single.IcoSizes[0] = {512, 512};
  ImageBuffer copy = big;
  const Written one = writeIco(copy, single);
  IOParams listParams;
  const Written list = writeIconList({big, makeRgb(32, 32, bands)}, listParams);
  ASSERT_FALSE(one.aborted);
  ASSERT_FALSE(list.aborted);
  for (const Bytes* f : {&one.bytes, &list.bytes}) {
    const ImageBuffer ours = makeIcoReader()->load(*f, 0, {}, nullptr);
    EXPECT_EQ(ours.width(), 512);
    EXPECT_EQ(ours.height(), 512);
    EXPECT_EQ(colorAt(ours, 100, 7), colorAt(big, 100, 7));
    const auto path = std::filesystem::path(::testing::TempDir()) /
                      ("icon512_" + std::to_string(::getpid()) + ".ico");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f->data()), static_cast<std::streamsize>(f->size()));
    const std::string q = "'" + path.string() + "'";
    EXPECT_EQ(toolOutput("identify -format '%wx%h' " + q + "'[0]' 2>&1"), "512x512");
    EXPECT_EQ(toolOutput("gm identify -format '%wx%h' " + q + "'[0]' 2>&1"), "512x512\n");
    EXPECT_EQ(toolOutput("/usr/bin/python3 -W ignore -c 'import sys; from PIL import Image; "
                         "im = Image.open(sys.argv[1]); im.load(); print(\"%dx%d\" % im.size)' " +
                         q + " 2>&1"),
              "512x512\n");
    const Bytes magick = testing::magickRgba(*f, "ico", testing::Magick::Image);
    ASSERT_EQ(magick.size(), 4u * 512 * 512);
    EXPECT_EQ((Rgb{magick[4 * (7 * 512 + 100)], magick[4 * (7 * 512 + 100) + 1],
                   magick[4 * (7 * 512 + 100) + 2]}),
              colorAt(big, 100, 7));
    EXPECT_EQ(magick[4 * (7 * 512 + 3) + 3], 0);  // transparent left edge
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace pelmora

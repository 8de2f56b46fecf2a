/*
 * Tests the PCX and DCX writers from several sides: the run-length coder alone against hand-traced
 * byte strings, the 128-byte PCX header and coded lines for each depth, round trips through our
 * PCX reader and GraphicsMagick, and DCX files that are created, added to and refused. Each write
 * goes through run(), which hands the writer a stream from test::writeToMemory and keeps the
 * bytes, the abort state and the returned WritePlan together. Passing earlier bytes as `existing`
 * lets an insert start from a file that a previous write produced or that a test built by hand.
 */
#include "codecs/pcx_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "decoders/pcx_reader.h"
#include "image/convert.h"
#include "image/error.h"
#include "support/memory_write.h"
#include "support/pictures.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::makeRgb;

// Twelve colours that repeat, with pairs of equal pixels along a row, so the coder sees short
// runs; for example (5,3) gives i = (2+3)%12 = 5, which is Rgb{100,125,200}.
Rgb fewColours(int x, int y) {
  const int i = (x / 2 + y) % 12;
  return Rgb{static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(200 - i * 15),
             static_cast<std::uint8_t>(i % 3 * 100)};
}

// What the writer left, and the plan it returned.
struct Written : test::Written {
  // The writer's WritePlan, which test::Written does not hold; SamplesAboveThreeAreWrittenAsThree
  // reads it.
  WritePlan plan;
};

// Writer may be any function taking (Stream&, image, IOParams&, ProgressRecord&) and returning a
// WritePlan, such as WritePcxStream, WriteDcxStream or InsertDcxStream; existing is the stream's
// content before the write.
template <typename Fn>
Written run(Fn writer, const ImageBuffer& image, IOParams& params, Bytes existing = {}) {
  Written w;
  // Only the base part is assigned, so the plan that the lambda stored in w during the write is
  // kept.
  static_cast<test::Written&>(w) = test::writeToMemory(
      [&](Stream& s, ProgressRecord& progress) { w.plan = writer(s, image, params, progress); },
      std::move(existing));
  return w;
}

Written writePcx(const ImageBuffer& image, IOParams& params) {
  return run(WritePcxStream, image, params);
}

// A little-endian 16-bit field, the byte order of the PCX header.
int u16(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8;
}
// Each byte is widened to 32 bits before shifting, so the top byte's shift by 24 stays unsigned.
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// ---- the run-length code ------------------------------------------------------------------

struct RleCase {
  const char* name;
  Bytes in;
  Bytes out;
};

class PcxRunLength : public ::testing::TestWithParam<RleCase> {};

// The expected output holds exactly the coded line, so pcxRunLength must append to an empty vector
// and add nothing else.
TEST_P(PcxRunLength, Codes) {
  Bytes out;
  pcxRunLength(GetParam().in.data(), GetParam().in.size(), out);
  EXPECT_EQ(out, GetParam().out);
}

// Run100: 63 sevens as 0xFF 7, then the other 37 as 0xC0|37 = 0xE5; HighSingle: a lone byte of
// 0xC0 or more is written with count 0xC1; LowSingle: a lone byte below 0xC0 is written as is;
// Pair: 0xC2 9, then the literal 3.
INSTANTIATE_TEST_SUITE_P(
    Lines, PcxRunLength,
    ::testing::Values(RleCase{"Run100", Bytes(100, 7), {0xFF, 7, 0xE5, 7}},
                      RleCase{"HighSingle", {0xC5}, {0xC1, 0xC5}},
                      RleCase{"LowSingle", {0x41}, {0x41}},
                      RleCase{"Pair", {9, 9, 3}, {0xC2, 9, 3}},
                      // 64 equal high bytes: 63, then a single that still needs a count
                      RleCase{"Run64High", Bytes(64, 0xD0), {0xFF, 0xD0, 0xC1, 0xD0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- layouts --------------------------------------------------------------------------------

TEST(PcxWriter, TwentyFourBitFivePixelsWide) {
  // Red 10..14 differs at every pixel, green is constant, and blue is constant apart from 200 at
  // x=4, so each plane takes a different coding path.
  const ImageBuffer image = makeRgb(5, 1, [](int x, int) {
    return Rgb{static_cast<std::uint8_t>(10 + x), 50, static_cast<std::uint8_t>(x == 4 ? 200 : 60)};
  });
  IOParams params;
  const Bytes f = writePcx(image, params).bytes;
  ASSERT_GE(f.size(), 128u);
  // The header bytes checked: manufacturer 10, version 5, encoding 1 (run-length) and 8 bits per
  // plane.
  EXPECT_EQ(f[0], 10);
  EXPECT_EQ(f[1], 5);
  EXPECT_EQ(f[2], 1);
  EXPECT_EQ(f[3], 8);
  // Xmax is width-1 = 4 and Ymax is height-1 = 0.
  EXPECT_EQ(u16(f, 8), 4);
  EXPECT_EQ(u16(f, 10), 0);
  EXPECT_EQ(u16(f, 12), 300);
  // Three colour planes, each line padded from 5 to 6 bytes, an even count.
  EXPECT_EQ(f[65], 3);
  EXPECT_EQ(u16(f, 66), 6);
  EXPECT_EQ(u16(f, 68), 0);
  // Red 10..14, green a run of 5, blue a run of 4 then 200 (>= 192): each plus the pad 0.
  const Bytes data(f.begin() + 128, f.end());
  EXPECT_EQ(data, (Bytes{10, 11, 12, 13, 14, 0, 0xC5, 50, 0, 0xC4, 60, 0xC1, 200, 0}));
}

TEST(PcxWriter, OneBitSeventeenWide) {
  ImageBuffer image(17, 2, pf1g);
  image.scanLine(0)[0] = 0xFF;  // white pixels 0..7, the rest black
  IOParams params;
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  const Bytes f = writePcx(image, params).bytes;
  EXPECT_EQ(f[3], 1);
  EXPECT_EQ(f[65], 1);
  // Seventeen 1-bit pixels take 3 bytes, which are padded to the even count 4.
  EXPECT_EQ(u16(f, 66), 4);  // 3 raised to 4
  // The 16-colour header palette starts with black and then white.
  EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), (Bytes{0, 0, 0, 255, 255, 255}));
  const Bytes data(f.begin() + 128, f.end());
  // Row 0: 0xFF (needs a count), 0x00 0x00 as a run, pad; row 1: three zeros, pad.
  EXPECT_EQ(data, (Bytes{0xC1, 0xFF, 0xC2, 0x00, 0, 0xC3, 0x00, 0}));
}

TEST(PcxWriter, UncompressedLinesArePadded) {
  const ImageBuffer image = makeRgb(3, 2, fewColours);
  IOParams params;
  // Without compression the encoding byte is 0 and each plane line is stored as is: 2 rows × 3
  // planes × 4 bytes (3 padded to even) after the 128-byte header.
  params.PcxCompression = false;
  const Bytes f = writePcx(image, params).bytes;
  EXPECT_EQ(f[2], 0);
  EXPECT_EQ(f.size(), 128u + 2 * 3 * 4);
}

TEST(PcxWriter, EightBitHasPaletteTrailerAndOddDepthsBecomeEightBit) {
  // Depths 5 to 7 have no PCX layout of their own and must come out as 8-bit, like 8.
  for (int bits : {8, 5, 6, 7}) {
    IOParams params;
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
    const Bytes f = writePcx(makeRgb(9, 4, fewColours), params).bytes;
    // An 8-bit file ends in the marker 0x0C and a 256 × 3 = 768-byte palette, 769 bytes in all.
    ASSERT_GT(f.size(), 128u + 769u);
    EXPECT_EQ(f[3], 8) << bits;
    EXPECT_EQ(f[65], 1);
    // Nine pixels of one byte each, padded to 10.
    EXPECT_EQ(u16(f, 66), 10);
    EXPECT_EQ(f[f.size() - 769], 0x0C);
  }
}

TEST(PcxWriter, SamplesAboveThreeAreWrittenAsThree) {
  IOParams params;
  // Asking for four samples gives three planes, and the IOParams passed in must not be changed.
  params.SamplesPerPixel = 4;
  const Written w = writePcx(makeRgb(2, 2, fewColours), params);
  ASSERT_GT(w.bytes.size(), 128u);
  EXPECT_EQ(w.bytes[65], 3) << "three colour planes";
  EXPECT_EQ(w.plan.samplesPerPixel, 3);
  EXPECT_EQ(params.SamplesPerPixel, 4) << "the record is only read";
}

// ---- read back --------------------------------------------------------------------------------

// GraphicsMagick as the independent reader (ImageMagick ignores the palette of 1-bit PCX).
Bytes graphicsMagickRgb(const Bytes& file, const std::string& ext) {
  // A temporary file named with the process id and rand(), so that runs side by side do not share
  // it.
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    ("pcx_" + std::to_string(::getpid()) + "_" + std::to_string(rand()) + ext);
  {
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  Bytes rgb;
  // [0] selects the first frame; rgb:- with -depth 8 sends raw 8-bit RGB triples to stdout, and
  // stderr is discarded so that only pixel bytes are read.
  const std::string cmd = "gm convert '" + path.string() + "[0]' -depth 8 rgb:- 2>/dev/null";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) rgb.insert(rgb.end(), buf, buf + n);
    pclose(p);
  }
  std::filesystem::remove(path);
  return rgb;
}

struct ReadBackCase {
  const char* name;
  int bits, samples;
  bool compressed;
};

class PcxReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(PcxReadBack, OurReaderAndGraphicsMagickSeeThePixels) {
  const auto& c = GetParam();
  ImageBuffer image = makeRgb(23, 7, fewColours);
  // For the 1-bit case the source becomes pf1g first, so the expected colours are the black and
  // white actually written.
  if (c.bits == 1) image = convertTo(image, pf1g);
  IOParams params;
  params.BitsPerSample = c.bits;
  params.SamplesPerPixel = c.samples;
  params.PcxCompression = c.compressed;
  const Written w = writePcx(image, params);
  ASSERT_FALSE(w.aborted) << w.reason;

  const ImageBuffer ours = makePcxReader()->load(w.bytes, 0, {}, nullptr);
  ASSERT_EQ(ours.width(), 23);
  ASSERT_EQ(ours.height(), 7);
  const Bytes theirs = graphicsMagickRgb(w.bytes, ".pcx");
  // 23 × 7 pixels × 3 bytes = 483; a shorter output means GraphicsMagick failed or read the file
  // differently.
  ASSERT_EQ(theirs.size(), 23u * 7 * 3);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 23; ++x) {
      const Rgb want = colorAt(image, x, y);
      EXPECT_EQ(colorAt(ours, x, y), want) << x << "," << y;
      // Raw RGB rows are packed with no padding: pixel (x,y) starts at (y*23 + x)*3.
      const std::uint8_t* t = theirs.data() + (static_cast<std::size_t>(y) * 23 + x) * 3;
      EXPECT_EQ((Rgb{t[0], t[1], t[2]}), want) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, PcxReadBack,
    ::testing::Values(ReadBackCase{"Bits1", 1, 1, true}, ReadBackCase{"Bits4", 4, 1, true},
                      ReadBackCase{"Bits8", 8, 1, true}, ReadBackCase{"Bits8Raw", 8, 1, false},
                      ReadBackCase{"Bits24", 8, 3, true}, ReadBackCase{"Bits24Raw", 8, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- DCX
// ------------------------------------------------------------------------------------------

TEST(DcxWriter, NewFileThenInsertsKeepPageOrder) {
  IOParams params;
  const ImageBuffer a = makeRgb(3, 2, fewColours), b = makeRgb(4, 2, fewColours),
                    c = makeRgb(5, 2, fewColours);
  Written w = run(WriteDcxStream, a, params);
  ASSERT_FALSE(w.aborted);
  // A new DCX starts with the magic 987654321 (little-endian bytes B1 68 DE 3A, the bytes used in
  // the hand-built files below), one page offset, then a 0 that ends the table, so the only page
  // starts at 12.
  EXPECT_EQ(u32(w.bytes, 0), 987654321u);
  EXPECT_EQ(u32(w.bytes, 4), 12u);
  EXPECT_EQ(u32(w.bytes, 8), 0u);
  const std::uint32_t size1 = static_cast<std::uint32_t>(w.bytes.size() - 12);
  const Bytes page1(w.bytes.begin() + 12, w.bytes.end());

  // Index 1 inserts after the existing page. The table grows by one entry, so the first page moves
  // from 12 to 16 and the new page follows it at 16 + size1.
  params.ImageIndex = 1;
  w = run(InsertDcxStream, b, params, w.bytes);
  ASSERT_FALSE(w.aborted);
  EXPECT_EQ(u32(w.bytes, 4), 16u);
  EXPECT_EQ(u32(w.bytes, 8), 16u + size1);
  EXPECT_EQ(u32(w.bytes, 12), 0u);
  // The first page's bytes are moved unchanged.
  EXPECT_EQ(Bytes(w.bytes.begin() + 16, w.bytes.begin() + 16 + size1), page1);

  // Index 0 inserts at the front, so the order becomes c, a, b, with widths 5, 3, 4.
  params.ImageIndex = 0;
  w = run(InsertDcxStream, c, params, w.bytes);
  ASSERT_FALSE(w.aborted);
  const auto reader = makeDcxReader();
  ASSERT_EQ(reader->pageCount(w.bytes), 3);
  std::vector<int> widths;
  for (int p = 0; p < 3; ++p) widths.push_back(reader->load(w.bytes, p, {}, nullptr).width());
  EXPECT_EQ(widths, (std::vector<int>{5, 3, 4}));
}

TEST(DcxWriter, RefusalsLeaveTheFileUnchanged) {
  IOParams params;
  const ImageBuffer image = makeRgb(3, 2, fewColours);
  const Bytes good = run(WriteDcxStream, image, params).bytes;

  // A hand-built file whose table has no free entry: 1023 entries with a non-zero low byte,
  // followed by one page byte.
  Bytes full(4 + 4 * 1024, 0);
  full[0] = 0xB1, full[1] = 0x68, full[2] = 0xDE, full[3] = 0x3A;
  for (int i = 0; i < 1023; ++i) full[4 + 4 * i] = static_cast<std::uint8_t>(4 + 4 * 1024 - 1);
  full.push_back(0);

  struct Case {
    const char* name;
    Bytes existing;
    int index;
  };
  // Each case must be refused: wrong magic, a first offset of 99 in an 8-byte file, index 2 in a
  // one-page file where only 0 and 1 can insert, a negative index, and a full table.
  for (const Case& c : {Case{"NotDcx", Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 0},
                        Case{"OffsetPastEnd", Bytes{0xB1, 0x68, 0xDE, 0x3A, 99, 0, 0, 0}, 0},
                        Case{"IndexPastEnd", good, 2}, Case{"NegativeIndex", good, -1},
                        Case{"TableFull", full, 1023}}) {
    params.ImageIndex = c.index;
    const Written w = run(InsertDcxStream, image, params, c.existing);
    EXPECT_TRUE(w.aborted) << c.name;
    EXPECT_FALSE(w.reason.empty()) << c.name;
    // A refused insert must leave every existing byte in place, and the file's length too.
    EXPECT_EQ(w.bytes, c.existing) << c.name;
  }
}

TEST(DcxWriter, ShorterRewriteIsTruncated) {
  // A DCX whose page table is padded to 1024 entries shrinks when rewritten.
  IOParams params;
  const ImageBuffer image = makeRgb(3, 2, fewColours);
  const Bytes one = run(WritePcxStream, image, params).bytes;
  // A table padded to 1024 entries whose first offset, 4 + 4*1024 = 4100, points just past it; the
  // page follows it.
  Bytes padded(4 + 4 * 1024, 0);
  padded[0] = 0xB1, padded[1] = 0x68, padded[2] = 0xDE, padded[3] = 0x3A;
  // Only the low and high bytes of 4100 are set; the upper two bytes of that offset stay 0.
  padded[4] = static_cast<std::uint8_t>((4 + 4 * 1024) & 0xFF);
  padded[5] = static_cast<std::uint8_t>((4 + 4 * 1024) >> 8);
  padded.insert(padded.end(), one.begin(), one.end());
  params.ImageIndex = 1;
  const Written w = run(InsertDcxStream, image, params, padded);
  ASSERT_FALSE(w.aborted) << w.reason;
  // The rewritten file has the short table, 4 magic bytes + two offsets + the terminating 0 = 16
  // bytes, followed by two equal pages. Without truncation, the tail of the longer old file would
  // still be there.
  EXPECT_EQ(w.bytes.size(), 16u + 2 * one.size());
}

}  // namespace
}  // namespace pelmora

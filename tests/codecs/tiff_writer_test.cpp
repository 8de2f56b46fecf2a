/*
 * These tests check the TIFF writer by writing pages into memory through WriteTiff and reading
 * them back, either with libtiff or by parsing the stored directory bytes directly. writePage
 * wraps the writer and keeps the harness output together with the page count and the adjusted
 * write plan. readPages turns the bytes into one Page per directory. rawDirectory decodes the
 * first little-endian directory entry by entry. Parameterised suites cover every compression, fax
 * codes, palette and grey pages, and strip layouts; further tests cover alpha, CMYK, directory
 * layout, rationals, page insertion, abort, the planTiffPage decision table and byte-identical
 * output when strips are coded on several threads.
 */
#include "codecs/tiff_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codecs/deflate_block.h"
#include "codecs/libtiff_roundtrip.h"
#include "image/error.h"
#include "image/page_threads.h"
#include "support/memory_write.h"
#include "support/pictures.h"
#include "support/pixels.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::makeRgb;

// Reads one pixel of a 24-bit buffer whose bytes are stored blue, green, red. It reverses them
// into an Rgb so the values compare directly with what libtiff decodes.
Rgb rgbAt(const ImageBuffer& b, int x, int y) {
  const std::uint8_t* p = b.scanLine(y) + 3 * x;
  return Rgb{p[2], p[1], p[0]};
}

// Colours with long runs and sharp edges.
Rgb photo(int x, int y) {
  // Red rises by 5 per column and green by 7 per row, wrapping through the uint8 cast. Blue flips
  // between 200 and 30 on a checkerboard of 4-by-3 cells, so the picture has runs and hard edges.
  // For example, at x=4, y=0 the cell sum is 1, which is odd, so blue is 200.
  return Rgb{static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 7),
             static_cast<std::uint8_t>((x / 4 + y / 3) % 2 ? 200 : 30)};
}
// Uses the same ramps as photo but with constant blue, so no pixel differs sharply from its
// neighbours.
Rgb smooth(int x, int y) {
  return Rgb{static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 7), 100};
}
// Sixteen distinct colours.
Rgb sixteen(int x, int y) {
  // The index changes every third column and shifts by one per row. It stays within 0..15, and
  // each index has its own red value of i*16. For example, at x=7, y=2 the index is 4, giving (64,
  // 219, 220).
  const int i = (x / 3 + y) % 16;
  return Rgb{static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 9),
             static_cast<std::uint8_t>(i % 2 ? 40 : 220)};
}
Rgb grey(int x, int y) {
  // The & 0xFF wraps the ramp so that wide pictures repeat the grey levels instead of overflowing.
  const auto v = static_cast<std::uint8_t>((x * 9 + y * 3) & 0xFF);
  return Rgb{v, v, v};
}

ImageBuffer makeBits(int w, int h) {
  // The modular predicate gives irregular run lengths on every row, which exercises the one- and
  // two-dimensional fax coders rather than only long runs.
  return test::makeBits(w, h, [](int x, int y) { return (x * x + y * 3) % 11 < 6; });
}

// What the writer left, and what WriteTiff returned.
struct Written : test::Written {
  // The page count WriteTiff reported; it stays 0 when the writer aborts before returning.
  int result = 0;
  // The format the writer settled on after adjusting the request, used to check that adjustments
  // are reported.
  WritePlan plan;
};

// The existing bytes seed the memory stream, and insert selects adding a page to them instead of
// writing a new file. params goes by reference because WriteTiff takes the record non-const.
Written writePage(const ImageBuffer& image, IOParams& params, Bytes existing = {},
                  bool insert = false) {
  Written w;
  // Only the base part is assigned here, so the result and plan that the lambda stored during the
  // call are not overwritten.
  static_cast<test::Written&>(w) = test::writeToMemory(
      [&](Stream& s, ProgressRecord& progress) {
        const TiffPageWritten page = WriteTiff(s, insert, image, progress, params);
        w.result = page.pages;
        w.plan = page.plan;
      },
      std::move(existing));
  return w;
}

// One page as libtiff sees it.
struct Page {
  // Keyed by libtiff tag number and holding only tags libtiff reported. A missing tag makes .at()
  // throw, so a test fails rather than reading a default.
  std::map<int, std::uint32_t> shortTags;  // single-valued tags
  // Holds only the first sample's depth; every page written here uses one depth for all samples.
  std::vector<std::uint16_t> bitsPerSample;
  bool hasColorMap = false;
  std::uint32_t stripCount = 0;
  std::uint32_t width = 0, height = 0;
  // Cleared when libtiff's RGBA decoder refuses the page, so tests assert it is non-empty before
  // calling rgb().
  std::vector<std::uint32_t> rgba;  // top row first, ABGR as libtiff packs it
  // Raw decoded rows in file sample order, used where stored bytes, such as alpha or ink values,
  // must be checked exactly.
  std::vector<Bytes> scanlines;

  Rgb rgb(int x, int y) const {
    // Row-major indexing with the top row first, because readPages asks libtiff for the top-left
    // orientation.
    const std::uint32_t v = rgba[static_cast<std::size_t>(y) * width + x];
    return Rgb{static_cast<std::uint8_t>(TIFFGetR(v)), static_cast<std::uint8_t>(TIFFGetG(v)),
               static_cast<std::uint8_t>(TIFFGetB(v))};
  }
};

// libtiff opens files by path, so the bytes go through a temporary file. The inner scope closes
// the handle before the file is removed. A file libtiff cannot open yields no pages. Pass
// rgba=false to skip the RGBA decode and inspect only the tags and raw scanlines.
std::vector<Page> readPages(const Bytes& file, bool rgba = true) {
  const auto path = testing::tempTiffPath("page");
  testing::writeFileBytes(path, file);
  std::vector<Page> pages;
  {
    testing::TiffHandle t(TIFFOpen(path.c_str(), "r"));
    if (!t) return pages;
    do {
      Page p;
      TIFF* tif = t.get();
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
      // RowsPerStrip is fetched as 32 bits and the other tags as 16 bits, matching the argument
      // types libtiff expects for each.
      for (int tag : {TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC, TIFFTAG_SAMPLESPERPIXEL,
                      TIFFTAG_PREDICTOR, TIFFTAG_FILLORDER, TIFFTAG_ROWSPERSTRIP}) {
        std::uint32_t v32 = 0;
        std::uint16_t v16 = 0;
        if (tag == TIFFTAG_ROWSPERSTRIP) {
          if (TIFFGetField(tif, tag, &v32)) p.shortTags[tag] = v32;
        } else if (TIFFGetField(tif, tag, &v16)) {
          p.shortTags[tag] = v16;
        }
      }
      std::uint32_t t4 = 0;
      if (TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4)) p.shortTags[TIFFTAG_GROUP3OPTIONS] = t4;
      if (TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &t4)) p.shortTags[TIFFTAG_GROUP4OPTIONS] = t4;
      std::uint16_t count = 0;
      std::uint16_t* extra = nullptr;
      // Only the first extra sample's meaning is recorded; the alpha test writes at most one.
      if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) && count > 0)
        p.shortTags[TIFFTAG_EXTRASAMPLES] = extra[0];
      std::uint16_t bps = 0;
      TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
      p.bitsPerSample.push_back(bps);
      std::uint16_t *r, *g, *b;
      p.hasColorMap = TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 0;
      p.stripCount = TIFFNumberOfStrips(tif);
      if (rgba) {
        p.rgba.resize(static_cast<std::size_t>(p.width) * p.height);
        if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, p.rgba.data(), ORIENTATION_TOPLEFT,
                                       0))
          p.rgba.clear();
      }
      const tmsize_t line = TIFFScanlineSize(tif);
      // Scanline reads are skipped for JPEG (compression 7) pages, whose rows are compared through
      // the RGBA image instead.
      for (std::uint32_t y = 0; y < p.height && p.shortTags[TIFFTAG_COMPRESSION] != 7; ++y) {
        Bytes l(static_cast<std::size_t>(line));
        // A failed read stops the loop and keeps the rows read so far, so a short scanlines vector
        // shows the failure.
        if (TIFFReadScanline(tif, l.data(), y) < 0) break;
        p.scanlines.push_back(std::move(l));
      }
      pages.push_back(std::move(p));
    } while (TIFFReadDirectory(t.get()));
  }
  std::filesystem::remove(path);
  return pages;
}

// The directory of the first page as stored: tag -> (count, value or offset).
std::map<int, std::pair<std::uint32_t, std::uint32_t>> rawDirectory(const Bytes& file) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
           std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
  };
  std::map<int, std::pair<std::uint32_t, std::uint32_t>> entries;
  const std::uint32_t ifd = u32(4);
  // A two-byte entry count precedes the entries.
  const int n = file[ifd] | file[ifd + 1] << 8;
  for (int i = 0; i < n; ++i) {
    const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
    entries[file[e] | file[e + 1] << 8] = {u32(e + 4), u32(e + 8)};
  }
  return entries;
}

// ---- every compression, read back to the expected pixels -------------------------------

struct CompressionCase {
  const char* name;
  int compression;
  int bits, samples;
  // Compression and photometric are the TIFF tag values, which differ from the TiffCompression
  // enum values used in compression.
  int expectedTag;  // Compression tag libtiff reports
  int expectedPhotometric;
  // A limit on the mean absolute difference per channel over the whole picture.
  double meanTolerance;  // 0 = exact
};

class TiffColourCompression : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(TiffColourCompression, ReadsBackThePixels) {
  const auto& c = GetParam();
  // Lossy JPEG is judged on a smooth picture: hard colour edges blur under chroma subsampling.
  const ImageBuffer image = makeRgb(37, 23, c.meanTolerance > 0 ? smooth : photo);
  IOParams params;
  // The case stores the enum's numeric value, which is cast back here.
  params.TiffCompressionKind = static_cast<TiffCompression>(c.compression);
  params.BitsPerSample = c.bits;
  params.SamplesPerPixel = c.samples;
  const Written w = writePage(image, params);
  ASSERT_FALSE(w.aborted) << w.reason;
  const auto pages = readPages(w.bytes);
  ASSERT_EQ(pages.size(), 1u);
  const Page& p = pages[0];
  EXPECT_EQ(p.shortTags.at(TIFFTAG_COMPRESSION), static_cast<std::uint32_t>(c.expectedTag));
  EXPECT_EQ(p.shortTags.at(TIFFTAG_PHOTOMETRIC), static_cast<std::uint32_t>(c.expectedPhotometric));
  ASSERT_FALSE(p.rgba.empty());
  double total = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const Rgb want = rgbAt(image, x, y), got = p.rgb(x, y);
      total += std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b);
    }
  // The total is summed over three channels for each pixel, so the division gives the mean per
  // channel value.
  EXPECT_LE(total / (3.0 * image.width() * image.height()), c.meanTolerance);
}

// Zip and Deflate both come back as tag 32946. JPEG reports photometric 6 and is allowed a mean
// error of 4. Every other case must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Rgb, TiffColourCompression,
    ::testing::Values(CompressionCase{"None", 0, 8, 3, 1, 2, 0},
                      CompressionCase{"Lzw", 5, 8, 3, 5, 2, 0},
                      CompressionCase{"PackBits", 8, 8, 3, 32773, 2, 0},
                      CompressionCase{"Zip", 9, 8, 3, 32946, 2, 0},
                      CompressionCase{"Deflate", 10, 8, 3, 32946, 2, 0},
                      CompressionCase{"Jpeg", 7, 8, 3, 7, 6, 4},
                      // Fax codes on a colour page fall back to no compression.
                      CompressionCase{"G4OnColour", 4, 8, 3, 1, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Deflate strips are compressed by libdeflate (in one piece, or in many when the block limit
// is small) or streamed (zlib) depending on the level and the block limit; libtiff must read
// every combination back exactly.
TEST(TiffWriter, DeflateStripsReadBackAtEveryLevelAndPath) {
  const ImageBuffer colour = makeRgb(37, 23, photo);
  const ImageBuffer bits = makeBits(301, 47);
  // DeflateBlockLimit() returns an assignable reference to a global setting, so each changed value
  // must be put back.
  const std::size_t savedLimit = DeflateBlockLimit();
  for (int zipLevel : {0, 1, 2})
    for (std::size_t limit : {savedLimit, std::size_t{200}, std::size_t{0}})
      for (const ImageBuffer* image : {&colour, &bits}) {
        DeflateBlockLimit() = limit;
        IOParams params;
        params.TiffCompressionKind = TiffCompression::Deflate;
        params.TiffZipLevel = zipLevel;
        const bool bilevel = image == &bits;
        params.BitsPerSample = bilevel ? 1 : 8;
        params.SamplesPerPixel = bilevel ? 1 : 3;
        const Written w = writePage(*image, params);
        // The limit is restored straight after writing, before any ASSERT can return early and
        // leave it changed for later tests.
        DeflateBlockLimit() = savedLimit;
        // The label names the path the limit selects: 0 streams, 200 splits the strip into pieces,
        // and the saved limit codes it in one block.
        const std::string what = "level " + std::to_string(zipLevel) +
                                 (limit == 0     ? " stream"
                                  : limit == 200 ? " pieces"
                                                 : " block") +
                                 (bilevel ? " bits" : " colour");
        ASSERT_FALSE(w.aborted) << what;
        const auto pages = readPages(w.bytes);
        ASSERT_EQ(pages.size(), 1u) << what;
        const Page& p = pages[0];
        EXPECT_EQ(p.shortTags.at(TIFFTAG_COMPRESSION), 32946u) << what;
        ASSERT_FALSE(p.rgba.empty()) << what;
        for (int y = 0; y < image->height(); ++y)
          for (int x = 0; x < image->width(); ++x) {
            // A bilevel pixel decodes as pure white or pure black through libtiff's RGBA reader.
            const Rgb want = bilevel
                                 ? (test::whiteAt(*image, x, y) ? Rgb{255, 255, 255} : Rgb{0, 0, 0})
                                 : rgbAt(*image, x, y);
            ASSERT_EQ(p.rgb(x, y), want) << what << " at " << x << "," << y;
          }
      }
}

struct FaxCase {
  const char* name;
  int compression;
  // Passed straight to TiffFillOrder; the LsbFirst cases use 2.
  int fillOrder;
  int expectedTag;
  int expectedPhotometric;
};

class TiffBlackAndWhite : public ::testing::TestWithParam<FaxCase> {};

TEST_P(TiffBlackAndWhite, ReadsBackThePixels) {
  const auto& c = GetParam();
  const ImageBuffer image = makeBits(301, 47);
  IOParams params;
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.TiffCompressionKind = static_cast<TiffCompression>(c.compression);
  params.TiffFillOrder = c.fillOrder;
  params.TiffStripCount = 5;  // every strip must be a complete coded stream
  const Written w = writePage(image, params);
  ASSERT_FALSE(w.aborted) << w.reason;
  const auto pages = readPages(w.bytes);
  ASSERT_EQ(pages.size(), 1u);
  const Page& p = pages[0];
  EXPECT_EQ(p.shortTags.at(TIFFTAG_COMPRESSION), static_cast<std::uint32_t>(c.expectedTag));
  EXPECT_EQ(p.shortTags.at(TIFFTAG_PHOTOMETRIC), static_cast<std::uint32_t>(c.expectedPhotometric));
  EXPECT_EQ(p.bitsPerSample[0], 1);
  // 47 / 5 = 9 rows per strip, the last strip holds 2; Deflate keeps the page in one strip.
  EXPECT_EQ(p.stripCount, c.compression == 9 ? 1u : 6u);
  ASSERT_FALSE(p.rgba.empty());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      ASSERT_EQ(p.rgb(x, y).r, test::whiteAt(image, x, y) ? 255 : 0) << x << "," << y;
}

// Huffman, Group 3 and Group 4 report tags 2, 3 and 4 with photometric 0. The general-purpose
// codes report photometric 1 for the same bits.
INSTANTIATE_TEST_SUITE_P(
    Bits, TiffBlackAndWhite,
    ::testing::Values(FaxCase{"None", 0, 1, 1, 1}, FaxCase{"Huffman", 1, 1, 2, 0},
                      FaxCase{"HuffmanLsbFirst", 1, 2, 2, 0}, FaxCase{"G3OneD", 2, 1, 3, 0},
                      FaxCase{"G3TwoD", 3, 1, 3, 0}, FaxCase{"G3TwoDLsbFirst", 3, 2, 3, 0},
                      FaxCase{"G4", 4, 1, 4, 0}, FaxCase{"G4LsbFirst", 4, 2, 4, 0},
                      FaxCase{"Lzw", 5, 1, 5, 1}, FaxCase{"PackBits", 8, 1, 32773, 1},
                      FaxCase{"Zip", 9, 1, 32946, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffWriter, TwoColourPictureBecomesBitsWithTheDarkerColourBlack) {
  // White on red: red is darker, so it becomes black.
  const ImageBuffer image = makeRgb(20, 6, [](int x, int) {
    return x % 3 ? Rgb{255, 255, 255} : Rgb{200, 0, 0};
  });
  IOParams params;
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.TiffCompressionKind = TiffCompression::Group4;
  const auto pages = readPages(writePage(image, params).bytes);
  ASSERT_EQ(pages.size(), 1u);
  // Every third column was red, so row 3 must be black exactly where x % 3 is zero.
  for (int x = 0; x < 20; ++x) EXPECT_EQ(pages[0].rgb(x, 3).r, x % 3 ? 255 : 0);
}

TEST(TiffWriter, G4PageTags) {
  IOParams params;
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.TiffCompressionKind = TiffCompression::Group4;
  const Bytes file = writePage(makeBits(64, 8), params).bytes;
  const auto dir = rawDirectory(file);
  // Photometric (262), FillOrder (266), T4Options (292) and T6Options (293) must each appear once.
  for (int tag : {262, 266, 292, 293}) ASSERT_EQ(dir.count(tag), 1u) << tag;
  EXPECT_EQ(dir.at(262).second, 0u);  // white is zero
  EXPECT_EQ(dir.at(266).second, 1u);
  EXPECT_EQ(dir.at(292).second, 0u);
  EXPECT_EQ(dir.at(293).second, 0u);
  // The strip ends with two EOL codes and zero bits up to the byte boundary.
  const std::uint32_t end = dir.at(273).second + dir.at(279).second;
  const std::uint32_t tail =
      std::uint32_t{file[end - 4]} << 24 | file[end - 3] << 16 | file[end - 2] << 8 | file[end - 1];
  int zeros = 0;
  while (zeros < 32 && !((tail >> zeros) & 1)) ++zeros;
  EXPECT_LT(zeros, 8);
  // 0x001001 is two consecutive 12-bit codes, each eleven zeros followed by a one.
  EXPECT_EQ((tail >> zeros) & 0xFFFFFF, 0x001001u);
}

TEST(TiffWriter, LzwColourPageUsesHorizontalDifferencing) {
  IOParams params;
  params.TiffCompressionKind = TiffCompression::Lzw;
  const auto pages = readPages(writePage(makeRgb(10, 10, photo), params).bytes);
  ASSERT_EQ(pages.size(), 1u);
  const Page& p = pages[0];
  EXPECT_EQ(p.bitsPerSample[0], 8);
  EXPECT_EQ(p.shortTags.at(TIFFTAG_PHOTOMETRIC), 2u);
  // Predictor 2 is horizontal differencing, which the LZW colour page must set.
  EXPECT_EQ(p.shortTags.at(TIFFTAG_PREDICTOR), 2u);
  EXPECT_EQ(p.shortTags.at(TIFFTAG_SAMPLESPERPIXEL), 3u);
  EXPECT_FALSE(p.hasColorMap);
}

// ---- palette and grey pages ---------------------------------------------------------------

struct PaletteCase {
  const char* name;
  // Chooses the picture: sixteen for palette cases and grey for grey-ramp cases.
  Rgb (*colour)(int, int);
  int bits;
  int compression;
  int expectedPhotometric;
  int expectedCompressionTag;
  bool colorMap;
};

class TiffReducedPage : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(TiffReducedPage, LayoutAndPixels) {
  const auto& c = GetParam();
  const ImageBuffer image = makeRgb(40, 16, c.colour);
  IOParams params;
  params.BitsPerSample = c.bits;
  params.SamplesPerPixel = 1;
  params.TiffCompressionKind = static_cast<TiffCompression>(c.compression);
  const Written w = writePage(image, params);
  ASSERT_FALSE(w.aborted) << w.reason;
  const auto pages = readPages(w.bytes);
  ASSERT_EQ(pages.size(), 1u);
  const Page& p = pages[0];
  EXPECT_EQ(p.bitsPerSample[0], c.bits);
  EXPECT_EQ(p.shortTags.at(TIFFTAG_SAMPLESPERPIXEL), 1u);
  EXPECT_EQ(p.shortTags.at(TIFFTAG_PHOTOMETRIC), static_cast<std::uint32_t>(c.expectedPhotometric));
  EXPECT_EQ(p.shortTags.at(TIFFTAG_COMPRESSION),
            static_cast<std::uint32_t>(c.expectedCompressionTag));
  EXPECT_EQ(p.hasColorMap, c.colorMap);
  // The plan must report the same photometric that ended up in the file.
  EXPECT_EQ(w.plan.tiffPhotometric, static_cast<TiffPhotometric>(c.expectedPhotometric));
  ASSERT_FALSE(p.rgba.empty());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      Rgb want = rgbAt(image, x, y);
      if (!c.colorMap) {  // grey levels quantized to the depth: v -> (v * 2^b / 256) scaled up
        const int levels = 1 << c.bits;
        // Example: at 4 bits there are 16 levels, so 100 maps to 100*16/256 = 6 and is scaled back
        // to 6*255/15 = 102.
        const int v = want.r * levels / 256 * 255 / (levels - 1);
        want = Rgb{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                   static_cast<std::uint8_t>(v)};
      }
      ASSERT_EQ(p.rgb(x, y), want) << x << "," << y;
    }
}

// For palette pages Zip (9) keeps tag 32946, while Deflate (10) and JPEG (7) are written
// uncompressed. The grey cases carry no ColorMap.
INSTANTIATE_TEST_SUITE_P(
    Pages, TiffReducedPage,
    ::testing::Values(PaletteCase{"SixteenColours", sixteen, 4, 0, 3, 1, true},
                      PaletteCase{"SixteenGreys", grey, 4, 0, 1, 1, false},
                      PaletteCase{"PaletteLzw", sixteen, 8, 5, 3, 5, true},
                      PaletteCase{"PalettePackBits", sixteen, 8, 8, 3, 32773, true},
                      PaletteCase{"PaletteZip", sixteen, 8, 9, 3, 32946, true},
                      PaletteCase{"PaletteDeflateIsStoredPlain", sixteen, 8, 10, 3, 1, true},
                      PaletteCase{"PaletteJpegIsStoredPlain", sixteen, 8, 7, 3, 1, true},
                      PaletteCase{"GreyEightBitsLzw", grey, 8, 5, 1, 5, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ColorMap (320) holds three channels of 2^bits entries, so a 4-bit page must list 3 * 16 = 48
// values. Only the low 16 bits of the count are read.
TEST(TiffWriter, SixteenColourColorMapHoldsFortyEightValues) {
  IOParams params;
  params.BitsPerSample = 4;
  params.SamplesPerPixel = 1;
  const Bytes file = writePage(makeRgb(8, 8, sixteen), params).bytes;
  // Find the ColorMap entry in the directory.
  const std::uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24;
  const int n = file[ifd] | file[ifd + 1] << 8;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* e = file.data() + ifd + 2 + 12 * i;
    if ((e[0] | e[1] << 8) == 320) {
      found = true;
      EXPECT_EQ(e[4] | e[5] << 8, 48);
    }
  }
  EXPECT_TRUE(found);
}

// ---- alpha ------------------------------------------------------------------------------------

TEST(TiffWriter, AlphaSampleOnlyUnderCompressionsThatKeepIt) {
  ImageBuffer image = makeRgb(9, 4, photo);
  ImageBuffer& alpha = image.alphaChannel();
  // Only row 1 gets an alpha ramp (0, 20, ..., 160), and the scanline check reads that row back.
  for (int x = 0; x < 9; ++x) alpha.scanLine(1)[x] = static_cast<std::uint8_t>(x * 20);

  // Under PackBits (8) the alpha survives as a fourth sample. Under Zip (9) the writer stores
  // three samples and no ExtraSamples tag.
  for (int compression : {8, 9}) {
    IOParams params;
    params.TiffCompressionKind = static_cast<TiffCompression>(compression);
    const auto pages = readPages(writePage(image, params).bytes, false);
    ASSERT_EQ(pages.size(), 1u);
    const Page& p = pages[0];
    if (compression == 8) {
      EXPECT_EQ(p.shortTags.at(TIFFTAG_SAMPLESPERPIXEL), 4u);
      // ExtraSamples value 2 marks unassociated alpha.
      EXPECT_EQ(p.shortTags.at(TIFFTAG_EXTRASAMPLES), 2u);
      ASSERT_EQ(p.scanlines.size(), 4u);
      for (int x = 0; x < 9; ++x) {
        const Rgb c = rgbAt(image, x, 1);
        // File samples are in R, G, B, A order, unlike the buffer's blue-first order, so each byte
        // is compared to the matching Rgb field.
        const std::uint8_t* px = p.scanlines[1].data() + 4 * x;
        EXPECT_EQ(px[0], c.r);
        EXPECT_EQ(px[1], c.g);
        EXPECT_EQ(px[2], c.b);
        EXPECT_EQ(px[3], x * 20);
      }
    } else {
      EXPECT_EQ(p.shortTags.at(TIFFTAG_SAMPLESPERPIXEL), 3u);
      EXPECT_EQ(p.shortTags.count(TIFFTAG_EXTRASAMPLES), 0u);
    }
  }
}

TEST(TiffWriter, CmykPageKeepsItsInks) {
  // Only row 1 is given ink values, and only that row is compared.
  ImageBuffer image(6, 3, pfCMYK);
  for (int x = 0; x < 6; ++x) {
    std::uint8_t* p = image.scanLine(1) + 4 * x;
    p[0] = static_cast<std::uint8_t>(x * 40);
    p[3] = 10;
  }
  IOParams params;
  const auto pages = readPages(writePage(image, params).bytes, false);
  ASSERT_EQ(pages.size(), 1u);
  // Photometric 5 (separated) with four samples means the inks are written unconverted.
  EXPECT_EQ(pages[0].shortTags.at(TIFFTAG_PHOTOMETRIC), 5u);
  EXPECT_EQ(pages[0].shortTags.at(TIFFTAG_SAMPLESPERPIXEL), 4u);
  ASSERT_EQ(pages[0].scanlines.size(), 3u);
  // 24 bytes is 6 pixels of four inks; the row must match the buffer byte for byte.
  EXPECT_EQ(Bytes(pages[0].scanlines[1].begin(), pages[0].scanlines[1].end()),
            Bytes(image.scanLine(1), image.scanLine(1) + 24));
}

// ---- directory layout ---------------------------------------------------------------------

TEST(TiffWriter, DirectoryIsSortedWithEvenDataAndShortTextsInline) {
  IOParams params;
  // Four characters with no terminator fit the 4-byte value field, so the text sits in the entry
  // itself.
  params.TiffDocumentName = "abcd";               // 4 characters: inline, count 4
  params.TiffImageDescription = "a description";  // 13 + 1: written before the image data
  params.TiffPageName = "odd";
  const Bytes file = writePage(makeRgb(5, 3, photo), params).bytes;
  ASSERT_EQ(file[0], 'I');
  ASSERT_EQ(file[2], 42);
  // A word-aligned directory offset is required by TIFF, hence the even check.
  const std::uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24;
  EXPECT_EQ(ifd % 2, 0u);
  const int n = file[ifd] | file[ifd + 1] << 8;
  int lastTag = -1;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* e = file.data() + ifd + 2 + 12 * i;
    const int tag = e[0] | e[1] << 8;
    const std::uint32_t count = e[4] | e[5] << 8 | e[6] << 16 | e[7] << 24;
    const std::uint32_t value = e[8] | e[9] << 8 | e[10] << 16 | e[11] << 24;
    // Entries must be in strictly ascending tag order.
    EXPECT_GT(tag, lastTag);
    lastTag = tag;
    if (tag == 269) {
      EXPECT_EQ(count, 4u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 8), 4), "abcd");
    }
    if (tag == 270) {
      // 13 characters plus the terminating NUL give 14, which is too long to go inline, so value
      // is an offset to even-aligned data.
      EXPECT_EQ(count, 14u);
      EXPECT_EQ(value % 2, 0u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + value)), "a description");
    }
    // XResolution is a rational stored out of line. Only the low 16 bits of the numerator and the
    // low byte of the denominator are checked.
    if (tag == 282) {  // 300 / 1
      EXPECT_EQ(value % 2, 0u);
      EXPECT_EQ(file[value] | file[value + 1] << 8, 300);
      EXPECT_EQ(file[value + 4], 1);
    }
  }
  EXPECT_NE(lastTag, -1);
}

TEST(TiffWriter, RationalsFromContinuedFractions) {
  // Whole numbers and exact binary fractions come back exactly, for example 72.25 as 289/4.
  EXPECT_EQ(tiffRational(300), (std::pair<std::uint32_t, std::uint32_t>{300, 1}));
  EXPECT_EQ(tiffRational(0.5), (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
  EXPECT_EQ(tiffRational(72.25), (std::pair<std::uint32_t, std::uint32_t>{289, 4}));
  const auto [n, d] = tiffRational(3.14159265358979);
  EXPECT_NEAR(static_cast<double>(n) / d, 3.14159265358979, 1e-8);
  // The pi approximation must stay within 31 bits while matching to 1e-8.
  EXPECT_LE(n, 0x7FFFFFFFu);
}

struct StripCase {
  int height;
  int stripCount;
  std::uint32_t expectedRowsPerStrip;
  std::uint32_t expectedStrips;
};

class TiffStrips : public ::testing::TestWithParam<StripCase> {};

TEST_P(TiffStrips, RowsPerStripAndStripCount) {
  const auto& c = GetParam();
  IOParams params;
  params.TiffStripCount = c.stripCount;
  const ImageBuffer image = makeRgb(7, c.height, photo);
  const auto pages = readPages(writePage(image, params).bytes);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].shortTags.at(TIFFTAG_ROWSPERSTRIP), c.expectedRowsPerStrip);
  EXPECT_EQ(pages[0].stripCount, c.expectedStrips);
  ASSERT_FALSE(pages[0].rgba.empty());
  // Reading the last pixel of the last row shows the short final strip was written and read back.
  EXPECT_EQ(pages[0].rgb(6, c.height - 1), rgbAt(image, 6, c.height - 1));
}

// Rows per strip is the height divided by the strip count, rounded down with a minimum of one, and
// the strips then cover every row. For example, 10/3 gives 3 rows per strip and strips of 3, 3, 3
// and 1. A request of 0 puts the whole page in one strip.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffStrips,
                         ::testing::Values(StripCase{10, 0, 10, 1}, StripCase{10, 3, 3, 4},
                                           StripCase{10, 10, 1, 10},
                                           // more strips than rows: one strip per row
                                           StripCase{4, 50, 1, 4}));

TEST(TiffWriter, AutomaticStripsHoldAboutHalfAMegabyte) {
  IOParams params;
  // 1000 pixels of 3 bytes = 3000 bytes a row; 700 rows = 2.1 MB -> 4 strips of 175 rows.
  const ImageBuffer image = makeRgb(1000, 700, photo);
  // The RGBA decode is skipped; only tags and the strip count are checked.
  const auto pages = readPages(writePage(image, params).bytes, false);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].shortTags.at(TIFFTAG_ROWSPERSTRIP), 175u);
  EXPECT_EQ(pages[0].stripCount, 4u);
}

// ---- pages: create and insert ---------------------------------------------------------------

TEST(TiffWriter, InsertsAtFrontMiddleAndEnd) {
  // Pages are told apart by their widths.
  auto page = [](int width) { return makeRgb(width, 3, photo); };
  IOParams params;
  params.TiffCompressionKind = TiffCompression::Lzw;
  // The first write creates a one-page file, which each later step extends.
  Written w = writePage(page(11), params);
  ASSERT_EQ(w.result, 1);
  struct Step {
    int width, index, expectedResult;
  };
  for (const Step s : {Step{12, 1, 2},    // end
                       Step{13, 0, 3},    // front: the header's link is rewritten
                       Step{14, 1, 4},    // middle
                       Step{15, 99, 5}})  // past the end: appended
  {
    params.ImageIndex = s.index;
    // Each step inserts into the bytes produced by the step before.
    w = writePage(page(s.width), params, w.bytes, true);
    ASSERT_FALSE(w.aborted) << w.reason;
    EXPECT_EQ(w.result, s.expectedResult);
  }
  const auto pages = readPages(w.bytes);
  std::vector<std::uint32_t> widths;
  for (const auto& p : pages) {
    widths.push_back(p.width);
    ASSERT_FALSE(p.rgba.empty());
    EXPECT_EQ(p.rgb(static_cast<int>(p.width) - 1, 2),
              rgbAt(page(static_cast<int>(p.width)), static_cast<int>(p.width) - 1, 2));
  }
  // Traced: [11], then 12 at index 1 gives [11,12], 13 at 0 gives [13,11,12], 14 at 1 gives
  // [13,14,11,12], and 15 at 99 is appended.
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{13, 14, 11, 12, 15}));
}

TEST(TiffWriter, InsertRefusesWhatIsNotALittleEndianTiff) {
  const ImageBuffer image = makeRgb(4, 4, photo);
  // A big-endian header, a GIF signature, an empty stream and a little-endian header with version
  // 43 instead of 42 must all be rejected.
  for (const Bytes& existing : {Bytes{'M', 'M', 0, 42, 0, 0, 0, 8}, Bytes{'G', 'I', 'F', '8'},
                                Bytes{}, Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}}) {
    IOParams params;
    params.ImageIndex = 1;
    const Written w = writePage(image, params, existing, true);
    EXPECT_TRUE(w.aborted);
    EXPECT_FALSE(w.reason.empty());
    EXPECT_EQ(w.result, 0);
    // A refused insert leaves the stream exactly as it was given.
    EXPECT_EQ(w.bytes, existing);  // nothing written
  }
}

TEST(TiffWriter, InsertStopsOnALoopingPageChain) {
  IOParams params;
  Bytes file = writePage(makeRgb(4, 4, photo), params).bytes;
  // Point the first page's next link back at itself.
  const std::uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24;
  const int n = file[ifd] | file[ifd + 1] << 8;
  // The next-directory link follows the last of the n 12-byte entries.
  const std::size_t link = ifd + 2 + 12 * static_cast<std::size_t>(n);
  // Copying the header's first-directory offset into the link makes the page point at itself.
  for (int i = 0; i < 4; ++i) file[link + i] = file[4 + i];
  // An index beyond the only page forces the writer to walk the chain and meet the loop.
  params.ImageIndex = 5;
  // The writer throws; the harness keeps the reason.
  const Written w = writePage(makeRgb(4, 4, photo), params, file, true);
  EXPECT_TRUE(w.aborted);
  EXPECT_NE(w.reason.find("page chain of the TIFF file is damaged"), std::string::npos) << w.reason;
}

TEST(TiffWriter, AdjustedFormatIsInThePlan) {
  IOParams params;
  params.TiffCompressionKind = TiffCompression::Jpeg;
  params.SamplesPerPixel = 4;
  params.BitsPerSample = 4;
  const Written w = writePage(makeRgb(8, 8, photo), params);
  // JPEG cannot take 4-bit samples or a fourth sample here, so the plan reports 8 bits and 3
  // samples.
  EXPECT_EQ(w.plan.bitsPerSample, 8);
  EXPECT_EQ(w.plan.samplesPerPixel, 3);
  EXPECT_EQ(w.plan.tiffCompression, TiffCompression::Jpeg);
  EXPECT_EQ(params.BitsPerSample, 4) << "the record is only read";
  EXPECT_EQ(params.SamplesPerPixel, 4);
}

TEST(TiffWriter, AbortStopsBeforeTheDirectory) {
  const ImageBuffer image = makeRgb(8, 50, photo);
  IOParams params;
  MemoryStream s;
  std::atomic<bool> aborting{false};
  ProgressRecord progress;
  progress.aborting = &aborting;
  // The callback raises the shared abort flag once half the progress has been reported.
  progress.callback = [&](int percent) {
    if (percent >= 50) aborting = true;
  };
  WriteTiffStream(s, image, params, progress);
  ASSERT_GE(s.bytes().size(), 8u);
  // The first 8 bytes are still zero, so the header that points at the directory was never filled
  // in.
  EXPECT_EQ(Bytes(s.bytes().begin(), s.bytes().begin() + 8), Bytes(8, 0));  // placeholder kept
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

// --- the page plan ----------------------------------------------------------------------------

using TC = TiffCompression;
using TP = TiffPhotometric;

struct PlanCase {
  const char* name;
  TiffPageRequest request;
  // The answers the stubbed questions return, letting each case steer planTiffPage without real
  // pixels.
  bool grey;         // the answer to "is the reduced picture grey"
  bool transparent;  // the answer to "is a pixel not opaque"
  // expected
  PixelFormat stored;
  // The bits and samples the plan reports back, which may differ from the request.
  int bits, samples;  // stored back into the record
  TP recordPhotometric;
  TC recordCompression;
  // The values written to the Compression and Photometric tags, which can differ from the recorded
  // enums, for example fax pages store photometric 0.
  std::uint16_t compressionTag, photometricTag;
  int storedSamples, predictor;
  bool invert, reduced;
};

TiffPageRequest req(PixelFormat f, bool alpha, int bits, int samples, TP p, TC c,
                    int jpegColourSpace = 2) {
  TiffPageRequest r;
  r.source = f;
  r.sourceHasAlpha = alpha;
  r.bitsPerSample = bits;
  r.samplesPerPixel = samples;
  r.photometric = p;
  r.compression = c;
  r.jpegColourSpace = jpegColourSpace;
  return r;
}

TEST(TiffPagePlan, Table) {
  // Each row gives the request and the two answers, then the expected stored format, bits,
  // samples, recorded photometric and compression, the compression and photometric tags, stored
  // samples, predictor, invert and reduced flags. For example, a palette request under Deflate
  // records None and tag 1, while an alpha picture asked for a palette becomes colour with four
  // stored samples.
  const PlanCase cases[] = {
      {"true colour as it is", req(pf24RGB, false, 8, 3, TP::Rgb, TC::None), false, false, pf24RGB,
       8, 3, TP::Rgb, TC::None, 1, 2, 3, 1, false, false},
      {"LZW colour differences its rows", req(pf24RGB, false, 8, 3, TP::Rgb, TC::Lzw), false, false,
       pf24RGB, 8, 3, TP::Rgb, TC::Lzw, 5, 2, 3, 2, false, false},
      {"LZW with alpha keeps an alpha sample and no predictor",
       req(pf24RGB, true, 8, 3, TP::Rgb, TC::Lzw), false, true, pf24RGB, 8, 3, TP::Rgb, TC::Lzw, 5,
       2, 4, 1, false, false},
      {"G4 black and white: inverted bits, white is zero",
       req(pf24RGB, false, 1, 1, TP::Rgb, TC::Group4), false, false, pf1g, 1, 1, TP::BlackIsZero,
       TC::Group4, 4, 0, 1, 1, true, false},
      {"fax code on a colour page goes uncompressed",
       req(pf24RGB, false, 8, 3, TP::Rgb, TC::Group4), false, false, pf24RGB, 8, 3, TP::Rgb,
       TC::Group4, 1, 2, 3, 1, false, false},
      {"grey picture at 8 bits is a grey ramp", req(pf24RGB, false, 8, 1, TP::Rgb, TC::Lzw), true,
       false, pf24RGB, 8, 1, TP::BlackIsZero, TC::Lzw, 5, 1, 1, 1, false, true},
      {"palette drops a code that cannot take index rows",
       req(pf24RGB, false, 4, 1, TP::Palette, TC::Deflate), false, false, pf24RGB, 4, 1,
       TP::Palette, TC::None, 1, 3, 1, 1, false, true},
      {"palette keeps ZIP", req(pf24RGB, false, 8, 1, TP::Palette, TC::Zip), false, false, pf24RGB,
       8, 1, TP::Palette, TC::Zip, 32946, 3, 1, 1, false, true},
      {"alpha picture asked for 8-bit palette becomes colour with alpha",
       req(pf24RGB, true, 8, 1, TP::Palette, TC::Lzw), false, true, pf24RGB, 8, 3, TP::Rgb,
       TC::None, 1, 2, 4, 1, false, false},
      {"CMYK stays separated", req(pfCMYK, false, 8, 4, TP::Rgb, TC::PackBits), false, false,
       pfCMYK, 8, 4, TP::Separated, TC::PackBits, 32773, 5, 4, 1, false, false},
      {"48-bit colour keeps 16 bits", req(pfRGB48, false, 16, 3, TP::Rgb, TC::None), false, false,
       pfRGB48, 16, 3, TP::Rgb, TC::None, 1, 2, 3, 1, false, false},
      {"JPEG in YCbCr", req(pf24RGB, false, 8, 3, TP::Rgb, TC::Jpeg, 2), false, false, pf24RGB, 8,
       3, TP::Rgb, TC::Jpeg, 7, 6, 3, 1, false, false},
      {"JPEG asked for grey colour space", req(pf24RGB, false, 8, 3, TP::Rgb, TC::Jpeg, 1), false,
       false, pf24RGB, 8, 3, TP::Rgb, TC::Jpeg, 7, 1, 1, 1, false, false},
      {"1-bit picture asked for colour is widened", req(pf1g, false, 8, 3, TP::Rgb, TC::None),
       false, false, pf24RGB, 8, 3, TP::Rgb, TC::None, 1, 2, 3, 1, false, false},
  };
  for (const auto& c : cases) {
    // The counters check how often the planner asks each question, not only what it decides.
    int greyAsked = 0, transparentAsked = 0;
    TiffPictureQuestions ask;
    ask.paletteIsGrey = [&](PixelFormat, int) {
      ++greyAsked;
      return c.grey;
    };
    ask.anyTransparent = [&](PixelFormat) {
      ++transparentAsked;
      return c.transparent;
    };
    const TiffPagePlan p = planTiffPage(c.request, ask);
    EXPECT_EQ(p.stored, c.stored) << c.name;
    EXPECT_EQ(p.bitsPerSample, c.bits) << c.name;
    EXPECT_EQ(p.samplesPerPixel, c.samples) << c.name;
    EXPECT_EQ(p.recordPhotometric, c.recordPhotometric) << c.name;
    EXPECT_EQ(p.recordCompression, c.recordCompression) << c.name;
    EXPECT_EQ(p.compressionTag, c.compressionTag) << c.name;
    EXPECT_EQ(p.photometricTag, c.photometricTag) << c.name;
    EXPECT_EQ(p.storedSamples(), c.storedSamples) << c.name;
    EXPECT_EQ(p.predictor, c.predictor) << c.name;
    EXPECT_EQ(p.invert, c.invert) << c.name;
    EXPECT_EQ(p.reduced, c.reduced) << c.name;
    // Each question may be asked at most once, and the grey question is asked exactly when the
    // page is reduced.
    EXPECT_LE(greyAsked, 1) << c.name;
    EXPECT_LE(transparentAsked, 1) << c.name;
    EXPECT_EQ(greyAsked, c.reduced ? 1 : 0) << c.name;
  }
}

TEST(TiffPagePlan, LzwWithoutAnEncoderWritesUncompressedAndFillOrderIsOneOrTwo) {
  TiffPictureQuestions ask;
  ask.paletteIsGrey = [](PixelFormat, int) { return false; };
  ask.anyTransparent = [](PixelFormat) { return false; };
  TiffPageRequest r = req(pf24RGB, false, 8, 3, TP::Rgb, TC::Lzw);
  r.lzwAvailable = false;
  const TiffPagePlan p = planTiffPage(r, ask);
  // Without an LZW encoder the page is stored uncompressed, and the predictor goes back to 1 as
  // well.
  EXPECT_EQ(p.compressionTag, 1);
  EXPECT_EQ(p.predictor, 1);
  // A fill order of 2 is kept; 1, 0 and any out-of-range value all become 1.
  for (const auto& [asked, expected] : {std::pair{2, 2}, {1, 1}, {0, 1}, {5, 1}}) {
    TiffPageRequest fax = req(pf1g, false, 1, 1, TP::BlackIsZero, TC::Group3TwoD);
    fax.fillOrder = asked;
    const TiffPagePlan f = planTiffPage(fax, ask);
    EXPECT_EQ(f.fillOrder, expected) << asked;
    EXPECT_TRUE(f.group3TwoD);
    EXPECT_EQ(f.compressionTag, 3);
  }
}

// Strips (and Deflate pieces) coded side by side on several threads make the file coded on
// one, for every compression that codes apart, with and without the alpha sample, in one strip
// and in many; a palette page and a fax page take the serial path and are the same too.
TEST(TiffWriter, StripsCodedSideBySideGiveTheSameFile) {
  struct Case {
    const char* name;
    int compression;
    int bits, samples;
    bool alpha;
  } cases[] = {{"LZW", 5, 8, 3, false},         {"LZW alpha", 5, 8, 3, true},
               {"PackBits", 8, 8, 3, false},    {"PackBits alpha", 8, 8, 3, true},
               {"none", 0, 8, 3, false},        {"Deflate", 10, 8, 3, false},
               {"LZW palette", 5, 8, 1, false}, {"G4", 4, 1, 1, false}};
  const std::size_t savedLimit = DeflateBlockLimit();
  // A small block limit makes Deflate split each strip into pieces of a few rows, so the piece
  // path runs on threads too.
  DeflateBlockLimit() = 3000;  // Deflate in pieces of a few rows
  for (const Case& c : cases)
    for (int strips : {0, 1, 7, 500}) {
      ImageBuffer image = makeRgb(157, 113, photo);
      if (c.alpha) {
        ImageBuffer& alpha = image.alphaChannel();
        for (int y = 0; y < alpha.height(); ++y)
          for (int x = 0; x < alpha.width(); ++x)
            alpha.scanLine(y)[x] = static_cast<std::uint8_t>(x * 3 + y);
      }
      IOParams params;
      params.TiffCompressionKind = static_cast<TiffCompression>(c.compression);
      params.TiffZipLevel = 0;
      params.TiffStripCount = strips;
      params.BitsPerSample = c.bits;
      params.SamplesPerPixel = c.samples;
      // Each write gets its own copy of the same request, so the serial and threaded runs start
      // from identical records.
      IOParams serialParams = params;
      const Written serial = writePage(image, serialParams);
      ASSERT_FALSE(serial.aborted) << c.name;
      for (int threads : {2, 3}) {
        // The scope sets the page thread count for the write below and releases it at the end of
        // each iteration.
        const PageThreadsScope scope(threads);
        IOParams p = params;
        const Written split = writePage(image, p);
        EXPECT_EQ(split.bytes, serial.bytes)
            << c.name << " strips " << strips << " threads " << threads;
        // Progress must still end at 100 when the strips finish out of order.
        EXPECT_EQ(split.percents.back(), 100) << c.name;
      }
    }
  DeflateBlockLimit() = savedLimit;
}

// Which pages the batch may give every core: colour pages under the compressions above.
TEST(TiffWriter, CodesPiecesApartOnlyWhereStripsAreIndependent) {
  struct Case {
    int compression, zipLevel, bits, samples;
    bool apart;
  } cases[] = {{5, 1, 8, 3, true},  {8, 1, 8, 3, true},   {0, 1, 8, 3, true},
               {10, 0, 8, 3, true}, {10, 1, 8, 3, false}, {9, 2, 8, 3, false},
               {5, 1, 8, 1, false}, {4, 1, 1, 1, false},  {7, 1, 8, 3, false}};
  for (const Case& c : cases) {
    IOParams params;
    params.TiffCompressionKind = static_cast<TiffCompression>(c.compression);
    params.TiffZipLevel = c.zipLevel;
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    EXPECT_EQ(TiffCodesPiecesApart(params), c.apart) << c.compression << " " << c.zipLevel;
  }
}

}  // namespace
}  // namespace pelmora

/*
 * Tests the TIFF reader on stored fixtures, on a hand-built one-strip file and on pages written on
 * the fly through libtiff. Fixture cases pair a file and page with expected header values and a
 * check run on the loaded pixels. The hand-built file claims any width and height while carrying
 * only 16 data bytes. libtiffPackedPage and libtiffFloatPage write a temporary file, read it back
 * whole and delete it, returning an empty vector on any libtiff failure, which each caller asserts
 * against. The packed pages cover sample depths 1 to 8, and the float pages cover 32- and 64-bit
 * samples with several photometrics, alpha kinds and planar layouts.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decoders/tiff_reader.h"
#include "image/error.h"
#include "image/stream.h"
#include "support/reader_case.h"

namespace pelmora {
namespace {

using test::bitAt;
using test::busy;
using test::busyAlpha;
using test::expectBusyAlpha;
using test::expectBusyPixels;
using test::ReaderCase;
using test::readFixture;
using test::rgbAt;

class TiffFixtureTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(TiffFixtureTest, HeaderAndPixels) {
  // Each case gets a fresh reader.
  test::expectReadsPage(*makeTiffReader(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TiffFixtureTest,
    ::testing::Values(
        // LZW RGB, read row by row.
        ReaderCase{"tiff_pages.tif", 0, 13, 7, 8, 3, pf24RGB, false, 300, expectBusyPixels},
        // RGB with unassociated alpha.
        ReaderCase{"tiff_pages.tif", 1, 9, 5, 8, 4, pf24RGB, true, 300,
                   [](const ImageBuffer& im) {
                     expectBusyPixels(im);
                     expectBusyAlpha(im);
                   }},
        ReaderCase{"tiff_pages.tif", 2, 8, 4, 8, 1, pf8p, false, 300,
                   [](const ImageBuffer& im) {
                     // Page 2 is paletted with index (x + y) % 4 at each pixel. Entries 1 and 3
                     // must be pure red and pure blue.
                     ASSERT_GE(im.palette().size(), 4u);
                     EXPECT_EQ(im.palette()[1], (Rgb{255, 0, 0}));
                     EXPECT_EQ(im.palette()[3], (Rgb{0, 0, 255}));
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x)
                         ASSERT_EQ(im.scanLine(y)[x], (x + y) % 4);
                   }},
        // Associated alpha comes back as straight colour; 40 pixels/cm is 102 dpi.
        ReaderCase{"tiff_rgba_assoc_cm.tif", 0, 9, 5, 8, 4, pf24RGB, true, 102,
                   [](const ImageBuffer& im) {
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x) {
                         const int a = busyAlpha(x, y);
                         ASSERT_EQ(im.alphaChannelOrNull()->scanLine(y)[x], a);
                         if (a < 64) continue;  // premultiplied colour has lost its precision
                         const Rgb got = rgbAt(im, x, y), want = busy(x, y);
                         // Premultiplying by a/255 and rounding loses up to about 255/a in the
                         // straight colour, so a = 64 allows 4 + 1 = 5 and a = 255 allows 2.
                         const int tolerance = 255 / a + 1;
                         ASSERT_NEAR(got.r, want.r, tolerance) << x << "," << y;
                         ASSERT_NEAR(got.g, want.g, tolerance) << x << "," << y;
                         ASSERT_NEAR(got.b, want.b, tolerance) << x << "," << y;
                       }
                   }},
        // Tiled pages go through libtiff's RGBA reading.
        ReaderCase{"tiff_tiled.tif", 0, 13, 7, 8, 3, pf24RGB, false, 300, expectBusyPixels},
        ReaderCase{"tiff_cmyk.tif", 0, 32, 16, 8, 4, pf24RGB, false, 300,
                   [](const ImageBuffer& im) {
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x) {
                         const Rgb got = rgbAt(im, x, y);  // inks c=8x m=16y y=64 k=0
                         ASSERT_NEAR(got.r, 255 - 8 * x, 1);
                         ASSERT_NEAR(got.g, 255 - 16 * y, 1);
                         ASSERT_NEAR(got.b, 255 - 64, 1);
                       }
                   }},
        ReaderCase{"tiff_minisblack.tif", 0, 11, 3, 1, 1, pf1g, false, 300,
                   [](const ImageBuffer& im) {
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x) ASSERT_EQ(bitAt(im, x, y), (x + y) % 2);
                   }},
        // In a min-is-white file a 0 bit is white; the buffer's 1 is white.
        ReaderCase{"tiff_miniswhite.tif", 0, 13, 7, 1, 1, pf1g, false, 300,
                   [](const ImageBuffer& im) {
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x)
                         ASSERT_EQ(bitAt(im, x, y), (x * y + x) % 3 == 0 ? 1 : 0) << x << "," << y;
                   }}));

TEST(TiffReader, EveryDirectoryIsAPage) {
  const auto bytes = readFixture("tiff_pages.tif");
  // readInfo on any page reports the file's page total, here 3 asked from page 2.
  EXPECT_EQ(makeTiffReader()->pageCount(bytes), 3);
  EXPECT_EQ(makeTiffReader()->readInfo(bytes, 2).pageCount, 3);
}

// Appends little-endian values; le32 writes the low half first.
void le16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  le16(b, static_cast<std::uint16_t>(v));
  le16(b, static_cast<std::uint16_t>(v >> 16));
}

// A little-endian one-strip grey TIFF claiming width x height pixels with 16 bytes of data.
std::vector<std::uint8_t> tiffClaiming(std::uint32_t width, std::uint32_t height) {
  // Little-endian mark "II" and magic 42, then offset 8 of the only directory, which follows at
  // once.
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0};
  le32(b, 8);
  const std::vector<std::array<std::uint32_t, 3>> entries = {
      {256, 4, width}, {257, 4, height}, {258, 3, 8},      {259, 3, 1}, {262, 3, 1},
      {273, 4, 0},     {277, 3, 1},      {278, 4, height}, {279, 4, 16}};
  // Data follows the header (8), the entry count (2), 12 bytes per entry and the 4-byte
  // next-directory offset: 8 + 2 + 9 * 12 + 4 = 122.
  const std::uint32_t dataOffset = 8 + 2 + static_cast<std::uint32_t>(entries.size()) * 12 + 4;
  le16(b, static_cast<std::uint16_t>(entries.size()));
  for (auto [tag, type, value] : entries) {
    le16(b, static_cast<std::uint16_t>(tag));
    le16(b, static_cast<std::uint16_t>(type));
    le32(b, 1);
    // Tag 273 gets the data offset computed above, so it always points at the 16 bytes appended at
    // the end.
    if (tag == 273) value = dataOffset;
    // Type 3 values take two bytes padded with zero to fill the four-byte value field. Other types
    // take all four.
    if (type == 3) {
      le16(b, static_cast<std::uint16_t>(value));
      le16(b, 0);
    } else {
      le32(b, value);
    }
  }
  // A zero next-directory offset ends the chain, so the file has one page.
  le32(b, 0);
  // 16 bytes of 0x80 cover a claim of up to 16 pixels, such as 4 by 4, and nothing larger.
  b.resize(b.size() + 16, 0x80);
  return b;
}

TEST(TiffReader, DamagedFilesEndInAnError) {
  const auto good = readFixture("tiff_pages.tif");
  const auto single = readFixture("tiff_cmyk.tif");  // one uncompressed strip after the header
  auto reader = makeTiffReader();
  // The handmade file itself is sound: a small claim loads.
  EXPECT_EQ(reader->load(tiffClaiming(4, 4), 0, {}, nullptr).width(), 4);
  struct Damage {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int page;
  };
  // The absurd claim is 10^10 pixels. 400 by 400 needs 160000 data bytes but has 16. Page 3 is one
  // past the last of three.
  const std::vector<Damage> cases = {
      {"cut in the header", {good.begin(), good.begin() + 6}, 0},
      {"cut in the picture data", {single.begin(), single.begin() + single.size() / 2}, 0},
      {"wrong magic", {'I', 'I', 43, 1, 0, 0, 0, 0, 0, 0}, 0},
      {"absurd size", tiffClaiming(100000, 100000), 0},
      {"data shorter than claimed", tiffClaiming(400, 400), 0},
      {"page past the last", good, 3},
      {"negative page", good, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(reader->load(c.bytes, c.page, {}, nullptr), Error);
  }
}

// Pages of every depth from 1 to 8 bits, written by libtiff itself: samples of 3, 5, 6 and 7
// bits straddle byte boundaries, and libtiff's RGBA conversion refuses such grey pages.
struct PackedPage {
  int bits;
  int photometric;
};

std::vector<std::uint8_t> libtiffPackedPage(const PackedPage& c, int width, int height,
                                            int (*sample)(int, int, int)) {
  // The name carries the process id, depth and photometric, so concurrent test processes and
  // successive cases never share a file.
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    ("packed_" + std::to_string(::getpid()) + "_" + std::to_string(c.bits) + "_" +
                     std::to_string(c.photometric) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // Any libtiff failure yields an empty vector, which callers assert against.
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Two rows per strip under LZW, so every page spans several compressed strips.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
  std::vector<std::uint16_t> r, g, b;
  if (c.photometric == PHOTOMETRIC_PALETTE) {
    for (int i = 0; i < (1 << c.bits); ++i) {
      // Palette values are 8-bit levels times 257, so 255 becomes 65535. The reader's 8-bit
      // palette must give back the original level.
      r.push_back(static_cast<std::uint16_t>(((i * 37) & 255) * 257));
      g.push_back(static_cast<std::uint16_t>((255 - i) * 257));
      b.push_back(static_cast<std::uint16_t>(((i * 11 + 5) & 255) * 257));
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  for (int y = 0; y < height; ++y) {
    // Samples are packed most significant bit first with no gap between pixels, and each row is
    // padded to a whole byte. At 3 bits, 13 samples take 39 bits, hence 5 bytes.
    std::vector<std::uint8_t> row((static_cast<std::size_t>(width) * c.bits + 7) / 8, 0);
    for (int x = 0; x < width; ++x) {
      const int v = sample(x, y, c.bits);
      for (int i = 0; i < c.bits; ++i)
        if (v >> (c.bits - 1 - i) & 1) {
          const std::size_t bit = static_cast<std::size_t>(x) * c.bits + i;
          row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    }
    if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
      TIFFClose(t);
      return {};
    }
  }
  TIFFClose(t);
  auto bytes = readWholeFile(path.string());
  std::filesystem::remove(path);
  return bytes;
}

// Spreads values over every level. At 3 bits pixel (2, 1) gives (14 + 3) % 8 = 1.
int packedValue(int x, int y, int bits) {
  return (x * 7 + y * 3) % (1 << bits);
}

TEST(TiffReader, PalettePagesOfEveryDepthKeepTheirIndexes) {
  const int width = 13, height = 5;  // 13 samples never end on a byte boundary at 3..7 bits
  for (int bits = 1; bits <= 8; ++bits) {
    SCOPED_TRACE(bits);
    const auto bytes = libtiffPackedPage({bits, PHOTOMETRIC_PALETTE}, width, height, packedValue);
    ASSERT_FALSE(bytes.empty());
    ImageInfo info;
    const ImageBuffer im = makeTiffReader()->load(bytes, 0, {}, &info);
    ASSERT_EQ(im.pixelFormat(), pf8p);
    // info keeps the file's own depth, while the buffer is always 8-bit paletted with exactly
    // 2^bits entries.
    EXPECT_EQ(info.bitsPerSample, bits);
    ASSERT_EQ(im.palette().size(), std::size_t{1} << bits);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) ASSERT_EQ(im.scanLine(y)[x], packedValue(x, y, bits)) << x;
    const int last = (1 << bits) - 1;
    // The last entry must equal the writer's 8-bit levels. At 8 bits, entry 255 gives (9435 & 255,
    // 0, 2810 & 255) = (219, 0, 250).
    EXPECT_EQ(im.palette()[last], (Rgb{static_cast<std::uint8_t>((last * 37) & 255),
                                       static_cast<std::uint8_t>(255 - last),
                                       static_cast<std::uint8_t>((last * 11 + 5) & 255)}));
  }
}

TEST(TiffReader, GreyPagesOfOddDepthsAreScaledToEightBits) {
  const int width = 13, height = 5;
  for (const int bits : {3, 5, 6, 7})
    for (const int photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, photometric " + std::to_string(photometric));
      const auto bytes = libtiffPackedPage({bits, photometric}, width, height, packedValue);
      ASSERT_FALSE(bytes.empty());
      auto reader = makeTiffReader();
      // readInfo must report 8-bit grey before any pixels are decoded.
      EXPECT_EQ(reader->readInfo(bytes, 0).pixelFormat, pf8g);
      const ImageBuffer im = reader->load(bytes, 0, {}, nullptr);
      ASSERT_EQ(im.pixelFormat(), pf8g);
      const int top = (1 << bits) - 1;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const int v = packedValue(x, y, bits);
          // Levels scale by integer division, with min-is-white inverted first. At 3 bits (top 7),
          // v = 5 gives 5 * 255 / 7 = 182, or 2 * 255 / 7 = 72 when min-is-white.
          const int want = (photometric == PHOTOMETRIC_MINISWHITE ? top - v : v) * 255 / top;
          ASSERT_EQ(im.scanLine(y)[x], want) << x << "," << y;
        }
      // The lowest and the highest level reach the two ends of the scale.
      const bool minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
      // A two-pixel page with the lowest level at x 0 and the highest at x 1.
      const auto ends = libtiffPackedPage(
          {bits, photometric}, 2, 1, [](int x, int, int b) { return x == 0 ? 0 : (1 << b) - 1; });
      const ImageBuffer two = reader->load(ends, 0, {}, nullptr);
      EXPECT_EQ(two.scanLine(0)[0], minIsWhite ? 255 : 0);
      EXPECT_EQ(two.scanLine(0)[1], minIsWhite ? 0 : 255);
    }
}

// Floating-point pages written by libtiff: 0.0 is black, 1.0 white, and samples beyond are
// clipped; each sample keeps 16 bits, i.e. round(clip(v) * 65535).
struct FloatPage {
  int bits;         // 32 or 64
  int photometric;  // min-is-black, min-is-white or RGB
  int alphaKind;    // 0, EXTRASAMPLE_UNASSALPHA or EXTRASAMPLE_ASSOCALPHA
  // PLANARCONFIG_CONTIG or PLANARCONFIG_SEPARATE.
  int planar;
};

double floatSample(int x, int y, int c) {
  // Values step by 1/16, so float and double hold them exactly. For example, (0, 0, 0) gives
  // -0.25, which reads back as level 0.
  return -0.25 + ((x * 7 + y * 3 + c * 5) % 23) / 16.0;  // -0.25 .. 1.125
}

double floatOpacity(int x, int y) {
  // Opacity takes the levels 0, 0.25, 0.5, 0.75 and 1 along diagonals.
  return ((x + 2 * y) % 5) / 4.0;
}

std::vector<std::uint8_t> libtiffFloatPage(const FloatPage& c, int width, int height) {
  const bool rgb = c.photometric == PHOTOMETRIC_RGB;
  const int colours = rgb ? 3 : 1;
  // A non-zero alphaKind adds one sample, placed after the colours.
  const int samples = colours + (c.alphaKind ? 1 : 0);
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    ("float_" + std::to_string(::getpid()) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Deflate with the floating-point predictor, so reading goes through libtiff's predictor
  // decoding across several strips.
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
  if (c.alphaKind) {
    const std::uint16_t extra = static_cast<std::uint16_t>(c.alphaKind);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const bool separate = c.planar == PLANARCONFIG_SEPARATE;
  const std::size_t bytes = static_cast<std::size_t>(c.bits) / 8;
  // Separate pages are written as one pass over all rows per sample, with the plane named in
  // TIFFWriteScanline's last argument. Contiguous pages take a single pass with the samples
  // interleaved.
  for (int plane = 0; plane < (separate ? samples : 1); ++plane)
    for (int y = 0; y < height; ++y) {
      std::vector<std::uint8_t> row(static_cast<std::size_t>(width * samples) * bytes);
      std::size_t at = 0;
      for (int x = 0; x < width; ++x)
        for (int s = 0; s < samples; ++s) {
          // In a plane pass only that plane's sample is stored, so at advances one sample per
          // pixel.
          if (separate && s != plane) continue;
          const double opacity = floatOpacity(x, y);
          // Index colours is the alpha sample. The samples before it are colours.
          double v = s == colours ? opacity : floatSample(x, y, s);
          // Associated alpha stores colour already multiplied by opacity, and nothing is clipped
          // before writing.
          if (s < colours && c.alphaKind == EXTRASAMPLE_ASSOCALPHA) v *= opacity;
          if (bytes == 4) {
            const float single = static_cast<float>(v);
            std::memcpy(row.data() + at, &single, 4);
          } else {
            std::memcpy(row.data() + at, &v, 8);
          }
          at += bytes;
        }
      if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y),
                            static_cast<std::uint16_t>(plane)) < 0) {
        TIFFClose(t);
        return {};
      }
    }
  TIFFClose(t);
  auto result = readWholeFile(path.string());
  std::filesystem::remove(path);
  return result;
}

// The expected 16-bit level: clip to 0..1, scale and round. 0.5 gives lround(32767.5) = 32768, and
// -0.25 gives 0.
int wideLevel(double v) {
  return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

TEST(TiffReader, FloatingPointPagesKeepSixteenBitsOfEachSample) {
  const FloatPage cases[] = {
      {32, PHOTOMETRIC_MINISBLACK, 0, PLANARCONFIG_CONTIG},
      {64, PHOTOMETRIC_MINISBLACK, 0, PLANARCONFIG_CONTIG},
      {32, PHOTOMETRIC_MINISWHITE, 0, PLANARCONFIG_CONTIG},
      {32, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, PLANARCONFIG_CONTIG},
      {32, PHOTOMETRIC_RGB, 0, PLANARCONFIG_CONTIG},
      {64, PHOTOMETRIC_RGB, 0, PLANARCONFIG_CONTIG},
      {32, PHOTOMETRIC_RGB, 0, PLANARCONFIG_SEPARATE},
      {64, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, PLANARCONFIG_SEPARATE},
      {32, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, PLANARCONFIG_CONTIG},
  };
  const int width = 9, height = 5;
  for (const FloatPage& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, photometric " + std::to_string(c.photometric) +
                 ", alpha " + std::to_string(c.alphaKind) + ", planar " + std::to_string(c.planar));
    const auto bytes = libtiffFloatPage(c, width, height);
    ASSERT_FALSE(bytes.empty());
    const bool rgb = c.photometric == PHOTOMETRIC_RGB;
    const auto reader = makeTiffReader();
    // Float pages report 16 bits per channel, as 48-bit RGB or 16-bit grey, both before and after
    // loading.
    EXPECT_EQ(reader->readInfo(bytes, 0).pixelFormat, rgb ? pfRGB48 : pf16g);
    const ImageBuffer im = reader->load(bytes, 0, {}, nullptr);
    ASSERT_EQ(im.pixelFormat(), rgb ? pfRGB48 : pf16g);
    ASSERT_EQ(im.hasAlphaChannel(), c.alphaKind != 0);
    const int colours = rgb ? 3 : 1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const double opacity = floatOpacity(x, y);
        for (int s = 0; s < colours; ++s) {
          double v = floatSample(x, y, s);
          // Associated colours are stored multiplied, so clipping happens before the division.
          if (c.alphaKind == EXTRASAMPLE_ASSOCALPHA && opacity > 0)
            v = std::clamp(v * opacity, 0.0, 1.0) / opacity;
          // Where opacity is 0 the colour cannot be recovered, so 0 is expected.
          if (c.alphaKind == EXTRASAMPLE_ASSOCALPHA && opacity == 0) v = 0;
          // Min-is-white inverts after clipping: 1.125 clips to 1 and gives level 0.
          if (c.photometric == PHOTOMETRIC_MINISWHITE) v = 1 - std::clamp(v, 0.0, 1.0);
          std::uint16_t got = 0;
          // Samples are 16-bit in host order and interleaved per pixel, so sample s of pixel x
          // sits at byte 2 * (x * colours + s).
          std::memcpy(&got, im.scanLine(y) + 2 * (x * colours + s), 2);
          // 32-bit floats may land one level off after scaling. 64-bit samples must match exactly.
          ASSERT_NEAR(got, wideLevel(v), c.bits == 32 ? 1 : 0) << x << "," << y << " sample " << s;
        }
        if (c.alphaKind) {
          // A deep page's alpha plane keeps 16 bits too.
          ASSERT_EQ(im.alphaChannelOrNull()->pixelFormat(), pf16g);
          std::uint16_t alpha = 0;
          std::memcpy(&alpha, im.alphaChannelOrNull()->scanLine(y) + 2 * x, 2);
          ASSERT_NEAR(alpha, wideLevel(opacity), c.bits == 32 ? 1 : 0) << x << "," << y;
        }
      }
  }
}

}  // namespace
}  // namespace pelmora

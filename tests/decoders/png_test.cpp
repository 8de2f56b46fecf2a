/*
 * Checks the PNG reader on fixtures covering RGB, RGBA, interlacing, 16-bit, a palette with
 * transparency and several grey depths, each with its own pixel check. Helpers build a minimal PNG
 * in memory, giving each chunk its length and CRC. That PNG shows a huge declared size can be read
 * as a header but is refused on load. Damaged data, a wrong signature and a page beyond the first
 * must all end in an Error.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/png_reader.h"
#include "image/error.h"
#include "support/reader_case.h"

namespace pelmora {
namespace {

using test::busy;
using test::expectBusyAlpha;
using test::expectBusyPixels;
using test::ReaderCase;
using test::readFixture;

// Reads the 16-bit sample at sample position index of row y in native byte order. memcpy avoids an
// unaligned read.
std::uint16_t u16At(const ImageBuffer& image, int y, int index) {
  std::uint16_t v;
  std::memcpy(&v, image.scanLine(y) + 2 * index, 2);
  return v;
}

class PngFixtureTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(PngFixtureTest, HeaderAndPixels) {
  test::expectReadsPage(*makePngReader(), GetParam());
}

// Each case gives the fixture, page 0, size, depth, samples per pixel, format, alpha flag,
// resolution and a pixel check.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PngFixtureTest,
    ::testing::Values(
        ReaderCase{"png_rgb_96dpi.png", 0, 13, 7, 8, 3, pf24RGB, false, 96, expectBusyPixels},
        ReaderCase{"png_rgba.png", 0, 9, 5, 8, 4, pf24RGB, true, 300,
                   [](const ImageBuffer& im) {
                     expectBusyPixels(im);
                     expectBusyAlpha(im);
                   }},
        ReaderCase{"png_rgba_interlaced.png", 0, 9, 5, 8, 4, pf24RGB, true, 300,
                   [](const ImageBuffer& im) {
                     expectBusyPixels(im);
                     expectBusyAlpha(im);
                   }},
        ReaderCase{"png_rgb48.png", 0, 13, 7, 16, 3, pfRGB48, false, 300,
                   [](const ImageBuffer& im) {
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x) {
                         const Rgb want = busy(x, y);
                         // 8-bit values widen to 16 bits by multiplying by 257, so 255 becomes
                         // 65535 and 128 becomes 32896.
                         ASSERT_EQ(u16At(im, y, 3 * x), want.r * 257);
                         ASSERT_EQ(u16At(im, y, 3 * x + 1), want.g * 257);
                         ASSERT_EQ(u16At(im, y, 3 * x + 2), want.b * 257);
                       }
                   }},
        ReaderCase{
            "png_palette_trns.png", 0, 8, 4, 2, 1, pf8p, true, 300,
            [](const ImageBuffer& im) {
              const std::vector<Rgb> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
              ASSERT_GE(im.palette().size(), 4u);
              EXPECT_TRUE(std::equal(palette.begin(), palette.end(), im.palette().begin()));
              // Palette index 0 is fully transparent and index 2 half transparent. The pattern (x
              // + y) % 4 cycles through all four indices.
              const std::uint8_t alphaOf[4] = {0, 255, 128, 255};
              for (int y = 0; y < im.height(); ++y)
                for (int x = 0; x < im.width(); ++x) {
                  ASSERT_EQ(im.scanLine(y)[x], (x + y) % 4);
                  ASSERT_EQ(im.alphaChannelOrNull()->scanLine(y)[x], alphaOf[(x + y) % 4]);
                }
            }},
        ReaderCase{"png_grey1.png", 0, 11, 3, 1, 1, pf1g, false, 300,
                   [](const ImageBuffer& im) {
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x) {
                         // Pixel x sits in byte x / 8, with the leftmost pixel in the highest bit.
                         const int bit = (im.scanLine(y)[x / 8] >> (7 - x % 8)) & 1;
                         ASSERT_EQ(bit, (x + y) % 2) << x << "," << y;  // 1 = white
                       }
                   }},
        ReaderCase{"png_grey4.png", 0, 20, 3, 4, 1, pf8g, false, 300,
                   [](const ImageBuffer& im) {
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x)
                         ASSERT_EQ(im.scanLine(y)[x], 17 * ((x + y) % 16));
                   }},
        ReaderCase{"png_grey16.png", 0, 10, 4, 16, 1, pf16g, false, 300,
                   [](const ImageBuffer& im) {
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x)
                         ASSERT_EQ(u16At(im, y, x), 1000 * x + 7 * y);
                   }},
        ReaderCase{"png_grey_trns.png", 0, 6, 2, 8, 1, pf8g, true, 300, [](const ImageBuffer& im) {
                     for (int y = 0; y < im.height(); ++y)
                       for (int x = 0; x < im.width(); ++x) {
                         ASSERT_EQ(im.scanLine(y)[x], 40 * x);
                         // Only column 2, whose grey is 80, is transparent.
                         ASSERT_EQ(im.alphaChannelOrNull()->scanLine(y)[x], x == 2 ? 0 : 255);
                       }
                   }}));

void appendBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void appendChunk(std::vector<std::uint8_t>& out, const char* type,
                 const std::vector<std::uint8_t>& data) {
  // The CRC covers the type and data but not the length, so start is taken after the length is
  // written.
  appendBE32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  appendBE32(out, static_cast<std::uint32_t>(
                      crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A PNG whose header claims width x height RGB pixels, with a tiny IDAT.
std::vector<std::uint8_t> pngClaiming(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  appendBE32(ihdr, width);
  appendBE32(ihdr, height);
  // These bytes set bit depth 8 and colour type 2 (RGB), with compression, filter and interlace
  // all 0.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  appendChunk(out, "IHDR", ihdr);
  appendChunk(out, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  appendChunk(out, "IEND", {});
  return out;
}

TEST(PngReader, RefusesAHugeImageBeforeAllocating) {
  // 100000 x 100000 is 10^10 pixels. Loading must stop at the size check before any allocation,
  // with a message that mentions the limit.
  const auto bytes = pngClaiming(100000, 100000);
  const ImageInfo info = makePngReader()->readInfo(bytes, 0);
  EXPECT_EQ(info.width, 100000);  // the header itself is readable
  try {
    makePngReader()->load(bytes, 0, {}, nullptr);
    FAIL() << "a 10-gigapixel image was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
  }
}

TEST(PngReader, DamagedFilesEndInAnError) {
  const auto good = readFixture("png_rgb_96dpi.png");
  auto reader = makePngReader();
  auto badCrc = good;
  // Offset 29 is the first CRC byte of IHDR: 8 signature bytes, then 4 length, 4 type and 13 data
  // bytes.
  badCrc[29] ^= 0xFF;  // IHDR CRC
  struct Damage {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int page;
  };
  const std::vector<Damage> cases = {
      {"cut after the signature", {good.begin(), good.begin() + 12}, 0},
      {"cut in the picture data", {good.begin(), good.end() - 30}, 0},
      {"damaged header checksum", badCrc, 0},
      {"wrong magic", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, 0},
      {"page past the last", good, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(reader->load(c.bytes, c.page, {}, nullptr), Error);
  }
  // readInfo must also refuse the page past the last, not only load.
  EXPECT_THROW(reader->readInfo(good, 1), Error);
}

}  // namespace
}  // namespace pelmora

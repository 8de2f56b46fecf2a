/*
 * Checks the WebP reader on lossless, Exif-carrying, animated and lossy fixtures. Decoded pixels
 * are compared with the pattern functions the fixtures were written from, exactly for lossless
 * files and within a tolerance for lossy ones. Parameterised cases cover header fields and damaged
 * input. Other tests cover Exif repackaging, frames as pages, scaled-down lossy decoding and a
 * canvas size too large to allocate.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/webp_reader.h"
#include "image/error.h"
#include "support/fixtures.h"
#include "support/pixels.h"

namespace pelmora {
namespace {

using test::busy;
using test::busyAlpha;
using test::Bytes;
using test::readFixture;
using test::rgbAt;

// One lossless fixture with its expected size and whether it carries an alpha channel.
struct LosslessCase {
  const char* file;
  int width, height;
  bool alpha;
};

class WebpLossless : public testing::TestWithParam<LosslessCase> {};

TEST_P(WebpLossless, HeaderAndPixelsMatchTheSource) {
  const LosslessCase& c = GetParam();
  const Bytes data = readFixture(c.file);
  auto reader = makeWebpReader();
  ASSERT_TRUE(reader->canRead(data));
  EXPECT_EQ(reader->pageCount(data), 1);

  const ImageInfo info = reader->readInfo(data, 0);
  EXPECT_EQ(info.fileType, ftWEBP);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.hasAlpha, c.alpha);
  EXPECT_EQ(info.samplesPerPixel, c.alpha ? 4 : 3);
  EXPECT_EQ(info.bitsPerSample, 8);
  EXPECT_EQ(info.dpiX, 300);

  const ImageBuffer image = reader->load(data, 0, {}, nullptr);
  ASSERT_EQ(image.width(), c.width);
  ASSERT_EQ(image.height(), c.height);
  // Colour comes back as 24-bit RGB even when the file has alpha; the alpha is a separate channel
  // reached through alphaChannelOrNull.
  ASSERT_EQ(image.pixelFormat(), pf24RGB);
  ASSERT_EQ(image.hasAlphaChannel(), c.alpha);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      ASSERT_EQ(rgbAt(image, x, y), busy(x, y)) << x << "," << y;
      if (c.alpha) {
        ASSERT_EQ(image.alphaChannelOrNull()->scanLine(y)[x], busyAlpha(x, y));
      }
    }
}

// The Exif fixture holds the same picture as the plain RGB one, so the extended layout must decode
// identically.
INSTANTIATE_TEST_SUITE_P(Files, WebpLossless,
                         testing::Values(LosslessCase{"webp_rgb_lossless.webp", 13, 7, false},
                                         LosslessCase{"webp_rgba_lossless.webp", 9, 5, true},
                                         LosslessCase{"webp_exif.webp", 13, 7, false}));

TEST(WebpReader, KeepsTheExifChunkAsAnApp1Block) {
  auto reader = makeWebpReader();
  const ImageInfo withExif = reader->readInfo(readFixture("webp_exif.webp"), 0);
  ASSERT_TRUE(withExif.exifPresent);
  const Bytes& exif = withExif.exif;
  // Fourteen bytes are the six-byte Exif identifier plus the eight-byte TIFF header that the
  // memcmp below checks.
  ASSERT_GE(exif.size(), 14u);
  EXPECT_EQ(std::memcmp(exif.data(), "Exif\0\0II*\0", 10), 0);
  // The prefix is added once, not doubled, and the TIFF payload follows whole.
  EXPECT_NE(std::string(exif.begin(), exif.end()).find("Pelmora"), std::string::npos);
  // The search starts at byte 6, just past the leading identifier, so any hit means a second
  // prefix was added.
  EXPECT_EQ(std::string(exif.begin() + 6, exif.end()).find("Exif"), std::string::npos);

  const ImageInfo without = reader->readInfo(readFixture("webp_rgb_lossless.webp"), 0);
  EXPECT_FALSE(without.exifPresent);
  EXPECT_TRUE(without.exif.empty());
}

TEST(WebpReader, AnimationFramesArePages) {
  const Bytes data = readFixture("webp_animated.webp");
  auto reader = makeWebpReader();
  ASSERT_EQ(reader->pageCount(data), 3);
  const Rgb expected[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int page = 0; page < 3; ++page) {
    ImageInfo info;
    const ImageBuffer image = reader->load(data, page, {}, &info);
    EXPECT_EQ(info.pageCount, 3);
    ASSERT_EQ(image.width(), 6);
    ASSERT_EQ(image.height(), 4);
    EXPECT_EQ(rgbAt(image, 0, 0), expected[page]) << "page " << page;
    EXPECT_EQ(rgbAt(image, 5, 3), expected[page]) << "page " << page;
  }
  // Pages are numbered 0 to 2, so 3 is past the end; a negative index is refused as well.
  EXPECT_THROW(reader->load(data, 3, {}, nullptr), Error);
  EXPECT_THROW(reader->readInfo(data, -1), Error);
}

TEST(WebpReader, LossyDecodeWithAndWithoutDesiredSize) {
  const Bytes data = readFixture("webp_lossy.webp");
  auto reader = makeWebpReader();
  // Written from red = 4x, green = 5y, blue = 128 at 160 x 120.
  const ImageBuffer full = reader->load(data, 0, {}, nullptr);
  ASSERT_EQ(full.width(), 160);
  ASSERT_EQ(full.height(), 120);
  for (int y = 10; y < 50; y += 13)
    for (int x = 5; x < 60; x += 11) {
      const Rgb p = rgbAt(full, x, y);
      // Lossy coding shifts samples, so each channel is checked within 12 of the pattern rather
      // than exactly.
      EXPECT_NEAR(p.r, x * 4, 12);
      EXPECT_NEAR(p.g, y * 5, 12);
      EXPECT_NEAR(p.b, 128, 12);
    }

  LoadOptions small;
  small.desiredWidth = 40;
  small.desiredHeight = 20;
  small.fast = true;
  ImageInfo info;
  const ImageBuffer reduced = reader->load(data, 0, small, &info);
  // The larger of the two scales wins so that both sides stay at least the desired size.
  EXPECT_EQ(reduced.width(), 40);
  // Scales are 160 / 40 = 4 and 120 / 20 = 6. Taking 4 gives 160 / 4 = 40 and 120 / 4 = 30, both
  // at least the desired size.
  EXPECT_EQ(reduced.height(), 30);
  EXPECT_EQ(info.width, 160);
  EXPECT_EQ(info.height, 120);
  const Rgb mid = rgbAt(reduced, 10, 5);
  // Reduced pixel (10, 5) covers source columns 40 to 43 and rows 20 to 23. Their centre (41.5,
  // 21.5) gives red 4 × 41.5 = 166 and green 5 × 21.5 ≈ 107.
  EXPECT_NEAR(mid.r, 10 * 4 * 4 + 6, 16);
  EXPECT_NEAR(mid.g, 5 * 4 * 5 + 7, 16);
}

// make receives its own copy of the fixture and returns the damaged bytes. Being a plain function
// pointer, it accepts only captureless lambdas.
struct Damage {
  const char* name;
  Bytes (*make)(Bytes);
};

class WebpDamaged : public testing::TestWithParam<Damage> {};

TEST_P(WebpDamaged, EndsInError) {
  auto reader = makeWebpReader();
  for (const char* file :
       {"webp_rgb_lossless.webp", "webp_exif.webp", "webp_animated.webp", "webp_lossy.webp"}) {
    const Bytes data = GetParam().make(readFixture(file));
    EXPECT_THROW(reader->load(data, 0, {}, nullptr), Error) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebpDamaged,
    testing::Values(Damage{"Empty", [](Bytes) { return Bytes{}; }},
                    Damage{"HeaderOnly", [](Bytes b) { return Bytes(b.begin(), b.begin() + 20); }},
                    Damage{"Truncated",
                           [](Bytes b) { return Bytes(b.begin(), b.begin() + b.size() * 2 / 3); }},
                    Damage{"WrongMagic",
                           [](Bytes b) {
                             // Byte 8 starts the "WEBP" form type inside the RIFF header.
                             b[8] = 'X';
                             return b;
                           }}),
    [](const testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST(WebpReader, AbsurdCanvasSizeIsRefused) {
  // The extended header stores the canvas size minus one in 24 bits each: 2^24 x 2^24 pixels.
  Bytes data = readFixture("webp_exif.webp");
  // This check confirms the fixture starts with a VP8X chunk at byte 12. Its header spans bytes 12
  // to 19 and its flags bytes 20 to 23, so bytes 24 to 29 are the two 24-bit size fields.
  ASSERT_EQ(std::memcmp(data.data() + 12, "VP8X", 4), 0);
  for (int i = 24; i < 30; ++i) data[i] = 0xFF;
  auto reader = makeWebpReader();
  EXPECT_THROW(reader->load(data, 0, {}, nullptr), Error);
}

}  // namespace
}  // namespace pelmora

/*
 * Checks the JPEG 2000 reader on fixtures in both the boxed JP2 form and the bare codestream form.
 * A parameterised test compares header fields and every decoded pixel with the source picture
 * functions. Other tests cover 12-bit scaling, which signature each reader type claims, and the
 * choice of resolution level for a reduced load. A last set mutates each of three fixtures and
 * requires load to throw Error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decoders/jpeg2000_reader.h"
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

// The pictures the fixtures were written from (see tests/fixtures/README.md).
Rgb busyRedAsGrey(int x, int y) {
  // A grey file is compared only by its red part, so red is copied to all three channels.
  const std::uint8_t v = busy(x, y).r;
  return {v, v, v};
}

struct PixelCase {
  const char* file;
  int width, height;
  PixelFormat format;
  bool alpha;
  FileTypeCode type;
  // A plain function pointer, so each table row can name busy or busyRedAsGrey directly.
  Rgb (*colour)(int, int);  // expected colour (grey files: the red part)
};

class Jpeg2000Pixels : public testing::TestWithParam<PixelCase> {};

TEST_P(Jpeg2000Pixels, HeaderAndPixelsMatchTheSource) {
  const PixelCase& c = GetParam();
  const Bytes data = readFixture(c.file);
  auto reader = makeJpeg2000Reader(c.type);
  EXPECT_TRUE(reader->canRead(data));
  EXPECT_EQ(reader->pageCount(data), 1);
  const ImageInfo info = reader->readInfo(data, 0);
  EXPECT_EQ(info.fileType, c.type);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.pixelFormat, c.format);
  EXPECT_EQ(info.hasAlpha, c.alpha);

  const ImageBuffer image = reader->load(data, 0, {}, nullptr);
  ASSERT_EQ(image.width(), c.width);
  ASSERT_EQ(image.height(), c.height);
  ASSERT_EQ(image.pixelFormat(), c.format);
  ASSERT_EQ(image.hasAlphaChannel(), c.alpha);
  // RGB images are compared through rgbAt. Grey images hold one byte per pixel, so p[x] is the
  // sample.
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const std::uint8_t* p = image.scanLine(y);
      const Rgb want = c.colour(x, y);
      if (c.format == pf24RGB) {
        ASSERT_EQ(rgbAt(image, x, y), want) << x << "," << y;
      } else {
        ASSERT_EQ(p[x], want.r) << x << "," << y;
      }
      if (c.alpha) {
        // Alpha lives in a separate channel image and is compared with busyAlpha pixel by pixel.
        ASSERT_EQ(image.alphaChannelOrNull()->scanLine(y)[x], busyAlpha(x, y));
      }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Jpeg2000Pixels,
    testing::Values(PixelCase{"jp2_rgb.jp2", 32, 24, pf24RGB, false, ftJP2, busy},
                    PixelCase{"jp2_rgba.jp2", 32, 24, pf24RGB, true, ftJP2, busy},
                    PixelCase{"j2k_grey.j2k", 32, 24, pf8g, false, ftJ2K, busyRedAsGrey},
                    // Y from the red ramp, neutral chroma at a quarter of the samples: grey.
                    PixelCase{"j2k_ycc420.j2k", 16, 8, pf24RGB, false, ftJ2K, busyRedAsGrey}));

TEST(Jpeg2000Reader, TwelveBitGreyIsScaledToSixteen) {
  const Bytes data = readFixture("j2k_grey12.j2k");
  auto reader = makeJpeg2000Reader(ftJ2K);
  ImageInfo info;
  const ImageBuffer image = reader->load(data, 0, {}, &info);
  EXPECT_EQ(info.bitsPerSample, 16);
  EXPECT_EQ(info.samplesPerPixel, 1);
  ASSERT_EQ(image.pixelFormat(), pf16g);
  ASSERT_EQ(image.width(), 20);
  ASSERT_EQ(image.height(), 10);
  for (int y = 0; y < 10; ++y) {
    const auto* row = reinterpret_cast<const std::uint16_t*>(image.scanLine(y));
    for (int x = 0; x < 20; ++x) {
      // The largest value is 19 * 100 + 9 * 7 = 1963, inside 12 bits.
      const int v = x * 100 + y * 7;  // 12-bit source value
      // A rounded rescale from 0..4095 to 0..65535, so v = 100 gives (6553500 + 2047) / 4095 =
      // 1600.
      ASSERT_EQ(row[x], (v * 65535 + 2047) / 4095) << x << "," << y;
    }
  }
}

TEST(Jpeg2000Reader, EachTypeClaimsOnlyItsOwnSignatureButLoadsBoth) {
  const Bytes jp2 = readFixture("jp2_rgb.jp2");
  const Bytes j2k = readFixture("j2k_grey.j2k");
  auto boxReader = makeJpeg2000Reader(ftJP2);
  auto streamReader = makeJpeg2000Reader(ftJ2K);
  EXPECT_TRUE(boxReader->canRead(jp2));
  EXPECT_FALSE(boxReader->canRead(j2k));
  EXPECT_TRUE(streamReader->canRead(j2k));
  EXPECT_FALSE(streamReader->canRead(jp2));
  // Claiming is per type but loading is not, so each reader also decodes the other form.
  EXPECT_EQ(streamReader->load(jp2, 0, {}, nullptr).width(), 32);
  EXPECT_EQ(boxReader->load(j2k, 0, {}, nullptr).pixelFormat(), pf8g);
}

struct ReductionCase {
  int desiredWidth, desiredHeight;
  int width, height;
};

class Jpeg2000Reduction : public testing::TestWithParam<ReductionCase> {};

// 64 x 48 with four resolution levels: 64x48, 32x24, 16x12, 8x6.
TEST_P(Jpeg2000Reduction, UsesTheSmallestLevelStillAtLeastTheDesiredSize) {
  const ReductionCase& c = GetParam();
  LoadOptions options;
  options.desiredWidth = c.desiredWidth;
  options.desiredHeight = c.desiredHeight;
  options.fast = true;
  ImageInfo info;
  const ImageBuffer image =
      makeJpeg2000Reader()->load(readFixture("jp2_levels.jp2"), 0, options, &info);
  EXPECT_EQ(image.width(), c.width);
  EXPECT_EQ(image.height(), c.height);
  EXPECT_EQ(info.width, 64);  // the stored size, whatever was decoded
  EXPECT_EQ(info.height, 48);
  // A reduced level is a smaller copy of the same picture (red = 4x, green = 5y).
  const int scale = 64 / c.width;
  const std::uint8_t* p = image.scanLine(c.height / 2);
  const int x = c.width / 2;
  EXPECT_NEAR(p[3 * x + 2], x * scale * 4, 4 * scale);
  EXPECT_NEAR(p[3 * x + 1], c.height / 2 * scale * 5, 5 * scale);
}

// Wanting 33 wide rules out 32x24, so the full size is kept. 17 x 12 rules out 16x12, as does a
// height of 13 alone. 1 x 1 reaches the smallest level, 8x6. Zeros decode the full size.
INSTANTIATE_TEST_SUITE_P(Sizes, Jpeg2000Reduction,
                         testing::Values(ReductionCase{0, 0, 64, 48}, ReductionCase{64, 48, 64, 48},
                                         ReductionCase{33, 0, 64, 48},
                                         ReductionCase{32, 24, 32, 24},
                                         ReductionCase{16, 12, 16, 12},
                                         ReductionCase{17, 12, 32, 24},
                                         ReductionCase{0, 13, 32, 24}, ReductionCase{1, 1, 8, 6}));

struct Damage {
  const char* name;
  std::function<Bytes(Bytes)> make;
};

class Jpeg2000Damaged : public testing::TestWithParam<Damage> {};

TEST_P(Jpeg2000Damaged, EndsInError) {
  auto reader = makeJpeg2000Reader();
  for (const char* file : {"jp2_rgb.jp2", "j2k_grey.j2k", "j2k_ycc420.j2k"}) {
    // The mutation receives its own copy of each file, so the fixtures do not affect one another.
    const Bytes data = GetParam().make(readFixture(file));
    EXPECT_THROW(reader->load(data, 0, {}, nullptr), Error) << file;
  }
}

// Offset of the SIZ marker segment's image size (Xsiz, Ysiz) in either form.
std::size_t sizeOffset(const Bytes& b) {
  // Scans for the SIZ marker 0xFF 0x51. Adding 6 skips the marker, the segment length and Rsiz to
  // reach Xsiz. When no marker is found it records a failure and returns 0.
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0x51) return i + 6;
  ADD_FAILURE() << "no SIZ marker";
  return 0;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Jpeg2000Damaged,
    testing::Values(
        Damage{"Empty", [](Bytes) { return Bytes{}; }},
        Damage{"SignatureOnly", [](Bytes b) { return Bytes(b.begin(), b.begin() + 12); }},
        Damage{"Truncated", [](Bytes b) { return Bytes(b.begin(), b.begin() + b.size() * 3 / 4); }},
        Damage{"WrongMagic",
               [](Bytes b) {
                 // Flipping bits of the first byte breaks the leading signature of either form.
                 b[0] ^= 0x55;
                 return b;
               }},
        Damage{"AbsurdSize",
               [](Bytes b) {
                 const std::size_t at = sizeOffset(b);
                 // Writes 0x40 into the first byte of each 4-byte big-endian field, so both Xsiz
                 // and Ysiz become 0x40000000.
                 for (std::size_t i = at; i < at + 8; ++i) b[i] = i % 4 == at % 4 ? 0x40 : 0;
                 return b;
               }},
        Damage{"ZeroSize",
               [](Bytes b) {
                 const std::size_t at = sizeOffset(b);
                 for (std::size_t i = at; i < at + 8; ++i) b[i] = 0;
                 return b;
               }}),
    [](const testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pelmora

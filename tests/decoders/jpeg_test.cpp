/*
 * Checks the JPEG reader on fixtures and on a large flat image encoded in memory with libjpeg.
 * Tests compare readInfo's header fields with a full load and check pixels against the source
 * gradients within a loss tolerance. They also verify that the Exif block is kept and pin which
 * DCT scale a reduced load picks for a given box. The rest check progress reports and cancelling,
 * and require damaged, foreign or out-of-range input to end in an Error.
 */
#include <gtest/gtest.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/jpeg_reader.h"
#include "image/error.h"
#include "image/stream.h"
#include "support/fixtures.h"

namespace pelmora {
namespace {

using test::readFixture;

// A flat-coloured RGB JPEG written by libjpeg itself.
std::vector<std::uint8_t> encodeFlatJpeg(int width, int height, std::uint8_t r, std::uint8_t g,
                                         std::uint8_t b) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard error manager ends the process on a fatal error, and no recovery is set up here.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output buffer and fills out and size as compression runs. The
  // caller owns the buffer and releases it with free below.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 50, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  // Every scanline has the same colour, so one row buffer is written height times.
  for (int x = 0; x < width; ++x) row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
  while (c.next_scanline < c.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied out before the compressor and the buffer are released.
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

struct HeaderCase {
  const char* file;
  int width, height, samples;
  PixelFormat format;
  int dpiX, dpiY;
  bool exif;
};

class JpegHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(JpegHeaderTest, HeaderAndLoadAgree) {
  const auto& c = GetParam();
  auto reader = makeJpegReader();
  const auto bytes = readFixture(c.file);
  ASSERT_TRUE(reader->canRead(bytes));
  EXPECT_EQ(reader->pageCount(bytes), 1);
  const ImageInfo info = reader->readInfo(bytes, 0);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.bitsPerSample, 8);
  EXPECT_EQ(info.samplesPerPixel, c.samples);
  EXPECT_EQ(info.pixelFormat, c.format);
  EXPECT_EQ(info.dpiX, c.dpiX);
  EXPECT_EQ(info.dpiY, c.dpiY);
  EXPECT_EQ(info.exifPresent, c.exif);
  EXPECT_EQ(info.fileType, ftJPEG);

  ImageInfo loaded;
  const ImageBuffer image = reader->load(bytes, 0, {}, &loaded);
  EXPECT_EQ(image.width(), c.width);
  EXPECT_EQ(image.height(), c.height);
  EXPECT_EQ(image.pixelFormat(), c.format);
  EXPECT_EQ(loaded.dpiX, c.dpiX);
  // The Exif bytes from a full load must equal those from readInfo.
  EXPECT_EQ(loaded.exif, info.exif);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JpegHeaderTest,
    ::testing::Values(HeaderCase{"jpeg_rgb_72dpi.jpg", 48, 32, 3, pf24RGB, 72, 72, false},
                      HeaderCase{"jpeg_progressive.jpg", 48, 32, 3, pf24RGB, 300, 300, false},
                      HeaderCase{"jpeg_grey_dpcm.jpg", 40, 30, 1, pf8g, 102, 102, false},
                      HeaderCase{"jpeg_exif.jpg", 48, 32, 3, pf24RGB, 200, 150, true},
                      HeaderCase{"jpeg_cmyk_adobe.jpg", 32, 16, 4, pfCMYK, 300, 300, false}),
    [](const auto& info) {
      std::string name = info.param.file;
      // Drops the five-character prefix and the extension, so jpeg_rgb_72dpi.jpg becomes
      // rgb_72dpi.
      name = name.substr(5, name.find('.') - 5);
      return name;
    });

// Pictures: smooth r=4x g=5y b=128; grey 6x; CMYK inks c=8x m=16y y=64 k=0.
TEST(JpegReader, PixelsMatchThePictureWithinJpegLoss) {
  auto reader = makeJpegReader();
  constexpr int kTolerance = 6;
  for (const char* file : {"jpeg_rgb_72dpi.jpg", "jpeg_progressive.jpg", "jpeg_exif.jpg"}) {
    SCOPED_TRACE(file);
    const ImageBuffer image = reader->load(readFixture(file), 0, {}, nullptr);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const std::uint8_t* p = image.scanLine(y) + 3 * x;  // blue, green, red
        ASSERT_NEAR(p[2], 4 * x, kTolerance) << x << "," << y;
        ASSERT_NEAR(p[1], 5 * y, kTolerance) << x << "," << y;
        ASSERT_NEAR(p[0], 128, kTolerance) << x << "," << y;
      }
  }
  const ImageBuffer grey = reader->load(readFixture("jpeg_grey_dpcm.jpg"), 0, {}, nullptr);
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) ASSERT_NEAR(grey.scanLine(y)[x], 6 * x, kTolerance);

  const ImageBuffer cmyk = reader->load(readFixture("jpeg_cmyk_adobe.jpg"), 0, {}, nullptr);
  for (int y = 0; y < cmyk.height(); ++y)
    for (int x = 0; x < cmyk.width(); ++x) {
      const std::uint8_t* p = cmyk.scanLine(y) + 4 * x;
      // CMYK samples come back in ink order c, m, y, k, with no conversion to RGB.
      ASSERT_NEAR(p[0], 8 * x, kTolerance) << x << "," << y;
      ASSERT_NEAR(p[1], 16 * y, kTolerance) << x << "," << y;
      ASSERT_NEAR(p[2], 64, kTolerance) << x << "," << y;
      ASSERT_NEAR(p[3], 0, kTolerance) << x << "," << y;
    }
}

TEST(JpegReader, KeepsTheExifBlock) {
  const ImageInfo info = makeJpegReader()->readInfo(readFixture("jpeg_exif.jpg"), 0);
  ASSERT_GT(info.exif.size(), 6u);
  EXPECT_EQ(std::memcmp(info.exif.data(), "Exif\0\0", 6), 0);
  const std::string text(info.exif.begin(), info.exif.end());
  EXPECT_NE(text.find("Pelmora"), std::string::npos);
}

struct ScaleCase {
  int desiredWidth, desiredHeight;
  bool fast;
  int width, height;
};

class JpegScaleTest : public ::testing::TestWithParam<ScaleCase> {
 protected:
  // The 4000 x 3000 image is encoded once for the whole suite, since every case decodes the same
  // bytes, and released afterwards.
  static void SetUpTestSuite() { photo_ = encodeFlatJpeg(4000, 3000, 200, 100, 50); }
  static void TearDownTestSuite() { photo_ = {}; }
  static inline std::vector<std::uint8_t> photo_;
};

TEST_P(JpegScaleTest, PicksTheSmallestDctScaleThatStillFillsTheBox) {
  const auto& c = GetParam();
  LoadOptions options;
  options.desiredWidth = c.desiredWidth;
  options.desiredHeight = c.desiredHeight;
  options.fast = c.fast;
  ImageInfo info;
  const ImageBuffer image = makeJpegReader()->load(photo_, 0, options, &info);
  EXPECT_EQ(image.width(), c.width);
  EXPECT_EQ(image.height(), c.height);
  // The reported size is the stored one, whatever was decoded.
  EXPECT_EQ(info.width, 4000);
  EXPECT_EQ(info.height, 3000);
  // The middle pixel is in blue, green, red order and is compared with the encoded 200, 100, 50.
  const std::uint8_t* mid = image.scanLine(image.height() / 2) + 3 * (image.width() / 2);
  EXPECT_NEAR(mid[2], 200, 4);
  EXPECT_NEAR(mid[1], 100, 4);
  EXPECT_NEAR(mid[0], 50, 4);
}

// The expected sizes fit the box to the 4:3 image, then take the smallest scale n/8 that reaches
// it. 600 x 600 fits to 600 x 450, where 1/8 gives 500 x 375, too small, so 2/8 gives 1000 x 750.
// 0 x 2000 fits to about 2667 x 2000, where 5/8 gives 2500 x 1875, so 6/8 gives 3000 x 2250. 100 x
// 100 stops at 1/8, and 0 x 0 means full size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, JpegScaleTest,
    ::testing::Values(ScaleCase{500, 500, true, 500, 375}, ScaleCase{500, 500, false, 500, 375},
                      ScaleCase{600, 600, true, 1000, 750}, ScaleCase{1000, 0, true, 1000, 750},
                      ScaleCase{0, 2000, true, 3000, 2250}, ScaleCase{100, 100, true, 500, 375},
                      ScaleCase{4000, 3000, true, 4000, 3000}, ScaleCase{0, 0, true, 4000, 3000}));

TEST(JpegReader, ReportsProgressAndHonoursCancel) {
  const auto bytes = readFixture("jpeg_rgb_72dpi.jpg");
  std::vector<int> seen;
  LoadOptions options;
  options.progress = [&](int p) { seen.push_back(p); };
  makeJpegReader()->load(bytes, 0, options, nullptr);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  // Progress values must never decrease between calls.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // Cancel is already set when load starts, so the reader must stop with an Error.
  std::atomic<bool> cancel{true};
  options.cancel = &cancel;
  EXPECT_THROW(makeJpegReader()->load(bytes, 0, options, nullptr), Error);
}

// Sets the frame size in the first SOF0 segment.
std::vector<std::uint8_t> withFrameSize(std::vector<std::uint8_t> bytes, int width, int height) {
  // Starts after the start marker and stops early enough that the writes at i + 5 to i + 8 stay in
  // range. The frame header holds a 2-byte length and a 1-byte precision before the big-endian
  // height and width.
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(height);
      bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
  ADD_FAILURE() << "no SOF0 segment";
  return bytes;
}

TEST(JpegReader, DamagedFilesEndInAnError) {
  const auto good = readFixture("jpeg_rgb_72dpi.jpg");
  auto reader = makeJpegReader();
  struct Damage {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int page;
  };
  const std::vector<Damage> cases = {
      {"cut in the header", {good.begin(), good.begin() + 40}, 0},
      {"cut in the picture data", {good.begin(), good.begin() + good.size() * 2 / 3}, 0},
      {"wrong magic", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, 0},
      {"empty", {}, 0},
      {"absurd size", withFrameSize(good, 65000, 65000), 0},
      {"page past the last", good, 1},
      {"negative page", good, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(reader->load(c.bytes, c.page, {}, nullptr), Error);
  }
  // readInfo must refuse page 1 just as load does.
  EXPECT_THROW(reader->readInfo(good, 1), Error);
  // cases[2] holds a PNG signature, which the JPEG reader must not claim.
  EXPECT_FALSE(reader->canRead(cases[2].bytes));
}

}  // namespace
}  // namespace pelmora

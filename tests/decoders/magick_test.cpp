#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "decoders/live_source.h"
#include "decoders/magick_reader.h"
#include "decoders/mapped_file.h"
#include "image/error.h"
#include "support/fixtures.h"
#include "support/pixels.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

using test::busy;
using test::Bytes;
using test::readFixture;
using test::rgbAt;

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A registry standing in for the built-in readers: PNG and JPEG extensions are taken.
ReaderRegistry builtIns() {
  ReaderRegistry registry;
  ReadableType png;
  png.code = ftPNG;
  png.extensions = {"png"};
  png.reader = std::shared_ptr<const ImageReader>(makeMagickReader());
  ReadableType jpeg = png;
  jpeg.code = ftJPEG;
  jpeg.extensions = {"jpg", "jpeg"};
  registry.add(png);
  registry.add(jpeg);
  return registry;
}

#define SKIP_WITHOUT_MAGICK() \
  if (!magickAvailable()) GTEST_SKIP() << "no MagickWand library on this machine"

TEST(MagickReader, ExtensionsLeaveOutCoveredAndUnwantedFormats) {
  SKIP_WITHOUT_MAGICK();
  const ReaderRegistry registry = builtIns();
  const std::vector<std::string> formats = {"PNG", "RAS", "SUN", "ras", "JPEG", "PDF", "MSL",
                                            "MVG", "SVG", "AVI", "TXT", "XC",   "RGB", "XPM"};
  const std::vector<std::string> got = magickOnlyExtensions(formats, registry);
  EXPECT_EQ(got, (std::vector<std::string>{"ras", "sun", "xpm"}));
}

TEST(MagickReader, RegistersOneTypeForWhatOnlyItReads) {
  SKIP_WITHOUT_MAGICK();
  ReaderRegistry registry = builtIns();
  ASSERT_TRUE(registerMagickReaders(registry));
  ASSERT_EQ(registry.types().size(), 3u);
  const ReadableType& added = registry.types().back();
  EXPECT_EQ(added.code, ftMagick);
  EXPECT_TRUE(added.fromMagick);
  ASSERT_TRUE(added.reader);
  EXPECT_TRUE(has(added.extensions, "ras"));
  for (const char* covered : {"png", "jpg", "jpeg", "pdf", "svg", "mvg", "msl", "txt", "avi", "xc"})
    EXPECT_FALSE(has(added.extensions, covered)) << covered;
  EXPECT_EQ(registry.forExtension("RAS"), &added);
  EXPECT_EQ(registry.forExtension("png")->code, ftPNG);
}

TEST(MagickReader, DecodesASunRaster) {
  SKIP_WITHOUT_MAGICK();
  const Bytes data = readFixture("magick_busy.ras");
  auto reader = makeMagickReader();
  EXPECT_TRUE(reader->canRead(data));
  EXPECT_EQ(reader->pageCount(data), 1);
  const ImageInfo info = reader->readInfo(data, 0);
  EXPECT_EQ(info.fileType, ftMagick);
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.height, 24);
  EXPECT_FALSE(info.hasAlpha);
  EXPECT_EQ(info.dpiX, 300);

  const ImageBuffer image = reader->load(data, 0, {}, nullptr);
  ASSERT_EQ(image.width(), 32);
  ASSERT_EQ(image.height(), 24);
  ASSERT_EQ(image.pixelFormat(), pf24RGB);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(rgbAt(image, x, y), busy(x, y)) << x << "," << y;
  EXPECT_THROW(reader->readInfo(data, 1), Error);
}

struct Refused {
  const char* name;
  Bytes data;
  bool headerIntact = false;  // a header-only read may then succeed
};

class MagickRefuses : public testing::TestWithParam<Refused> {};

// Whatever the file is called, bytes that are a drawing script, a document or garbage are not
// decoded, and nothing crashes.
TEST_P(MagickRefuses, EndsInError) {
  SKIP_WITHOUT_MAGICK();
  auto reader = makeMagickReader();
  const Bytes& data = GetParam().data;
  EXPECT_THROW(reader->load(data, 0, {}, nullptr), Error);
  if (!GetParam().headerIntact) {
    EXPECT_THROW(reader->readInfo(data, 0), Error);
    EXPECT_FALSE(reader->canRead(data));
  }
}

Bytes truncatedRaster() {
  Bytes b = readFixture("magick_busy.ras");
  b.resize(40);
  return b;
}

Bytes absurdRaster() {
  Bytes b = readFixture("magick_busy.ras");
  for (int i = 4; i < 12; ++i) b[static_cast<std::size_t>(i)] = i % 4 == 0 ? 0x7F : 0xFF;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MagickRefuses,
    testing::Values(
        Refused{"Empty", {}}, Refused{"Garbage", text(std::string(64, '\x01'))},
        Refused{"TruncatedRaster", truncatedRaster(), true},
        Refused{"AbsurdRaster", absurdRaster()},
        Refused{"DrawingScript", text("push graphic-context\nviewbox 0 0 8 8\nimage over 0,0 8,8 "
                                      "'/etc/hostname'\npop graphic-context\n")},
        Refused{"Svg", text("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
                            "width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\"/></svg>")},
        Refused{"PostScript", text("%!PS-Adobe-3.0\n0 0 moveto showpage\n")}),
    [](const testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

// ImageMagick gets our pixel limit and the run's memory limit, never above its own policy's.
TEST(MagickReader, TakesThePixelAndMemoryLimits) {
  SKIP_WITHOUT_MAGICK();
  const std::int64_t pixels = ImageBuffer::pixelLimit();
  ImageBuffer::setPixelLimit(12345);
  setMagickMemoryLimit(std::int64_t{3} << 20);
  EXPECT_EQ(magickPixelLimitInEffect(), 12345);
  EXPECT_EQ(magickMemoryLimitInEffect(), std::int64_t{3} << 20);
  ImageBuffer::setPixelLimit(pixels);
  setMagickMemoryLimit(0);
  const std::int64_t policy = magickMemoryLimitInEffect();
  EXPECT_GT(policy, std::int64_t{3} << 20);
  setMagickMemoryLimit(std::int64_t{1} << 50);  // never raised past the policy
  EXPECT_EQ(magickMemoryLimitInEffect(), policy);
  setMagickMemoryLimit(0);
}

// A 24-bit Sun raster of w × h (w even, so rows need no padding), big enough that decoding it
// takes ImageMagick many milliseconds.
Bytes sunRaster(std::uint32_t w, std::uint32_t h) {
  Bytes b;
  const auto word = [&b](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  const std::uint32_t length = w * h * 3;
  for (std::uint32_t v : {0x59A66A95u, w, h, 24u, length, 1u, 0u, 0u}) word(v);
  for (std::uint32_t i = 0; i < length; ++i)
    b.push_back(static_cast<std::uint8_t>(i * 2654435761u >> 24));
  return b;
}

// A decode that passes the time limit is stopped and refused with a message naming the limit;
// the headers are still read, and the same file decodes under the default limit.
TEST(MagickReader, StopsADecodeThatPassesTheTimeLimit) {
  SKIP_WITHOUT_MAGICK();
  const Bytes data = sunRaster(3000, 2000);
  auto reader = makeMagickReader();
  setMagickTimeLimit(std::chrono::milliseconds(1));
  EXPECT_EQ(reader->readInfo(data, 0).width, 3000);
  try {
    reader->load(data, 0, {}, nullptr);
    ADD_FAILURE() << "a decode past the time limit was not stopped";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("longer than the 0.001 s allowed"), std::string::npos)
        << e.what();
  }
  setMagickTimeLimit(std::chrono::minutes(2));
  const ImageBuffer image = reader->load(data, 0, {}, nullptr);
  EXPECT_EQ(image.width(), 3000);
  EXPECT_EQ(image.height(), 2000);
}

// A file whose pictures are kept for its other pages is decoded under the same time limit, and
// nothing of a decode that passed it is kept.
TEST(MagickReader, TheTimeLimitAlsoHoldsForAFileKeptForItsPages) {
  SKIP_WITHOUT_MAGICK();
  dropLiveSourcesForTests();
  const Bytes data = sunRaster(3000, 2000);
  test::TempDir dir;
  const auto path = dir.path() / "big.ras";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  LoadOptions options;
  options.file = std::make_shared<const MappedFile>(path);
  auto reader = makeMagickReader();
  setMagickTimeLimit(std::chrono::milliseconds(1));
  try {
    reader->load(options.file->bytes(), 0, options, nullptr);
    ADD_FAILURE() << "a decode past the time limit was not stopped";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("longer than the 0.001 s allowed"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(liveSourcesForTests(), 0u);
  setMagickTimeLimit(std::chrono::minutes(2));
  const ImageBuffer image = reader->load(options.file->bytes(), 0, options, nullptr);
  EXPECT_EQ(image.width(), 3000);
  EXPECT_EQ(image.height(), 2000);
  EXPECT_EQ(liveSourcesForTests(), 0u);  // its one page taken
}

}  // namespace
}  // namespace pelmora

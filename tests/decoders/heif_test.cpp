#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decoders/heif_reader.h"
#include "decoders/png_reader.h"
#include "image/error.h"
#include "image/stream.h"
#include "support/fixtures.h"
#include "support/pixels.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

using test::Bytes;
using test::readFixture;
using test::rgbAt;

// The pictures the fixtures were written from (see tests/fixtures/README.md).
Rgb smooth(int x, int y) {
  return {static_cast<std::uint8_t>(4 * x), static_cast<std::uint8_t>(5 * y), 128};
}
Rgb flat(int, int) {
  return {10, 200, 30};
}

#define SKIP_WITHOUT_DECODER(code)                                                        \
  if (!heifCanDecode(code))                                                               \
  GTEST_SKIP() << "this machine's libheif has no " << ((code) == ftAVIF ? "AV1" : "HEVC") \
               << " decoder"

struct FileCase {
  const char* file;
  FileTypeCode code;
  int width, height;
  int pages;
  int alpha;  // expected opacity, or -1 without alpha
  Rgb (*colour)(int, int);
};

class HeifFiles : public testing::TestWithParam<FileCase> {};

TEST_P(HeifFiles, HeaderAndPixelsMatchTheSource) {
  const FileCase& c = GetParam();
  const Bytes data = readFixture(c.file);
  auto reader = makeHeifReader(c.code);
  EXPECT_TRUE(reader->canRead(data));
  EXPECT_EQ(reader->pageCount(data), c.pages);
  const ImageInfo info = reader->readInfo(data, 0);
  EXPECT_EQ(info.fileType, c.code);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.hasAlpha, c.alpha >= 0);
  EXPECT_EQ(info.samplesPerPixel, c.alpha >= 0 ? 4 : 3);
  EXPECT_EQ(info.pageCount, c.pages);

  SKIP_WITHOUT_DECODER(c.code);
  const ImageBuffer image = reader->load(data, 0, {}, nullptr);
  ASSERT_EQ(image.width(), c.width);
  ASSERT_EQ(image.height(), c.height);
  ASSERT_EQ(image.pixelFormat(), pf24RGB);
  ASSERT_EQ(image.hasAlphaChannel(), c.alpha >= 0);
  // Lossy codecs with chroma subsampling: a tolerance, looser at the picture's edges.
  for (int y = 2; y < c.height - 2; ++y)
    for (int x = 2; x < c.width - 2; ++x) {
      const Rgb got = rgbAt(image, x, y), want = c.colour(x, y);
      ASSERT_NEAR(got.r, want.r, 10) << x << "," << y;
      ASSERT_NEAR(got.g, want.g, 10) << x << "," << y;
      ASSERT_NEAR(got.b, want.b, 10) << x << "," << y;
      if (c.alpha >= 0) {
        ASSERT_NEAR(image.alphaChannelOrNull()->scanLine(y)[x], c.alpha, 3);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeifFiles,
    testing::Values(FileCase{"heic_smooth.heic", ftHEIF, 64, 48, 1, -1, smooth},
                    FileCase{"heic_pages_exif.heic", ftHEIF, 64, 48, 2, -1, smooth},
                    FileCase{"avif_smooth.avif", ftAVIF, 64, 48, 1, -1, smooth},
                    FileCase{"avif_alpha.avif", ftAVIF, 32, 16, 1, 128, flat}));

TEST(HeifReader, EachTypeClaimsOnlyItsOwnBrands) {
  const Bytes heic = readFixture("heic_smooth.heic");
  const Bytes avif = readFixture("avif_smooth.avif");
  const Bytes jp2 = readFixture("jp2_rgb.jp2");
  auto heifReader = makeHeifReader(ftHEIF);
  auto avifReader = makeHeifReader(ftAVIF);
  EXPECT_TRUE(heifReader->canRead(heic));
  EXPECT_FALSE(heifReader->canRead(avif));
  EXPECT_TRUE(avifReader->canRead(avif));
  EXPECT_FALSE(avifReader->canRead(heic));
  EXPECT_FALSE(heifReader->canRead(jp2));
  EXPECT_FALSE(avifReader->canRead(jp2));
  // Either type reads the other's header: the brand decides what the file is.
  EXPECT_EQ(heifReader->readInfo(avif, 0).fileType, ftAVIF);
  EXPECT_EQ(avifReader->readInfo(heic, 0).fileType, ftHEIF);
}

// Files whose major brand is the second MIAF structural brand ("mif2") are HEIF files like any
// other; the compatible brands still tell an AVIF from a HEIC.
TEST(HeifReader, Mif2MajorBrandIsAccepted) {
  const struct {
    const char* file;
    FileTypeCode code;
  } cases[] = {{"heic_smooth.heic", ftHEIF}, {"avif_smooth.avif", ftAVIF}};
  for (const auto& c : cases) {
    Bytes data = readFixture(c.file);
    ASSERT_EQ(std::memcmp(data.data() + 4, "ftyp", 4), 0);
    std::memcpy(data.data() + 8, "mif2", 4);
    const auto reader = makeHeifReader(c.code);
    EXPECT_TRUE(reader->canRead(data)) << c.file;
    EXPECT_EQ(reader->readInfo(data, 0).fileType, c.code) << c.file;
    if (!heifCanDecode(c.code)) continue;
    const ImageBuffer image = reader->load(data, 0, {}, nullptr);
    EXPECT_EQ(rgbAt(image, 20, 20),
              rgbAt(reader->load(readFixture(c.file), 0, {}, nullptr), 20, 20))
        << c.file;
  }
}

// Monochrome AVIF stores grey in the studio range (16..235) when its colour description says
// so; the reader stretches it back to the whole range, as it does for colour pictures. The
// expected grey is the ramp the files were made from (the encoder at quantizer 0 keeps every
// sample; the range mapping rounds by at most one level each way).
TEST(HeifReader, MonochromeStudioRangeIsStretchedToTheWholeRange) {
  SKIP_WITHOUT_DECODER(ftAVIF);
  const struct {
    const char* file;
    bool alpha;
  } cases[] = {{"avif_grey_limited.avif", false},
               {"avif_grey_full.avif", false},
               {"avif_grey_alpha_limited.avif", true}};
  for (const auto& c : cases) {
    const ImageBuffer image = makeHeifReader(ftAVIF)->load(readFixture(c.file), 0, {}, nullptr);
    ASSERT_EQ(image.width(), 32) << c.file;
    ASSERT_EQ(image.hasAlphaChannel(), c.alpha) << c.file;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const Rgb got = rgbAt(image, x, y);
        const int want = 4 * x + 3 * y;
        ASSERT_NEAR(got.r, want, 1) << c.file << " " << x << "," << y;
        ASSERT_EQ(got.g, got.r) << c.file << " " << x << "," << y;
        ASSERT_EQ(got.b, got.r) << c.file << " " << x << "," << y;
        if (c.alpha) {
          ASSERT_NEAR(image.alphaChannelOrNull()->scanLine(y)[x], 255 - 6 * x, 1);
        }
      }
  }
}

// An alpha plane coded in the studio range (its sequence header says so) is stretched to the
// whole range: coded opacity 40+6x stands for (40+6x-16)*255/219. avifdec, where installed,
// gives the same opacity and colours.
TEST(HeifReader, StudioRangeAlphaIsStretchedToTheWholeRange) {
  SKIP_WITHOUT_DECODER(ftAVIF);
  const ImageBuffer image =
      makeHeifReader(ftAVIF)->load(readFixture("avif_alpha_studio.avif"), 0, {}, nullptr);
  ASSERT_EQ(image.width(), 32);
  ASSERT_TRUE(image.hasAlphaChannel());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const double stretched = (40 + 6 * x - 16) * 255.0 / 219;
      ASSERT_NEAR(image.alphaChannelOrNull()->scanLine(y)[x], std::min(255.0, stretched), 1)
          << x << "," << y;
    }
  if (std::system("command -v avifdec >/dev/null 2>&1") != 0) GTEST_SKIP() << "avifdec is needed";
  test::TempDir dir;
  const auto png = dir.path() / "avifdec.png";
  const std::string fixture = std::string(PELMORA_FIXTURES) + "/avif_alpha_studio.avif";
  ASSERT_EQ(
      std::system(("avifdec '" + fixture + "' '" + png.string() + "' >/dev/null 2>&1").c_str()), 0);
  const ImageBuffer theirs = makePngReader()->load(readWholeFile(png), 0, {}, nullptr);
  ASSERT_EQ(theirs.width(), image.width());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      ASSERT_NEAR(image.alphaChannelOrNull()->scanLine(y)[x],
                  theirs.alphaChannelOrNull()->scanLine(y)[x], 1)
          << x << "," << y;
      const Rgb got = rgbAt(image, x, y), want = rgbAt(theirs, x, y);
      ASSERT_NEAR(got.r, want.r, 3) << x << "," << y;
      ASSERT_NEAR(got.g, want.g, 3) << x << "," << y;
      ASSERT_NEAR(got.b, want.b, 3) << x << "," << y;
    }
}

// A layered AVIF (two AV1 spatial layers in one item: a coarse flat grey, then a fine grey ramp
// Y = 16 + 3x) shows operating point 0 with all its layers, the AV1 image file format's
// default: the ramp, whether the file only lists its layers ('a1lx') or also names the
// operating point and the layers ('a1op', 'lsel'). avifdec, where installed, agrees.
TEST(HeifReader, LayeredAvifShowsEveryLayerOfOperatingPointZero) {
  SKIP_WITHOUT_DECODER(ftAVIF);
  const bool avifdec = std::system("command -v avifdec >/dev/null 2>&1") == 0;
  test::TempDir dir;
  for (const char* file : {"avif_layered.avif", "avif_layered_a1op.avif"}) {
    SCOPED_TRACE(file);
    const ImageBuffer image = makeHeifReader(ftAVIF)->load(readFixture(file), 0, {}, nullptr);
    ASSERT_EQ(image.width(), 64);
    ASSERT_EQ(image.height(), 48);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const Rgb got = rgbAt(image, x, y);
        ASSERT_NEAR(got.g, 3 * x * 255.0 / 219, 3) << x << "," << y;
        ASSERT_EQ(got.r, got.g) << x << "," << y;
      }
    if (!avifdec) continue;
    const auto png = dir.path() / "avifdec.png";
    const std::string path = std::string(PELMORA_FIXTURES) + "/" + file;
    ASSERT_EQ(
        std::system(("avifdec '" + path + "' '" + png.string() + "' >/dev/null 2>&1").c_str()), 0);
    const ImageBuffer theirs = makePngReader()->load(readWholeFile(png), 0, {}, nullptr);
    ASSERT_EQ(theirs.width(), image.width());
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        ASSERT_NEAR(rgbAt(image, x, y).g, rgbAt(theirs, x, y).g, 2) << x << "," << y;
  }
}

TEST(HeifReader, FurtherTopLevelImagesArePages) {
  const Bytes data = readFixture("heic_pages_exif.heic");
  auto reader = makeHeifReader();
  const ImageInfo second = reader->readInfo(data, 1);
  EXPECT_EQ(second.width, 40);
  EXPECT_EQ(second.height, 20);
  EXPECT_THROW(reader->readInfo(data, 2), Error);
  EXPECT_THROW(reader->readInfo(data, -1), Error);
  SKIP_WITHOUT_DECODER(ftHEIF);
  const ImageBuffer image = reader->load(data, 1, {}, nullptr);
  ASSERT_EQ(image.width(), 40);
  ASSERT_EQ(image.height(), 20);
  const Rgb centre = rgbAt(image, 20, 10);
  EXPECT_NEAR(centre.r, 250, 8);
  EXPECT_NEAR(centre.g, 250, 8);
  EXPECT_NEAR(centre.b, 0, 8);
}

TEST(HeifReader, ExifBlockLosesLibheifsOffsetPrefix) {
  auto reader = makeHeifReader();
  const ImageInfo info = reader->readInfo(readFixture("heic_pages_exif.heic"), 0);
  ASSERT_TRUE(info.exifPresent);
  ASSERT_GE(info.exif.size(), 10u);
  EXPECT_EQ(std::memcmp(info.exif.data(), "Exif\0\0II*\0", 10), 0);
  EXPECT_NE(std::string(info.exif.begin(), info.exif.end()).find("Pelmora"), std::string::npos);
  // Page 1 has no EXIF of its own.
  EXPECT_FALSE(reader->readInfo(readFixture("heic_pages_exif.heic"), 1).exifPresent);
  EXPECT_FALSE(reader->readInfo(readFixture("heic_smooth.heic"), 0).exifPresent);
}

struct ThumbCase {
  bool fast;
  int desiredWidth, desiredHeight;
  int width, height;  // what the load returns
};

class HeifThumbnail : public testing::TestWithParam<ThumbCase> {};

// The fixture's primary image is 64 x 48 with a 32 x 24 thumbnail.
TEST_P(HeifThumbnail, UsedOnlyInFastModeWhenLargeEnough) {
  SKIP_WITHOUT_DECODER(ftHEIF);
  const ThumbCase& c = GetParam();
  LoadOptions options;
  options.fast = c.fast;
  options.desiredWidth = c.desiredWidth;
  options.desiredHeight = c.desiredHeight;
  ImageInfo info;
  const ImageBuffer image =
      makeHeifReader()->load(readFixture("heic_pages_exif.heic"), 0, options, &info);
  EXPECT_EQ(image.width(), c.width);
  EXPECT_EQ(image.height(), c.height);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  const int scale = 64 / c.width;
  const Rgb mid = rgbAt(image, c.width / 2, c.height / 2);
  EXPECT_NEAR(mid.r, 4 * scale * (c.width / 2), 6 * scale);
  EXPECT_NEAR(mid.g, 5 * scale * (c.height / 2), 6 * scale);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeifThumbnail,
                         testing::Values(ThumbCase{true, 20, 15, 32, 24},
                                         ThumbCase{true, 32, 24, 32, 24},
                                         ThumbCase{true, 33, 10, 64, 48},
                                         ThumbCase{false, 20, 15, 64, 48},
                                         ThumbCase{true, 0, 0, 64, 48}));

struct Damage {
  const char* name;
  std::function<Bytes(Bytes)> make;
};

class HeifDamaged : public testing::TestWithParam<Damage> {};

TEST_P(HeifDamaged, EndsInError) {
  for (const char* file : {"heic_smooth.heic", "avif_smooth.avif", "heic_pages_exif.heic"}) {
    const Bytes data = GetParam().make(readFixture(file));
    auto reader = makeHeifReader();
    EXPECT_THROW(reader->load(data, 0, {}, nullptr), Error) << file;
  }
}

// Sets every 'ispe' (image spatial extent) box to 2^30 x 2^30 pixels.
Bytes absurdExtent(Bytes b) {
  for (std::size_t i = 0; i + 16 <= b.size(); ++i)
    if (std::memcmp(b.data() + i, "ispe", 4) == 0) {
      const std::uint8_t huge[8] = {0x40, 0, 0, 0, 0x40, 0, 0, 0};
      std::memcpy(b.data() + i + 8, huge, 8);
    }
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeifDamaged,
    testing::Values(
        Damage{"Empty", [](Bytes) { return Bytes{}; }},
        Damage{"FileTypeBoxOnly", [](Bytes b) { return Bytes(b.begin(), b.begin() + 28); }},
        Damage{"Truncated", [](Bytes b) { return Bytes(b.begin(), b.begin() + b.size() * 3 / 4); }},
        Damage{"WrongMagic",
               [](Bytes b) {
                 b[7] = 'X';
                 return b;
               }},
        Damage{"AbsurdExtent", absurdExtent}),
    [](const testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pelmora

#include <gtest/gtest.h>

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <string>

#include "codecs/image_io.h"
#include "decoders/image_input.h"
#include "engine/batch_run.h"
#include "engine/pipeline.h"
#include "image/convert.h"
#include "settings/format_rules.h"
#include "settings/output_variants.h"
#include "support/photo_like.h"
#include "support/pixels.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// Sides that are no multiple of 8: a reduced decode rounds them, the output may not.
constexpr int kWidth = 2403;
constexpr int kHeight = 1797;

// The peak signal-to-noise ratio of b against a (same size, pf24RGB), in dB; 99 when equal.
double psnr(const ImageBuffer& a, const ImageBuffer& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const Rgb p = test::rgbAt(a, x, y), q = test::rgbAt(b, x, y);
      for (int d : {p.r - q.r, p.g - q.g, p.b - q.b}) sum += d * d;
    }
  const double mse = sum / (3.0 * a.width() * a.height());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct ShrinkCase {
  const char* name;
  const char* source;  // one of the pictures the suite writes
  int scale;           // the output box is the page's size divided by it
  ResizeMode mode;
  bool turned;  // the source states EXIF orientation 6 (a quarter turn clockwise)
};

// A photo-like page of about 2400 x 1800, written as JPEG and WebP (and a JPEG that asks to be
// turned a quarter), converted to PNG with a box of a fraction of its size: decoded smaller, the
// output has the size a full decode gives and is within 40 dB of it.
class ShrinkOnLoad : public testing::TestWithParam<ShrinkCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    ImageBuffer photo = test::photoLike(kWidth, kHeight, 7, 8);
    for (const auto& [name, type] : {std::pair{"photo.jpg", ftJPEG}, {"photo.webp", ftWEBP}}) {
      ImageIO io;
      io.attachedBitmap(&photo);
      io.Params().JpegQuality = 90;
      io.Params().Webp.quality = 90;
      io.Params().Webp.method = 2;
      io.SaveFile(dir_->path() / name, type);
      ASSERT_FALSE(io.Aborting) << io.LastError();
    }
    fs::copy_file(dir_->path() / "photo.jpg", dir_->path() / "turned.jpg");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open((dir_->path() / "turned.jpg").string());
#pragma GCC diagnostic pop
    ASSERT_TRUE(image.get());
    Exiv2::ExifData data;
    data["Exif.Image.Orientation"] = std::uint16_t{6};
    image->setExifData(data);
    image->writeMetadata();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Converts the case's source; returns the output page and the run's peak page bytes.
  static ImageBuffer convert(const ShrinkCase& c, bool shrinkOnLoad, std::int64_t* peak) {
    const fs::path out =
        dir_->path() / (std::string(c.name) + (shrinkOnLoad ? "_reduced" : "_full"));
    fs::create_directories(out);
    RunOptions o;
    o.settings.outputFormat = OutputFormat::Png;
    o.settings.resize = true;
    o.settings.resizeByScale = false;
    o.settings.resizeWidth = kWidth / c.scale;
    o.settings.resizeHeight = kHeight / c.scale;
    o.settings.resizeMode = c.mode;
    o.outputFolder = out;
    o.jobs = 1;
    o.shrinkOnLoad = shrinkOnLoad;
    const RunReport report = BatchRun::run({{dir_->path() / c.source, 0}}, o);
    EXPECT_TRUE(report.ok());
    *peak = report.peakPageBytes;
    const fs::path written = out / (fs::path(c.source).stem().string() + ".png");
    return convertTo(ImageInput::load(written), pf24RGB);
  }

  static inline test::TempDir* dir_ = nullptr;
};

TEST_P(ShrinkOnLoad, GivesTheSizeAndPicturesOfAFullDecode) {
  const ShrinkCase& c = GetParam();
  std::int64_t fullPeak = 0, reducedPeak = 0;
  const ImageBuffer full = convert(c, false, &fullPeak);
  const ImageBuffer reduced = convert(c, true, &reducedPeak);
  ASSERT_FALSE(full.empty());
  ASSERT_EQ(reduced.width(), full.width());
  ASSERT_EQ(reduced.height(), full.height());
  const double db = psnr(full, reduced);
  RecordProperty("psnr_db", std::to_string(db));
  EXPECT_GE(db, 40.0);
  if (c.scale <= 2) {
    // Twice the box is the whole page: nothing is gained, the page is decoded whole.
    EXPECT_TRUE(test::sameBuffer(full, reduced));
    EXPECT_EQ(reducedPeak, fullPeak);
  } else {
    // The page was decoded smaller, and the run counted it so.
    EXPECT_FALSE(test::sameBuffer(full, reduced));
    EXPECT_LT(reducedPeak, fullPeak);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, ShrinkOnLoad,
    testing::Values(ShrinkCase{"Jpeg2", "photo.jpg", 2, ResizeMode::Stretch, false},
                    ShrinkCase{"Jpeg3", "photo.jpg", 3, ResizeMode::Stretch, false},
                    ShrinkCase{"Jpeg4", "photo.jpg", 4, ResizeMode::Fit, false},
                    ShrinkCase{"Jpeg8", "photo.jpg", 8, ResizeMode::Cover, false},
                    ShrinkCase{"Jpeg11", "photo.jpg", 11, ResizeMode::Stretch, false},
                    ShrinkCase{"Webp2", "photo.webp", 2, ResizeMode::Stretch, false},
                    ShrinkCase{"Webp3", "photo.webp", 3, ResizeMode::Fit, false},
                    ShrinkCase{"Webp4", "photo.webp", 4, ResizeMode::Stretch, false},
                    ShrinkCase{"Webp8", "photo.webp", 8, ResizeMode::Stretch, false},
                    ShrinkCase{"Webp11", "photo.webp", 11, ResizeMode::Cover, false},
                    // Upright, the page is 1800 x 2400: a box of the stored proportions
                    // stretches it, and the decode is asked for in the stored axes.
                    ShrinkCase{"TurnedJpeg4", "turned.jpg", 4, ResizeMode::Stretch, true},
                    ShrinkCase{"TurnedJpeg11", "turned.jpg", 11, ResizeMode::Fit, true}),
    [](const testing::TestParamInfo<ShrinkCase>& i) { return std::string(i.param.name); });

// Variants share one load: a page is decoded whole when one variant needs it whole, so every
// file is what a run without shrink on load writes; with all variants small, the page is decoded
// for the largest, which still comes out at its size.
TEST(ShrinkOnLoadVariants, TheLargestVariantDecidesTheDecode) {
  test::TempDir dir;
  const fs::path source = dir.path() / "photo.jpg";
  ImageBuffer photo = test::photoLike(800, 600, 3, 8);
  ImageIO io;
  io.attachedBitmap(&photo);
  io.SaveFile(source, ftJPEG);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  const auto run = [&](const char* variants, bool shrinkOnLoad) {
    RunOptions o;
    changeOutputFormat(o.settings, OutputFormat::Png);
    o.settings.variants = parseVariantList(variants);
    o.outputFolder = dir.path() / (std::string(variants) + (shrinkOnLoad ? "_reduced" : "_full"));
    fs::create_directories(o.outputFolder);
    o.jobs = 1;
    o.shrinkOnLoad = shrinkOnLoad;
    const RunReport report = BatchRun::run({{source, 0}}, o);
    EXPECT_TRUE(report.ok());
    return report.written;
  };
  const auto whole = run("w=100;w=500", false);
  const auto reduced = run("w=100;w=500", true);
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_EQ(reduced.size(), 2u);
  for (std::size_t i = 0; i < whole.size(); ++i)
    EXPECT_EQ(test::bytesOf(reduced[i]), test::bytesOf(whole[i])) << reduced[i];

  const auto small = run("w=100;w=150", true);
  const auto smallWhole = run("w=100;w=150", false);
  ASSERT_EQ(small.size(), 2u);
  for (std::size_t i = 0; i < small.size(); ++i) {
    const ImageBuffer a = convertTo(ImageInput::load(small[i]), pf24RGB);
    const ImageBuffer b = convertTo(ImageInput::load(smallWhole[i]), pf24RGB);
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    EXPECT_GE(psnr(a, b), 40.0) << small[i];
  }
  // Decoded smaller: the 150 wide variant's file is not the whole decode's.
  EXPECT_NE(test::bytesOf(small[1]), test::bytesOf(smallWhole[1]));
}

// A camera raw page made a quarter of its size is developed at half size: the output has the
// size and the turn of a whole development (the fixture is 48 x 64 once turned, its bright half
// on top), and is not the whole development's picture.
TEST(ShrinkOnLoadRaw, HalfSizeDevelopmentKeepsSizeAndTurn) {
  test::TempDir dir;
  const fs::path source = fs::path(PELMORA_FIXTURES) / "raw_turned.dng";
  const auto run = [&](bool shrinkOnLoad) {
    RunOptions o;
    changeOutputFormat(o.settings, OutputFormat::Png);
    o.settings.resize = true;
    o.settings.resizeByScale = false;
    o.settings.resizeWidth = 12;
    o.settings.resizeHeight = 16;
    o.outputFolder = dir.path() / (shrinkOnLoad ? "reduced" : "full");
    fs::create_directories(o.outputFolder);
    o.shrinkOnLoad = shrinkOnLoad;
    const RunReport report = BatchRun::run({{source, 0}}, o);
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(report.written.size(), 1u);
    return report.written.empty() ? fs::path() : report.written[0];
  };
  const fs::path full = run(false), reduced = run(true);
  const ImageBuffer a = convertTo(ImageInput::load(full), pf24RGB);
  const ImageBuffer b = convertTo(ImageInput::load(reduced), pf24RGB);
  ASSERT_EQ(a.width(), 12);
  ASSERT_EQ(a.height(), 16);
  ASSERT_EQ(b.width(), 12);
  ASSERT_EQ(b.height(), 16);
  const auto grey = [](const ImageBuffer& image, int y) {
    const Rgb p = test::rgbAt(image, 6, y);
    return (p.r + p.g + p.b) / 3;
  };
  EXPECT_GT(grey(b, 2), grey(b, 13) + 80);
  EXPECT_NEAR(grey(b, 2), grey(a, 2), 40);
  EXPECT_NEAR(grey(b, 13), grey(a, 13), 40);
  EXPECT_NE(test::bytesOf(reduced), test::bytesOf(full));
}

// The decode size asked for: twice the resampled size on both axes, in the page's proportions,
// or none when the page is not made at least twice smaller or the steps cut it first.
TEST(ShrinkOnLoadSize, AsksForTwiceTheResampledSizeOrNothing) {
  struct Case {
    const char* what;
    void (*set)(ConvertSettings&);
    OutputSize expected;
  };
  const Case cases[] = {
      {"no resize", [](ConvertSettings& s) { s.resize = false; }, {}},
      {"a quarter", [](ConvertSettings& s) { s.scalePercent = 25; }, {1200, 900}},
      {"half", [](ConvertSettings& s) { s.scalePercent = 50; }, {}},
      {"fit 256",
       [](ConvertSettings& s) {
         s.resizeByScale = false;
         s.resizeWidth = s.resizeHeight = 256;
         s.resizeMode = ResizeMode::Fit;
       },
       {512, 384}},
      // Stretched to 300 x 100: the width asks more, the height follows in proportion.
      {"stretch",
       [](ConvertSettings& s) {
         s.resizeByScale = false;
         s.resizeWidth = 300;
         s.resizeHeight = 100;
       },
       {600, 450}},
      // Turned a quarter first: 1800 x 2400 made 300 x 100 asks 600 wide of the turned page,
      // which is its stored height.
      {"turned",
       [](ConvertSettings& s) {
         s.resizeByScale = false;
         s.resizeWidth = 300;
         s.resizeHeight = 100;
         s.rotate = true;
         s.rotation = Rotation::Clockwise;
       },
       {800, 600}},
      {"crop box",
       [](ConvertSettings& s) {
         s.scalePercent = 10;
         s.crop.kind = CropRequest::Kind::Aspect;
         s.crop.aspect = {1, 1};
       },
       {}},
      {"trim",
       [](ConvertSettings& s) {
         s.scalePercent = 10;
         s.trimTolerance = 0;
       },
       {}},
      {"icon",
       [](ConvertSettings& s) {
         s.scalePercent = 10;
         s.outputFormat = OutputFormat::Icon;
       },
       {}},
  };
  for (const Case& c : cases) {
    ConvertSettings s;
    s.resize = true;
    c.set(s);
    EXPECT_EQ(ShrinkOnLoadSize(s, 2400, 1800), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace pelmora

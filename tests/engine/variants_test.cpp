#include "engine/variants.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decoders/image_input.h"
#include "engine/batch_run.h"
#include "image/error.h"
#include "settings/format_rules.h"
#include "settings/output_variants.h"
#include "support/photo_like.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

using test::bytesOf;

struct VariantRun : ::testing::Test {
  test::TempDir dir;
  std::vector<SourceRow> rows;
  fs::path out;

  void SetUp() override {
    out = dir.path() / "out";
    fs::create_directories(out);
  }
  void writePhotos(int count) {
    for (int i = 0; i < count; ++i) {
      const fs::path path = dir.path() / ("photo" + std::to_string(i) + ".png");
      test::writePhotoLike(path, 400, 300, i);
      rows.push_back({path, 0});
    }
  }

  RunOptions options(const std::string& variants) const {
    RunOptions o;
    changeOutputFormat(o.settings, OutputFormat::Jpeg);
    o.settings.variants = parseVariantList(variants);
    o.outputFolder = out;
    o.jobs = 2;
    return o;
  }
};

constexpr const char* kFour =
    "w=320,f=webp;w=640,f=jpg;w=160,f=png;h=120,f=webp,q=50,suffix=_small";

// Four variants of twelve photos: 48 files of the sizes and formats asked for, each photo
// loaded once, and each file what a run of that variant alone writes.
TEST_F(VariantRun, EveryVariantOfEveryPageFromOneLoad) {
  writePhotos(12);
  const RunOptions o = options(kFour);
  const RunReport report = BatchRun::run(rows, o);
  ASSERT_TRUE(report.ok()) << report.failed.front().reason;
  EXPECT_EQ(report.pagesDecoded, 12);
  ASSERT_EQ(report.written.size(), 48u);
  // A row holds its page, the copy becoming a variant and the largest variant's page (640 x
  // 480) at 4 bytes a pixel.
  EXPECT_GE(report.peakPageBytes, 4 * (2 * 400 * 300 + 640 * 480));
  struct Expected {
    std::string suffix;
    FileTypeCode type;
    int width, height;
  };
  const Expected expected[] = {{"-320w.webp", ftWEBP, 320, 240},
                               {"-640w.jpg", ftJPEG, 640, 480},
                               {"-160w.png", ftPNG, 160, 120},
                               {"_small.webp", ftWEBP, 160, 120}};
  for (int i = 0; i < 12; ++i)
    for (const auto& e : expected) {
      const fs::path file = out / ("photo" + std::to_string(i) + e.suffix);
      SCOPED_TRACE(file.string());
      ASSERT_TRUE(fs::exists(file));
      const ImageInfo info = ImageInput::readInfo(file, 0);
      EXPECT_EQ(info.fileType, e.type);
      EXPECT_EQ(info.width, e.width);
      EXPECT_EQ(info.height, e.height);
    }
  // In list order: a photo's variants one after the other.
  EXPECT_EQ(report.written[0], out / "photo0-320w.webp");
  EXPECT_EQ(report.written[3], out / "photo0_small.webp");
  EXPECT_EQ(report.written[4], out / "photo1-320w.webp");

  for (std::size_t v = 0; v < o.settings.variants.size(); ++v) {
    const OutputVariant& variant = o.settings.variants[v];
    RunOptions alone = options("");
    alone.settings = variantSettings(o.settings, variant);
    alone.outputFolder = dir.path() / ("alone" + std::to_string(v));
    fs::create_directories(alone.outputFolder);
    // A quality of its own is the run's choice of that quality in the format's list.
    if (variant.quality > 0) alone.settings.webpQualityChoice = (variant.quality - 10) / 5;
    const RunReport single = BatchRun::run({rows[0]}, alone);
    ASSERT_EQ(single.written.size(), 1u);
    EXPECT_EQ(bytesOf(single.written[0]), bytesOf(report.written[v])) << variantText(variant);
  }
}

// A variant's format takes the run's choices for that format, also when the run keeps each
// source's own format.
TEST_F(VariantRun, AFormatOfItsOwnTakesTheRunsChoicesForIt) {
  writePhotos(1);
  RunOptions o = options("f=webp,suffix=");
  changeOutputFormat(o.settings, OutputFormat::SameAsSource);
  o.settings.webpQualityChoice = 4;  // 30
  const RunReport report = BatchRun::run(rows, o);
  ASSERT_EQ(report.written.size(), 1u);
  RunOptions alone = options("");
  changeOutputFormat(alone.settings, OutputFormat::Webp);
  alone.settings.webpQualityChoice = 4;
  alone.outputFolder = dir.path() / "alone";
  fs::create_directories(alone.outputFolder);
  const RunReport single = BatchRun::run(rows, alone);
  ASSERT_EQ(single.written.size(), 1u);
  EXPECT_EQ(report.written[0].filename(), single.written[0].filename());
  EXPECT_EQ(bytesOf(report.written[0]), bytesOf(single.written[0]));
}

// Names are decided per file: a clash renames only that file, skipping existing outputs skips
// only that file, and a dry run lists every file without writing one.
TEST_F(VariantRun, NamesClashesSkipsAndDryRunsPerFile) {
  writePhotos(2);
  const std::vector<SourceRow> two = rows;
  std::ofstream(out / "photo0-320w.webp") << "taken";
  RunOptions o = options("w=320,f=webp;w=160,f=png");

  o.dryRun = true;
  RunReport report = BatchRun::run(two, o);
  const std::vector<fs::path> planned{out / "photo0-320w-001.webp", out / "photo0-160w.png",
                                      out / "photo1-320w.webp", out / "photo1-160w.png"};
  EXPECT_EQ(report.written, planned);
  EXPECT_FALSE(fs::exists(out / "photo0-160w.png"));

  o.dryRun = false;
  o.skipExisting = true;
  report = BatchRun::run(two, o);
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0].output, out / "photo0-320w.webp");
  EXPECT_EQ(report.written.size(), 3u);
  EXPECT_EQ(report.pagesDecoded, 2);
  // Run again: every file of both rows exists, so neither is loaded.
  report = BatchRun::run(two, o);
  EXPECT_EQ(report.skipped.size(), 4u);
  EXPECT_TRUE(report.written.empty());
  EXPECT_EQ(report.pagesDecoded, 0);

  o.skipExisting = false;
  report = BatchRun::run(two, o);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.written[0], out / "photo0-320w-001.webp");
  EXPECT_EQ(report.written[1], out / "photo0-160w-001.png");
}

// A variant the run cannot make stops the run before a page is read; a variant that fails on
// a page fails that file only, naming the variant.
TEST_F(VariantRun, RefusedAndFailingVariants) {
  writePhotos(1);
  RunOptions o = options("w=100");
  changeOutputFormat(o.settings, OutputFormat::Pdf);
  o.settings.mergeIntoOne = true;
  EXPECT_THROW(BatchRun::run(rows, o), Error);
  for (const char* bad : {"f=png,q=50", "f=gif,max-size=1K"}) {
    o = options(bad);
    EXPECT_TRUE(variantProblem(o.settings, o.settings.variants[0])) << bad;
    EXPECT_THROW(BatchRun::run(rows, o), Error) << bad;
  }
  o = options("w=200,f=jpg,max-size=100;w=200,f=png");
  const RunReport report = BatchRun::run(rows, o);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_NE(report.failed[0].reason.find("variant w=200,f=jpg,max-size=100: does not fit"),
            std::string::npos)
      << report.failed[0].reason;
  ASSERT_EQ(report.written.size(), 1u);
  EXPECT_EQ(report.written[0], out / "photo0-200w.png");
  EXPECT_EQ(report.pagesDecoded, 1);
}

TEST(VariantSettings, OverridesOfTheRun) {
  ConvertSettings run;
  changeOutputFormat(run, OutputFormat::Tiff);
  run.resize = true;
  run.scalePercent = 50;
  const ConvertSettings s = variantSettings(run, parseVariant("w=320,f=webp,max-size=5K"));
  EXPECT_EQ(s.outputFormat, OutputFormat::Webp);
  EXPECT_TRUE(s.resize);
  EXPECT_FALSE(s.resizeByScale);
  EXPECT_EQ(s.resizeMode, ResizeMode::Fit);
  EXPECT_EQ(s.resizeWidth, 320);
  EXPECT_EQ(s.maxOutputBytes, 5000);
  // No size given: the run's own resize stays.
  const ConvertSettings kept = variantSettings(run, parseVariant("f=png"));
  EXPECT_TRUE(kept.resizeByScale);
  EXPECT_EQ(kept.scalePercent, 50);
  const VariantSize size = variantPageSize(s, parseVariant("w=320"), 1000, 500);
  EXPECT_EQ(size.width, 320);
  EXPECT_EQ(size.height, 160);
}

}  // namespace
}  // namespace pelmora

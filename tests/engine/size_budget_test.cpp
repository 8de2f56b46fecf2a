#include "engine/size_budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/image_io.h"
#include "decoders/image_input.h"
#include "engine/batch_run.h"
#include "engine/output_page.h"
#include "settings/format_rules.h"
#include "support/animated_gif.h"
#include "support/photo_like.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

using test::bytesOf;

// The search against size curves of the shapes encoders give, for every budget between the
// smallest and the largest size: what it gives fits, within the tries allowed; on smooth curves
// it ends on the exact step (the quality fits, the next does not); it says nothing fits only
// after trying the lowest quality.
TEST(QualitySearch, FindsTheLastQualityThatFits) {
  struct Curve {
    const char* name;
    int chosen;
    double growthPerStep;
    bool exact;  // a kink in the curve may leave the search a step or two short
    double (*size)(int quality);
  };
  const Curve curves[] = {
      {"exponential", 90, 0.03, true, [](int q) { return 8000 * std::exp(q * 0.03); }},
      {"from lossless", 101, 0.03, true,
       [](int q) { return q > 100 ? 900000.0 : 2000 + 60.0 * q * q; }},
      {"rate per mille", 70, 0, true, [](int q) { return 1440.0 * q + 300; }},
      {"steep at the top", 90, 0.03, false,
       [](int q) { return 9000 + 300.0 * q + (q > 80 ? 9000.0 * (q - 80) : 0.0); }},
  };
  for (const auto& curve : curves) {
    for (double budget = curve.size(1) * 0.8; budget < curve.size(curve.chosen) * 1.2;
         budget *= 1.07) {
      const auto bytes = static_cast<std::int64_t>(budget);
      QualitySearch search(curve.chosen, 1, bytes, curve.growthPerStep);
      while (const auto q = search.next())
        search.record(*q, static_cast<std::int64_t>(curve.size(*q)));
      SCOPED_TRACE(std::string(curve.name) + ", budget " + std::to_string(bytes));
      EXPECT_LE(search.tries(), kMaxBudgetTries);
      const auto fits = [&](int q) { return curve.size(q) <= static_cast<double>(bytes); };
      if (!fits(1)) {
        EXPECT_FALSE(search.best());
        continue;
      }
      ASSERT_TRUE(search.best());
      EXPECT_TRUE(fits(*search.best()));
      if (curve.exact && *search.best() < curve.chosen) {
        EXPECT_FALSE(fits(*search.best() + 1));
      }
      if (fits(curve.chosen)) {
        EXPECT_EQ(search.tries(), 1);
      }
    }
  }
}

struct Photos {
  test::TempDir dir;
  std::vector<SourceRow> rows;
  Photos(int count, int width, int height) {
    for (int i = 0; i < count; ++i) {
      const fs::path path = dir.path() / ("photo" + std::to_string(i) + ".png");
      test::writePhotoLike(path, width, height, i);
      rows.push_back({path, 0});
    }
    fs::create_directories(dir.path() / "out");
  }
  RunOptions options(OutputFormat format) const {
    RunOptions o;
    changeOutputFormat(o.settings, format);
    o.outputFolder = dir.path() / "out";
    o.jobs = 2;
    return o;
  }
};

// The page a run writes for row, encoded at quality on the format's scale.
std::vector<std::uint8_t> encodedAt(const SourceRow& row, const ConvertSettings& settings,
                                    FileTypeCode type, const std::string& ext, int quality) {
  ImageInfo info;
  LoadOptions lo;
  lo.upright = false;
  ImageBuffer image = ImageInput::load(row.path, row.pageIndex, lo, &info);
  OutputPage page = makeOutputPage(std::move(image), std::move(info), row.path, type, settings);
  IOParams params = outputSaveParams(page, type, "." + ext, false, settings);
  setEncoderQuality(params, type, quality);
  ImageIO io;
  io.Params() = params;
  io.attachedBitmap(&page.image);
  std::vector<std::uint8_t> bytes;
  io.SaveToMemory(bytes, type, ext);
  EXPECT_FALSE(io.Aborting) << io.LastError();
  return bytes;
}

// Twelve photos each format: every file fits, is the encoding at the quality reported, and the
// next quality up does not fit. The budget is below the size at the chosen quality (the first
// try), so every photo is searched for.
TEST(SizeBudget, WritesTheHighestQualityThatFits) {
  struct Case {
    OutputFormat format;
    FileTypeCode type;
    const char* ext;
    int width, height;
    std::int64_t budget;
  };
  // WebP and AVIF encode slowly: their pictures are smaller, with budgets to match.
  const Case cases[] = {{OutputFormat::Jpeg, ftJPEG, "jpg", 800, 600, 200'000},
                        {OutputFormat::Webp, ftWEBP, "webp", 400, 300, 22'000},
                        {OutputFormat::Avif, ftAVIF, "avif", 200, 150, 10'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    Photos photos(12, c.width, c.height);
    RunOptions o = photos.options(c.format);
    o.settings.avifQualityChoice = 16;  // 90
    o.settings.maxOutputBytes = static_cast<int>(c.budget);
    const RunReport report = BatchRun::run(photos.rows, o);
    ASSERT_TRUE(report.ok()) << report.failed.front().reason;
    ASSERT_EQ(report.budgets.size(), 12u);
    int searched = 0;
    for (const auto& b : report.budgets) {
      SCOPED_TRACE(b.file.string());
      const auto written = bytesOf(b.file);
      EXPECT_LE(static_cast<std::int64_t>(written.size()), c.budget);
      EXPECT_LE(b.tries, kMaxBudgetTries);
      EXPECT_EQ(b.scale, 1.0);
      const SourceRow& row = photos.rows[static_cast<std::size_t>(b.row)];
      // The file is the try at that quality, as it was encoded (the first photo's is compared).
      if (b.row == 0) {
        EXPECT_EQ(encodedAt(row, o.settings, c.type, c.ext, b.quality), written);
      }
      if (b.tries > 1) {
        ++searched;
        const auto above = encodedAt(row, o.settings, c.type, c.ext, b.quality + 1);
        EXPECT_GT(static_cast<std::int64_t>(above.size()), c.budget) << "quality " << b.quality;
      }
    }
    EXPECT_EQ(searched, 12) << "the budget should leave no photo at the chosen quality";
  }
}

// A budget no quality meets fails the row with the sizes; allowed to make the page smaller, the
// run fits it at a smaller size.
TEST(SizeBudget, TooSmallABudgetFailsOrShrinksThePage) {
  Photos photos(1, 400, 300);
  RunOptions o = photos.options(OutputFormat::Jpeg);
  o.settings.maxOutputBytes = 2000;
  RunReport report = BatchRun::run(photos.rows, o);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_TRUE(report.written.empty());
  EXPECT_NE(report.failed[0].reason.find("does not fit in 2 KB even at quality 1: "),
            std::string::npos)
      << report.failed[0].reason;
  EXPECT_TRUE(fs::is_empty(photos.dir.path() / "out"));

  o.settings.fitByDownscaling = true;
  report = BatchRun::run(photos.rows, o);
  ASSERT_TRUE(report.ok()) << report.failed.front().reason;
  ASSERT_EQ(report.budgets.size(), 1u);
  const BudgetRecord& b = report.budgets[0];
  EXPECT_LT(b.scale, 1.0);
  EXPECT_LE(fs::file_size(b.file), 2000u);
  ImageInfo info = ImageInput::readInfo(b.file, 0);
  EXPECT_EQ(info.width, static_cast<int>(std::lround(400 * b.scale)));
  EXPECT_EQ(info.height, static_cast<int>(std::lround(300 * b.scale)));
  EXPECT_LT(info.width, 400);
}

// An animation kept animated is not fitted: its row fails with the reason, the still rows of
// the run are fitted.
TEST(SizeBudget, AnimationsKeptAnimatedAreRefused) {
  Photos photos(1, 200, 150);
  const fs::path gif = photos.dir.path() / "anim.gif";
  const auto bytes = test::animatedGif(4);
  std::ofstream(gif, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  photos.rows.push_back({gif, 0});
  RunOptions o = photos.options(OutputFormat::Webp);
  o.settings.maxOutputBytes = 50'000;
  RunReport report = BatchRun::run(photos.rows, o);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].row, 1);
  EXPECT_NE(report.failed[0].reason.find("applies to still pictures"), std::string::npos);
  EXPECT_EQ(report.budgets.size(), 1u);
  // Taken as a still (its first frame), it is fitted like any page.
  o.settings.keepAnimation = false;
  report = BatchRun::run(photos.rows, o);
  EXPECT_TRUE(report.ok());
  EXPECT_EQ(report.budgets.size(), 2u);
}

// A format without a quality takes no budget: the run fails the row instead of ignoring it.
TEST(SizeBudget, FormatsWithoutAQualityAreRefused) {
  ConvertSettings s;
  s.maxOutputBytes = 1000;
  for (const OutputFormat f : {OutputFormat::Png, OutputFormat::SameAsSource, OutputFormat::Gif}) {
    changeOutputFormat(s, f);
    EXPECT_TRUE(sizeBudgetProblem(s)) << outputFormatText(f);
  }
  for (const OutputFormat f :
       {OutputFormat::Jpeg, OutputFormat::Webp, OutputFormat::Avif, OutputFormat::Heic,
        OutputFormat::Jxl, OutputFormat::Jp2, OutputFormat::J2k}) {
    changeOutputFormat(s, f);
    EXPECT_FALSE(sizeBudgetProblem(s)) << outputFormatText(f);
  }
}

}  // namespace
}  // namespace pelmora

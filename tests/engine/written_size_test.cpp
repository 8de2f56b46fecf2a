// The written size worked out from the settings is the size of the page the pipeline makes, for
// every resize mode with and without the crop, the pad and a quarter turn, and with a trim.

#include "engine/written_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pipeline.h"
#include "settings/edit_texts.h"
#include "support/samples.h"

namespace pelmora {
namespace {

using test::makeSamples;

// One resize request of the table below, copied field by field into ConvertSettings; the name only
// labels failures.
struct Resize {
  const char* name;
  bool on;
  bool byScale;
  int percent;
  ResizeMode mode;
  int width;
  int height;
  bool fill;
  bool shrinkOnly;
};

// Built once on first call. The shrink-only cases pair targets larger than the 97 x 61 source (fit
// 200x200, scale 150 %) with one smaller (fit 45x45), so both outcomes of the shrink-only rule are
// compared.
const std::vector<Resize>& resizes() {
  static const std::vector<Resize> list{
      {"none", false, true, 100, ResizeMode::Stretch, 0, 0, false, false},
      {"scale 37 %", true, true, 37, ResizeMode::Stretch, 0, 0, false, false},
      {"stretch 50x40", true, false, 0, ResizeMode::Stretch, 50, 40, false, false},
      {"fit 50x40", true, false, 0, ResizeMode::Fit, 50, 40, false, false},
      {"fit 40x50", true, false, 0, ResizeMode::Fit, 40, 50, false, false},
      {"fit and fill 50x40", true, false, 0, ResizeMode::Fit, 50, 40, true, false},
      {"cover 50x40", true, false, 0, ResizeMode::Cover, 50, 40, false, false},
      {"cover 30x70", true, false, 0, ResizeMode::Cover, 30, 70, false, false},
      {"shrink only, fit 200x200", true, false, 0, ResizeMode::Fit, 200, 200, false, true},
      {"shrink only, fit 45x45", true, false, 0, ResizeMode::Fit, 45, 45, false, true},
      {"shrink only, scale 150 %", true, true, 150, ResizeMode::Stretch, 0, 0, false, true},
  };
  return list;
}

// Crosses 11 resizes, 4 crops, 3 pads and 2 turns: 264 combinations, each checked separately.
TEST(WrittenSize, IsThePipelinesPageForEveryResizeCropPadAndTurn) {
  const ImageBuffer source =
      makeSamples(97, 61, pf24RGB, [](int x, int y, int) { return (x * 7 + y * 3) % 256; });
  for (const Resize& r : resizes())
    for (const char* crop : {"", "3:2", "5,7,40,30", "50,0,60,50"})
      for (const char* pad : {"", "60x60", "1:1"})
        for (const bool turn : {false, true}) {
          ConvertSettings s;
          s.outputFormat = OutputFormat::Png;
          s.resize = r.on;
          s.resizeByScale = r.byScale;
          s.scalePercent = r.percent;
          s.resizeMode = r.mode;
          s.resizeWidth = r.width;
          s.resizeHeight = r.height;
          s.padWithFill = r.fill;
          s.shrinkOnly = r.shrinkOnly;
          // An empty text leaves that step at its default, so it stays off.
          if (*crop) s.crop = parseCropText(crop);
          if (*pad) s.pad = parsePadText(pad);
          s.rotate = turn;
          // The direction is always set but only counts when rotate is on.
          s.rotation = Rotation::Clockwise;
          const std::string what = std::string(r.name) + ", crop '" + crop + "', pad '" + pad +
                                   "'" + (turn ? ", turned" : "");
          ImageBuffer page = source;
          // The pipeline edits the copy in place, and its final size is the reference the
          // worked-out size must equal.
          ASSERT_TRUE(ProcessImage(page, nullptr, s, false, page.width(), page.height())) << what;
          const OutputSize size = writtenPageSize(s, source.width(), source.height());
          EXPECT_EQ(size, (OutputSize{page.width(), page.height()})) << what;
        }
}

TEST(WrittenSize, TakesTheTrimBoxTheStepsMeasured) {
  // A white border round a dark block of 30 x 20 at (10, 12).
  const ImageBuffer source = makeSamples(64, 48, pf24RGB, [](int x, int y, int) {
    return x >= 10 && x < 40 && y >= 12 && y < 32 ? 40 : 255;
  });
  ConvertSettings s;
  s.outputFormat = OutputFormat::Png;
  // A tolerance of 8 turns the trim on; -1 below turns it off.
  s.trimTolerance = 8;
  s.resize = true;
  s.resizeByScale = true;
  s.scalePercent = 50;
  s.pad = parsePadText("20x20");
  // With a trim on, the size depends on the pixels, so it cannot come from the settings alone.
  EXPECT_TRUE(writtenSizeIsMeasured(s));
  ImageBuffer page = source;
  EditDecisions decisions;
  ASSERT_TRUE(ProcessImage(page, nullptr, s, false, 64, 48, nullptr, &decisions));
  // The trim step records the box it found; writtenPageSize needs that box to give the measured
  // size.
  ASSERT_TRUE(decisions.trim.has_value());
  // Traced: trim to 30 x 20, scale 50 % to 15 x 10, pad to 20 x 20.
  EXPECT_EQ(writtenPageSize(s, 64, 48, decisions.trim), (OutputSize{20, 20}));
  EXPECT_EQ((OutputSize{page.width(), page.height()}), (OutputSize{20, 20}));
  // Pad and decisions are reset so the second run starts from nothing.
  s.pad = PadRequest();
  page = source;
  decisions = EditDecisions();
  ASSERT_TRUE(ProcessImage(page, nullptr, s, false, 64, 48, nullptr, &decisions));
  EXPECT_EQ((OutputSize{page.width(), page.height()}), (OutputSize{15, 10}));
  EXPECT_EQ(writtenPageSize(s, 64, 48, decisions.trim), (OutputSize{15, 10}));
  // No trim asked for: the box is not looked at, and nothing depends on the pixels.
  s.trimTolerance = -1;
  EXPECT_FALSE(writtenSizeIsMeasured(s));
  // With the trim off, the recorded box is ignored: 64 x 48 at 50 % gives 32 x 24.
  EXPECT_EQ(writtenPageSize(s, 64, 48, decisions.trim), (OutputSize{32, 24}));
  // An icon is written at its size whatever the steps make.
  s.outputFormat = OutputFormat::Icon;
  s.iconSizeChoice = 5;  // 48 x 48
  // No trim box is passed here; the icon size alone decides the result.
  EXPECT_EQ(writtenPageSize(s, 64, 48), (OutputSize{48, 48}));
}

}  // namespace
}  // namespace pelmora

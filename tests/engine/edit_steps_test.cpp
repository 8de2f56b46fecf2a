// The edit steps in the pipeline: where they run among the other steps, what the preview makes
// of them, and the measures an animation's later frames take from its first.

#include "engine/edit_steps.h"

#include <gtest/gtest.h>

#include "engine/pipeline.h"
#include "image/resample.h"
#include "settings/edit_texts.h"
#include "support/samples.h"

namespace pelmora {
namespace {

using test::makeSamples;
using test::sampleAt;

// PNG output with the colour depth left alone, so the page reaches the end as the steps made it.
ConvertSettings plain() {
  ConvertSettings s;
  s.outputFormat = OutputFormat::Png;
  s.depthChoice = -1;
  return s;
}

// A horizontal ramp on grey, so that where a cut was made shows in the samples.
ImageBuffer ramp(int w, int h) {
  return makeSamples(w, h, pf24RGB, [w](int x, int, int) { return x * 255 / (w - 1); });
}

TEST(EditSteps, CropRunsAfterTheTurnAndBeforeTheResize) {
  ConvertSettings s = plain();
  s.rotate = true;
  s.rotation = Rotation::Mirror;        // the right edge (255) comes first
  s.crop = parseCropText("0,0,20,30");  // the left 20 columns of the mirrored page
  s.resize = true;
  s.scalePercent = 50;  // of the cut page: 10 x 15
  ImageBuffer page = ramp(40, 30);
  ASSERT_TRUE(ProcessImage(page, nullptr, s, false, 40, 30));
  EXPECT_EQ(page.width(), 10);
  EXPECT_EQ(page.height(), 15);
  EXPECT_GT(sampleAt(page, 0, 7, 0), 240);  // the bright side, turned to the left
  EXPECT_GT(sampleAt(page, 9, 7, 0), 120);  // the cut ends half way
}

TEST(EditSteps, PadRunsAfterTheResizeInOutputPixels) {
  ConvertSettings s = plain();
  s.resize = true;
  s.scalePercent = 50;  // 20 x 15
  s.pad = parsePadText("30x30@top-left");
  s.padColour = colorOf(0, 0, 255);
  ImageBuffer page = ramp(40, 30);
  ASSERT_TRUE(ProcessImage(page, nullptr, s, false, 40, 30));
  EXPECT_EQ(page.width(), 30);
  EXPECT_EQ(page.height(), 30);
  EXPECT_EQ(sampleAt(page, 29, 29, 2), 255);  // blue where the canvas grew
  EXPECT_EQ(sampleAt(page, 29, 29, 0), 0);
}

TEST(EditSteps, TheChosenFilterResizes) {
  const ImageBuffer source = ramp(40, 30);
  for (const auto& [kernel, filter] :
       {std::pair{ResizeKernel::Nearest, rfNone}, std::pair{ResizeKernel::Mitchell, rfMitchell},
        std::pair{ResizeKernel::Lanczos3, rfLanczos3}}) {
    ConvertSettings s = plain();
    s.resize = true;
    s.scalePercent = 30;
    s.resizeKernel = kernel;
    ImageBuffer page = source;
    ASSERT_TRUE(ProcessImage(page, nullptr, s, false, 40, 30));
    const ImageBuffer expected = resample(source, 12, 9, filter);
    ASSERT_EQ(page.byteSize(), expected.byteSize());
    EXPECT_EQ(0, std::memcmp(page.data(), expected.data(), page.byteSize()))
        << static_cast<int>(kernel);
  }
}

TEST(EditSteps, ThePreviewCutsItsReducedCopyAtTheSameShare) {
  ConvertSettings s = plain();
  s.crop = parseCropText("200,0,200,300");  // the right half of a 400 x 300 page
  ImageBuffer preview = ramp(100, 75);      // the page reduced to a quarter
  ASSERT_TRUE(ProcessImage(preview, nullptr, s, true, 400, 300));
  // The cut page is 200 x 300, shown at that size (within 500 pixels).
  EXPECT_EQ(preview.width(), 200);
  EXPECT_EQ(preview.height(), 300);
  EXPECT_GT(sampleAt(preview, 0, 150, 0), 110);  // starts half way along the ramp
}

TEST(EditSteps, LaterFramesTakeTheFirstFramesTrimAndLevels) {
  ConvertSettings s = plain();
  s.trimTolerance = 0;
  s.autoLevels = true;
  // Frame 0: white with a block of 100 at 5..14 x 5..14 holding one pixel of 150.
  ImageBuffer first = makeSamples(40, 30, pf24RGB, [](int x, int y, int) {
    if (x == 7 && y == 7) return 150;
    return x >= 5 && x <= 14 && y >= 5 && y <= 14 ? 100 : 255;
  });
  // Frame 1: white with a larger block of 100 elsewhere.
  ImageBuffer second = makeSamples(40, 30, pf24RGB, [](int x, int y, int) {
    return x >= 10 && x <= 29 && y >= 8 && y <= 25 ? 100 : 255;
  });
  EditDecisions decisions;
  ASSERT_TRUE(ProcessImage(first, nullptr, s, false, 40, 30, nullptr, &decisions));
  EXPECT_TRUE(decisions.taken);
  EXPECT_EQ(decisions.trim, (PixelBox{5, 5, 10, 10}));
  EXPECT_EQ(first.width(), 10);
  EXPECT_EQ(sampleAt(first, 0, 0, 0), 0);  // 100 .. 150 stretched
  EXPECT_EQ(sampleAt(first, 2, 2, 0), 255);
  ASSERT_TRUE(ProcessImage(second, nullptr, s, false, 40, 30, nullptr, &decisions));
  EXPECT_EQ(second.width(), 10);
  EXPECT_EQ(second.height(), 10);
  EXPECT_EQ(sampleAt(second, 0, 0, 0), 255);  // (5, 5) of frame 1 is white
  EXPECT_EQ(sampleAt(second, 9, 9, 0), 0);    // (14, 14) is in its block: 100 to black

  // Measured alone, frame 1 would have been cut to its own block.
  EditDecisions alone;
  ImageBuffer again = makeSamples(40, 30, pf24RGB, [](int x, int y, int) {
    return x >= 10 && x <= 29 && y >= 8 && y <= 25 ? 100 : 255;
  });
  ASSERT_TRUE(ProcessImage(again, nullptr, s, false, 40, 30, nullptr, &alone));
  EXPECT_EQ(again.width(), 20);
}

TEST(EditSteps, APageThatIsAllBorderStaysWhole) {
  ConvertSettings s = plain();
  s.trimTolerance = 10;
  ImageBuffer page = makeSamples(12, 8, pf16g, [](int, int, int) { return 40000; });
  ASSERT_TRUE(ProcessImage(page, nullptr, s, false, 12, 8));
  EXPECT_EQ(page.width(), 12);
  EXPECT_EQ(page.height(), 8);
}

TEST(EditSteps, AnEmptyCropFailsThePageWithTheReason) {
  ConvertSettings s = plain();
  s.crop = parseCropText("100,100,5,5");
  ImageBuffer page = ramp(40, 30);
  std::string reason;
  EXPECT_FALSE(ProcessImage(page, nullptr, s, false, 40, 30, &reason));
  EXPECT_NE(reason.find("leaves nothing of a page of 40x30"), std::string::npos) << reason;
}

TEST(EditSteps, ToneThenSharpenOnADeepPageStaysDeep) {
  ConvertSettings s = plain();
  s.autoContrast = true;
  s.saturationPercent = 20;
  s.tone = ColourTone::Sepia;
  s.sharpen = kDefaultSharpen;
  ImageBuffer page = makeSamples(
      30, 20, pfRGB48, [](int x, int y, int c) { return 20000 + 800 * x + 300 * y + 2000 * c; });
  ASSERT_TRUE(ProcessImage(page, nullptr, s, false, 30, 20));
  EXPECT_EQ(page.pixelFormat(), pfRGB48);
  // Sepia: red above green above blue.
  EXPECT_GT(sampleAt(page, 15, 10, 0), sampleAt(page, 15, 10, 1));
  EXPECT_GT(sampleAt(page, 15, 10, 1), sampleAt(page, 15, 10, 2));
}

}  // namespace
}  // namespace pelmora

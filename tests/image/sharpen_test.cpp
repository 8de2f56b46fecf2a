/*
 * Tests the unsharp-mask `sharpen` step three ways: against ImageMagick's `convert -unsharp`, at
 * 8- and 16-bit depth and on grey pages, and at the threshold that decides whether a small
 * difference is boosted. `photoLike` builds the shared input through `makeSamples`, which asks a
 * lambda for each x, y and channel. Results are read back with `sampleAt` or compared as a whole
 * with `test::meanDifference`. The ImageMagick test writes PPM files into a `TempDir` and skips
 * itself when `convert` is not installed.
 */
#include "image/sharpen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "support/pnm_files.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

using test::makeSamples;
using test::sampleAt;

// A small photo-like picture: smooth light, a hard-edged disc, fine stripes and some noise.
ImageBuffer photoLike(PixelFormat pf = pf24RGB) {
  // The fixed seed 7 makes the noise, and so every expected value, the same on each run.
  std::mt19937 noise(7);
  return makeSamples(48, 40, pf, [&](int x, int y, int c) {
    // The base gradient: at (0,0) the channels start at 60, 80 and 100, and they rise 2 per column
    // and 1.5 per row.
    double v = 60 + 2.0 * x + 1.5 * y + 20 * c;
    // The disc covers squared distances under 90 from (30,18); there the three channels are set
    // flat to 200, 170 and 140.
    if ((x - 30) * (x - 30) + (y - 18) * (y - 18) < 90) v = 200 - 30 * c;
    // These are stripes two rows tall in the left 12 columns: rows 0–1, 4–5 and so on are darkened
    // by 40.
    if (x < 12 && (y / 2) % 2 == 0) v -= 40;
    // `noise() % 9` is 0..8, so each sample moves by −4..+4.
    v += static_cast<int>(noise() % 9) - 4;
    // Clamping before rounding keeps every sample within 0..255 for the 8-bit formats this is
    // called with.
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
  });
}

TEST(Sharpen, MatchesImageMagicksUnsharpMask) {
  if (!test::haveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  test::TempDir dir;
  const ImageBuffer source = photoLike();
  test::writePnm(dir.path() / "in.ppm", source);
  // Each case pairs our mask (sigma, gain, threshold) with the matching ImageMagick argument. Gain
  // 80 becomes 0.8. Threshold 2 levels becomes 2/255 = 0.00784314, and 10 becomes 0.0392157.
  struct Case {
    UnsharpMask mask;
    std::string im;  // -unsharp 0xSIGMA+GAIN+THRESHOLD
  } cases[] = {
      {{0.8, 80, 2}, "0x0.8+0.8+0.00784314"},
      {{2.0, 150, 0}, "0x2+1.5+0"},
      {{1.2, 100, 10}, "0x1.2+1+0.0392157"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.im);
    const auto out = dir.path() / "out.ppm";
    // Single quotes keep a temporary path that contains spaces as one shell argument.
    const std::string command = "convert '" + (dir.path() / "in.ppm").string() + "' -unsharp " +
                                c.im + " '" + out.string() + "'";
    // A nonzero exit status stops this case before `readPnm` looks for an output that may not
    // exist.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto expected = test::readPnm(out);
    ASSERT_TRUE(expected);
    ImageBuffer ours = source;
    sharpen(ours, c.mask);
    // An average of at most one level per sample allows for rounding differences against
    // ImageMagick.
    EXPECT_LE(test::meanDifference(ours, *expected), 1.0);
    // This second check makes sure the first one did not pass only because the mask had almost no
    // effect.
    EXPECT_GT(test::meanDifference(ours, source), 1.0) << "the mask changed next to nothing";
  }
}

// The deep source is the 8-bit picture times 257, so 255 maps exactly to 65535. After the same
// mask, the deep result divided by 257 must stay within half a level on average of the 8-bit
// result.
TEST(Sharpen, DeepPagesSharpenAtTheirDepthAndGreyPagesStayGrey) {
  const ImageBuffer narrow = photoLike(pf24RGB);
  const ImageBuffer deepSource = makeSamples(
      48, 40, pfRGB48, [&](int x, int y, int c) { return sampleAt(narrow, x, y, c) * 257; });
  ImageBuffer deep = deepSource, eight = narrow;
  sharpen(deep, {1.0, 120, 3});
  sharpen(eight, {1.0, 120, 3});
  EXPECT_EQ(deep.pixelFormat(), pfRGB48);
  double off = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 48; ++x)
      for (int c = 0; c < 3; ++c)
        off += std::abs(sampleAt(deep, x, y, c) / 257.0 - sampleAt(eight, x, y, c));
  // The average is taken over 48 × 40 × 3 = 5760 samples.
  EXPECT_LE(off / (48 * 40 * 3), 0.5);

  // The grey page has a vertical edge between column 9 (value 50) and column 10 (value 200).
  ImageBuffer grey = makeSamples(20, 20, pf8g, [](int x, int, int) { return x < 10 ? 50 : 200; });
  sharpen(grey, {1.0, 100, 0});
  EXPECT_EQ(grey.pixelFormat(), pf8g);
  EXPECT_LT(sampleAt(grey, 9, 5, 0), 50);    // the dark side of the edge darker
  EXPECT_GT(sampleAt(grey, 10, 5, 0), 200);  // the light side lighter
  EXPECT_EQ(sampleAt(grey, 0, 5, 0), 50);    // far from the edge nothing moves
}

TEST(Sharpen, TheThresholdLeavesSmallDifferences) {
  // A step of 6 levels: |2 d| stays below a threshold of 20 levels everywhere.
  const ImageBuffer step =
      makeSamples(20, 4, pf8g, [](int x, int, int) { return x < 10 ? 100 : 106; });
  ImageBuffer kept = step;
  // With gain 200 and threshold 20, every column of row 1 must come out unchanged.
  sharpen(kept, {1.0, 200, 20});
  for (int x = 0; x < 20; ++x) EXPECT_EQ(sampleAt(kept, x, 1, 0), sampleAt(step, x, 1, 0)) << x;
  ImageBuffer moved = step;
  // The same gain with threshold 0 must move the edge, which shows the unchanged result above came
  // from the threshold and not from a weak mask.
  sharpen(moved, {1.0, 200, 0});
  EXPECT_LT(sampleAt(moved, 9, 1, 0), 100);
}

}  // namespace
}  // namespace pelmora

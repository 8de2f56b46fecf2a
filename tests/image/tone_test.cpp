/*
 * Tests the tone steps. `measureAutoLevels` and `measureAutoContrast` yield a `LevelStretch` whose
 * low and high are fractions of full scale, and `applyLevelStretch` then applies it.
 * `adjustSaturation`, `makeGrey` and `makeSepia` are checked on single pixels of known colour.
 * Most tests run on 8-bit and deep formats, scaling deep values by 257 so one set of 8-bit
 * expectations serves both. The last test runs several steps in a row and expects the alpha plane
 * to come through byte for byte.
 */
#include "image/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/samples.h"

namespace pelmora {
namespace {

using test::makeSamples;
using test::sampleAt;

// Gives the full-scale sample of a format, which is where the top of a stretched range must land.
int fullOf(PixelFormat pf) {
  return isDeepColour(pf) ? 65535 : 255;
}

TEST(AutoLevels, StretchesA50To200RampToTheWholeRange) {
  for (PixelFormat pf : {pf8g, pf24RGB, pf16g, pfRGB48}) {
    SCOPED_TRACE(pixelFormatName(pf));
    // The factor 257 maps 8-bit 255 exactly onto 65535, so the measured fractions are the same at
    // either depth.
    const int scale = isDeepColour(pf) ? 257 : 1;
    // 151 columns: 50 .. 200 in 8-bit levels (the same shares of a deep page's range).
    ImageBuffer ramp = makeSamples(151, 3, pf, [&](int x, int, int) { return (50 + x) * scale; });
    const LevelStretch stretch = measureAutoLevels(ramp);
    // Low and high are fractions of full scale: level 50 gives 50/255 at every depth.
    EXPECT_NEAR(stretch.low, 50.0 / 255, 1e-9);
    EXPECT_NEAR(stretch.high, 200.0 / 255, 1e-9);
    applyLevelStretch(ramp, stretch);
    EXPECT_EQ(ramp.pixelFormat(), pf);
    EXPECT_EQ(sampleAt(ramp, 0, 1, 0), 0);
    EXPECT_EQ(sampleAt(ramp, 150, 1, 0), fullOf(pf));
    // After the stretch, column x should sit at x/150 of full scale. For example, x = 75 on 8 bits
    // gives lround(127.5) = 128; the tolerance of 1 covers rounding inside the stretch.
    for (int x = 0; x <= 150; ++x)
      ASSERT_NEAR(sampleAt(ramp, x, 2, 0), std::lround(x * fullOf(pf) / 150.0), 1) << x;
  }
}

TEST(AutoLevels, TakesTheDarkestAndLightestOfAnyChannel) {
  // Red spans 60..100, blue 20..90: one stretch 20..100 for every channel, so the hues stay.
  ImageBuffer page = makeSamples(2, 1, pf24RGB, [](int x, int, int c) {
    const int red[] = {60, 100}, green[] = {50, 50}, blue[] = {20, 90};
    // Channel c picks from the per-pixel tables, so pixel 0 is (60,50,20) and pixel 1 is
    // (100,50,90).
    return c == 0 ? red[x] : c == 1 ? green[x] : blue[x];
  });
  applyLevelStretch(page, measureAutoLevels(page));
  EXPECT_EQ(sampleAt(page, 0, 0, 2), 0);    // blue 20
  EXPECT_EQ(sampleAt(page, 1, 0, 0), 255);  // red 100
  EXPECT_EQ(sampleAt(page, 0, 0, 0), 128);  // red 60 is half way: (60 - 20) * 255 / 80
}

TEST(AutoContrast, ClipsHalfAPercentAtEachEndOfTheLuminance) {
  // 1000 pixels of grey 100..199 (ten each), and two outliers: one black, one white. The
  // outliers are within 0.5 % and let go; 100 and 199 become the ends.
  ImageBuffer page = makeSamples(1002, 1, pf8g, [](int x, int, int) {
    // Column 0 is black and column 1001 is white. Columns 1..1000 give 100 + (x−1)/10, so x =
    // 1..10 are 100 and x = 991..1000 are 199.
    return x == 0 ? 0 : x == 1001 ? 255 : 100 + (x - 1) / 10;
  });
  const LevelStretch s = measureAutoContrast(page);
  // Multiplying by 255 turns the fraction back into a level.
  EXPECT_NEAR(s.low * 255, 100, 1e-9);
  EXPECT_NEAR(s.high * 255, 199, 1e-9);
  // A flat page has nothing to stretch.
  const ImageBuffer flat = makeSamples(10, 10, pf24RGB, [](int, int, int) { return 77; });
  // `changes()` reports false when the measured stretch would leave the page as it is.
  EXPECT_FALSE(measureAutoContrast(flat).changes());
}

TEST(Saturation, MinusHundredIsGreyAndPlusMovesAwayFromGrey) {
  for (PixelFormat pf : {pf24RGB, pfRGB48}) {
    SCOPED_TRACE(pixelFormatName(pf));
    const int scale = isDeepColour(pf) ? 257 : 1;
    const auto page = [&] {
      // Red is 200, and green and blue are 100, scaled to the format's depth.
      return makeSamples(1, 1, pf, [&](int, int, int c) { return (c == 0 ? 200 : 100) * scale; });
    };
    // Grey level of (200, 100, 100): (21 * 200 + 71 * 100 + 8 * 100) / 100 = 121.
    ImageBuffer grey = page();
    // At −100 all saturation is removed, so every channel should equal the grey level 121, within
    // one 8-bit level.
    adjustSaturation(grey, -100);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sampleAt(grey, 0, 0, c), 121 * scale, scale);
    ImageBuffer more = page();
    // At +50 each channel moves 1.5 times its distance from grey: red 121 + 79 × 1.5 = 239.5 and
    // green 121 − 21 × 1.5 = 89.5.
    adjustSaturation(more, 50);
    EXPECT_NEAR(sampleAt(more, 0, 0, 0), (121 + 79 * 1.5) * scale, scale);
    EXPECT_NEAR(sampleAt(more, 0, 0, 1), (121 - 21 * 1.5) * scale, scale);
  }
}

TEST(ColourTone, GreyAndSepiaOfAKnownColour) {
  for (PixelFormat pf : {pf24RGB, pfRGB48}) {
    SCOPED_TRACE(pixelFormatName(pf));
    const int scale = isDeepColour(pf) ? 257 : 1;
    const auto page = [&] {
      return makeSamples(1, 1, pf, [&](int, int, int c) {
        return (c == 0 ? 100 : c == 1 ? 150 : 50) * scale;
      });
    };
    ImageBuffer grey = page();
    makeGrey(grey);
    // The weights are 21, 71 and 8 percent: (2100 + 10650 + 400) / 100 = 131.5.
    const double luma = (21 * 100 + 71 * 150 + 8 * 50) / 100.0;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sampleAt(grey, 0, 0, c), luma * scale, scale);
    ImageBuffer sepia = page();
    makeSepia(sepia);
    // Each output channel is a weighted sum of the input. For red: 39.3 + 115.35 + 9.45 = 164.1.
    EXPECT_NEAR(sampleAt(sepia, 0, 0, 0), (0.393 * 100 + 0.769 * 150 + 0.189 * 50) * scale, scale);
    EXPECT_NEAR(sampleAt(sepia, 0, 0, 1), (0.349 * 100 + 0.686 * 150 + 0.168 * 50) * scale, scale);
    EXPECT_NEAR(sampleAt(sepia, 0, 0, 2), (0.272 * 100 + 0.534 * 150 + 0.131 * 50) * scale, scale);
  }
  // A grey page becomes colour of its own depth for sepia; white stays clipped to white.
  ImageBuffer deepGrey = makeSamples(1, 1, pf16g, [](int, int, int) { return 65535; });
  // A 16-bit grey page must come back as `pfRGB48`. For white, the red weights add up to 1.351, so
  // red must be held at 65535.
  makeSepia(deepGrey);
  EXPECT_EQ(deepGrey.pixelFormat(), pfRGB48);
  EXPECT_EQ(sampleAt(deepGrey, 0, 0, 0), 65535);
}

TEST(ToneSteps, KeepTheAlphaPlane) {
  ImageBuffer page = makeSamples(3, 1, pf24RGB, [](int x, int, int c) { return 40 + 50 * x + c; });
  // A separate 8-bit alpha plane with 0, 128 and 255 makes any change or shift of alpha values
  // visible.
  ImageBuffer alpha(3, 1, pf8g);
  alpha.scanLine(0)[0] = 0;
  alpha.scanLine(0)[1] = 128;
  alpha.scanLine(0)[2] = 255;
  page.setAlphaChannel(alpha);
  // Levels, saturation and sepia run one after another; the alpha plane must survive them all.
  applyLevelStretch(page, measureAutoLevels(page));
  adjustSaturation(page, 30);
  makeSepia(page);
  ASSERT_TRUE(page.hasAlphaChannel());
  for (int x = 0; x < 3; ++x)
    EXPECT_EQ(page.alphaChannelOrNull()->scanLine(0)[x], alpha.scanLine(0)[x]);
}

}  // namespace
}  // namespace pelmora

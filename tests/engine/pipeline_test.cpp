/*
 * Tests for the pipeline's size rules, its preview scaling, the steps of ProcessImage and
 * PrepareAlphaForSave. The helpers build solid 24-bit pictures and read pixels back in the
 * buffer's blue, green, red byte order. Each test starts from the settings given by trueColour,
 * changes a few fields, runs a step in place and checks the resulting size or chosen pixels. The
 * expected numbers are traced from the settings, such as the crop offset of a cover resize or the
 * row where a padded fit ends.
 */
#include "engine/pipeline.h"

#include <gtest/gtest.h>

#include "image/resample.h"

namespace pelmora {
namespace {

ImageBuffer solid(int w, int h, Rgb c, PixelFormat pf = pf24RGB) {
  ImageBuffer img(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.scanLine(y) + 3 * x;
      // Bytes go in blue, green, red order, the order pixel reads them back in.
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  (void)pf;
  return img;
}

Rgb pixel(const ImageBuffer& img, int x, int y) {
  const auto* p = img.scanLine(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

// The depth list position differs by format: 1 for JPEG and both JPEG 2000 outputs, 7 for the
// rest.
ConvertSettings trueColour(OutputFormat f) {
  ConvertSettings s;
  s.outputFormat = f;
  s.depthChoice =
      (f == OutputFormat::Jpeg || f == OutputFormat::Jp2 || f == OutputFormat::J2k) ? 1 : 7;
  return s;
}

TEST(ComputeOutputSize, ScaleSizeAndIconRule) {
  ConvertSettings s = trueColour(OutputFormat::Png);
  EXPECT_EQ(ComputeOutputSize(s, 333, 333, false), (OutputSize{333, 333}));
  s.resize = true;
  s.resizeByScale = true;
  s.scalePercent = 50;
  EXPECT_EQ(ComputeOutputSize(s, 333, 333, false), (OutputSize{166, 166}));  // 166.5 to even
  // The height of 1 at 50 % gives 0.5, which also rounds to even, to 0; no one-pixel minimum is
  // applied.
  EXPECT_EQ(ComputeOutputSize(s, 335, 1, false), (OutputSize{168, 0}));      // 167.5 to even
  s.resizeByScale = false;
  s.resizeWidth = 800;
  s.resizeHeight = 700;
  EXPECT_EQ(ComputeOutputSize(s, 4000, 3000, false), (OutputSize{800, 700}));
  ConvertSettings icon = trueColour(OutputFormat::Icon);
  icon.iconSizeChoice = 5;  // "48 x 48" or whatever the list holds there: the rule reads the number
  const OutputSize o = ComputeOutputSize(icon, 4000, 3000, true);
  EXPECT_EQ(o.width, o.height);
  EXPECT_NE(o.width, 4000);
  // With the last argument false the icon rule is off and the source size passes through
  // unchanged.
  EXPECT_EQ(ComputeOutputSize(icon, 4000, 3000, false), (OutputSize{4000, 3000}));
}

TEST(ComputePreviewScale, LimitsTheLongerSideTo500) {
  ConvertSettings s = trueColour(OutputFormat::Png);
  const PreviewScale p = ComputePreviewScale(s, 4000, 3000);
  // 500 / 4000 gives 0.125, so the height becomes 3000 × 0.125 = 375.
  EXPECT_DOUBLE_EQ(p.factor, 0.125);
  EXPECT_EQ(p.width, 500);
  EXPECT_EQ(p.height, 375);
  // A picture already under the limit is not enlarged.
  EXPECT_DOUBLE_EQ(ComputePreviewScale(s, 300, 200).factor, 1.0);
}

TEST(ProcessImage, StretchAndCropCoversThenCutsTheMiddle) {
  // A horizontal ramp makes the crop offset visible.
  ImageBuffer img(4000, 3000, pf8g);
  for (int y = 0; y < 3000; ++y)
    for (int x = 0; x < 4000; ++x) img.scanLine(y)[x] = static_cast<std::uint8_t>(x * 255 / 3999);
  ConvertSettings s = trueColour(OutputFormat::Png);
  s.depthChoice = -1;  // leave the depth alone
  s.resize = true;
  s.resizeByScale = false;
  s.resizeWidth = 800;
  s.resizeHeight = 800;
  s.resizeMode = ResizeMode::Cover;
  // Cover scales by the larger ratio, 800 / 3000, giving 1066 × 800; cutting the middle 800
  // columns drops (1066 - 800) / 2 = 133 on the left, the offset used below.
  ImageBuffer expected = resample(img, 1066, 800, rfLanczos3);
  ASSERT_TRUE(ProcessImage(img, nullptr, s, false, 4000, 3000));
  ASSERT_EQ(img.width(), 800);
  ASSERT_EQ(img.height(), 800);
  for (int x : {0, 1, 400, 799})
    EXPECT_EQ(img.scanLine(400)[x], expected.scanLine(400)[x + 133]) << x;
}

TEST(ProcessImage, FitWithAndWithoutFill) {
  ConvertSettings s = trueColour(OutputFormat::Png);
  s.resize = true;
  s.resizeByScale = false;
  s.resizeWidth = 800;
  s.resizeHeight = 800;
  s.resizeMode = ResizeMode::Fit;
  ImageBuffer img = solid(4000, 3000, {10, 20, 30});
  // Fit scales by the smaller ratio, 800 / 4000 = 0.2, giving 800 × 600.
  ASSERT_TRUE(ProcessImage(img, nullptr, s, false, 4000, 3000));
  EXPECT_EQ(img.width(), 800);
  EXPECT_EQ(img.height(), 600);

  s.padWithFill = true;
  s.fillColour = colorOf(255, 0, 0);
  img = solid(4000, 3000, {10, 20, 30});
  ASSERT_TRUE(ProcessImage(img, nullptr, s, false, 4000, 3000));
  ASSERT_EQ(img.width(), 800);
  ASSERT_EQ(img.height(), 800);
  // The 600 picture rows are centred in 800: rows 0 to 99 and 700 to 799 are fill, rows 100 to 699
  // are picture.
  EXPECT_EQ(pixel(img, 400, 99), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(img, 400, 100), (Rgb{10, 20, 30}));
  EXPECT_EQ(pixel(img, 400, 699), (Rgb{10, 20, 30}));
  EXPECT_EQ(pixel(img, 400, 700), (Rgb{255, 0, 0}));
}

TEST(ProcessImage, FitIsComputedOnTheRotatedPage) {
  ConvertSettings s = trueColour(OutputFormat::Png);
  s.rotate = true;
  s.rotation = Rotation::Clockwise;
  s.resize = true;
  s.resizeByScale = false;
  s.resizeWidth = 640;
  s.resizeHeight = 480;
  s.resizeMode = ResizeMode::Fit;
  ImageBuffer img = solid(300, 400, {1, 2, 3});
  // Turned first, 300 × 400 becomes 400 × 300 and fits 640 × 480 exactly at 1.6. Fitted before
  // turning, it would end as 480 × 360.
  ASSERT_TRUE(ProcessImage(img, nullptr, s, false, 300, 400));
  EXPECT_EQ(img.width(), 640);
  EXPECT_EQ(img.height(), 480);
}

TEST(ProcessImage, AlphaFlattenedOnlyWhereTheFormatCannotKeepIt) {
  struct Case {
    OutputFormat format;
    bool removeAlpha;
    bool keepsAlpha;
  } cases[] = {{OutputFormat::Jpeg, false, false}, {OutputFormat::Png, false, true},
               {OutputFormat::Png, true, false},   {OutputFormat::Icon, true, true},
               {OutputFormat::Bmp, false, false},  {OutputFormat::SameAsSource, false, true}};
  // JPEG and BMP always flatten, PNG flattens only when removeAlpha asks, and Icon and
  // SameAsSource keep alpha even when asked to remove it.
  for (const auto& c : cases) {
    ImageBuffer img = solid(2, 1, {0, 0, 0});
    // Only pixel 0 is made transparent, so pixel 1 stays black after flattening.
    img.alphaChannel().scanLine(0)[0] = 0;
    ConvertSettings s = trueColour(c.format);
    s.removeAlpha = c.removeAlpha;
    ASSERT_TRUE(ProcessImage(img, nullptr, s, false, 2, 1));
    EXPECT_EQ(img.hasAlphaChannel(), c.keepsAlpha) << static_cast<int>(c.format);
    if (!c.keepsAlpha) {
      EXPECT_EQ(pixel(img, 0, 0), (Rgb{255, 255, 255}));  // transparent became white
      EXPECT_EQ(pixel(img, 1, 0), (Rgb{0, 0, 0}));
    }
  }
}

TEST(ProcessImage, BrightnessAndContrast) {
  ConvertSettings s = trueColour(OutputFormat::Png);
  s.brightness = Adjustment::Raise;
  s.brightnessStep = 30;
  ImageBuffer img = solid(1, 1, {250, 100, 0});
  // 30 is added to each channel and clamped: 250 gives 255, 100 gives 130, 0 gives 30.
  ASSERT_TRUE(ProcessImage(img, nullptr, s, false, 1, 1));
  EXPECT_EQ(pixel(img, 0, 0), (Rgb{255, 130, 30}));

  s.brightness = Adjustment::Keep;
  s.contrast = Adjustment::Lower;
  s.contrastStep = 100;  // k = 0: flat at the mean
  ImageBuffer two(2, 1, pf24RGB);
  // Bytes 2 and 5 are the red samples of the two pixels; their mean is 150.5.
  two.scanLine(0)[2] = 100;
  two.scanLine(0)[5] = 201;
  ASSERT_TRUE(ProcessImage(two, nullptr, s, false, 2, 1));
  EXPECT_EQ(two.scanLine(0)[2], 150);  // mean 150.5 rounds to even
  EXPECT_EQ(two.scanLine(0)[5], 150);

  s.contrast = Adjustment::Raise;
  s.contrastStep = 10;  // k = 2
  ImageBuffer c = solid(2, 1, {100, 100, 100});
  c.scanLine(0)[5] = 120;  // red of the second pixel; mean red 110
  // The red mean is 110 and each red moves to twice its distance from it: 100 gives 90, 120 gives
  // 130. Green and blue are equal, so they stay at 100.
  ASSERT_TRUE(ProcessImage(c, nullptr, s, false, 2, 1));
  EXPECT_EQ(c.scanLine(0)[2], 90);
  EXPECT_EQ(c.scanLine(0)[5], 130);
}

TEST(ProcessImage, BlackAndWhiteDitherGivesOneBit) {
  ConvertSettings s = trueColour(OutputFormat::Png);
  s.depthChoice = 0;
  ImageBuffer img = solid(8, 8, {255, 255, 255});
  ASSERT_TRUE(ProcessImage(img, nullptr, s, false, 8, 8));
  EXPECT_EQ(img.pixelFormat(), pf1g);
  // Eight white pixels pack into one byte with every bit set.
  EXPECT_EQ(img.scanLine(3)[0], 0xFF);
}

TEST(ProcessImage, SimulatedPdfAndPsPages) {
  ConvertSettings s = trueColour(OutputFormat::Pdf);
  s.paper = "A4";
  s.pageMarginCm = 1;
  ImageBuffer img = solid(100, 40, {0, 0, 255});
  ASSERT_TRUE(ProcessImage(img, nullptr, s, true, 100, 40));
  // The 1 cm margin shows as a 30-pixel offset. The 100 × 40 picture widens to 539 columns (599
  // less two margins) and so to 215 rows; the checks test the last blue pixel and the first white
  // one past each edge.
  EXPECT_EQ(img.width(), 599);
  EXPECT_EQ(img.height(), 846);
  EXPECT_EQ(pixel(img, 29, 100), (Rgb{255, 255, 255}));
  EXPECT_EQ(pixel(img, 30, 30), (Rgb{0, 0, 255}));
  EXPECT_EQ(pixel(img, 30 + 538, 30 + 214), (Rgb{0, 0, 255}));
  EXPECT_EQ(pixel(img, 30 + 539, 30 + 100), (Rgb{255, 255, 255}));
  EXPECT_EQ(pixel(img, 30, 30 + 215), (Rgb{255, 255, 255}));
  EXPECT_EQ(pixel(img, 2, 400), (Rgb{0, 0, 0}));  // the outline
  EXPECT_EQ(pixel(img, 300, 2), (Rgb{0, 0, 0}));

  ConvertSettings ps = trueColour(OutputFormat::Ps);
  ps.paper = "A4";
  ImageBuffer img2 = solid(100, 40, {0, 0, 255});
  ASSERT_TRUE(ProcessImage(img2, nullptr, ps, true, 100, 40));
  EXPECT_EQ(img2.width(), 599);
  EXPECT_EQ(img2.height(), 846);
  // With no margin set, the picture's last blue row is 239.
  EXPECT_EQ(pixel(img2, 300, 2 + 237), (Rgb{0, 0, 255}));
  EXPECT_EQ(pixel(img2, 300, 2 + 238), (Rgb{255, 255, 255}));
}

TEST(PrepareAlphaForSave, FlattensForPlainFormatsAndKeysIcons) {
  ConvertSettings s = trueColour(OutputFormat::Icon);
  s.iconTransparency = true;
  ImageBuffer img = solid(2, 2, {9, 9, 9});
  img.scanLine(1)[3] = 1;  // pixel (1, 1) differs
  // Without an alpha channel and with icon transparency on, the pixels of the shared colour 9, 9,
  // 9 become fully transparent and the one that differs stays opaque.
  PrepareAlphaForSave(img, ftICO, s);
  ASSERT_TRUE(img.hasAlphaChannel());
  EXPECT_EQ(img.alphaChannel().scanLine(0)[0], 0);
  EXPECT_EQ(img.alphaChannel().scanLine(1)[1], 255);

  ImageBuffer withAlpha = solid(1, 1, {0, 0, 0});
  withAlpha.alphaChannel().scanLine(0)[0] = 0;
  PrepareAlphaForSave(withAlpha, ftICO, s);  // already has alpha: left alone
  EXPECT_EQ(withAlpha.alphaChannel().scanLine(0)[0], 0);
  // BMP flattens the existing alpha, so the transparent black pixel becomes white.
  PrepareAlphaForSave(withAlpha, ftBMP, s);
  EXPECT_FALSE(withAlpha.hasAlphaChannel());
  EXPECT_EQ(pixel(withAlpha, 0, 0), (Rgb{255, 255, 255}));
}

}  // namespace
}  // namespace pelmora

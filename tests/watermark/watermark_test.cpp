/*
 * Checks the watermark module on hand-built pf24RGB pages. It covers where WatermarkPosition puts
 * a mark for each place, margin and preview factor, how FadeWatermark sets or lowers alpha, and
 * how ApplyWatermark clips, scales and blends a mark onto a page. Each expected box or byte
 * follows from plain arithmetic on page and mark sizes, worked beside the cases.
 */
#include "watermark/watermark.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Fills every pixel with one colour, writing blue, green, red in that order because pf24RGB stores
// blue first.
ImageBuffer solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  ImageBuffer img(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.scanLine(y) + 3 * x;
      p[0] = b, p[1] = g, p[2] = r;
    }
  return img;
}

TEST(WatermarkPosition, NinePositionsWithMargins) {
  struct Case {
    WatermarkPlace pos;
    int mx, my;
    WatermarkRect expected;
  } cases[] = {
      {WatermarkPlace::Centre, 0, 0, {350, 275, 100, 50}},  // 801 x 600 page, centre truncates
      {WatermarkPlace::TopLeft, 10, 20, {10, 20, 100, 50}},
      {WatermarkPlace::Top, 10, 20, {350, 20, 100, 50}},
      {WatermarkPlace::TopRight, 10, 20, {691, 20, 100, 50}},
      {WatermarkPlace::Left, 10, 20, {10, 275, 100, 50}},
      {WatermarkPlace::Right, 10, 20, {691, 275, 100, 50}},
      {WatermarkPlace::BottomLeft, 10, 20, {10, 530, 100, 50}},
      {WatermarkPlace::Bottom, 10, 20, {350, 530, 100, 50}},
      {WatermarkPlace::BottomRight, 10, 20, {691, 530, 100, 50}},
      {static_cast<WatermarkPlace>(-1), 10, 20, {0, 0, 100, 50}},
  };
  // TopRight x is 801 - 100 - 10 = 691 and Bottom y is 600 - 50 - 20 = 530. An unknown place gives
  // the origin and ignores both margins.
  for (const auto& c : cases) {
    WatermarkPlacement p;
    p.position = c.pos;
    p.marginX = c.mx;
    p.marginY = c.my;
    EXPECT_EQ(WatermarkPosition(801, 600, 100, 50, p, 1.0), c.expected) << static_cast<int>(c.pos);
  }
}

TEST(WatermarkPosition, PreviewScalesSizeMarginsAndPosition) {
  WatermarkPlacement p;
  p.position = WatermarkPlace::BottomRight;
  p.marginX = 10;
  p.marginY = 20;
  // Page 200 x 150 is the preview of an 800 x 600 page at factor 0.25; 2.5 and 12.5 round
  // to even (2 and 12).
  EXPECT_EQ(WatermarkPosition(200, 150, 100, 50, p, 0.25), (WatermarkRect{173, 133, 25, 12}));
  // Larger than the page at the centre: negative offsets.
  p.position = WatermarkPlace::Centre;
  // (50 - 101) / 2 = -25.5 and (40 - 61) / 2 = -10.5 truncate toward zero to -25 and -10.
  EXPECT_EQ(WatermarkPosition(50, 40, 101, 61, p, 1.0), (WatermarkRect{-25, -10, 101, 61}));
}

TEST(FadeWatermark, UniformOpacityOrSubtractedAlpha) {
  ImageBuffer plain = solid(2, 1, 1, 2, 3);
  FadeWatermark(plain, 128);
  ASSERT_TRUE(plain.hasAlphaChannel());
  EXPECT_EQ(plain.alphaChannel().scanLine(0)[0], 128);
  EXPECT_EQ(plain.alphaChannel().scanLine(0)[1], 128);

  ImageBuffer withAlpha = solid(3, 1, 1, 2, 3);
  auto* a = withAlpha.alphaChannel().scanLine(0);
  a[0] = 255, a[1] = 100, a[2] = 127;
  // Each existing alpha loses D and is clamped at zero, so 255 becomes 128 while 100 and 127 fall
  // to 0.
  FadeWatermark(withAlpha, 128);  // D = 127
  EXPECT_EQ(a[0], 128);
  EXPECT_EQ(a[1], 0);  // more transparent than 255 - T: gone
  EXPECT_EQ(a[2], 0);
}

TEST(ApplyWatermark, OpaqueMarkReplacesClippedPixelsAndLeavesTheMarkAlone) {
  ImageBuffer page = solid(10, 10, 0, 0, 0);
  ImageBuffer mark = solid(4, 4, 255, 255, 255);
  const ImageBuffer before = mark;
  WatermarkPlacement p;
  p.position = WatermarkPlace::BottomRight;
  p.marginX = -2;  // pushes half of the mark beyond the right edge
  p.marginY = 0;
  // The mark's corner lands at 10 - 4 + 2 = 8 across and 10 - 4 = 6 down. Only columns 8 and 9 of
  // rows 6 to 9 change, and only the blue byte is compared.
  ApplyWatermark(page, mark, p, false, 1.0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool covered = x >= 8 && y >= 6;
      EXPECT_EQ(page.scanLine(y)[3 * x], covered ? 255 : 0) << x << "," << y;
    }
  EXPECT_EQ(mark.width(), before.width());
  EXPECT_FALSE(mark.hasAlphaChannel());
}

TEST(ApplyWatermark, ScaleRoundsHalvesToEvenAndOpacityBlends) {
  ImageBuffer page = solid(200, 200, 0, 0, 0);
  ImageBuffer mark = solid(101, 51, 200, 200, 200);
  WatermarkPlacement p;
  p.position = WatermarkPlace::TopLeft;
  p.scale = 50;     // 50.5 x 25.5 -> 50 x 26
  p.opacity = 128;  // uniform alpha 128
  ApplyWatermark(page, mark, p, false, 1.0);
  // Blend 200 over 0 at 128/255, rounded: 100.
  EXPECT_NEAR(page.scanLine(10)[3 * 10], 100, 1);
  // Pixel (49, 25) is the last column and row inside the scaled 50 x 26 mark, so it still shows
  // the blend.
  EXPECT_NEAR(page.scanLine(25)[3 * 49], 100, 1);
  EXPECT_EQ(page.scanLine(26)[3 * 10], 0);  // below the 26 rows
  EXPECT_EQ(page.scanLine(10)[3 * 50], 0);  // right of the 50 columns
}

}  // namespace
}  // namespace pelmora

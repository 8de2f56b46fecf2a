#include "image/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "image/convert.h"
#include "image/error.h"

namespace pelmora {
namespace {

constexpr ResampleFilter kFilters[] = {rfNone,   rfFastLinear, rfLanczos3, rfWICLinear,
                                       rfLinear, rfCatmullRom, rfMitchell};

ImageBuffer filled(int w, int h, PixelFormat pf, std::uint8_t value) {
  ImageBuffer img(w, h, pf);
  std::memset(img.data(), value, img.byteSize());
  return img;
}

TEST(Resample, ProportionalSide) {
  struct Case {
    int oldW, oldH, newW, newH;
    std::pair<int, int> size;
  } cases[] = {
      {4000, 3000, -1, 800, {1066, 800}},  // 800 * 4000 / 3000 rounded down
      {4000, 3000, 800, -1, {800, 600}},  {3000, 4000, 640, -1, {640, 853}},
      {333, 333, 166, 166, {166, 166}},   {5, 7, -1, -1, {5, 7}},
      {3, 1000, -1, 1, {1, 1}},  // never below one pixel
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolveResampleSize(c.oldW, c.oldH, c.newW, c.newH), c.size)
        << c.oldW << "x" << c.oldH << " -> " << c.newW << "x" << c.newH;
  EXPECT_THROW(resolveResampleSize(10, 10, 0, 5), Error);
  EXPECT_THROW(resolveResampleSize(10, 10, -2, 5), Error);
  EXPECT_THROW(resolveResampleSize(10, 10, 5, -7), Error);
}

TEST(Resample, ResultHasTheRequestedSizeAndFormat) {
  const ImageBuffer src = filled(40, 30, pf8g, 9);
  const ImageBuffer out = resample(src, -1, 12, rfLanczos3);
  EXPECT_EQ(out.width(), 16);
  EXPECT_EQ(out.height(), 12);
  EXPECT_EQ(out.pixelFormat(), pf8g);
  // Formats the resampler does not work on arrive as pf24RGB; deep pages stay deep.
  for (PixelFormat pf : {pf1g, pf8p, pfCMYK, pfRGBA32})
    EXPECT_EQ(resample(filled(8, 8, pf, 0), 4, 4, rfFastLinear).pixelFormat(), pf24RGB)
        << pixelFormatName(pf);
  for (PixelFormat pf : {pf16g, pfRGB48})
    EXPECT_EQ(resample(filled(8, 8, pf, 0), 4, 4, rfFastLinear).pixelFormat(), pf)
        << pixelFormatName(pf);
}

// A 16-bit ramp halved keeps its 16 bits: every sample near the ramp's value at the pixel's
// centre (edges aside, where Lanczos rings), far more than 256 levels, alpha at 16 bits too.
TEST(Resample, DeepPagesAreResampledAtSixteenBits) {
  constexpr int kW = 2000;
  ImageBuffer ramp(kW, 4, pfRGB48);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < kW; ++x) {
      const auto v = static_cast<std::uint16_t>(std::lround(x * 65535.0 / (kW - 1)));
      for (int c = 0; c < 3; ++c) std::memcpy(ramp.scanLine(y) + 6 * x + 2 * c, &v, 2);
      std::memcpy(ramp.alphaChannel().scanLine(y) + 2 * x, &v, 2);
    }
  const ImageBuffer half = resample(ramp, kW / 2, 2, rfLanczos3);
  ASSERT_EQ(half.pixelFormat(), pfRGB48);
  ASSERT_EQ(half.alphaChannelOrNull()->pixelFormat(), pf16g);
  std::set<std::uint16_t> levels;
  for (int x = 4; x < kW / 2 - 4; ++x) {
    const double expected = (2 * x + 0.5) * 65535.0 / (kW - 1);
    std::uint16_t v, a;
    std::memcpy(&v, half.scanLine(1) + 6 * x + 2, 2);
    std::memcpy(&a, half.alphaChannelOrNull()->scanLine(1) + 2 * x, 2);
    EXPECT_NEAR(v, expected, 2.0) << x;
    EXPECT_NEAR(a, expected, 2.0) << x;
    levels.insert(v);
  }
  EXPECT_GT(levels.size(), 900u);
}

// A flat picture stays exactly flat whatever the filter and the direction, alpha included.
TEST(Resample, ConstantImageStaysConstant) {
  const std::pair<int, int> sizes[] = {{17, 9}, {90, 70}, {1, 1}, {200, 3}, {41, 30}};
  for (PixelFormat pf : {pf24RGB, pf8g})
    for (ResampleFilter f : kFilters)
      for (auto [w, h] : sizes) {
        ImageBuffer src = filled(41, 30, pf, 173);
        std::memset(src.alphaChannel().data(), 61, src.alphaChannel().byteSize());
        const ImageBuffer out = resample(src, w, h, f);
        ASSERT_EQ(out.width(), w);
        ASSERT_EQ(out.height(), h);
        ASSERT_TRUE(out.hasAlphaChannel());
        for (std::size_t i = 0; i < out.byteSize(); ++i)
          ASSERT_EQ(out.data()[i], 173) << "filter " << f << " " << w << "x" << h << " byte " << i;
        const ImageBuffer& a = *out.alphaChannelOrNull();
        for (std::size_t i = 0; i < a.byteSize(); ++i)
          ASSERT_EQ(a.data()[i], 61) << "filter " << f << " " << w << "x" << h;
      }
}

TEST(Resample, NearestNeighbourPicksSourcePixels) {
  ImageBuffer src(4, 1, pf8g);
  const std::uint8_t row[4] = {10, 20, 30, 40};
  std::memcpy(src.scanLine(0), row, 4);
  struct Case {
    int width;
    std::vector<std::uint8_t> expected;
  } cases[] = {{2, {20, 40}}, {8, {10, 10, 20, 20, 30, 30, 40, 40}}, {3, {10, 30, 40}}};
  for (const auto& c : cases) {
    const ImageBuffer out = resample(src, c.width, 1, rfNone);
    EXPECT_EQ(std::vector<std::uint8_t>(out.scanLine(0), out.scanLine(0) + c.width), c.expected)
        << c.width;
  }
}

TEST(Resample, FastLinearInterpolatesBetweenPixelCentres) {
  ImageBuffer src(2, 1, pf8g);
  src.scanLine(0)[1] = 255;
  const ImageBuffer out = resample(src, 4, 1, rfFastLinear);
  // Centres at 0.25, 0.75, 1.25, 1.75 source pixels: the edges hold, the middle is a quarter
  // and three quarters of the way.
  EXPECT_EQ(std::vector<std::uint8_t>(out.scanLine(0), out.scanLine(0) + 4),
            (std::vector<std::uint8_t>{0, 64, 191, 255}));
}

// Shrinking a one-pixel checkerboard must average it to mid grey; a filter that only looks at
// the nearest pixels would alias it to black or white stripes.
TEST(Resample, ShrinkingFiltersAreAreaCorrect) {
  ImageBuffer src(64, 64, pf8g);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) src.scanLine(y)[x] = ((x + y) & 1) ? 255 : 0;
  for (ResampleFilter f : {rfLanczos3, rfWICLinear}) {
    const ImageBuffer out = resample(src, 16, 16, f);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int v = out.scanLine(y)[x];
        EXPECT_NEAR(v, 127.5, 6) << "filter " << f << " at " << x << "," << y;
      }
  }
}

// A million source pixels into one: every one of them still counts.
TEST(Resample, ExtremeReductionAveragesEverything) {
  ImageBuffer stripes(1'000'000, 1, pf8g);
  for (int x = 0; x < stripes.width(); ++x) stripes.scanLine(0)[x] = (x & 1) ? 255 : 0;
  for (ResampleFilter f : {rfLanczos3, rfWICLinear}) {
    const ImageBuffer one = resample(stripes, 1, 1, f);
    EXPECT_NEAR(one.scanLine(0)[0], 127.5, 2) << "filter " << f;
    const ImageBuffer few = resample(stripes, 7, 1, f);
    for (int x = 0; x < 7; ++x) EXPECT_NEAR(few.scanLine(0)[x], 127.5, 2) << "filter " << f;
  }
}

// Large enough to be split into bands on several threads: every output row must still be flat
// and the rows must still rise steadily, so no band is shifted or left unwritten.
TEST(Resample, BandsJoinSeamlessly) {
  ImageBuffer src(600, 600, pf24RGB);
  for (int y = 0; y < 600; ++y) std::memset(src.scanLine(y), y * 255 / 599, src.rowBytes());
  for (ResampleFilter f : kFilters) {
    const ImageBuffer out = resample(src, 301, 299, f);
    int previous = -1;
    for (int y = 0; y < out.height(); ++y) {
      const std::uint8_t* r = out.scanLine(y);
      for (std::size_t i = 1; i < out.rowBytes(); ++i)
        ASSERT_EQ(r[i], r[0]) << "filter " << f << " row " << y;
      EXPECT_GE(r[0], previous) << "filter " << f << " row " << y;
      previous = r[0];
    }
    EXPECT_LE(out.scanLine(0)[0], 2);
    EXPECT_GE(out.scanLine(298)[0], 253);
  }
}

// Bilinear from a plain floating-point formula (pixel centres, edges held) on noise, for a
// shrink, an enlargement and a mix, all large enough to run in bands on several threads and to
// take both orders of the two passes.
TEST(Resample, FastLinearMatchesBilinearOnNoise) {
  std::mt19937 gen(11);
  ImageBuffer src(300, 280, pf24RGB);
  for (std::size_t i = 0; i < src.byteSize(); ++i) src.data()[i] = static_cast<std::uint8_t>(gen());
  auto sample = [&](int x, int y, int c) {
    return static_cast<double>(src.scanLine(y)[3 * x + c]);
  };
  const std::pair<int, int> sizes[] = {{151, 139}, {517, 601}, {640, 97}};
  for (auto [dw, dh] : sizes) {
    const ImageBuffer out = resample(src, dw, dh, rfFastLinear);
    int worst = 0;
    for (int y = 0; y < dh; ++y) {
      const double sy = std::clamp((y + 0.5) * src.height() / dh - 0.5, 0.0, src.height() - 1.0);
      const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, src.height() - 1);
      for (int x = 0; x < dw; ++x) {
        const double sx = std::clamp((x + 0.5) * src.width() / dw - 0.5, 0.0, src.width() - 1.0);
        const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, src.width() - 1);
        const double fx = sx - x0, fy = sy - y0;
        for (int c = 0; c < 3; ++c) {
          const double top = sample(x0, y0, c) * (1 - fx) + sample(x1, y0, c) * fx;
          const double bottom = sample(x0, y1, c) * (1 - fx) + sample(x1, y1, c) * fx;
          const double expected = top * (1 - fy) + bottom * fy;
          worst = std::max(
              worst,
              static_cast<int>(std::lround(std::abs(out.scanLine(y)[3 * x + c] - expected))));
        }
      }
    }
    EXPECT_LE(worst, 1) << dw << "x" << dh;
  }
}

TEST(Resample, RefusesBadRequests) {
  const ImageBuffer src = filled(4, 4, pf24RGB, 0);
  EXPECT_THROW(resample(ImageBuffer(), 2, 2, rfLanczos3), Error);
  EXPECT_THROW(resample(src, 2, 2, static_cast<ResampleFilter>(3)), Error);
  EXPECT_THROW(resample(src, 0, 2, rfLanczos3), Error);
  EXPECT_THROW(resample(src, 200000, 200000, rfLanczos3), Error);  // above the pixel limit
}

TEST(Resample, ResampleToFit) {
  struct Case {
    int w, h, maxW, maxH;
    bool onlyShrink;
    int outW, outH;
  } cases[] = {
      {400, 300, 80, 80, true, 80, 60},  // wider than high: the width limits
      {300, 400, 80, 80, true, 60, 80},
      {400, 300, 200, 50, false, 66, 50},    // the height limits
      {100, 50, 800, 800, true, 100, 50},    // fits already: left alone
      {100, 50, 800, 800, false, 800, 400},  // enlarged without onlyShrink
      {100, 50, 100, 50, false, 100, 50},
      {1000, 10, 100, 100, true, 100, 1},
  };
  for (const auto& c : cases) {
    ImageBuffer img = filled(c.w, c.h, pf24RGB, 50);
    ResampleToFit(img, c.maxW, c.maxH, c.onlyShrink, rfWICLinear);
    EXPECT_EQ(img.width(), c.outW) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
    EXPECT_EQ(img.height(), c.outH) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
  }
  ImageBuffer img = filled(4, 4, pf24RGB, 0);
  EXPECT_THROW(ResampleToFit(img, 0, 10, true, rfLanczos3), Error);
}

}  // namespace
}  // namespace pelmora

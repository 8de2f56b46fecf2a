#include "image/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "image/error.h"

namespace pelmora {
namespace {

ImageBuffer rgbImage(int w, int h, const std::vector<Rgb>& colours) {
  ImageBuffer img(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = colours[(static_cast<std::size_t>(y) * w + x) % colours.size()];
      std::uint8_t* p = img.scanLine(y) + 3 * x;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  return img;
}

int maxChannelDiff(const ImageBuffer& a, const ImageBuffer& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (std::size_t i = 0; i < a.rowBytes(); ++i)
      worst = std::max(worst, std::abs(a.scanLine(y)[i] - b.scanLine(y)[i]));
  return worst;
}

std::vector<Rgb> greys() {
  std::vector<Rgb> v;
  for (int g = 0; g < 256; g += 5)
    v.push_back(Rgb{static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g),
                    static_cast<std::uint8_t>(g)});
  v.push_back(Rgb{255, 255, 255});
  return v;
}

std::vector<Rgb> colours() {
  std::vector<Rgb> v = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                        {0, 0, 255}, {255, 255, 0},   {12, 200, 99}, {128, 64, 0},
                        {1, 2, 3},   {250, 128, 114}, {70, 130, 180}};
  for (int i = 0; i < 60; ++i)
    v.push_back(Rgb{static_cast<std::uint8_t>(i * 37 % 256),
                    static_cast<std::uint8_t>(i * 91 % 256),
                    static_cast<std::uint8_t>(i * 53 % 256)});
  return v;
}

// Every format converts to pf24RGB and back; the colours a format can hold come back within
// its precision (exactly, except for the 8-bit Lab quantisation).
TEST(Convert, RoundTripThroughEveryFormat) {
  struct Case {
    PixelFormat pf;
    std::vector<Rgb> input;
    int tolerance;
  } cases[] = {
      {pf1g, {{0, 0, 0}, {255, 255, 255}}, 0},
      {pf8p, colours(), 0},
      {pf8g, greys(), 0},
      {pf16g, greys(), 0},
      {pf32f, greys(), 0},
      {pfCMYK, colours(), 0},
      {pfCIELab, colours(), 20},  // see the Lab test below
      {pfRGB48, colours(), 0},
      {pfRGBA32, colours(), 0},
  };
  for (const auto& c : cases) {
    const ImageBuffer src = rgbImage(13, 7, c.input);
    const ImageBuffer mid = convertTo(src, c.pf);
    ASSERT_EQ(mid.pixelFormat(), c.pf);
    ASSERT_EQ(mid.width(), 13);
    ASSERT_EQ(mid.height(), 7);
    const ImageBuffer back = convertTo(mid, pf24RGB);
    ASSERT_EQ(back.pixelFormat(), pf24RGB);
    EXPECT_LE(maxChannelDiff(src, back), c.tolerance) << pixelFormatName(c.pf);
  }
}

// 8-bit Lab holds every colour to within one step of each of L, a and b, so a colour that
// goes to Lab, back to RGB and to Lab again lands on (or next to) the same Lab value. In RGB
// terms the error grows near a zero channel, where one step of a or b is many levels.
TEST(Convert, LabRoundTripStaysWithinOneLabStepAcrossTheCube) {
  int worst = 0;
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) {
        const Lab8 lab = labFromRgb(Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                        static_cast<std::uint8_t>(b)});
        const Lab8 again = labFromRgb(rgbFromLab(lab));
        worst = std::max({worst, std::abs(lab.l - again.l), std::abs(lab.a - again.a),
                          std::abs(lab.b - again.b)});
      }
  EXPECT_LE(worst, 1);
}

TEST(Convert, KnownCmykValues) {
  struct Case {
    Rgb rgb;
    Cmyk cmyk;
  } cases[] = {
      {{255, 255, 255}, {0, 0, 0, 0}},    {{0, 0, 0}, {0, 0, 0, 255}},
      {{255, 0, 0}, {0, 255, 255, 0}},    {{0, 255, 255}, {255, 0, 0, 0}},
      {{128, 64, 0}, {0, 128, 255, 127}}, {{128, 128, 128}, {0, 0, 0, 127}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmykFromRgb(c.rgb), c.cmyk)
        << int{c.rgb.r} << "," << int{c.rgb.g} << "," << int{c.rgb.b};
    EXPECT_EQ(rgbFromCmyk(c.cmyk), c.rgb);
  }
  // R = (255 - C)(255 - K) / 255 for ink that the forward direction never produces.
  EXPECT_EQ(rgbFromCmyk(Cmyk{100, 0, 255, 100}), (Rgb{94, 155, 0}));
}

TEST(Convert, KnownLabValues) {
  struct Case {
    Rgb rgb;
    Lab8 lab;  // L scaled by 255 / 100
  } cases[] = {
      {{255, 255, 255}, {255, 0, 0}}, {{0, 0, 0}, {0, 0, 0}},        {{255, 0, 0}, {136, 80, 67}},
      {{0, 255, 0}, {224, -86, 83}},  {{0, 0, 255}, {82, 79, -108}}, {{119, 119, 119}, {128, 0, 0}},
  };
  for (const auto& c : cases) {
    const Lab8 lab = labFromRgb(c.rgb);
    EXPECT_EQ(int{lab.l}, int{c.lab.l})
        << int{c.rgb.r} << "," << int{c.rgb.g} << "," << int{c.rgb.b};
    EXPECT_EQ(int{lab.a}, int{c.lab.a});
    EXPECT_EQ(int{lab.b}, int{c.lab.b});
  }
}

// The byte layouts of the formats, read and written through one pixel.
TEST(Convert, PixelLayouts) {
  ImageBuffer src = rgbImage(1, 1, {{10, 20, 30}});
  {
    const ImageBuffer g = convertTo(src, pf8g);
    EXPECT_EQ(g.scanLine(0)[0], (21 * 10 + 71 * 20 + 8 * 30) / 100);
  }
  {
    const ImageBuffer rgb48 = convertTo(src, pfRGB48);
    std::uint16_t v[3];
    std::memcpy(v, rgb48.scanLine(0), 6);
    EXPECT_EQ(v[0], 10 * 257);  // red first
    EXPECT_EQ(v[1], 20 * 257);
    EXPECT_EQ(v[2], 30 * 257);
  }
  {
    const ImageBuffer rgba = convertTo(src, pfRGBA32);
    const std::uint8_t* p = rgba.scanLine(0);
    EXPECT_EQ(p[0], 30);  // blue, green, red, alpha
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[3], 255);
  }
  {
    ImageBuffer g16(1, 1, pf16g);
    const std::uint16_t v = 0x12FF;
    std::memcpy(g16.scanLine(0), &v, 2);
    EXPECT_EQ(colorAt(g16, 0, 0), (Rgb{0x13, 0x13, 0x13}));  // rounded: 4863 / 257 = 18.9
  }
}

TEST(Convert, FloatGreyIsClampedAndNaNIsBlack) {
  struct Case {
    float v;
    std::uint8_t grey;
  } cases[] = {{0.0f, 0},
               {1.0f, 255},
               {0.5f, 128},
               {-3.0f, 0},
               {7.5f, 255},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 255}};
  for (const auto& c : cases) {
    ImageBuffer f(1, 1, pf32f);
    std::memcpy(f.scanLine(0), &c.v, 4);
    EXPECT_EQ(colorAt(f, 0, 0).g, c.grey) << c.v;
  }
}

// Conversions among the 16-bit forms keep all 16 bits instead of passing through 8.
TEST(Convert, DeepFormatsKeepSixteenBits) {
  ImageBuffer g16(3, 1, pf16g);
  const std::uint16_t values[3] = {0x0001, 0x1234, 0xFFFE};
  std::memcpy(g16.scanLine(0), values, 6);
  for (PixelFormat via : {pfRGB48, pf32f}) {
    const ImageBuffer back = convertTo(convertTo(g16, via), pf16g);
    std::uint16_t out[3];
    std::memcpy(out, back.scanLine(0), 6);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], values[i]) << pixelFormatName(via);
  }
}

TEST(Convert, OneBitIsBlackAndWhite) {
  ImageBuffer bits(10, 1, pf1g);
  bits.scanLine(0)[0] = 0b10100000;
  bits.scanLine(0)[1] = 0b01000000;  // pixel 9
  const ImageBuffer rgb = convertTo(bits, pf24RGB);
  const bool white[10] = {true, false, true, false, false, false, false, false, false, true};
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(colorAt(rgb, x, 0), white[x] ? (Rgb{255, 255, 255}) : (Rgb{0, 0, 0})) << x;
}

TEST(Convert, MeanGreyThreshold) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<std::uint8_t> grey;
    int threshold;
  } cases[] = {
      {"flat", 2, 2, {90, 90, 90, 90}, 90},
      // Row means 15 and 115 (each cut toward zero), then their mean 65.
      {"rows", 2, 2, {10, 21, 30, 201}, 65},
      // Row means 1.5 and 2.5 cut to 1 and 2 before averaging: 1, where the mean over the whole
      // picture would be 2.
      {"row cut", 2, 2, {1, 2, 2, 3}, 1},
  };
  for (const auto& c : cases) {
    ImageBuffer g(c.width, c.height, pf8g);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) g.scanLine(y)[x] = c.grey[y * c.width + x];
    EXPECT_EQ(meanGreyThreshold(g), c.threshold) << c.name;
    // White exactly where the grey level reaches the threshold.
    const ImageBuffer bits = convertTo(g, pf1g);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        EXPECT_EQ((bits.scanLine(y)[x >> 3] >> (7 - (x & 7))) & 1,
                  c.grey[y * c.width + x] >= c.threshold ? 1 : 0)
            << c.name << " " << x << "," << y;
  }
  // The grey level of the mean colour: red and green halves average to (127, 127, 0).
  EXPECT_EQ(meanGreyThreshold(rgbImage(2, 1, {{255, 0, 0}, {0, 255, 0}})),
            (21 * 127 + 71 * 127) / 100);
}

TEST(Convert, OneColourPictureBecomesAllWhite) {
  const ImageBuffer bits = convertTo(rgbImage(11, 3, {{90, 40, 200}}), pf1g);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(bits.scanLine(y)[0], 0xFF);
    EXPECT_EQ(bits.scanLine(y)[1], 0xE0);  // 3 pixels, padding bits clear
  }
}

TEST(Convert, OneBitToOneBitIsACopy) {
  ImageBuffer bits(9, 2, pf1g);
  bits.scanLine(0)[0] = 0x5A;
  bits.scanLine(1)[1] = 0x80;
  const ImageBuffer copy = convertTo(bits, pf1g);
  EXPECT_EQ(std::memcmp(copy.data(), bits.data(), bits.byteSize()), 0);
}

TEST(Convert, PaletteIsExactUpTo256ColoursInOrderOfFirstAppearance) {
  const std::vector<Rgb> few = {{9, 9, 9}, {200, 0, 0}, {9, 9, 9}, {0, 0, 7}};
  const ImageBuffer p = convertTo(rgbImage(4, 1, few), pf8p);
  ASSERT_EQ(p.palette().size(), 3u);
  EXPECT_EQ(p.palette()[0], (Rgb{9, 9, 9}));
  EXPECT_EQ(p.palette()[1], (Rgb{200, 0, 0}));
  EXPECT_EQ(p.palette()[2], (Rgb{0, 0, 7}));
  const std::uint8_t expected[4] = {0, 1, 0, 2};
  EXPECT_EQ(std::memcmp(p.scanLine(0), expected, 4), 0);

  // 256 distinct colours still fit exactly; 257 fall back to the fixed cube.
  for (int n : {256, 257}) {
    std::vector<Rgb> many;
    for (int i = 0; i < n; ++i)
      many.push_back(Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2),
                         static_cast<std::uint8_t>(255 - i % 256)});
    const ImageBuffer src = rgbImage(n, 1, many);
    const ImageBuffer back = convertTo(convertTo(src, pf8p), pf24RGB);
    if (n == 256)
      EXPECT_EQ(maxChannelDiff(src, back), 0);
    else
      EXPECT_LE(maxChannelDiff(src, back), 43);  // half a step of the 4 blue levels
  }
}

TEST(Convert, PaletteIndexPastThePaletteReadsAsBlack) {
  ImageBuffer p(2, 1, pf8p);
  p.palette() = {{10, 20, 30}};
  p.scanLine(0)[1] = 200;
  EXPECT_EQ(colorAt(p, 0, 0), (Rgb{10, 20, 30}));
  EXPECT_EQ(colorAt(p, 1, 0), (Rgb{0, 0, 0}));
}

TEST(Convert, AlphaTravelsWithTheConversion) {
  ImageBuffer src = rgbImage(2, 1, {{1, 2, 3}, {4, 5, 6}});
  src.alphaChannel().scanLine(0)[1] = 77;
  for (PixelFormat pf : {pf1g, pf8p, pf8g, pf16g, pf32f, pfCMYK, pfCIELab, pfRGB48}) {
    const ImageBuffer out = convertTo(src, pf);
    ASSERT_TRUE(out.hasAlphaChannel()) << pixelFormatName(pf);
    const ImageBuffer& plane = *out.alphaChannelOrNull();
    // Deep pages carry a 16-bit plane: the 8-bit value widened exactly.
    ASSERT_EQ(plane.pixelFormat(), isDeepColour(pf) ? pf16g : pf8g) << pixelFormatName(pf);
    if (isDeepColour(pf)) {
      std::uint16_t a;
      std::memcpy(&a, plane.scanLine(0) + 2, 2);
      EXPECT_EQ(a, 77 * 257) << pixelFormatName(pf);
      // ... and rounded back to the same 8-bit value.
      EXPECT_EQ(convertTo(out, pf24RGB).alphaChannelOrNull()->scanLine(0)[1], 77);
    } else {
      EXPECT_EQ(plane.scanLine(0)[1], 77) << pixelFormatName(pf);
    }
  }
  // pfRGBA32 carries alpha inside the pixel: taken from the plane, and back into the plane.
  const ImageBuffer rgba = convertTo(src, pfRGBA32);
  EXPECT_EQ(rgba.scanLine(0)[3], 255);
  EXPECT_EQ(rgba.scanLine(0)[7], 77);
  ImageBuffer bare = rgba;
  bare.removeAlphaChannel();
  bare.scanLine(0)[3] = 12;
  const ImageBuffer again = convertTo(bare, pf24RGB);
  ASSERT_TRUE(again.hasAlphaChannel());
  EXPECT_EQ(again.alphaChannelOrNull()->scanLine(0)[0], 12);
  EXPECT_EQ(again.alphaChannelOrNull()->scanLine(0)[1], 77);
  // Without a plane the in-pixel alpha is opaque.
  EXPECT_EQ(convertTo(rgbImage(1, 1, {{1, 1, 1}}), pfRGBA32).scanLine(0)[3], 255);
}

TEST(Convert, RefusesEmptyImagesAndUnknownFormats) {
  EXPECT_THROW(convertTo(ImageBuffer(), pf24RGB), Error);
  EXPECT_THROW(convertTo(rgbImage(1, 1, {{1, 1, 1}}), pfNone), Error);
}

TEST(Convert, InPlaceConversionReplacesTheBuffer) {
  ImageBuffer img = rgbImage(3, 2, {{255, 255, 255}});
  convertInPlace(img, pf8g);
  EXPECT_EQ(img.pixelFormat(), pf8g);
  EXPECT_EQ(img.scanLine(1)[2], 255);
}

}  // namespace
}  // namespace pelmora

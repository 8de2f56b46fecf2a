/*
 * Tests the colour-reduction routines on small in-memory pictures built by rgbImage: ordered
 * dithering to 1-bit, conversion to grey, reduction to a given number of colours, expansion of
 * 1-bit pages to 24-bit, and the search for a two-colour split. Three helpers read the results
 * back: uniform builds a one-colour picture, pixel reads a 24-bit pixel whose first byte is taken
 * as blue, and bit reads a 1-bit pixel with the leftmost pixel in each byte's top bit. Each
 * routine changes the picture passed to it, except TwoColourReduce, which takes a const picture
 * and returns an optional result.
 */
#include "codecs/colour_reduction.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/error.h"
#include "support/pictures.h"

namespace pelmora {
namespace {

using test::rgbImage;

ImageBuffer uniform(int width, int height, Rgb c) {
  // Multiplies as size_t so the pixel count is formed without int overflow; every pixel gets the
  // same colour c.
  return rgbImage(width, height, std::vector<Rgb>(static_cast<std::size_t>(width) * height, c));
}

Rgb pixel(const ImageBuffer& image, int x, int y) {
  // Three bytes per pixel, so pixel x starts at byte 3 * x of its row; byte 0 is read as blue and
  // byte 2 as red.
  const std::uint8_t* p = image.scanLine(y) + 3 * x;
  return Rgb{p[2], p[1], p[0]};
}

bool bit(const ImageBuffer& image, int x, int y) {
  // Eight pixels per byte, leftmost in the top bit: x = 10 reads byte 1 shifted right by 5.
  return (image.scanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

TEST(Dither, WhiteCountsPerTile) {
  struct Case {
    Rgb colour;
    int whitePixels;  // of one 8 x 8 tile
  } cases[] = {
      {{255, 255, 255}, 64}, {{251, 251, 251}, 64},  // near-white is white everywhere
      {{250, 255, 255}, 63},                         // level 253 div 4 = 63
      {{0, 0, 0}, 0},        {{128, 128, 128}, 32}, {{4, 4, 4}, 1},
  };
  for (const auto& c : cases) {
    // Sixteen columns hold two 8 x 8 tiles side by side, so the loop at the end can check that the
    // pattern repeats every 8 columns.
    ImageBuffer image = uniform(16, 8, c.colour);
    DitherToBlackAndWhite(image);
    // Whatever the input format, the result is 1-bit grey.
    ASSERT_EQ(image.pixelFormat(), pf1g);
    int white = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) white += bit(image, x, y);
    // The red component labels a failing case; the white count is taken over the first tile only.
    EXPECT_EQ(white, c.whitePixels) << int(c.colour.r);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(bit(image, x, y), bit(image, x + 8, y)) << "tiles repeat";
  }
}

TEST(Dither, MatrixIsIndexedByColumnThenRow) {
  // Level 33: white where the matrix value is below 33. M[0][1] = 32 and M[1][0] = 48.
  ImageBuffer image = uniform(8, 8, Rgb{132, 132, 132});
  DitherToBlackAndWhite(image);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(bit(image, x, y), kDitherMatrix[x][y] < 33) << x << "," << y;
  // A transposed lookup would make (0,1) black and (1,0) white, failing both of these lines.
  EXPECT_TRUE(bit(image, 0, 1));
  EXPECT_FALSE(bit(image, 1, 0));
}

TEST(Dither, KeepsAlphaAndConvertsOtherFormats) {
  // An 8-bit grey picture, all white, so each of its three pixels must come out as a set bit.
  ImageBuffer image(3, 2, pf8g);
  std::fill(image.data(), image.data() + image.byteSize(), std::uint8_t{255});
  // One marked alpha byte shows that the alpha plane survives the dither unchanged.
  image.alphaChannel().scanLine(1)[2] = 9;
  DitherToBlackAndWhite(image);
  ASSERT_EQ(image.pixelFormat(), pf1g);
  ASSERT_TRUE(image.hasAlphaChannel());
  EXPECT_EQ(image.alphaChannel().scanLine(1)[2], 9);
  // Row 0 has three white pixels in the top three bits of its only byte: 1110 0000 is 0xE0, with
  // the five spare bits staying zero.
  EXPECT_EQ(image.scanLine(0)[0], 0xE0);
}

TEST(ConvertToGrey, GreyLevels) {
  struct Case {
    Rgb in;
    int grey;
  } cases[] = {{{255, 0, 0}, 53},  {{0, 255, 0}, 181},     {{0, 0, 255}, 20},
               {{10, 20, 30}, 18}, {{255, 255, 255}, 255}, {{0, 0, 0}, 0}};
  // Pure red, green and blue pin the weight of each channel, while white and black check that both
  // ends keep 255 and 0.
  std::vector<Rgb> px;
  for (const auto& c : cases) px.push_back(c.in);
  ImageBuffer image = rgbImage(static_cast<int>(px.size()), 1, px);
  ConvertToGrey(image);
  // The result stays 24-bit, with equal red, green and blue.
  ASSERT_EQ(image.pixelFormat(), pf24RGB);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const auto g = static_cast<std::uint8_t>(cases[i].grey);
    EXPECT_EQ(pixel(image, static_cast<int>(i), 0), (Rgb{g, g, g})) << i;
  }
  // A palette picture becomes 24-bit first.
  ImageBuffer pal(2, 1, pf8p);
  pal.palette() = {{255, 0, 0}, {0, 0, 255}};
  // Pixel 1 uses palette entry 1 (blue); pixel 0 is expected to show entry 0 (red), matching the
  // greys 53 and 20 in the table above.
  pal.scanLine(0)[1] = 1;
  ConvertToGrey(pal);
  ASSERT_EQ(pal.pixelFormat(), pf24RGB);
  EXPECT_EQ(pixel(pal, 0, 0), (Rgb{53, 53, 53}));
  EXPECT_EQ(pixel(pal, 1, 0), (Rgb{20, 20, 20}));
}

TEST(ReduceColours, GreyTo16Levels) {
  std::vector<Rgb> px;
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    px.push_back(Rgb{b, b, b});
  }
  ImageBuffer image = rgbImage(256, 1, px);
  ReduceColours(image, 16);
  for (int v = 0; v < 256; ++v) {
    // Each level falls to the bottom of its band of 16: v = 37 gives 32 and v = 255 gives 240.
    const auto w = static_cast<std::uint8_t>(16 * (v / 16));
    EXPECT_EQ(pixel(image, v, 0), (Rgb{w, w, w})) << v;
  }
}

TEST(ReduceColours, FewColoursStayExact) {
  const std::vector<Rgb> px = {{1, 2, 3}, {200, 10, 10}, {1, 2, 3}, {9, 250, 9}};
  ImageBuffer image = rgbImage(2, 2, px);
  ReduceColours(image, 16);
  // Only three distinct colours, fewer than 16, so every pixel keeps its exact value; i % 2 and i
  // / 2 give the column and the row.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pixel(image, i % 2, i / 2), px[i]);
}

TEST(ReduceColours, ManyColoursBecomeAtMostN) {
  std::vector<Rgb> px;
  // Red wraps i * 7 modulo 256, green follows the row and blue the column, so all 1600 pixels
  // differ, far more than either count tested.
  for (int i = 0; i < 40 * 40; ++i)
    px.push_back(Rgb{static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i / 40 * 6),
                     static_cast<std::uint8_t>(i % 40 * 6)});
  for (int n : {16, 256}) {
    // A fresh picture for each count, since ReduceColours changes the picture it is given.
    ImageBuffer image = rgbImage(40, 40, px);
    ReduceColours(image, n);
    std::vector<std::uint32_t> seen;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) seen.push_back(colorOf(pixel(image, x, y)));
    std::sort(seen.begin(), seen.end());
    // Sorting and then unique counts the distinct packed colours, which must not exceed n.
    EXPECT_LE(std::unique(seen.begin(), seen.end()) - seen.begin(), n);
  }
}

TEST(ReduceColours, RefusesCountsOutsideTheRange) {
  ImageBuffer image = uniform(2, 2, Rgb{1, 2, 3});
  // Counts of 2 and 1025 throw Error, while 16 and 256 above are accepted.
  EXPECT_THROW(ReduceColours(image, 2), Error);
  EXPECT_THROW(ReduceColours(image, 1025), Error);
}

TEST(ExpandToTrueColour, OneBitBecomesBlackAndWhite) {
  ImageBuffer bits(10, 1, pf1g);
  bits.scanLine(0)[0] = 0xA5;
  bits.scanLine(0)[1] = 0x80;
  ExpandToTrueColour(bits);
  ASSERT_EQ(bits.pixelFormat(), pf24RGB);
  // 0xA5 is 1010 0101 for pixels 0 to 7, and 0x80 gives 1 then 0 for pixels 8 and 9; set bits
  // become white.
  const bool expected[] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(pixel(bits, x, 0), (expected[x] ? Rgb{255, 255, 255} : Rgb{0, 0, 0})) << x;

  ImageBuffer colour = uniform(2, 1, Rgb{7, 8, 9});
  // A picture that is already 24-bit keeps its colours.
  ExpandToTrueColour(colour);
  EXPECT_EQ(pixel(colour, 1, 0), (Rgb{7, 8, 9}));
}

TEST(TwoColourReduce, Cases) {
  const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, navy{0, 0, 100};
  struct Case {
    const char* name;
    std::vector<Rgb> pixels;  // 10 x 1
    bool found;
    Rgb a, b;
    std::uint8_t bits0, bits1;
  } cases[] = {
      {"black on white",
       {white, white, black, white, black, white, white, white, white, black},
       true,
       black,
       white,
       0xD7,
       0x80},
      {"white on red",
       {red, white, red, red, red, red, red, red, red, white},
       true,
       red,
       white,
       0x40,
       0x40},
      {"darker second colour swaps",
       {red, navy, red, red, red, red, red, red, navy, red},
       true,
       navy,
       red,
       0xBF,
       0x40},
      {"one colour", std::vector<Rgb>(10, red), false, {}, {}, 0, 0},
      {"three colours",
       {red, white, red, black, red, red, red, red, red, red},
       false,
       {},
       {},
       0,
       0},
  };
  for (const auto& c : cases) {
    const ImageBuffer image = rgbImage(10, 1, c.pixels);
    // In every found case a is the darker colour, even when it appears second (navy), and a set
    // bit marks a pixel of b: black on white gives 1101 0111 = 0xD7 for pixels 0 to 7.
    const auto result = TwoColourReduce(image);
    ASSERT_EQ(result.has_value(), c.found) << c.name;
    // One colour or three gives no result, and nothing else is checked for those cases.
    if (!result) continue;
    EXPECT_EQ(result->a, c.a) << c.name;
    EXPECT_EQ(result->b, c.b) << c.name;
    ASSERT_EQ(result->bits.pixelFormat(), pf1g);
    EXPECT_EQ(result->bits.scanLine(0)[0], c.bits0) << c.name;
    // Byte 1 holds pixels 8 and 9 in its top two bits, and the six bits past the width must be
    // zero.
    EXPECT_EQ(result->bits.scanLine(0)[1], c.bits1) << c.name << " (spare bits stay 0)";
  }
}

TEST(ColourReduction, ProgressPerRow) {
  std::vector<int> seen;
  ImageBuffer image = uniform(4, 3, Rgb{1, 2, 3});
  ConvertToGrey(image, [&](int p) { seen.push_back(p); });
  // The callback is called once for each of the three rows, with values that rise.
  EXPECT_EQ(seen, (std::vector<int>{28, 57, 85}));
}

}  // namespace
}  // namespace pelmora

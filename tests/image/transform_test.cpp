/*
 * Tests the in-place geometric steps (two quarter turns, a half turn and two flips). It fills a 3
 * × 2 picture in which every byte encodes its pixel's letter, then checks that each pixel lands
 * where the layout in `kOps` says. The byte-format test also checks that the alpha plane, palette
 * and pixel format are kept. The one-bit tests check packed bits and padding, and compare a wider
 * random picture against its 8-bit twin. Empty images must pass through untouched.
 */
#include "image/transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/convert.h"

namespace pelmora {
namespace {

using Op = void (*)(ImageBuffer&);

// The 3 x 2 picture
//   a b c
//   d e f
// and where each of its pixels lands, row by row.
struct OpCase {
  const char* name;
  Op op;
  // These are the picture's width and height after the step.
  int width, height;
  // Holds the six letters of the result, row by row, `width` letters per row.
  const char* layout;
} const kOps[] = {
    {"rotate 90 counter-clockwise", rotate90CounterClockwise, 2, 3,
     "cf"
     "be"
     "ad"},
    {"rotate 90 clockwise", rotate90Clockwise, 2, 3,
     "da"
     "eb"
     "fc"},
    {"rotate 180", rotate180, 3, 2,
     "fed"
     "cba"},
    {"flip vertical", flipVertical, 3, 2,
     "def"
     "abc"},
    {"flip horizontal", flipHorizontal, 3, 2,
     "cba"
     "fed"},
};

// Byte k of pixel p holds a value made from p's letter, so every byte is checked.
std::uint8_t byteOf(char letter, int k) {
  // Letter a gives 16 + k and f gives 96 + k, so the bytes of different pixels differ whenever k
  // is below 16.
  return static_cast<std::uint8_t>((letter - 'a' + 1) * 16 + k);
}

TEST(Transform, EveryPixelMovesForEveryByteFormat) {
  for (PixelFormat pf : {pf8p, pf8g, pf16g, pf24RGB, pf32f, pfCMYK, pfCIELab, pfRGB48, pfRGBA32})
    for (const auto& c : kOps) {
      // Gives bytes per pixel of the colour plane; `ab` does the same for its alpha plane.
      const int b = bitsPerPixel(pf) / 8;
      const int ab = bitsPerPixel(alphaFormatFor(pf)) / 8;
      ImageBuffer img(3, 2, pf);
      // A single palette entry is set so the test can check afterwards that the palette is kept.
      img.palette() = {{1, 2, 3}};
      for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < b; ++k)
          img.scanLine(i / 3)[(i % 3) * b + k] = byteOf(static_cast<char>('a' + i), k);
        for (int k = 0; k < ab; ++k)
          img.alphaChannel().scanLine(i / 3)[(i % 3) * ab + k] =
              byteOf(static_cast<char>('a' + i), 9 + k);
      }
      c.op(img);
      ASSERT_EQ(img.width(), c.width) << c.name;
      ASSERT_EQ(img.height(), c.height) << c.name;
      EXPECT_EQ(img.pixelFormat(), pf);
      EXPECT_EQ(img.palette().size(), 1u);
      ASSERT_TRUE(img.hasAlphaChannel());
      for (int i = 0; i < 6; ++i) {
        // The letter at position i of the layout belongs at column i % width of the result. For a
        // clockwise turn (width 2), i = 3 is (1,1) and holds 'b'.
        const int x = i % c.width, y = i / c.width;
        for (int k = 0; k < b; ++k)
          EXPECT_EQ(img.scanLine(y)[x * b + k], byteOf(c.layout[i], k))
              << c.name << " " << pixelFormatName(pf) << " at " << x << "," << y;
        for (int k = 0; k < ab; ++k)
          EXPECT_EQ(img.alphaChannel().scanLine(y)[x * ab + k], byteOf(c.layout[i], 9 + k))
              << c.name << " alpha";
      }
    }
}

TEST(Transform, EveryPixelMovesForOneBit) {
  // a..f = 1 0 0 / 1 1 0: no two of the five results look alike.
  const std::string bits = "100110";
  for (const auto& c : kOps) {
    ImageBuffer img(3, 2, pf1g);
    for (int i = 0; i < 6; ++i)
      if (bits[i] == '1') img.scanLine(i / 3)[0] |= static_cast<std::uint8_t>(0x80 >> (i % 3));
    c.op(img);
    ASSERT_EQ(img.width(), c.width) << c.name;
    for (int i = 0; i < 6; ++i) {
      const int x = i % c.width, y = i / c.width;
      // This compares the result bit at column x with the source bit of the letter that should
      // land there.
      EXPECT_EQ((img.scanLine(y)[0] >> (7 - x)) & 1, bits[c.layout[i] - 'a'] - '0')
          << c.name << " at " << x << "," << y;
    }
    // Padding bits stay clear.
    for (int y = 0; y < img.height(); ++y)
      EXPECT_EQ(img.scanLine(y)[0] & (0xFF >> img.width()), 0) << c.name;
  }
}

// Across byte boundaries a 1-bit picture must move exactly like its 8-bit twin.
TEST(Transform, OneBitMatchesTheGreyTwinOnWidePictures) {
  std::mt19937 gen(7);
  // With 19 columns, a row spans three bytes with 5 padding bits, so turns and flips must move
  // bits across byte boundaries.
  ImageBuffer bits(19, 11, pf1g);
  for (int y = 0; y < bits.height(); ++y)
    for (int x = 0; x < bits.width(); ++x)
      if (gen() & 1) bits.scanLine(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  for (const auto& c : kOps) {
    ImageBuffer moved = bits;
    // The twin is converted before the step, and the moved one-bit picture is converted after it.
    // Matching row bytes show that both paths agree.
    ImageBuffer twin = convertTo(bits, pf8g);
    c.op(moved);
    c.op(twin);
    const ImageBuffer back = convertTo(moved, pf8g);
    ASSERT_EQ(back.width(), twin.width());
    for (int y = 0; y < twin.height(); ++y)
      EXPECT_EQ(std::memcmp(back.scanLine(y), twin.scanLine(y), twin.rowBytes()), 0)
          << c.name << " row " << y;
  }
}

TEST(Transform, EmptyImageIsLeftAlone) {
  for (const auto& c : kOps) {
    // A default-constructed `ImageBuffer` is empty; each step must neither throw nor give it a
    // size.
    ImageBuffer img;
    EXPECT_NO_THROW(c.op(img));
    EXPECT_TRUE(img.empty());
  }
}

}  // namespace
}  // namespace pelmora

#include "image/canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/convert.h"
#include "image/error.h"

namespace pelmora {
namespace {

ImageBuffer solid(int w, int h, Rgb c) {
  ImageBuffer img(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.scanLine(y) + 3 * x;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  return img;
}

// A picture whose every pixel tells where it came from.
ImageBuffer pattern(int w, int h) {
  ImageBuffer img(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.scanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 200;
    }
  return img;
}

TEST(Canvas, CentredOffsets) {
  struct Case {
    int w, h, newW, newH;
    CanvasOffset offset;
  } cases[] = {
      {1066, 800, 800, 800, {-133, 0}},  // crop: 133 columns cut on each side
      {800, 600, 800, 800, {0, 100}},    // pad
      {5, 4, 8, 7, {1, 1}},              // odd differences round toward zero
      {8, 7, 5, 4, {-1, -1}},            // also when negative
      {10, 10, 10, 10, {0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(centredOffset(c.w, c.h, c.newW, c.newH), c.offset)
        << c.w << "x" << c.h << " on " << c.newW << "x" << c.newH;
}

TEST(Canvas, PadFillsAroundTheCentredPicture) {
  ImageBuffer img = pattern(2, 1);
  img.alphaChannel().scanLine(0)[0] = 10;
  img.alphaChannel().scanLine(0)[1] = 20;
  resizeCanvasCentred(img, 5, 3, colorOf(255, 0, 0));
  ASSERT_EQ(img.width(), 5);
  ASSERT_EQ(img.height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inside = y == 1 && (x == 1 || x == 2);
      const Rgb expected = inside ? Rgb{200, 0, static_cast<std::uint8_t>(x - 1)} : Rgb{255, 0, 0};
      EXPECT_EQ(colorAt(img, x, y), expected) << x << "," << y;
      EXPECT_EQ(img.alphaChannel().scanLine(y)[x], inside ? (x == 1 ? 10 : 20) : 255)
          << x << "," << y;
    }
}

TEST(Canvas, CropCutsBothSides) {
  ImageBuffer img = pattern(7, 5);
  resizeCanvasCentred(img, 4, 2, 0);  // offsets (-1, -1)
  ASSERT_EQ(img.width(), 4);
  ASSERT_EQ(img.height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(colorAt(img, x, y),
                (Rgb{200, static_cast<std::uint8_t>(y + 1), static_cast<std::uint8_t>(x + 1)}));
}

TEST(Canvas, FillFollowsThePixelFormat) {
  {  // grey: the fill's grey level
    ImageBuffer g(1, 1, pf8g);
    g.scanLine(0)[0] = 9;
    resizeCanvas(g, 3, 1, 1, 0, colorOf(0, 255, 0));
    EXPECT_EQ(g.scanLine(0)[0], 181);
    EXPECT_EQ(g.scanLine(0)[1], 9);
  }
  {  // one bit: white by grey level, padding bits clear
    ImageBuffer b(1, 1, pf1g);
    resizeCanvas(b, 11, 1, 5, 0, colorOf(255, 255, 255));
    EXPECT_EQ(b.scanLine(0)[0], 0b11111011);
    EXPECT_EQ(b.scanLine(0)[1], 0b11100000);
    ImageBuffer d(1, 1, pf1g);
    d.scanLine(0)[0] = 0x80;
    resizeCanvas(d, 3, 1, 1, 0, colorOf(20, 20, 20));
    EXPECT_EQ(d.scanLine(0)[0], 0b01000000);
  }
  {  // palette: the fill joins the palette
    ImageBuffer p(1, 1, pf8p);
    p.palette() = {{1, 2, 3}};
    resizeCanvas(p, 2, 1, 0, 0, colorOf(7, 8, 9));
    ASSERT_EQ(p.palette().size(), 2u);
    EXPECT_EQ(colorAt(p, 0, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(colorAt(p, 1, 0), (Rgb{7, 8, 9}));
  }
  {  // a full palette uses its nearest entry
    ImageBuffer p(1, 1, pf8p);
    for (int i = 0; i < 256; ++i) p.palette().push_back(Rgb{static_cast<std::uint8_t>(i), 0, 0});
    resizeCanvas(p, 2, 1, 0, 0, colorOf(100, 3, 0));
    EXPECT_EQ(p.palette().size(), 256u);
    EXPECT_EQ(p.scanLine(0)[1], 100);
  }
  {  // CMYK: the ink of the fill
    ImageBuffer k(1, 1, pfCMYK);
    resizeCanvas(k, 2, 1, 0, 0, colorOf(255, 0, 0));
    const std::uint8_t ink[4] = {0, 255, 255, 0};
    EXPECT_EQ(std::memcmp(k.scanLine(0) + 4, ink, 4), 0);
  }
}

TEST(Canvas, PictureEntirelyOutsideLeavesOnlyFill) {
  ImageBuffer img = solid(3, 3, {0, 0, 0});
  resizeCanvas(img, 4, 4, 10, -20, colorOf(1, 2, 3));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(colorAt(img, x, y), (Rgb{1, 2, 3}));
  EXPECT_THROW(resizeCanvas(img, 0, 4, 0, 0, 0), Error);
}

TEST(Canvas, DrawMixesByAlpha) {
  struct Case {
    std::uint8_t alpha, src, dest, result;
  } cases[] = {
      {255, 200, 10, 200}, {0, 200, 10, 10}, {128, 200, 10, 105},
      {128, 255, 0, 128},  {200, 1, 0, 1},  // 0.78 rounds up, not down
      {1, 0, 255, 254},
  };
  for (const auto& c : cases) {
    ImageBuffer dest = solid(1, 1, {c.dest, c.dest, c.dest});
    ImageBuffer src = solid(1, 1, {c.src, c.src, c.src});
    src.alphaChannel().scanLine(0)[0] = c.alpha;
    drawWithAlpha(dest, src, 0, 0);
    EXPECT_EQ(colorAt(dest, 0, 0).g, c.result)
        << "alpha " << int{c.alpha} << " src " << int{c.src} << " dest " << int{c.dest};
  }
}

// Draws a pattern onto a grey page at (x, y) and checks every page pixel: pattern pixel where
// covered, untouched grey elsewhere.
void expectDrawnAt(int pageW, int pageH, int srcW, int srcH, int x, int y) {
  ImageBuffer page = solid(pageW, pageH, {7, 7, 7});
  drawWithAlpha(page, pattern(srcW, srcH), x, y);
  ASSERT_EQ(page.width(), pageW);
  for (int py = 0; py < pageH; ++py) {
    const std::uint8_t* row = page.scanLine(py);
    for (int px = 0; px < pageW; ++px) {
      const std::int64_t sx = std::int64_t{px} - x, sy = std::int64_t{py} - y;
      const bool covered = sx >= 0 && sy >= 0 && sx < srcW && sy < srcH;
      const Rgb expected =
          covered ? Rgb{200, static_cast<std::uint8_t>(sy), static_cast<std::uint8_t>(sx)}
                  : Rgb{7, 7, 7};
      const Rgb got{row[3 * px + 2], row[3 * px + 1], row[3 * px]};
      ASSERT_EQ(got, expected) << "drawn at " << x << "," << y << " page pixel " << px << "," << py;
    }
  }
}

TEST(Canvas, DrawIsClippedAtEveryEdge) {
  expectDrawnAt(801, 600, 100, 50, 350, 275);  // centred watermark, fully inside
  expectDrawnAt(801, 600, 100, 50, 750, 570);  // beyond the right and bottom edges
  expectDrawnAt(40, 30, 100, 50, -30, -20);    // larger than the page, negative offsets
  expectDrawnAt(40, 30, 10, 10, -10, 5);       // just off the left edge
  expectDrawnAt(40, 30, 10, 10, 40, 30);       // just off the bottom-right corner
  expectDrawnAt(40, 30, 10, 10, 2147483600, -2147483600);
}

TEST(Canvas, DrawUsesInPixelAlphaAndUpdatesDestAlpha) {
  ImageBuffer dest = solid(2, 1, {0, 0, 0});
  dest.alphaChannel().scanLine(0)[0] = 0;
  dest.alphaChannel().scanLine(0)[1] = 100;
  ImageBuffer src(2, 1, pfRGBA32);
  const std::uint8_t px[8] = {255, 255, 255, 255, 255, 255, 255, 0};  // opaque white, clear
  std::memcpy(src.scanLine(0), px, 8);
  drawWithAlpha(dest, src, 0, 0);
  EXPECT_EQ(colorAt(dest, 0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(colorAt(dest, 1, 0), (Rgb{0, 0, 0}));
  // An opaque watermark stays visible on a transparent page; a clear one changes nothing.
  EXPECT_EQ(dest.alphaChannel().scanLine(0)[0], 255);
  EXPECT_EQ(dest.alphaChannel().scanLine(0)[1], 100);
}

TEST(Canvas, DrawOntoOtherFormatsWorksInTrueColour) {
  ImageBuffer dest(4, 1, pf8g);
  drawWithAlpha(dest, solid(1, 1, {255, 0, 0}), 1, 0);
  EXPECT_EQ(dest.pixelFormat(), pf24RGB);
  EXPECT_EQ(colorAt(dest, 1, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(colorAt(dest, 0, 0), (Rgb{0, 0, 0}));
}

TEST(Canvas, DrawStretchedFillsTheRectangle) {
  ImageBuffer src = pattern(2, 2);
  ImageBuffer page = solid(6, 6, {7, 7, 7});
  drawWithAlpha(page, src, 1, 1, 4, 4, rfNone);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool covered = x >= 1 && x < 5 && y >= 1 && y < 5;
      const Rgb expected = covered ? Rgb{200, static_cast<std::uint8_t>((y - 1) / 2),
                                         static_cast<std::uint8_t>((x - 1) / 2)}
                                   : Rgb{7, 7, 7};
      EXPECT_EQ(colorAt(page, x, y), expected) << x << "," << y;
    }
  ImageBuffer untouched = page;
  drawWithAlpha(page, src, 0, 0, 0, 3, rfLanczos3);
  EXPECT_EQ(std::memcmp(page.data(), untouched.data(), page.byteSize()), 0);
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

// A half-covering 8-bit mark on a 16-bit page: covered samples mix with the mark widened, the
// rest keep their 16 bits, the page stays pfRGB48 and its alpha plane 16-bit.
TEST(Canvas, MarksOnADeepPageKeepItsSixteenBits) {
  ImageBuffer page(2, 1, pfRGB48);
  const std::uint16_t sample = 1001;  // no 8-bit value widens to it
  for (int i = 0; i < 6; ++i) std::memcpy(page.scanLine(0) + 2 * i, &sample, 2);
  page.alphaChannel();
  ImageBuffer mark(1, 1, pf24RGB);
  mark.scanLine(0)[0] = 0;    // blue
  mark.scanLine(0)[1] = 0;    // green
  mark.scanLine(0)[2] = 255;  // red
  mark.alphaChannel().scanLine(0)[0] = 128;
  drawWithAlpha(page, mark, 1, 0);
  ASSERT_EQ(page.pixelFormat(), pfRGB48);
  ASSERT_EQ(page.alphaChannelOrNull()->pixelFormat(), pf16g);
  auto at = [&](int x, int c) {
    std::uint16_t v;
    std::memcpy(&v, page.scanLine(0) + 6 * x + 2 * c, 2);
    return int{v};
  };
  for (int c = 0; c < 3; ++c) EXPECT_EQ(at(0, c), sample);
  EXPECT_EQ(at(1, 0), (65535 * 128 + 1001 * 127 + 127) / 255);  // red
  EXPECT_EQ(at(1, 1), (1001 * 127 + 127) / 255);                // green
}

}  // namespace
}  // namespace pelmora

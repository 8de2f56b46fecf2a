/*
 * Tests cropping, trimming and padding on pages of several formats, each page filled with samples
 * that differ by pixel and channel, so any misplaced copy shows. cropBoxFor turns a request into a
 * PixelBox for a given page size, and cropTo then cuts the page to that box; expectCutFrom checks
 * a cut sample by sample, alpha included, against the source shifted by the box. trimBox finds the
 * box outside a border of near-uniform colour or transparency, and padTo grows a page around the
 * anchor with a fill colour.
 */
#include "image/crop_pad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/error.h"
#include "support/pictures.h"
#include "support/pixels.h"
#include "support/samples.h"

namespace pelmora {
namespace {

using test::channelsOf;
using test::makeSamples;
using test::sampleAt;

// The page formats every geometry is checked on.
constexpr PixelFormat kFormats[] = {pf24RGB, pfRGB48, pf8g, pf16g};

// A sample telling its pixel and channel apart from every other, using the low bits of a
// deep sample so that a step through 8 bits would show.
int marker(PixelFormat pf, int x, int y, int c) {
  // On deep pages the value is scaled by 256 and a low byte from (x + 2y + c) % 251 is added. For
  // example, pf16g at (1, 0), channel 0 gives 5 * 256 + 1 = 1281, whose low byte would be lost by
  // any step through 8 bits.
  const int v = (x * 5 + y * 3 + c * 41) % 256;
  return isDeepColour(pf) ? v * 256 + (x + 2 * y + c) % 251 : v;
}

// The optional alpha plane is 8-bit, with x * 6 + y stored as a byte, so alpha is checked as a
// separate plane from the colour samples.
ImageBuffer markedPage(int w, int h, PixelFormat pf, bool alpha = false) {
  ImageBuffer page =
      makeSamples(w, h, pf, [pf](int x, int y, int c) { return marker(pf, x, y, c); });
  if (alpha) {
    ImageBuffer a(w, h, pf8g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a.scanLine(y)[x] = static_cast<std::uint8_t>(x * 6 + y);
    page.setAlphaChannel(std::move(a));
  }
  return page;
}

// The page holds the source's pixels of box, alpha included.
void expectCutFrom(const ImageBuffer& cut, const ImageBuffer& source, const PixelBox& box) {
  // Size and format are asserted first so that the sample loops below never read past the cut.
  ASSERT_EQ(cut.width(), box.width);
  ASSERT_EQ(cut.height(), box.height);
  ASSERT_EQ(cut.pixelFormat(), source.pixelFormat());
  for (int y = 0; y < box.height; ++y)
    for (int x = 0; x < box.width; ++x)
      for (int c = 0; c < channelsOf(cut.pixelFormat()); ++c)
        ASSERT_EQ(sampleAt(cut, x, y, c), sampleAt(source, x + box.x, y + box.y, c))
            << x << "," << y << " channel " << c;
  // Alpha is compared only when the source has a plane, and then the cut must have kept one.
  if (const ImageBuffer* a = source.alphaChannelOrNull()) {
    ASSERT_TRUE(cut.hasAlphaChannel());
    const ImageBuffer* b = cut.alphaChannelOrNull();
    for (int y = 0; y < box.height; ++y)
      for (int x = 0; x < box.width; ++x)
        ASSERT_EQ(sampleAt(*b, x, y, 0), sampleAt(*a, x + box.x, y + box.y, 0));
  }
}

// Each builder sets the kind and the fields that kind uses, leaving the rest of the request at its
// defaults.
CropRequest boxCrop(PixelBox box) {
  CropRequest r;
  r.kind = CropRequest::Kind::Box;
  r.box = box;
  return r;
}
CropRequest aspectCrop(int w, int h, Anchor anchor = Anchor::Centre) {
  CropRequest r;
  r.kind = CropRequest::Kind::Aspect;
  r.aspect = {w, h};
  r.anchor = anchor;
  return r;
}
PadRequest sizePad(int w, int h, Anchor anchor = Anchor::Centre) {
  PadRequest r;
  r.kind = PadRequest::Kind::Size;
  r.width = w;
  r.height = h;
  r.anchor = anchor;
  return r;
}
PadRequest aspectPad(int w, int h, Anchor anchor = Anchor::Centre) {
  PadRequest r;
  r.kind = PadRequest::Kind::Aspect;
  r.aspect = {w, h};
  r.anchor = anchor;
  return r;
}

// On 40x30 a 1:1 crop is limited by the 30 rows, so it is 30 wide with 10 spare columns: the
// centre puts x at 5 and bottom-right at 10. A 1:2 crop is 15 wide, so Right puts x at 25.
TEST(Crop, BoxesAndAspectRatiosOnA40x30Page) {
  struct Case {
    std::string label;
    CropRequest request;
    PixelBox box;
  } cases[] = {
      {"box inside", boxCrop({5, 4, 10, 8}), {5, 4, 10, 8}},
      {"box over the corner is clipped", boxCrop({35, 25, 10, 10}), {35, 25, 5, 5}},
      {"box larger than the page", boxCrop({0, 0, 1000, 1000}), {0, 0, 40, 30}},
      {"1:1 centred", aspectCrop(1, 1), {5, 0, 30, 30}},
      {"1:1 top-left", aspectCrop(1, 1, Anchor::TopLeft), {0, 0, 30, 30}},
      {"1:1 bottom-right", aspectCrop(1, 1, Anchor::BottomRight), {10, 0, 30, 30}},
      // 40 x 22.5 rounds to 23 rows.
      {"16:9 centred", aspectCrop(16, 9), {0, 3, 40, 23}},
      {"16:9 bottom", aspectCrop(16, 9, Anchor::Bottom), {0, 7, 40, 23}},
      {"16:9 top", aspectCrop(16, 9, Anchor::Top), {0, 0, 40, 23}},
      {"1:2 right", aspectCrop(1, 2, Anchor::Right), {25, 0, 15, 30}},
      {"4:3 is the page", aspectCrop(4, 3), {0, 0, 40, 30}},
  };
  // Every case runs on each format in kFormats, with an alpha plane, so the geometry is checked
  // apart from the pixel layout.
  for (PixelFormat pf : kFormats)
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + " on " + pixelFormatName(pf));
      const ImageBuffer source = markedPage(40, 30, pf, true);
      const PixelBox box = cropBoxFor(c.request, 40, 30);
      EXPECT_EQ(box, c.box);
      ImageBuffer cut = source;
      cropTo(cut, box);
      expectCutFrom(cut, source, c.box);
    }
}

// These boxes start at or past the last column or row, or are zero wide. cropBoxFor refuses them
// with a message containing "leaves nothing" rather than returning an empty box.
TEST(Crop, ABoxThatMissesThePageIsRefused) {
  for (const PixelBox& box : {PixelBox{40, 0, 5, 5}, PixelBox{0, 30, 5, 5}, PixelBox{0, 0, 0, 5}}) {
    try {
      cropBoxFor(boxCrop(box), 40, 30);
      ADD_FAILURE() << "no error for " << box.x << "," << box.y;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("leaves nothing"), std::string::npos) << e.what();
    }
  }
  ImageBuffer page = markedPage(10, 10, pf24RGB);
  // Unlike cropBoxFor, which clips a box hanging over the edge, cropTo throws when the box is not
  // on the page.
  EXPECT_THROW(cropTo(page, {5, 5, 10, 10}), Error);  // not on the page: no silent clip
}

TEST(Trim, UniformBorderWithinTheTolerance) {
  for (PixelFormat pf : kFormats) {
    SCOPED_TRACE(pixelFormatName(pf));
    const int full = isDeepColour(pf) ? 65535 : 255;
    // Deep samples are scaled by 257, so the same 8-bit levels and tolerances apply to both kinds
    // of page.
    const int level8 = isDeepColour(pf) ? 257 : 1;
    // White, a dark block at 6..17 x 4..9, and one pixel 6 levels off white at (30, 20).
    ImageBuffer page = makeSamples(40, 30, pf, [&](int x, int y, int) {
      if (x >= 6 && x <= 17 && y >= 4 && y <= 9) return 40 * level8;
      if (x == 30 && y == 20) return full - 6 * level8;
      return full;
    });
    // With tolerance 0, the box spans the block and the off-white pixel: x 6..30 and y 4..20 give
    // 25 by 17. At 6 the pixel's 6-level difference counts as border, so it falls inside the
    // tolerance and only the 12 by 6 block is left.
    EXPECT_EQ(trimBox(page, 0), (PixelBox{6, 4, 25, 17}));
    EXPECT_EQ(trimBox(page, 5), (PixelBox{6, 4, 25, 17}));
    EXPECT_EQ(trimBox(page, 6), (PixelBox{6, 4, 12, 6}));
    EXPECT_EQ(trimBox(page, 255), std::nullopt);  // everything is within 255 levels

    // A page of one colour, even one that is not white, is all border and gives no box.
    const ImageBuffer allBorder = makeSamples(12, 7, pf, [&](int, int, int) { return full / 3; });
    EXPECT_EQ(trimBox(allBorder, 0), std::nullopt);
  }
}

TEST(Trim, TransparentBorderIsBorderAndAlphaCounts) {
  // Every colour sample is 90, so only the alpha plane can mark content here.
  ImageBuffer page = makeSamples(20, 10, pf24RGB, [](int, int, int) { return 90; });
  ImageBuffer alpha(20, 10, pf8g);  // transparent but for 3..5 x 2..4
  for (int y = 2; y <= 4; ++y)
    for (int x = 3; x <= 5; ++x) alpha.scanLine(y)[x] = 255;
  page.setAlphaChannel(std::move(alpha));
  EXPECT_EQ(trimBox(page, 10), (PixelBox{3, 2, 3, 3}));
}

TEST(Pad, ToASizeOrAnAspectNeverCutting) {
  struct Case {
    std::string label;
    PadRequest request;
    int width, height, left, top;
  } cases[] = {
      {"50x50 centred", sizePad(50, 50), 50, 50, 5, 10},
      {"50x50 top-left", sizePad(50, 50, Anchor::TopLeft), 50, 50, 0, 0},
      {"50x50 bottom-right", sizePad(50, 50, Anchor::BottomRight), 50, 50, 10, 20},
      {"smaller than the page: unchanged", sizePad(30, 20), 40, 30, 0, 0},
      {"wider only", sizePad(51, 20), 51, 30, 5, 0},
      {"1:1", aspectPad(1, 1), 40, 40, 0, 5},
      {"2:1 left", aspectPad(2, 1, Anchor::Left), 60, 30, 0, 0},
      {"4:3 is the page", aspectPad(4, 3), 40, 30, 0, 0},
  };
  const Color orange = colorOf(255, 128, 0);
  for (PixelFormat pf : {pf24RGB, pfRGB48})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + " on " + pixelFormatName(pf));
      const ImageBuffer source = markedPage(40, 30, pf, true);
      ImageBuffer padded = source;
      padTo(padded, c.request, orange);
      ASSERT_EQ(padded.width(), c.width);
      ASSERT_EQ(padded.height(), c.height);
      // The page where the anchor puts it, unchanged; the rest orange and opaque.
      ImageBuffer inner = padded;
      // Cutting the padded page at the anchor's offset must give back the source exactly.
      cropTo(inner, {c.left, c.top, 40, 30});
      expectCutFrom(inner, source, {0, 0, 40, 30});
      const int scale = isDeepColour(pf) ? 257 : 1;
      // Only the two far corners are checked for fill, and a corner is skipped when the source
      // covers it.
      for (const auto& [x, y] : {std::pair{0, 0}, std::pair{c.width - 1, c.height - 1}}) {
        if (x >= c.left && x < c.left + 40 && y >= c.top && y < c.top + 30) continue;
        // On pfRGB48 the 8-bit fill is scaled by 257, so 255 becomes 65535.
        EXPECT_EQ(sampleAt(padded, x, y, 0), 255 * scale);
        EXPECT_EQ(sampleAt(padded, x, y, 1), 128 * scale);
        EXPECT_EQ(sampleAt(padded, x, y, 2), 0);
        EXPECT_EQ(sampleAt(*padded.alphaChannelOrNull(), x, y, 0), isDeepColour(pf) ? 65535 : 255);
      }
    }
}

TEST(Pad, GreyPageTakesTheColoursGreyLevel) {
  ImageBuffer page = makeSamples(4, 4, pf8g, [](int, int, int) { return 0; });
  // The fill is white, so the grey page keeps pf8g and pads with grey level 255.
  padTo(page, sizePad(6, 4), 0xFFFFFF);
  EXPECT_EQ(page.pixelFormat(), pf8g);
  EXPECT_EQ(sampleAt(page, 0, 0, 0), 255);
  EXPECT_EQ(sampleAt(page, 1, 0, 0), 0);
}

// Bilevel and palette pages keep their format through a cut that starts inside a byte.
TEST(Crop, BilevelAndPalettePagesAtAnOddOffset) {
  const auto white = [](int x, int y) { return (x * 3 + y) % 5 < 2; };
  ImageBuffer bits = test::makeBits(21, 9, white);
  // Starting at column 3 means the cut begins inside a byte of the one-bit rows.
  cropTo(bits, {3, 2, 11, 5});
  ASSERT_EQ(bits.pixelFormat(), pf1g);
  ASSERT_EQ(bits.width(), 11);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 11; ++x) ASSERT_EQ(test::whiteAt(bits, x, y), white(x + 3, y + 2)) << x;

  ImageBuffer palette(12, 6, pf8p);
  palette.palette() = {{0, 0, 0}, {255, 255, 255}, {200, 10, 10}};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) palette.scanLine(y)[x] = (x >= 4 && x < 7 && y == 3) ? 2 : 1;
  // Trim reads the palette's colours: the red pixels on white.
  EXPECT_EQ(trimBox(palette, 0), (PixelBox{4, 3, 3, 1}));
  cropTo(palette, *trimBox(palette, 0));
  EXPECT_EQ(palette.pixelFormat(), pf8p);
  // Row 0 of the cut was column 5 of row 3, and it still holds index 2, so the cut keeps palette
  // indices as they were.
  EXPECT_EQ(palette.scanLine(0)[1], 2);
}

}  // namespace
}  // namespace pelmora

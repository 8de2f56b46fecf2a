// The text renderer without a display: Latin and CJK text through fontconfig's fallback, lines
// and their alignment, text that is no UTF-8; and the stamp drawn on pages of every depth and
// kind, only inside its box, at the place WatermarkPosition gives.

#include "text/text_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/convert.h"
#include "image/error.h"
#include "support/changed_box.h"
#include "text/text_stamp.h"

namespace pelmora {
namespace {

using test::changedBox;
using test::inkBox;

int inkPixels(const ImageBuffer& plane) {
  int n = 0;
  for (int y = 0; y < plane.height(); ++y)
    for (int x = 0; x < plane.width(); ++x) n += plane.scanLine(y)[x] > 0;
  return n;
}

TEST(TextRender, LatinTextHasInkAndGrowsWithSizeAndLines) {
  const TextMask small = renderTextMask("Pelmora", {"sans-serif", 12});
  const TextMask large = renderTextMask("Pelmora", {"sans-serif", 36});
  const TextMask twoLines = renderTextMask("Pelmora\nPelmora", {"sans-serif", 12});
  ASSERT_FALSE(small.coverage.empty());
  EXPECT_GT(inkPixels(small.coverage), 30);
  EXPECT_GT(large.coverage.width(), 2 * small.coverage.width());
  EXPECT_GT(large.coverage.height(), 2 * small.coverage.height());
  EXPECT_EQ(twoLines.lines, 2);
  EXPECT_EQ(twoLines.coverage.width(), small.coverage.width());
  EXPECT_GT(twoLines.coverage.height(), small.coverage.height() * 3 / 2);
  EXPECT_GT(small.baseline, 0);
  EXPECT_LT(small.baseline, small.coverage.height());
}

TEST(TextRender, NothingToDrawGivesAnEmptyMask) {
  EXPECT_TRUE(renderTextMask("", {}).coverage.empty());
  EXPECT_TRUE(renderTextMask("\n\n", {}).coverage.empty());
  EXPECT_THROW(renderTextMask("x", {"sans-serif", 0}), Error);
  EXPECT_THROW(renderTextMask("x", {"sans-serif", kMaxTextPixelSize + 1}), Error);
}

// A text too large to draw is refused by the pixel limit before its mask is made, and the
// glyphs laid out on the way hold no pixels of their own.
TEST(TextRender, ATextBeyondThePixelLimitIsRefused) {
  const std::int64_t limit = ImageBuffer::pixelLimit();
  ImageBuffer::setPixelLimit(1'000'000);
  const std::string longText(300, 'W');
  EXPECT_THROW(renderTextMask(longText, {"sans-serif", 100}), Error);
  EXPECT_FALSE(renderTextMask("W", {"sans-serif", 100}).coverage.empty());
  ImageBuffer::setPixelLimit(limit);
}

// Bytes that are no UTF-8 are drawn as the replacement character, never read past.
TEST(TextRender, BrokenUtf8IsDrawnNotReadPast) {
  const std::string broken = std::string("ab\xC3", 3) + "\xFF\xFE" + std::string("\xE4\xB8", 2);
  const TextMask mask = renderTextMask(broken, {"sans-serif", 16});
  ASSERT_FALSE(mask.coverage.empty());
  EXPECT_GT(mask.coverage.width(), renderTextMask("ab", {"sans-serif", 16}).coverage.width());
}

// Chinese in a Latin family: fontconfig's fallback finds a font with the glyphs.
TEST(TextRender, CjkTextIsDrawnWithAFontThatHasIt) {
  const char32_t zhong = U'\u4E2D';
  const auto cjkFont = fontFileFor("sans-serif", zhong);
  if (cjkFont.empty()) GTEST_SKIP() << "no font with CJK characters is installed (fonts-noto-cjk)";
  EXPECT_NE(cjkFont, fontFileFor("sans-serif", U'A')) << "the Latin font has no CJK glyphs here";
  const TextMask mask =
      renderTextMask("\u4E2D\u6587 \u30C6\u30B9\u30C8 \uD55C\uAD6D", {"sans-serif", 24});
  ASSERT_FALSE(mask.coverage.empty());
  // Seven full-width characters of real strokes, not empty boxes.
  EXPECT_GT(mask.coverage.width(), 7 * 20);
  EXPECT_GT(inkPixels(mask.coverage), 7 * 40);
}

// The short line of two sits left, centred or right within the width of the long one.
TEST(TextRender, LinesAlign) {
  const struct {
    TextAlign align;
    double where;  // the short line's ink centre as a share of the mask's width
  } cases[] = {{TextAlign::Left, 0.1}, {TextAlign::Centre, 0.5}, {TextAlign::Right, 0.9}};
  for (const auto& c : cases) {
    const TextMask mask = renderTextMask("MMMMMMMMMM\nM", {"sans-serif", 20, c.align});
    ImageBuffer secondLine(mask.coverage.width(), mask.coverage.height() - mask.baseline - 6, pf8g);
    for (int y = 0; y < secondLine.height(); ++y)
      std::copy_n(mask.coverage.scanLine(mask.baseline + 6 + y), secondLine.width(),
                  secondLine.scanLine(y));
    const WatermarkRect ink = inkBox(secondLine);
    ASSERT_GT(ink.width, 0);
    const double centre = (ink.x + ink.width / 2.0) / mask.coverage.width();
    EXPECT_NEAR(centre, c.where, 0.08) << static_cast<int>(c.align);
  }
}

// A page of colour 60, 90, 120 (grey level 90 for grey pages), width x height.
ImageBuffer page(PixelFormat pf, bool alpha, int width = 120, int height = 80) {
  ImageBuffer p(width, height, pf);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = p.scanLine(y);
    for (int x = 0; x < width; ++x) {
      switch (pf) {
        case pf24RGB:
          row[3 * x] = 120, row[3 * x + 1] = 90, row[3 * x + 2] = 60;
          break;
        case pfRGB48: {
          const std::uint16_t v[3] = {60 * 257, 90 * 257, 120 * 257};
          std::memcpy(row + 6 * x, v, 6);
          break;
        }
        case pf16g: {
          const std::uint16_t v = 90 * 257;
          std::memcpy(row + 2 * x, &v, 2);
          break;
        }
        default:
          row[x] = 90;
      }
    }
  }
  if (alpha) {
    ImageBuffer a(width, height, alphaFormatFor(pf));
    std::memset(a.data(), 0, a.byteSize());  // transparent: the stamp makes it opaque
    p.setAlphaChannel(std::move(a));
  }
  return p;
}

// On every kind of page the stamp keeps the depth, changes only what lies inside its box and
// makes the pixels it covers fully opaque.
TEST(TextStamp, DrawsOnEveryDepthInsideItsBoxOnly) {
  const struct {
    PixelFormat pf;
    bool alpha;
    Color colour;
    PixelFormat after;
  } cases[] = {
      {pf24RGB, false, 0xFFFFFF, pf24RGB}, {pf24RGB, true, 0x0000FF, pf24RGB},
      {pf8g, false, 0xFFFFFF, pf8g},       {pf8g, false, 0x00FF00, pf24RGB},
      {pf16g, true, 0xFFFFFF, pf16g},      {pf16g, false, 0x0000FF, pfRGB48},
      {pfRGB48, false, 0x00FFFF, pfRGB48}, {pfRGB48, true, 0xFFFFFF, pfRGB48},
  };
  const TextMask mask = renderTextMask("Hg", {"sans-serif", 30});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(pixelFormatName(c.pf)) + (c.alpha ? " with alpha" : ""));
    TextStampLook look;
    look.colour = c.colour;
    look.place = WatermarkPlace::Centre;
    const StampLayer layer = stampLayer(mask, look);
    ImageBuffer stamped = page(c.pf, c.alpha);
    const WatermarkRect box = drawStamp(stamped, layer, look);
    EXPECT_EQ(stamped.pixelFormat(), c.after);
    EXPECT_EQ(stamped.hasAlphaChannel(), c.alpha);
    ImageBuffer plain = page(c.pf, c.alpha);
    if (plain.pixelFormat() != c.after) convertInPlace(plain, c.after);
    const WatermarkRect changed = changedBox(plain, stamped);
    ASSERT_GT(changed.width, 0);
    EXPECT_TRUE(test::boxWithin(changed, box));
    // Where the text covers fully, the page shows the text's colour, opaque.
    const WatermarkRect full = inkBox(layer.text, box.x, box.y, 255);
    ASSERT_GT(full.width, 0);
    for (int y = full.y; y < full.y + full.height; ++y)
      for (int x = full.x; x < full.x + full.width; ++x) {
        if (layer.text.scanLine(y - box.y)[x - box.x] != 255) continue;
        const ImageBuffer* a = stamped.alphaChannelOrNull();
        if (a) {
          const int opaque = isDeepColour(c.after) ? 65535 : 255;
          int v = a->scanLine(y)[x];
          if (isDeepColour(c.after)) std::memcpy(&v, a->scanLine(y) + 2 * x, 2), v &= 0xFFFF;
          ASSERT_EQ(v, opaque) << x << "," << y;
        }
        if (c.after == pf24RGB) {
          const std::uint8_t* p = stamped.scanLine(y) + 3 * x;
          ASSERT_EQ(colorOf(p[2], p[1], p[0]), c.colour) << x << "," << y;
        }
      }
  }
}

// The layer lands where WatermarkPosition puts a mark of its size, for every place, and the
// box grows by the shadow's offset and blur.
TEST(TextStamp, BoxIsTheWatermarkPlaceOfTheLayer) {
  const TextMask mask = renderTextMask("Stamp", {"sans-serif", 14});
  for (int place = 1; place <= 9; ++place) {
    for (bool shadow : {false, true}) {
      TextStampLook look;
      look.place = static_cast<WatermarkPlace>(place);
      look.marginX = look.marginY = 7;
      look.shadow = shadow;
      look.shadowLook = {2, 2, 3, 0};
      const StampLayer layer = stampLayer(mask, look);
      // The blur of 3 reaches 1 pixel left of the text and 2 + 3 right of it; so down.
      EXPECT_EQ(layer.width(), mask.coverage.width() + (shadow ? 6 : 0));
      EXPECT_EQ(layer.height(), mask.coverage.height() + (shadow ? 6 : 0));
      WatermarkPlacement placement;
      placement.position = look.place;
      placement.marginX = placement.marginY = 7;
      const WatermarkRect expected =
          WatermarkPosition(200, 150, layer.width(), layer.height(), placement, 1.0);
      ImageBuffer p = page(pf24RGB, false, 200, 150);
      ImageBuffer before = p;
      EXPECT_EQ(drawStamp(p, layer, look), expected) << place;
      EXPECT_TRUE(test::boxWithin(changedBox(before, p), expected)) << place;
    }
  }
}

}  // namespace
}  // namespace pelmora

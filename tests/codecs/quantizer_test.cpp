/*
 * Checks how Quantizer builds a palette for a picture and maps colours to its entries. Each test
 * builds a picture, constructs a Quantizer with a requested entry count, and then inspects kind(),
 * palette(), IndexOf(), nearestIndex() or indexRow(). The choice between NeuQuant and box
 * splitting reads the process-wide quantizerSettings(). Tests that change its method therefore
 * hold a SettingsGuard, which puts the old value back when the test ends. distance is the
 * closeness measure the tests compare palettes with, and gradient supplies pictures with too many
 * colours for an exact palette.
 */
#include "codecs/quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "image/error.h"
#include "support/pictures.h"

namespace pelmora {
namespace {

using test::rgbImage;

// Sum of absolute channel differences, from 0 to 765. For example, {9,9,8} against {1,2,3} gives 8
// + 7 + 5 = 20.
int distance(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// A smooth, photo-like picture with thousands of colours.
ImageBuffer gradient(int width, int height) {
  // Red follows the column and green the row, each spanning 0 to 255, while blue rises along the
  // diagonal and stays below 127. Width and height must both be at least 2, since the code divides
  // by width - 1 and height - 1.
  std::vector<Rgb> px;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      px.push_back(Rgb{static_cast<std::uint8_t>(x * 255 / (width - 1)),
                       static_cast<std::uint8_t>(y * 255 / (height - 1)),
                       static_cast<std::uint8_t>((x + y) * 127 / (width + height))});
  return rgbImage(width, height, px);
}

// Restores the process-wide settings a test changes.
class SettingsGuard {
 public:
  // Copies the settings at construction and writes the copy back in the destructor, so a method
  // set in one test does not carry into the next.
  SettingsGuard() : saved_(quantizerSettings()) {}
  ~SettingsGuard() { quantizerSettings() = saved_; }

 private:
  QuantizerSettings saved_;
};

TEST(Quantizer, ExactPaletteInOrderOfFirstAppearance) {
  // Six pixels hold four distinct colours, so a four-entry palette holds them exactly, listed as
  // c, a, b, d by first appearance.
  const Rgb a{10, 20, 30}, b{200, 0, 0}, c{0, 0, 255}, d{1, 2, 3};
  const ImageBuffer image = rgbImage(3, 2, {c, a, b, a, c, d});
  const Quantizer q(image, 4);
  EXPECT_EQ(q.kind(), QuantizerKind::Exact);
  EXPECT_FALSE(q.isGrey());
  EXPECT_EQ(q.palette(), (std::vector<Rgb>{c, a, b, d}));
  EXPECT_EQ(q.IndexOf(c), 0);
  EXPECT_EQ(q.IndexOf(d), 3);
  // A colour absent from an exact palette has no index. nearestIndex instead picks d, whose
  // distance to {9,9,8} is 20, against 34 for a and far more for b and c.
  EXPECT_EQ(q.IndexOf(Rgb{9, 9, 8}), -1);
  EXPECT_EQ(q.nearestIndex(Rgb{9, 9, 8}), 3);
  // One colour more than fits: no longer exact.
  EXPECT_NE(Quantizer(image, 3).kind(), QuantizerKind::Exact);
}

TEST(Quantizer, GreyPicturesGetARamp) {
  // A 256-pixel row holding each grey level once, so every level gets mapped.
  std::vector<Rgb> px;
  for (int v = 0; v < 256; ++v)
    px.push_back(Rgb{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                     static_cast<std::uint8_t>(v)});
  const ImageBuffer grey = rgbImage(256, 1, px);
  const Quantizer q16(grey, 16);
  EXPECT_EQ(q16.kind(), QuantizerKind::GreyRamp);
  EXPECT_TRUE(q16.isGrey());
  ASSERT_EQ(q16.palette().size(), 16u);
  // With 16 entries each entry covers 16 consecutive levels, and its value is the bottom level of
  // that span. Level 37, for example, gives index 2 and value 32.
  for (int v = 0; v < 256; ++v) {
    const int i = q16.IndexOf(px[v]);
    EXPECT_EQ(i, v / 16);
    EXPECT_EQ(q16.palette()[i].r, 16 * (v / 16));
  }
  const Quantizer q10(grey, 10);
  std::vector<int> levels;
  for (const Rgb& e : q10.palette()) levels.push_back(e.g);
  // The ten levels match floor(i * 256 / 10), so entry 3 is 768 / 10 = 76.
  EXPECT_EQ(levels, (std::vector<int>{0, 25, 51, 76, 102, 128, 153, 179, 204, 230}));
  // Formats without colour count as grey.
  EXPECT_EQ(Quantizer(ImageBuffer(4, 4, pf8g), 8).kind(), QuantizerKind::GreyRamp);
  EXPECT_EQ(Quantizer(ImageBuffer(4, 4, pf1g), 2).kind(), QuantizerKind::GreyRamp);
}

TEST(Quantizer, PalettePicturesUseTheirOwnPalette) {
  ImageBuffer image(2, 1, pf8p);
  // A 20-entry palette in which entry 7 repeats entry 3. Asked for 16 colours, the Quantizer keeps
  // only the first 16 entries, and IndexOf returns the lower index of a repeated colour.
  for (int i = 0; i < 20; ++i) image.palette().push_back(Rgb{static_cast<std::uint8_t>(i), 50, 60});
  image.palette()[7] = image.palette()[3];
  const Quantizer q(image, 16);
  EXPECT_EQ(q.kind(), QuantizerKind::OwnPalette);
  ASSERT_EQ(q.palette().size(), 16u);
  EXPECT_EQ(q.palette()[15], image.palette()[15]);
  EXPECT_EQ(q.IndexOf(image.palette()[3]), 3) << "the first entry of a colour";
  EXPECT_EQ(q.IndexOf(image.palette()[18]), -1) << "beyond the first 16 entries";
}

TEST(Quantizer, MethodChoice) {
  SettingsGuard guard;
  const ImageBuffer image = gradient(40, 40);
  // Method -1 leaves the choice to the colour count, and these cases switch kinds between 127 and
  // 128 colours. Methods 0 and 1 force NeuQuant and box splitting whatever the count, and every
  // palette must stay within the count asked.
  struct Case {
    int method, colours;
    QuantizerKind kind;
  } cases[] = {
      {-1, 64, QuantizerKind::BoxSplit},  {-1, 127, QuantizerKind::BoxSplit},
      {-1, 128, QuantizerKind::NeuQuant}, {-1, 256, QuantizerKind::NeuQuant},
      {0, 16, QuantizerKind::NeuQuant},   {1, 256, QuantizerKind::BoxSplit},
  };
  for (const auto& c : cases) {
    quantizerSettings().method = c.method;
    const Quantizer q(image, c.colours);
    EXPECT_EQ(q.kind(), c.kind) << c.method << " " << c.colours;
    EXPECT_LE(q.palette().size(), static_cast<std::size_t>(c.colours));
  }
}

TEST(Quantizer, NeuQuantSampleFactor) {
  // Each case gives a pixel count and a quality, where -1 means no quality. Without a quality the
  // factor grows with the pixel count, from 1 below 2000 pixels up to 30. With a quality, 0 gives
  // 30 and 100 gives 1, and every expected factor lies in 1 to 30.
  struct Case {
    std::int64_t pixels;
    int quality, factor;
  } cases[] = {
      {100, -1, 1}, {1999, -1, 1}, {2000, -1, 2}, {100000, -1, 11}, {12000000, -1, 30},
      {500, 0, 30}, {500, 100, 1}, {500, 50, 15}, {500, 99, 1},     {500, 96, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(neuQuantSampleFactor(c.pixels, c.quality), c.factor) << c.pixels << " " << c.quality;
}

// Both learning quantizers must give a palette close to the picture, and NeuQuant's search
// must find a nearest entry (by the sum of absolute differences) for any colour.
TEST(Quantizer, LearnedPalettesFitThePicture) {
  SettingsGuard guard;
  const ImageBuffer image = gradient(96, 80);
  struct Case {
    int method, colours;
    double meanError;
  } cases[] = {{0, 256, 18}, {0, 128, 20}, {1, 16, 50}, {1, 64, 28}};  // about Pillow's errors
  for (const auto& c : cases) {
    quantizerSettings().method = c.method;
    const Quantizer q(image, c.colours);
    double error = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        // Pixels are 3 bytes in blue, green, red order, so the colour is rebuilt by reading them
        // backwards.
        const std::uint8_t* p = image.scanLine(y) + 3 * x;
        const Rgb colour{p[2], p[1], p[0]};
        const int i = q.IndexOf(colour);
        ASSERT_GE(i, 0);
        ASSERT_LT(i, static_cast<int>(q.palette().size()));
        error += distance(colour, q.palette()[i]);
      }
    // The mean distance per pixel over the 96 * 80 = 7680 pixels must stay below each case's
    // bound.
    EXPECT_LT(error / (96 * 80), c.meanError) << c.method << " " << c.colours;
  }

  quantizerSettings().method = 0;
  const Quantizer q(image, 256);
  // A fixed seed makes the 2000 random colours the same on every run. Ties are allowed, because
  // only distances are compared, not indices.
  std::mt19937 rng(2);
  for (int trial = 0; trial < 2000; ++trial) {
    const Rgb colour{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                     static_cast<std::uint8_t>(rng())};
    int best = 1 << 30;
    for (const Rgb& e : q.palette()) best = std::min(best, distance(e, colour));
    ASSERT_EQ(distance(q.palette()[q.IndexOf(colour)], colour), best);
  }
}

// Pixels of the picture a NeuQuant palette was learned on are mapped through per-cell lists of
// candidate entries: every pixel must still get an entry at the smallest distance any entry
// has, on noisy pictures of narrow and wide colour spread and at several palette sizes.
TEST(Quantizer, NeuQuantMapsEveryPixelToANearestEntry) {
  SettingsGuard guard;
  quantizerSettings().method = 0;
  std::mt19937 rng(7);
  struct Case {
    int spread, colours;
  } cases[] = {{12, 256}, {60, 256}, {255, 256}, {40, 128}, {255, 200}};
  for (const Case& c : cases) {
    std::normal_distribution<double> noise(0.0, c.spread);
    // Red scatters around 128. Green scatters around 90 plus the column, since i % 160 is the
    // column in 160-wide rows. Blue scatters around 60 plus i / 400, which steps once every 2.5
    // rows. The clamp keeps noisy values in 0 to 255.
    const auto channel = [&](double centre) {
      return static_cast<std::uint8_t>(std::clamp(centre + noise(rng), 0.0, 255.0));
    };
    std::vector<Rgb> px;
    for (int i = 0; i < 160 * 120; ++i)
      px.push_back(Rgb{channel(128), channel(90 + (i % 160)), channel(60 + i / 400)});
    const ImageBuffer image = rgbImage(160, 120, px);
    const Quantizer q(image, c.colours);
    ASSERT_EQ(q.kind(), QuantizerKind::NeuQuant);
    std::vector<std::uint8_t> row(160);
    for (int y = 0; y < 120; ++y) {
      // indexRow maps a whole scan line at once. Its result must match both the brute-force
      // nearest distance and IndexOf for the same colour.
      q.indexRow(image.scanLine(y), 160, row.data());
      for (int x = 0; x < 160; ++x) {
        const Rgb colour = px[static_cast<std::size_t>(y * 160 + x)];
        int best = 1 << 30;
        for (const Rgb& e : q.palette()) best = std::min(best, distance(e, colour));
        ASSERT_EQ(distance(q.palette()[row[static_cast<std::size_t>(x)]], colour), best)
            << "spread " << c.spread << ", " << c.colours << " colours, at " << x << "," << y;
        ASSERT_EQ(row[static_cast<std::size_t>(x)], q.IndexOf(colour));
      }
    }
  }
}

TEST(Quantizer, BoxSplittingSeparatesClusters) {
  SettingsGuard guard;
  quantizerSettings().method = 1;
  const Rgb centres[] = {{30, 30, 30},   {220, 30, 30},  {30, 220, 30},  {30, 30, 220},
                         {220, 220, 30}, {220, 30, 220}, {30, 220, 220}, {220, 220, 220}};
  std::mt19937 rng(4);
  std::vector<Rgb> px;
  // 1600 pixels cycle through eight centres. Each channel is jittered by rng() % 21 - 10, that is
  // -10 to 10, so no value leaves 20 to 230.
  for (int i = 0; i < 8 * 200; ++i) {
    const Rgb& c = centres[i % 8];
    auto jitter = [&](int v) {
      return static_cast<std::uint8_t>(v + static_cast<int>(rng() % 21) - 10);
    };
    px.push_back(Rgb{jitter(c.r), jitter(c.g), jitter(c.b)});
  }
  const ImageBuffer image = rgbImage(80, 20, px);
  const Quantizer q(image, 8);
  EXPECT_EQ(q.kind(), QuantizerKind::BoxSplit);
  ASSERT_EQ(q.palette().size(), 8u);
  std::vector<int> entryOfCluster(8, -1);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const int e = q.IndexOf(px[i]);
    // Each pixel's entry lies within 48 of its centre, and the same entry serves a whole cluster.
    // After sorting, unique proves no two clusters share an entry.
    EXPECT_LE(distance(q.palette()[e], centres[i % 8]), 3 * 16) << i;
    if (entryOfCluster[i % 8] < 0) entryOfCluster[i % 8] = e;
    EXPECT_EQ(entryOfCluster[i % 8], e) << "a cluster maps to one entry";
  }
  std::sort(entryOfCluster.begin(), entryOfCluster.end());
  EXPECT_EQ(std::unique(entryOfCluster.begin(), entryOfCluster.end()), entryOfCluster.end());
}

TEST(Quantizer, BoxSplittingStopsWhenNoBoxCanBeSplit) {
  SettingsGuard guard;
  quantizerSettings().method = 1;
  // 60 distinct colours in only three histogram cells (colours differ below 8 levels).
  std::vector<Rgb> px;
  const Rgb cells[] = {{80, 160, 40}, {200, 8, 96}, {0, 248, 248}};
  // Cell bases are multiples of 8, and the offsets i % 8, (i / 8) % 8 and (i * 3) % 8 stay below
  // 8, so each colour stays inside its base's cell. 248 + 7 = 255 still fits a byte.
  for (int i = 0; i < 60; ++i) {
    const Rgb& c = cells[i % 3];
    px.push_back(Rgb{static_cast<std::uint8_t>(c.r + i % 8),
                     static_cast<std::uint8_t>(c.g + (i / 8) % 8),
                     static_cast<std::uint8_t>(c.b + (i * 3) % 8)});
  }
  const ImageBuffer image = rgbImage(20, 3, px);
  const Quantizer q(image, 16);
  ASSERT_EQ(q.kind(), QuantizerKind::BoxSplit);
  ASSERT_EQ(q.palette().size(), 3u) << "fewer boxes than asked: none left with an error";
  // Every pixel maps to an entry equal to its cell's base colour, not to some mean of the colours
  // in the cell.
  for (std::size_t i = 0; i < px.size(); ++i)
    EXPECT_EQ(q.palette()[q.IndexOf(px[i])], cells[i % 3]);
}

TEST(Quantizer, OtherColourFormatsAreReadAsRgb) {
  ImageBuffer deep(3, 1, pfRGB48);
  auto* p = reinterpret_cast<std::uint16_t*>(deep.scanLine(0));
  // Three 16-bit RGB pixels, copied in native byte order. The first and third are identical, so
  // the picture has two distinct colours and an exact palette of two entries.
  const std::uint16_t values[] = {0xFF00, 0, 0, 0, 0x8000, 0, 0xFF00, 0, 0};
  std::memcpy(p, values, sizeof values);
  const Quantizer q(deep, 16);
  EXPECT_EQ(q.kind(), QuantizerKind::Exact);
  EXPECT_EQ(q.palette().size(), 2u);
  EXPECT_FALSE(q.isGrey());
}

TEST(Quantizer, RefusesImpossibleColourCounts) {
  const ImageBuffer image = gradient(4, 4);
  // The constructor rejects a count of 0 and a count of 5000 by throwing Error rather than
  // returning a Quantizer.
  EXPECT_THROW(Quantizer(image, 0), Error);
  EXPECT_THROW(Quantizer(image, 5000), Error);
}

}  // namespace
}  // namespace pelmora

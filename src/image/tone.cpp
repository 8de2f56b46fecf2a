/*
 * Brings a page to pf8g, pf16g, pf24RGB or pfRGB48 and works sample by sample at its depth,
 * choosing the 8- or 16-bit template by isDeepColour. Measuring is kept apart from applying. The
 * measure functions read the page, or a pf24RGB copy of it, and return a LevelStretch in shares of
 * the range; applyLevelStretch turns that into one lookup table per level of the target page's
 * depth. Colour steps go through mapColourPage, which always hands f red, green and blue in that
 * order together with the depth's full value.
 */
#include "image/tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/convert.h"
#include "image/sample_access.h"

namespace pelmora {

namespace {

// The page as grey or colour of its own depth: pf8g, pf16g, pf24RGB or pfRGB48.
void ensureSamples(ImageBuffer& image) {
  const PixelFormat pf = image.pixelFormat();
  // The four listed formats keep their depth; any other is converted to pf24RGB.
  if (pf != pf8g && pf != pf16g && pf != pf24RGB && pf != pfRGB48) convertInPlace(image, pf24RGB);
}

// The page in colour of its own depth.
void ensureColourSamples(ImageBuffer& image) {
  ensureSamples(image);
  // Grey pages are widened to colour of the same depth so that a tint can be stored.
  if (image.pixelFormat() == pf8g) convertInPlace(image, pf24RGB);
  if (image.pixelFormat() == pf16g) convertInPlace(image, pfRGB48);
}

int clampTo(double v, int full) {
  // Rounds to nearest, halves away from zero, then clamps: 256.4 becomes 255 and -3.7 becomes 0.
  return static_cast<int>(std::clamp(std::lround(v), 0L, static_cast<long>(full)));
}

// Calls f(red, green, blue) for every pixel of a colour page with samples of type T (pf24RGB
// holds blue first, pfRGB48 red first) and stores the three values it returns.
template <typename T, class F>
void mapPixels(ImageBuffer& image, F f) {
  const bool blueFirst = image.pixelFormat() == pf24RGB;
  // pf24RGB keeps blue at offset 0 and red at 2, other colour pages red at 0, so f always receives
  // red, green, blue.
  const std::size_t r = blueFirst ? 2 : 0, b = blueFirst ? 0 : 2;
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* row = image.scanLine(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(image.width()); ++x) {
      const std::array<int, 3> out =
          f(loadSampleAt<T>(row, 3 * x + r), loadSampleAt<T>(row, 3 * x + 1),
            loadSampleAt<T>(row, 3 * x + b));
      storeSampleAt<T>(row, 3 * x + r, out[0]);
      storeSampleAt<T>(row, 3 * x + 1, out[1]);
      storeSampleAt<T>(row, 3 * x + b, out[2]);
    }
  }
}

template <class F>
void mapColourPage(ImageBuffer& image, F f) {
  if (isDeepColour(image.pixelFormat()))
    mapPixels<std::uint16_t>(image, [&](int r, int g, int b) { return f(r, g, b, 65535); });
  else
    mapPixels<std::uint8_t>(image, [&](int r, int g, int b) { return f(r, g, b, 255); });
}

double lumaOf(int r, int g, int b) {
  // The weights sum to 100, so a pixel with r = g = b = v keeps level v.
  return (21.0 * r + 71.0 * g + 8.0 * b) / 100.0;
}

int samplesPerPixel(const ImageBuffer& image) {
  const PixelFormat pf = image.pixelFormat();
  return pf == pf8g || pf == pf16g ? 1 : 3;
}

// Every sample of the page, in order, through f(sample) (a page of pf8g, pf16g, pf24RGB or
// pfRGB48).
template <typename T, class F>
void visitSamples(const ImageBuffer& image, F f) {
  // Grey pages hold one sample per pixel and colour pages three, so a row of width w has w or 3w
  // samples.
  const std::size_t n = static_cast<std::size_t>(image.width()) * samplesPerPixel(image);
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* row = image.scanLine(y);
    for (std::size_t i = 0; i < n; ++i) f(loadSampleAt<T>(row, i));
  }
}

template <typename T>
LevelStretch levelsOf(const ImageBuffer& image) {
  // low starts at full and high at 0, so the first sample sets both; an all-black page gives low =
  // high = 0, which changes() rejects.
  int low = std::numeric_limits<T>::max(), high = 0;
  visitSamples<T>(image, [&](int v) {
    low = std::min(low, v);
    high = std::max(high, v);
  });
  constexpr double kFull = std::numeric_limits<T>::max();
  // Returned as shares: 8-bit extremes 51 and 204 give 0.2 and 0.8.
  return {low / kFull, high / kFull};
}

// The luminance histogram, one bin per level of the page's depth.
template <typename T>
std::vector<std::uint64_t> lumaHistogram(const ImageBuffer& image) {
  // 256 bins at 8 bits, 65536 at 16 bits.
  std::vector<std::uint64_t> bins(std::size_t{std::numeric_limits<T>::max()} + 1, 0);
  const bool grey = samplesPerPixel(image) == 1;
  const bool blueFirst = image.pixelFormat() == pf24RGB;
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* row = image.scanLine(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(image.width()); ++x) {
      if (grey) {
        ++bins[static_cast<std::size_t>(loadSampleAt<T>(row, x))];
        continue;
      }
      const int r = loadSampleAt<T>(row, 3 * x + (blueFirst ? 2 : 0));
      const int g = loadSampleAt<T>(row, 3 * x + 1);
      const int b = loadSampleAt<T>(row, 3 * x + (blueFirst ? 0 : 2));
      // The weighted sum is taken in 64 bits and divided by 100 with truncation; since the weights
      // sum to 100, white (255, 255, 255) lands exactly in bin 255.
      const auto level = static_cast<std::int64_t>(21) * r + 71 * g + 8 * b;
      ++bins[static_cast<std::size_t>(level / 100)];
    }
  }
  return bins;
}

template <typename T>
LevelStretch contrastOf(const ImageBuffer& image, double clipShare) {
  const std::vector<std::uint64_t> bins = lumaHistogram<T>(image);
  const double pixels = static_cast<double>(image.width()) * image.height();
  // clipped is the pixel count allowed past each end: a 1000 x 1000 page with 0.005 lets 5000 go.
  const auto clipped = static_cast<std::uint64_t>(std::clamp(clipShare, 0.0, 0.5) * pixels);
  std::size_t low = 0, high = bins.size() - 1;
  // low ends in the first bin where the running count from the dark end exceeds clipped, that is,
  // the bin holding pixel clipped + 1.
  for (std::uint64_t seen = 0; low < bins.size() - 1; ++low) {
    seen += bins[low];
    if (seen > clipped) break;
  }
  // The same walk from the light end sets high.
  for (std::uint64_t seen = 0; high > 0; --high) {
    seen += bins[high];
    if (seen > clipped) break;
  }
  // When the ends meet or cross (a nearly flat page), the default stretch is returned, which
  // changes nothing.
  if (high <= low) return {};
  constexpr double kFull = std::numeric_limits<T>::max();
  return {static_cast<double>(low) / kFull, static_cast<double>(high) / kFull};
}

template <typename T>
void stretchSamples(ImageBuffer& image, const LevelStretch& s) {
  constexpr int kFull = std::numeric_limits<T>::max();
  const double low = s.low * kFull, high = s.high * kFull;
  std::vector<int> table(kFull + 1);
  // With low 0.2 and high 0.8 at 8 bits (51 and 204): 51 maps to 0, 204 to 255, and 128 to 77 x
  // 255 / 153 = 128.3, rounded to 128. applyLevelStretch only calls this when high > low, so the
  // divisor is positive.
  for (int v = 0; v <= kFull; ++v) table[v] = clampTo((v - low) * kFull / (high - low), kFull);
  const std::size_t n = static_cast<std::size_t>(image.width()) * samplesPerPixel(image);
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* row = image.scanLine(y);
    for (std::size_t i = 0; i < n; ++i) storeSampleAt<T>(row, i, table[loadSampleAt<T>(row, i)]);
  }
}

// A measure of the page taken at its depth, on a pf24RGB copy for the formats the tone steps
// do not read as they are.
template <class Narrow, class Deep>
LevelStretch measured(const ImageBuffer& image, Narrow narrow, Deep deep) {
  if (image.empty()) return {};
  const PixelFormat pf = image.pixelFormat();
  // Only a converted copy is measured; the caller's page is not changed.
  if (pf != pf8g && pf != pf16g && pf != pf24RGB && pf != pfRGB48)
    return narrow(convertTo(image, pf24RGB));
  return isDeepColour(pf) ? deep(image) : narrow(image);
}

}  // namespace

LevelStretch measureAutoLevels(const ImageBuffer& image) {
  return measured(image, levelsOf<std::uint8_t>, levelsOf<std::uint16_t>);
}

LevelStretch measureAutoContrast(const ImageBuffer& image, double clipShare) {
  return measured(
      image, [clipShare](const ImageBuffer& p) { return contrastOf<std::uint8_t>(p, clipShare); },
      [clipShare](const ImageBuffer& p) { return contrastOf<std::uint16_t>(p, clipShare); });
}

void applyLevelStretch(ImageBuffer& image, const LevelStretch& stretch) {
  // The check comes before ensureSamples, so a stretch that does nothing also leaves the pixel
  // format as it was.
  if (image.empty() || !stretch.changes()) return;
  ensureSamples(image);
  if (isDeepColour(image.pixelFormat()))
    stretchSamples<std::uint16_t>(image, stretch);
  else
    stretchSamples<std::uint8_t>(image, stretch);
}

void adjustSaturation(ImageBuffer& image, int percent) {
  if (image.empty() || percent == 0) return;
  ensureSamples(image);
  // A grey page returns here, but only after ensureSamples, so a page of another format has
  // already become pf24RGB and goes on.
  if (samplesPerPixel(image) == 1) return;
  // percent below -100 counts as -100, so k never drops below 0: -100 gives 0 (every sample
  // becomes luma) and 100 gives 2.
  const double k = 1.0 + std::max(percent, -100) / 100.0;
  mapColourPage(image, [k](int r, int g, int b, int full) {
    const double luma = lumaOf(r, g, b);
    return std::array<int, 3>{clampTo(luma + (r - luma) * k, full),
                              clampTo(luma + (g - luma) * k, full),
                              clampTo(luma + (b - luma) * k, full)};
  });
}

void makeGrey(ImageBuffer& image) {
  if (image.empty()) return;
  ensureSamples(image);
  if (samplesPerPixel(image) == 1) return;
  mapColourPage(image, [](int r, int g, int b, int full) {
    // floor, not rounding: a luma of 127.9 becomes 127.
    const int luma = clampTo(std::floor(lumaOf(r, g, b)), full);
    return std::array<int, 3>{luma, luma, luma};
  });
}

void makeSepia(ImageBuffer& image) {
  if (image.empty()) return;
  ensureColourSamples(image);
  mapColourPage(image, [](int r, int g, int b, int full) {
    // Each row's weights sum to more than 1 except blue's, so bright pixels clip: white 255
    // becomes red 255, green 255, blue 0.937 x 255 = 238.9, rounded to 239.
    return std::array<int, 3>{clampTo(0.393 * r + 0.769 * g + 0.189 * b, full),
                              clampTo(0.349 * r + 0.686 * g + 0.168 * b, full),
                              clampTo(0.272 * r + 0.534 * g + 0.131 * b, full)};
  });
}

}  // namespace pelmora

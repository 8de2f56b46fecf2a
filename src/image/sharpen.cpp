#include "image/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/convert.h"
#include "image/sample_access.h"

namespace pelmora {

namespace {

// Half the width of the Gaussian kernel: as ImageMagick finds it for a radius of 0, the
// smallest square window whose edge weight (normalised over the window) falls below one part
// in 65535, less one step.
int kernelHalfWidth(double sigma) {
  const double gamma = 1.0 / (2.0 * sigma * sigma);
  for (int width = 5;; width += 2) {
    const int j = (width - 1) / 2;
    double line = 0.0;
    for (int u = -j; u <= j; ++u) line += std::exp(-u * u * gamma);
    const double edge = std::exp(-j * j * gamma) / (line * line);
    if (edge < 1.0 / 65535.0 || width > 1001) return std::max(1, (width - 3) / 2);
  }
}

std::vector<float> gaussian(double sigma) {
  const int half = kernelHalfWidth(sigma);
  std::vector<float> k(static_cast<std::size_t>(2 * half + 1));
  double sum = 0.0;
  for (int u = -half; u <= half; ++u) sum += std::exp(-u * u / (2.0 * sigma * sigma));
  for (int u = -half; u <= half; ++u)
    k[static_cast<std::size_t>(u + half)] =
        static_cast<float>(std::exp(-u * u / (2.0 * sigma * sigma)) / sum);
  return k;
}

// Row y blurred along x into out (float samples, C a pixel); the edges repeat the outer pixel.
template <typename T, int C>
void blurRow(const std::uint8_t* row, int w, const std::vector<float>& k, float* out) {
  const int half = static_cast<int>(k.size() / 2);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < C; ++c) {
      float acc = 0.0f;
      for (int u = -half; u <= half; ++u) {
        const int sx = std::clamp(x + u, 0, w - 1);
        acc += k[static_cast<std::size_t>(u + half)] *
               static_cast<float>(loadSampleAt<T>(row, static_cast<std::size_t>(sx) * C + c));
      }
      out[static_cast<std::size_t>(x) * C + c] = acc;
    }
}

// Down the page row by row: each row is blurred down the column from a ring of rows already
// blurred along x (each blurred once, from its samples before they are sharpened), then
// sharpened in place. The ring holds the kernel's height of rows, whatever the page size.
template <typename T, int C>
void unsharp(ImageBuffer& image, const UnsharpMask& mask) {
  const std::vector<float> k = gaussian(mask.radius);
  const int half = static_cast<int>(k.size() / 2);
  const int w = image.width(), h = image.height();
  const std::size_t len = static_cast<std::size_t>(w) * C;
  const int ringRows = 2 * half + 1;
  std::vector<float> ring(len * static_cast<std::size_t>(ringRows));
  std::vector<int> slotRow(static_cast<std::size_t>(ringRows), -1);
  const auto acrossRow = [&](int r) -> const float* {
    const auto slot = static_cast<std::size_t>(r % ringRows);
    float* out = &ring[len * slot];
    if (slotRow[slot] != r) {
      blurRow<T, C>(image.scanLine(r), w, k, out);
      slotRow[slot] = r;
    }
    return out;
  };
  constexpr double kFull = std::numeric_limits<T>::max();
  const double threshold = kFull * mask.threshold / 255.0;
  const double gain = mask.amount / 100.0;
  std::vector<float> blurred(len);
  for (int y = 0; y < h; ++y) {
    std::fill(blurred.begin(), blurred.end(), 0.0f);
    for (int v = -half; v <= half; ++v) {
      const float kv = k[static_cast<std::size_t>(v + half)];
      const float* src = acrossRow(std::clamp(y + v, 0, h - 1));
      for (std::size_t i = 0; i < len; ++i) blurred[i] += kv * src[i];
    }
    std::uint8_t* row = image.scanLine(y);
    for (std::size_t i = 0; i < len; ++i) {
      const double original = loadSampleAt<T>(row, i);
      const double difference = original - blurred[i];
      if (std::fabs(2.0 * difference) < threshold) continue;
      storeSampleAt<T>(
          row, i, static_cast<int>(std::clamp(original + difference * gain + 0.5, 0.0, kFull)));
    }
  }
}

}  // namespace

void sharpen(ImageBuffer& image, const UnsharpMask& mask) {
  if (image.empty() || mask.radius <= 0.0 || mask.amount == 0.0) return;
  const PixelFormat pf = image.pixelFormat();
  if (pf != pf8g && pf != pf16g && pf != pf24RGB && pf != pfRGB48) convertInPlace(image, pf24RGB);
  switch (image.pixelFormat()) {
    case pf8g:
      unsharp<std::uint8_t, 1>(image, mask);
      break;
    case pf16g:
      unsharp<std::uint16_t, 1>(image, mask);
      break;
    case pfRGB48:
      unsharp<std::uint16_t, 3>(image, mask);
      break;
    default:
      unsharp<std::uint8_t, 3>(image, mask);
      break;
  }
}

}  // namespace pelmora

#pragma once
// Photo-like pictures for tests of encoders' sizes: soft light over a few blurred shapes, with
// fine grain, each index a different picture. Sizes grow smoothly with quality, as a photo's do.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "codecs/image_io.h"
#include "image/image_buffer.h"
#include "support/pictures.h"

namespace pelmora::test {

inline ImageBuffer photoLike(int width, int height, int index, double grain = 18) {
  std::mt19937 random(static_cast<std::uint32_t>(1000 + index));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Blob {
    double x, y, radius, r, g, b;
  };
  Blob blobs[6];
  for (auto& blob : blobs)
    blob = {unit(random) * width, unit(random) * height, (0.1 + 0.3 * unit(random)) * width,
            unit(random) * 255,   unit(random) * 255,    unit(random) * 255};
  std::normal_distribution<double> noise(0.0, grain);
  const double tilt = unit(random) * 6.28;
  return makeRgb(width, height, [&](int x, int y) {
    double c[3] = {90 + 60 * std::sin(tilt + x * 0.004), 110 + 50 * std::cos(tilt + y * 0.005),
                   120 + 40 * std::sin(tilt + (x + y) * 0.003)};
    for (const auto& blob : blobs) {
      const double d = std::hypot(x - blob.x, y - blob.y) / blob.radius;
      const double weight = std::exp(-d * d);
      c[0] += weight * (blob.r - c[0]);
      c[1] += weight * (blob.g - c[1]);
      c[2] += weight * (blob.b - c[2]);
    }
    // Texture: a fine pattern of the picture's own, then grain.
    const double texture = 12 * std::sin(x * 0.31 + index) * std::cos(y * 0.27 - index);
    const auto sample = [&](double v) {
      return static_cast<std::uint8_t>(std::clamp(v + texture + noise(random), 0.0, 255.0));
    };
    return Rgb{sample(c[0]), sample(c[1]), sample(c[2])};
  });
}

// Writes photoLike(width, height, index) as a PNG at path.
inline void writePhotoLike(const std::filesystem::path& path, int width, int height, int index) {
  ImageBuffer picture = photoLike(width, height, index);
  ImageIO io;
  io.attachedBitmap(&picture);
  io.SaveFile(path, ftPNG);
}

// The bytes of a file, for comparing what runs wrote.
inline std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace pelmora::test

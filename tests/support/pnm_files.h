#pragma once
// Binary PGM and PPM files (8 bits) for handing pictures to command-line tools and reading
// their answers back.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "image/image_buffer.h"
#include "support/drawn_sources.h"  // haveTool, meanDifference

namespace pelmora::test {

// Writes a pf8g page as PGM and a pf24RGB page as PPM.
inline void writePnm(const std::filesystem::path& file, const ImageBuffer& image) {
  const bool grey = image.pixelFormat() == pf8g;
  std::ofstream out(file, std::ios::binary);
  out << (grey ? "P5\n" : "P6\n") << image.width() << " " << image.height() << "\n255\n";
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* row = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      if (grey) {
        out.put(static_cast<char>(row[x]));
      } else {
        const std::uint8_t* p = row + 3 * x;  // stored blue, green, red
        out.put(static_cast<char>(p[2])).put(static_cast<char>(p[1])).put(static_cast<char>(p[0]));
      }
    }
  }
}

// Reads a binary PGM or PPM of maxval 255; none when the file is anything else.
inline std::optional<ImageBuffer> readPnm(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  const auto field = [&]() -> std::string {
    for (;;) {
      while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
      if (at < bytes.size() && bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
        continue;
      }
      break;
    }
    std::string word;
    while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at])))
      word += bytes[at++];
    return word;
  };
  const std::string magic = field();
  if (magic != "P5" && magic != "P6") return std::nullopt;
  const int w = std::atoi(field().c_str()), h = std::atoi(field().c_str());
  if (w <= 0 || h <= 0 || field() != "255") return std::nullopt;
  ++at;  // the one whitespace before the samples
  const bool grey = magic == "P5";
  const std::size_t n = static_cast<std::size_t>(w) * h * (grey ? 1 : 3);
  if (bytes.size() < at + n) return std::nullopt;
  ImageBuffer image(w, h, grey ? pf8g : pf24RGB);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (grey) {
        image.scanLine(y)[x] = s[static_cast<std::size_t>(y) * w + x];
        continue;
      }
      const std::uint8_t* p = s + (static_cast<std::size_t>(y) * w + x) * 3;
      std::uint8_t* d = image.scanLine(y) + 3 * x;
      d[0] = p[2];
      d[1] = p[1];
      d[2] = p[0];
    }
  return image;
}

}  // namespace pelmora::test

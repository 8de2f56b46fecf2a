#pragma once
// Decodes a written file with ImageMagick (`convert`) or GraphicsMagick (`gm convert`) as the
// independent reader: the file goes to a temporary path, the tool prints 8-bit RGBA samples.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelmora::testing {

enum class Magick { Image, Graphics };

// The RGBA samples of frame `frame`, or an empty vector when the tool failed.
inline std::vector<std::uint8_t> magickRgba(const std::vector<std::uint8_t>& file,
                                            const std::string& ext, Magick tool, int frame = 0) {
  static int serial = 0;
  const auto path =
      std::filesystem::path(::testing::TempDir()) /
      ("readback_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + "." + ext);
  {
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  const std::string prefix = tool == Magick::Image ? "convert " : "gm convert ";
  const std::string cmd =
      prefix + "'" + path.string() + "[" + std::to_string(frame) + "]' -depth 8 rgba:- 2>/dev/null";
  std::vector<std::uint8_t> rgba;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) rgba.insert(rgba.end(), buf, buf + n);
    if (pclose(p) != 0) rgba.clear();
  }
  std::filesystem::remove(path);
  return rgba;
}

}  // namespace pelmora::testing

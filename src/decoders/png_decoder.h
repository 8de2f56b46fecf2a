#pragma once
// libpng over bytes in memory, shared by the PNG reader and the frames of an APNG animation
// (each handed to libpng as a small PNG of its own). Errors and warnings of libpng never reach
// standard error: an error becomes the Error thrown, a warning is dropped.

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/error.h"

namespace pelmora {

struct PngSource {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  char message[256] = {};
};

// Owns the libpng read and info structures. libpng reports errors by longjmp to the setjmp in
// run; nothing with a destructor lives between the two.
class PngDecoder {
 public:
  explicit PngDecoder(std::span<const std::uint8_t> data);
  ~PngDecoder();
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

  template <class F>
  void run(F&& f) {
    if (setjmp(png_jmpbuf(png_))) throw Error(std::string("PNG: ") + src_.message);
    f();
  }

 private:
  PngSource src_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// A picture as 8-bit red, green, blue and alpha samples, row after row.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a whole PNG to 8-bit RGBA: palette and tRNS expanded, grey widened to colour, 16-bit
// samples cut to their high byte, a missing alpha sample opaque. The size is checked against
// the pixel limit before anything is allocated. Throws Error.
RgbaPicture decodePngToRgba(std::span<const std::uint8_t> png);

}  // namespace pelmora

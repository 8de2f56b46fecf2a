#pragma once
// PNG row filtering done ahead of the deflate stage, so that a whole picture can be compressed
// in one block. The filter of each row is chosen as libpng chooses it, so a picture gets the
// same filtered bytes whichever path compresses it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmora {

class PngRowFilter {
 public:
  // filterMask holds libpng's PNG_FILTER_* bits; the image size narrows it as libpng does (no
  // filter that looks up on a one-row picture, none that looks left on a one-column picture).
  // bytesPerPixel is the distance to the byte on the left (1 below 8 bits per pixel).
  PngRowFilter(int filterMask, int imageWidth, int imageHeight, int bytesPerPixel);

  // Writes the filter type byte and the filtered row of rowBytes bytes to out. prev is the
  // unfiltered row above in the same pass, or null for the first row of a pass.
  void filter(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
              std::uint8_t* out);

 private:
  int mask_;
  int bpp_;
  std::vector<std::uint8_t> zeros_;
  std::vector<std::uint8_t> trial_;
};

// The seven passes of Adam7 interlacing.
struct Adam7Pass {
  int x0, y0, dx, dy;
};
extern const Adam7Pass kAdam7[7];

// Number of columns (or rows) of a pass over size columns (or rows) from start in steps of step.
inline int Adam7Count(int size, int start, int step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// Gathers the pixels of one pass from a full row: bitDepth 1 (packed, most significant bit
// first) or a multiple of 8 bits per pixel given as bytesPerPixel.
void Adam7GatherRow(const std::uint8_t* row, int imageWidth, int bitDepth, int bytesPerPixel,
                    const Adam7Pass& pass, std::uint8_t* out);

}  // namespace pelmora

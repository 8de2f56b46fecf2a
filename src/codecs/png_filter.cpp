/*
 * Computes PNG filtered rows the way libpng does, so that rows filtered outside libpng match its
 * output. PngRowFilter narrows the allowed filters by picture size. For each row it then either
 * applies the single allowed filter or tries every allowed one and keeps the cheapest by libpng's
 * signed-magnitude sum. Adam7GatherRow takes one interlace pass's pixels out of a full row; a
 * caller filters those gathered rows, with the previous gathered row of the same pass as prev.
 */
#include "codecs/png_filter.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

namespace pelmora {

// Each entry is x0, y0, dx, dy; for example the second pass starts at column 4 and takes every
// eighth column of every eighth row.
const Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

namespace {

inline std::uint8_t paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // Ties go to the left byte first, then the upper one.
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Applies one filter type (1 sub, 2 up, 3 average, 4 Paeth) to the row.
void applyFilter(int type, const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
                 std::size_t bpp, std::uint8_t* out) {
  // lead counts the leading bytes that have no left neighbour, clipped to n so that a row shorter
  // than one pixel is not overrun.
  const std::size_t lead = bpp < n ? bpp : n;
  switch (type) {
    case 1:
      // The leading bytes stay as they are, because their left neighbour counts as 0.
      std::memcpy(out, row, lead);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - up[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < lead; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + up[i]) >> 1));
      break;
    case 4:
      for (std::size_t i = 0; i < lead; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - up[i]);  // left and upper left are 0
      for (std::size_t i = bpp; i < n; ++i)
        out[i] =
            static_cast<std::uint8_t>(row[i] - paethPredictor(row[i - bpp], up[i], up[i - bpp]));
      break;
    default:
      std::memcpy(out, row, n);
      break;
  }
}

// libpng's measure of a filtered row: the sum of the bytes read as signed magnitudes.
std::size_t rowCost(const std::uint8_t* bytes, std::size_t n) {
  std::size_t sum = 0;
  // A byte of 128 or more counts as its distance to 256, so 0xFF costs 1 and 0x80 costs 128.
  for (std::size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
  return sum;
}

// Indexed by PNG's filter type byte, so the index that is found is the type byte written.
constexpr int kTypeBits[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                              PNG_FILTER_PAETH};

}  // namespace

PngRowFilter::PngRowFilter(int filterMask, int imageWidth, int imageHeight, int bytesPerPixel)
    : mask_(filterMask & PNG_ALL_FILTERS), bpp_(bytesPerPixel) {
  // On a 1x1 picture that allows only Paeth, both lines clear the mask, and it falls back to no
  // filtering.
  if (imageHeight == 1) mask_ &= ~(PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  if (imageWidth == 1) mask_ &= ~(PNG_FILTER_SUB | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  if (mask_ == 0) mask_ = PNG_FILTER_NONE;
}

void PngRowFilter::filter(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                          std::uint8_t* out) {
  if (!prev) {
    // The first row of a pass is filtered against zeros; the buffer only grows when a longer row
    // comes.
    if (zeros_.size() < rowBytes) zeros_.assign(rowBytes, 0);
    prev = zeros_.data();
  }
  const auto bpp = static_cast<std::size_t>(bpp_);
  int single = -1;
  for (int t = 0; t < 5; ++t)
    if (mask_ == kTypeBits[t]) single = t;
  // A mask of exactly one filter skips the cost trial.
  if (single >= 0) {
    out[0] = static_cast<std::uint8_t>(single);
    applyFilter(single, row, prev, rowBytes, bpp, out + 1);
    return;
  }
  // Several filters allowed: the first with the strictly smallest cost wins.
  if (trial_.size() < rowBytes) trial_.resize(rowBytes);
  int best = -1;
  std::size_t bestCost = 0;
  for (int t = 0; t < 5; ++t) {
    if (!(mask_ & kTypeBits[t])) continue;
    applyFilter(t, row, prev, rowBytes, bpp, trial_.data());
    const std::size_t cost = rowCost(trial_.data(), rowBytes);
    // Strict less-than keeps the earlier type when costs are equal; the winner is copied out at
    // once, so trial_ can take the next type.
    if (best < 0 || cost < bestCost) {
      best = t;
      bestCost = cost;
      std::memcpy(out + 1, trial_.data(), rowBytes);
    }
  }
  out[0] = static_cast<std::uint8_t>(best);
}

void Adam7GatherRow(const std::uint8_t* row, int imageWidth, int bitDepth, int bytesPerPixel,
                    const Adam7Pass& pass, std::uint8_t* out) {
  const int count = Adam7Count(imageWidth, pass.x0, pass.dx);
  if (bitDepth == 1) {
    // Bits are ORed in, so the bytes are cleared first; the second pass over width 20 gives count
    // 2, columns 4 and 12, in the top two bits.
    std::memset(out, 0, (static_cast<std::size_t>(count) + 7) / 8);
    for (int i = 0, x = pass.x0; i < count; ++i, x += pass.dx)
      if (row[x >> 3] & (0x80 >> (x & 7)))
        out[i >> 3] |= static_cast<std::uint8_t>(0x80 >> (i & 7));
    return;
  }
  const auto bpp = static_cast<std::size_t>(bytesPerPixel);
  // Each pixel is copied whole, bytesPerPixel bytes, from column x to position i.
  for (int i = 0, x = pass.x0; i < count; ++i, x += pass.dx)
    std::memcpy(out + bpp * static_cast<std::size_t>(i), row + bpp * static_cast<std::size_t>(x),
                bpp);
}

}  // namespace pelmora

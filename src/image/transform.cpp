/*
 * Rotates by quarter turns into a new buffer and flips rows or row contents in place, for the
 * pixel sizes bitsPerPixel reports: 1, 8, 16, 24, 32 or 48 bits. The alpha plane goes through the
 * same step by recursion. Byte formats move whole pixels with memcpy, while 1-bit pages go bit by
 * bit, most significant bit first. An empty image is left alone, and zero bits per pixel throws
 * Error. applyOrientation maps the values 2 to 8 onto these steps and ignores any other value.
 */
#include "image/transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "image/error.h"

namespace pelmora {

namespace {

constexpr int kTile = 64;  // square tiles keep both the reads and the writes in cache

// Bit x lives in byte x / 8, counted from the top bit: x = 10 is byte 1, mask 0x20.
bool bitAt(const std::uint8_t* row, int x) {
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}
void setBit(std::uint8_t* row, int x, bool on) {
  const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
  if (on)
    row[x >> 3] |= mask;
  else
    row[x >> 3] &= static_cast<std::uint8_t>(~mask);
}

// Source pixel (x, y) goes to (h - 1 - y, x) clockwise and to (y, w - 1 - x) counter-clockwise.
template <int B>
void rotateBytes(const ImageBuffer& s, ImageBuffer& d, bool clockwise) {
  const int w = s.width(), h = s.height();
  // Walks the source in 64 x 64 tiles, so each tile's writes touch at most 64 destination rows.
  for (int ty = 0; ty < h; ty += kTile)
    for (int tx = 0; tx < w; tx += kTile)
      for (int y = ty; y < std::min(h, ty + kTile); ++y) {
        const std::uint8_t* src = s.scanLine(y);
        for (int x = tx; x < std::min(w, tx + kTile); ++x) {
          // For w = 4, h = 3 clockwise, source (0, 0) goes to (2, 0): the top-left pixel becomes
          // the top-right one.
          const int dx = clockwise ? h - 1 - y : y;
          const int dy = clockwise ? x : w - 1 - x;
          std::memcpy(d.scanLine(dy) + static_cast<std::size_t>(dx) * B,
                      src + static_cast<std::size_t>(x) * B, B);
        }
      }
}

void rotateBits(const ImageBuffer& s, ImageBuffer& d, bool clockwise) {
  const int w = s.width(), h = s.height();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = s.scanLine(y);
    for (int x = 0; x < w; ++x) {
      if (!bitAt(src, x)) continue;  // the new buffer starts all zero
      const int dx = clockwise ? h - 1 - y : y;
      const int dy = clockwise ? x : w - 1 - x;
      setBit(d.scanLine(dy), dx, true);
    }
  }
}

ImageBuffer rotated(const ImageBuffer& s, bool clockwise) {
  // Width and height swap; the palette is copied so indexed pixels keep their colours.
  ImageBuffer d(s.height(), s.width(), s.pixelFormat());
  d.palette() = s.palette();
  switch (bitsPerPixel(s.pixelFormat())) {
    case 1:
      rotateBits(s, d, clockwise);
      break;
    case 8:
      rotateBytes<1>(s, d, clockwise);
      break;
    case 16:
      rotateBytes<2>(s, d, clockwise);
      break;
    case 24:
      rotateBytes<3>(s, d, clockwise);
      break;
    case 32:
      rotateBytes<4>(s, d, clockwise);
      break;
    case 48:
      rotateBytes<6>(s, d, clockwise);
      break;
    default:
      throw Error("cannot rotate an image without a pixel format");
  }
  // The alpha plane is rotated by the same function in the same direction.
  if (const ImageBuffer* a = s.alphaChannelOrNull()) d.setAlphaChannel(rotated(*a, clockwise));
  return d;
}

void mirrorRow(std::uint8_t* row, int w, int bits) {
  if (bits == 1) {
    // Swaps w / 2 pairs; the middle pixel of an odd width stays put.
    for (int x = 0; x < w / 2; ++x) {
      const bool l = bitAt(row, x), r = bitAt(row, w - 1 - x);
      setBit(row, x, r);
      setBit(row, w - 1 - x, l);
    }
    return;
  }
  const int b = bits / 8;
  // Eight bytes cover the widest pixel handled, six bytes at 48 bits.
  std::uint8_t tmp[8];
  for (int x = 0; x < w / 2; ++x) {
    std::uint8_t* l = row + static_cast<std::size_t>(x) * b;
    std::uint8_t* r = row + static_cast<std::size_t>(w - 1 - x) * b;
    std::memcpy(tmp, l, b);
    std::memcpy(l, r, b);
    std::memcpy(r, tmp, b);
  }
}

void checkImage(const ImageBuffer& image) {
  if (bitsPerPixel(image.pixelFormat()) == 0)
    throw Error("cannot transform an image without a pixel format");
}

}  // namespace

void rotate90CounterClockwise(ImageBuffer& image) {
  if (image.empty()) return;
  checkImage(image);
  image = rotated(image, false);
}

void rotate90Clockwise(ImageBuffer& image) {
  if (image.empty()) return;
  checkImage(image);
  image = rotated(image, true);
}

void flipVertical(ImageBuffer& image) {
  if (image.empty()) return;
  checkImage(image);
  const std::size_t n = image.rowBytes();
  std::vector<std::uint8_t> tmp(n);
  // The loop stops when the indices meet, so the middle row of an odd height stays.
  for (int top = 0, bottom = image.height() - 1; top < bottom; ++top, --bottom) {
    std::memcpy(tmp.data(), image.scanLine(top), n);
    std::memcpy(image.scanLine(top), image.scanLine(bottom), n);
    std::memcpy(image.scanLine(bottom), tmp.data(), n);
  }
  // The recursion also applies checkImage to the alpha plane.
  if (image.hasAlphaChannel()) flipVertical(image.alphaChannel());
}

void flipHorizontal(ImageBuffer& image) {
  if (image.empty()) return;
  checkImage(image);
  const int bits = bitsPerPixel(image.pixelFormat());
  for (int y = 0; y < image.height(); ++y) mirrorRow(image.scanLine(y), image.width(), bits);
  if (image.hasAlphaChannel()) flipHorizontal(image.alphaChannel());
}

void rotate180(ImageBuffer& image) {
  // A vertical and a horizontal flip together give a half turn.
  flipVertical(image);
  flipHorizontal(image);
}

void applyOrientation(ImageBuffer& image, int orientation) {
  switch (orientation) {
    case 2:
      flipHorizontal(image);
      break;
    case 3:
      rotate180(image);
      break;
    case 4:
      flipVertical(image);
      break;
    case 5:
      // Clockwise then mirrored transposes: source (x, y) ends at (y, x).
      rotate90Clockwise(image);
      flipHorizontal(image);
      break;
    case 6:
      rotate90Clockwise(image);
      break;
    case 7:
      // Clockwise then flipped vertically sends (x, y) to (h - 1 - y, w - 1 - x).
      rotate90Clockwise(image);
      flipVertical(image);
      break;
    case 8:
      rotate90CounterClockwise(image);
      break;
    default:
      break;
  }
}

}  // namespace pelmora

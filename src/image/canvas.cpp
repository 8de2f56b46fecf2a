#include "image/canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

namespace {

// The palette index that shows fill, adding fill to the palette when there is room.
std::uint8_t paletteIndexFor(std::vector<Rgb>& palette, Rgb fill) {
  for (std::size_t i = 0; i < palette.size(); ++i)
    if (palette[i] == fill) return static_cast<std::uint8_t>(i);
  if (palette.size() < 256) {
    palette.push_back(fill);
    return static_cast<std::uint8_t>(palette.size() - 1);
  }
  std::size_t best = 0;
  int bestDist = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const int dr = palette[i].r - fill.r, dg = palette[i].g - fill.g, db = palette[i].b - fill.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best);
}

void fillRow(std::uint8_t* row, int width, const std::uint8_t* pixel, int bytes) {
  for (int x = 0; x < width; ++x)
    std::memcpy(row + static_cast<std::size_t>(x) * bytes, pixel, bytes);
}

// Copies the part of src that lands inside dst when src's corner sits at (left, top).
void copyOverlap(const ImageBuffer& src, ImageBuffer& dst, int left, int top) {
  const std::int64_t x0 = std::max<std::int64_t>(0, left);
  const std::int64_t x1 = std::min<std::int64_t>(dst.width(), std::int64_t{left} + src.width());
  const std::int64_t y0 = std::max<std::int64_t>(0, top);
  const std::int64_t y1 = std::min<std::int64_t>(dst.height(), std::int64_t{top} + src.height());
  if (x0 >= x1 || y0 >= y1) return;
  const int bits = bitsPerPixel(src.pixelFormat());
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint8_t* s = src.scanLine(static_cast<int>(y - top));
    std::uint8_t* d = dst.scanLine(static_cast<int>(y));
    if (bits == 1) {
      for (std::int64_t x = x0; x < x1; ++x) {
        const std::int64_t sx = x - left;
        const bool on = (s[sx >> 3] & (0x80 >> (sx & 7))) != 0;
        const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
        if (on)
          d[x >> 3] |= mask;
        else
          d[x >> 3] &= static_cast<std::uint8_t>(~mask);
      }
    } else {
      const int b = bits / 8;
      std::memcpy(d + x0 * b, s + (x0 - left) * b, static_cast<std::size_t>((x1 - x0) * b));
    }
  }
}

std::uint8_t mix(int s, int d, int a) {
  return static_cast<std::uint8_t>((s * a + d * (255 - a) + 127) / 255);
}

// The same mix on a 16-bit destination sample (s and a stay 8-bit: marks are 8-bit pictures).
std::uint16_t mix16(int s8, std::uint16_t d, int a) {
  const std::int64_t v = std::int64_t{widenSample(static_cast<std::uint32_t>(s8))} * a +
                         std::int64_t{d} * (255 - a) + 127;
  return static_cast<std::uint16_t>(v / 255);
}

// The rows of src that land on dest with src's corner at (x, y), clipped to [x0, x1) x
// [y0, y1): for each, the destination row, the mark's blue, green, red triplets and its 8-bit
// alpha (null when opaque) from the first column that lands, and the number of pixels.
template <typename Row>
void forEachMarkRow(const ImageBuffer& src, int x, std::int64_t x0, std::int64_t x1, int y,
                    std::int64_t y0, std::int64_t y1, Row&& row) {
  const ImageBuffer* srcAlpha = src.alphaChannelOrNull();
  const bool pixelAlpha = src.pixelFormat() == pfRGBA32;
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(src.width()) * 3);
  std::vector<std::uint8_t> rowAlpha(static_cast<std::size_t>(src.width()), 255);
  const auto sx0 = static_cast<std::size_t>(x0 - x);
  const auto n = static_cast<std::size_t>(x1 - x0);
  for (std::int64_t dy = y0; dy < y1; ++dy) {
    const int sy = static_cast<int>(dy - y);
    readRowAsBgr(src, sy, bgr.data(), rowAlpha.data());
    const std::uint8_t* a =
        pixelAlpha ? rowAlpha.data() : (srcAlpha ? srcAlpha->scanLine(sy) : nullptr);
    row(static_cast<int>(dy), bgr.data() + sx0 * 3, a ? a + sx0 : nullptr, n);
  }
}

// An 8-bit mark onto a pfRGB48 page: the page keeps its 16 bits where the mark does not cover
// it, and takes the mark's colours widened where it does.
void drawOntoDeep(ImageBuffer& dest, const ImageBuffer& src, int x, std::int64_t x0,
                  std::int64_t x1, int y, std::int64_t y0, std::int64_t y1) {
  ImageBuffer* destAlpha = dest.hasAlphaChannel() ? &dest.alphaChannel() : nullptr;
  auto mixInto = [](std::uint8_t* p, int s8, int a) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    v = mix16(s8, v, a);
    std::memcpy(p, &v, 2);
  };
  forEachMarkRow(src, x, x0, x1, y, y0, y1,
                 [&](int dy, const std::uint8_t* s, const std::uint8_t* a, std::size_t n) {
                   std::uint8_t* d = dest.scanLine(dy) + x0 * 6;
                   std::uint8_t* da = destAlpha ? destAlpha->scanLine(dy) + x0 * 2 : nullptr;
                   for (std::size_t i = 0; i < n; ++i) {
                     const int av = a ? a[i] : 255;
                     // The page is red, green, blue; the mark's row blue, green, red.
                     for (int c = 0; c < 3; ++c) mixInto(d + 6 * i + 2 * c, s[3 * i + 2 - c], av);
                     if (da) mixInto(da + 2 * i, 255, av);
                   }
                 });
}

}  // namespace

CanvasOffset centredOffset(int oldWidth, int oldHeight, int newWidth, int newHeight) {
  // Integer division truncates toward zero, also for the negative differences of a crop.
  return CanvasOffset{(newWidth - oldWidth) / 2, (newHeight - oldHeight) / 2};
}

void resizeCanvas(ImageBuffer& image, int newWidth, int newHeight, int left, int top, Color fill) {
  if (image.empty()) throw Error("cannot change the canvas of an empty image");
  const PixelFormat pf = image.pixelFormat();
  ImageBuffer out(newWidth, newHeight, pf);  // checks the size before allocating
  out.palette() = image.palette();
  const Rgb c = rgbOf(fill);

  if (pf == pf1g) {
    if (greyLevel(c.r, c.g, c.b) >= 128) {
      for (int y = 0; y < newHeight; ++y) {
        std::uint8_t* row = out.scanLine(y);
        std::memset(row, 0xFF, out.rowBytes());
        if (newWidth % 8)
          row[out.rowBytes() - 1] = static_cast<std::uint8_t>(0xFF00 >> (newWidth % 8));
      }
    }
  } else {
    std::uint8_t pixel[8] = {};
    const int bytes = bitsPerPixel(pf) / 8;
    if (pf == pf8p)
      pixel[0] = paletteIndexFor(out.palette(), c);
    else
      encodeColor(c, pf, pixel);
    fillRow(out.scanLine(0), newWidth, pixel, bytes);
    for (int y = 1; y < newHeight; ++y)
      std::memcpy(out.scanLine(y), out.scanLine(0), out.rowBytes());
  }
  copyOverlap(image, out, left, top);

  if (const ImageBuffer* a = image.alphaChannelOrNull()) {
    ImageBuffer alpha(newWidth, newHeight, a->pixelFormat());
    std::memset(alpha.data(), 255, alpha.byteSize());  // opaque at either depth
    copyOverlap(*a, alpha, left, top);
    out.setAlphaChannel(std::move(alpha));
  }
  image = std::move(out);
}

void resizeCanvasCentred(ImageBuffer& image, int newWidth, int newHeight, Color fill) {
  const CanvasOffset o = centredOffset(image.width(), image.height(), newWidth, newHeight);
  resizeCanvas(image, newWidth, newHeight, o.left, o.top, fill);
}

void drawWithAlpha(ImageBuffer& dest, const ImageBuffer& picture, int x, int y) {
  if (dest.empty() || picture.empty()) return;
  // A deep mark is drawn at 8 bits (its alpha plane is then 8-bit too).
  std::optional<ImageBuffer> narrowed;
  if (isDeepColour(picture.pixelFormat())) narrowed = convertTo(picture, pf24RGB);
  const ImageBuffer& src = narrowed ? *narrowed : picture;
  const std::int64_t x0 = std::max<std::int64_t>(0, x);
  const std::int64_t x1 = std::min<std::int64_t>(dest.width(), std::int64_t{x} + src.width());
  const std::int64_t y0 = std::max<std::int64_t>(0, y);
  const std::int64_t y1 = std::min<std::int64_t>(dest.height(), std::int64_t{y} + src.height());
  if (x0 >= x1 || y0 >= y1) return;
  if (isDeepColour(dest.pixelFormat())) {
    convertInPlace(dest, pfRGB48);
    drawOntoDeep(dest, src, x, x0, x1, y, y0, y1);
    return;
  }
  convertInPlace(dest, pf24RGB);

  ImageBuffer* destAlpha = dest.hasAlphaChannel() ? &dest.alphaChannel() : nullptr;
  forEachMarkRow(src, x, x0, x1, y, y0, y1,
                 [&](int dy, const std::uint8_t* s, const std::uint8_t* a, std::size_t n) {
                   std::uint8_t* d = dest.scanLine(dy) + x0 * 3;
                   if (!a) {
                     std::memcpy(d, s, n * 3);
                     if (destAlpha) std::memset(destAlpha->scanLine(dy) + x0, 255, n);
                     return;
                   }
                   std::uint8_t* da = destAlpha ? destAlpha->scanLine(dy) + x0 : nullptr;
                   for (std::size_t i = 0; i < n; ++i) {
                     const int av = a[i];
                     if (av == 255) {
                       d[3 * i] = s[3 * i];
                       d[3 * i + 1] = s[3 * i + 1];
                       d[3 * i + 2] = s[3 * i + 2];
                     } else if (av != 0) {
                       for (int c = 0; c < 3; ++c)
                         d[3 * i + c] = mix(s[3 * i + c], d[3 * i + c], av);
                     }
                     if (da) da[i] = mix(255, da[i], av);
                   }
                 });
}

void drawWithAlpha(ImageBuffer& dest, const ImageBuffer& src, int x, int y, int width, int height,
                   ResampleFilter filter) {
  if (width <= 0 || height <= 0 || src.empty()) return;
  if (width == src.width() && height == src.height()) {
    drawWithAlpha(dest, src, x, y);
    return;
  }
  drawWithAlpha(dest, resample(src, width, height, filter), x, y);
}

}  // namespace pelmora

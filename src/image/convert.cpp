/*
 * Converts ImageBuffer pixels between pixel formats, and single colours between RGB, CMYK and
 * 8-bit CIE Lab. Most conversions pass through rows of blue, green, red byte triplets:
 * readRowAsBgr decodes any format into them and writeRowFromBgr encodes them into the target. A
 * conversion between two deep formats goes through red, green, blue 16-bit triplets instead, so it
 * keeps its precision. pf1g and pf8p targets are built from a whole pf24RGB picture, because the
 * threshold and the palette depend on every pixel. Alpha travels as a separate plane, except in
 * pfRGBA32, where it is each pixel's fourth byte and is split out or folded in as needed.
 */
#include "image/convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "image/error.h"

namespace pelmora {

namespace {

// memcpy reads and writes a sample at any byte offset without needing alignment, in host byte
// order.
std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store16(std::uint8_t* p, std::uint16_t v) {
  std::memcpy(p, &v, sizeof v);
}
float loadFloat(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void storeFloat(std::uint8_t* p, float v) {
  std::memcpy(p, &v, sizeof v);
}

// Float grey outside 0..1 (or NaN) is clamped so that it can never index or wrap.
double clampUnit(float v) {
  if (!(v > 0.0f)) return 0.0;  // also NaN
  if (v >= 1.0f) return 1.0;
  return v;
}

// Both round to the nearest value and expect 0..1: 0.5 gives lround(127.5) = 128 in to8 and 32768
// in to16.
std::uint8_t to8(double unit) {
  return static_cast<std::uint8_t>(std::lround(unit * 255.0));
}
std::uint16_t to16(double unit) {
  return static_cast<std::uint16_t>(std::lround(unit * 65535.0));
}

// pf32f counts as deep, so a float grey converted to pf16g or pfRGB48 passes through 16-bit
// samples rather than 8-bit ones.
bool isDeep(PixelFormat pf) {
  return pf == pf16g || pf == pfRGB48 || pf == pf32f;
}

// The weights sum to 100, so the result stays within 0..65535 for 16-bit inputs: (65535, 0, 0)
// gives 1376235 / 100 = 13762.
std::uint16_t grey16(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint16_t>((21 * r + 71 * g + 8 * b) / 100);
}

// --- sRGB <-> CIE Lab (D65) ---

constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;
// labF uses its cube root above kDelta cubed and a straight line below it; labFInv switches at
// kDelta, so each piece of one inverts the matching piece of the other.
constexpr double kDelta = 6.0 / 29.0;

// The function-local static is built once, on the first call, and maps each 8-bit sRGB sample to
// linear light in 0..1.
const std::array<double, 256>& linearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

double labF(double t) {
  return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}
double labFInv(double t) {
  return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
}
// Clamping before and after the sRGB curve turns out-of-gamut values from Lab into 0 or 255
// instead of letting them wrap.
std::uint8_t gammaEncode(double lin) {
  lin = std::clamp(lin, 0.0, 1.0);
  const double c = lin <= 0.0031308 ? 12.92 * lin : 1.055 * std::pow(lin, 1.0 / 2.4) - 0.055;
  return to8(std::clamp(c, 0.0, 1.0));
}

// --- rows ---

// Rows of the deep formats as red, green, blue uint16 triplets.
void readRowAsRgb48(const ImageBuffer& image, int y, std::uint16_t* rgb) {
  // rgb must hold 3 * width values. A grey sample from pf16g or pf32f is copied into all three,
  // and any non-deep format throws, so this is only called when both formats are deep.
  const std::uint8_t* s = image.scanLine(y);
  const int w = image.width();
  switch (image.pixelFormat()) {
    case pf16g:
      for (int x = 0; x < w; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = load16(s + 2 * x);
      break;
    case pfRGB48:
      for (int i = 0; i < 3 * w; ++i) rgb[i] = load16(s + 2 * i);
      break;
    case pf32f:
      for (int x = 0; x < w; ++x)
        rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = to16(clampUnit(loadFloat(s + 4 * x)));
      break;
    default:
      throw Error("internal: not a 16-bit format");
  }
}

// Grey targets store grey16 of the triplet; pf32f stores that grey divided by 65535, so 65535
// becomes 1.0.
void writeRowFromRgb48(const std::uint16_t* rgb, int w, PixelFormat pf, std::uint8_t* d) {
  switch (pf) {
    case pf16g:
      for (int x = 0; x < w; ++x)
        store16(d + 2 * x, grey16(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]));
      break;
    case pfRGB48:
      for (int i = 0; i < 3 * w; ++i) store16(d + 2 * i, rgb[i]);
      break;
    case pf32f:
      for (int x = 0; x < w; ++x)
        storeFloat(d + 4 * x, static_cast<float>(
                                  grey16(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]) / 65535.0));
      break;
    default:
      throw Error("internal: not a 16-bit format");
  }
}

// Writes a row of every format except pf1g and pf8p from blue, green, red triplets.
// alpha may be null (opaque).
void writeRowFromBgr(const std::uint8_t* bgr, const std::uint8_t* alpha, int w, PixelFormat pf,
                     std::uint8_t* d) {
  // Each case reads red from index 2 and blue from index 0 of a triplet. pf1g, pf8p and pfNone
  // reach the default case and throw.
  switch (pf) {
    case pf8g:
      for (int x = 0; x < w; ++x) d[x] = greyLevel(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
      break;
    case pf16g:
      for (int x = 0; x < w; ++x)
        store16(d + 2 * x, widenSample(greyLevel(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x])));
      break;
    case pf24RGB:
      std::memcpy(d, bgr, static_cast<std::size_t>(w) * 3);
      break;
    case pf32f:
      for (int x = 0; x < w; ++x)
        storeFloat(d + 4 * x, greyLevel(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]) / 255.0f);
      break;
    case pfCMYK:
      for (int x = 0; x < w; ++x) {
        const Cmyk k = cmykFromRgb(Rgb{bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]});
        d[4 * x] = k.c;
        d[4 * x + 1] = k.m;
        d[4 * x + 2] = k.y;
        d[4 * x + 3] = k.k;
      }
      break;
    // The signed a and b are stored as their byte patterns; readRowAsBgr casts them back to int8.
    case pfCIELab:
      for (int x = 0; x < w; ++x) {
        const Lab8 lab = labFromRgb(Rgb{bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]});
        d[3 * x] = lab.l;
        d[3 * x + 1] = static_cast<std::uint8_t>(lab.a);
        d[3 * x + 2] = static_cast<std::uint8_t>(lab.b);
      }
      break;
    // Multiplying by 257 widens 8 bits to 16 across the whole range (255 becomes 65535, 128
    // becomes 32896), and the channel order flips from blue, green, red to red, green, blue.
    case pfRGB48:
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          store16(d + 6 * x + 2 * c, static_cast<std::uint16_t>(bgr[3 * x + 2 - c] * 257));
      break;
    case pfRGBA32:
      for (int x = 0; x < w; ++x) {
        d[4 * x] = bgr[3 * x];
        d[4 * x + 1] = bgr[3 * x + 1];
        d[4 * x + 2] = bgr[3 * x + 2];
        // Without an alpha row, every pfRGBA32 pixel comes out opaque.
        d[4 * x + 3] = alpha ? alpha[x] : 255;
      }
      break;
    default:
      throw Error(std::string("cannot convert a row to pixel format ") + pixelFormatName(pf));
  }
}

void copyAlpha(const ImageBuffer& src, ImageBuffer& dst) {
  if (const ImageBuffer* a = src.alphaChannelOrNull()) dst.setAlphaChannel(*a);
}

// An alpha plane at 8 bits (rows written from blue, green, red triplets take 8-bit alpha).
ImageBuffer eightBitAlpha(const ImageBuffer& plane) {
  // A pf8g plane is returned as it is. Any other plane is narrowed by attaching it to a throwaway
  // pf8g image of the same size and taking back the plane that image then holds.
  if (plane.pixelFormat() == pf8g) return plane;
  ImageBuffer holder(plane.width(), plane.height(), pf8g);
  holder.setAlphaChannel(plane);  // rounds the 16-bit plane to pf8g
  return *holder.alphaChannelOrNull();
}

// The alpha plane a conversion hands on: the in-pixel alpha of pfRGBA32, else the plane.
ImageBuffer alphaOfRgba(const ImageBuffer& src) {
  ImageBuffer a(src.width(), src.height(), pf8g);
  for (int y = 0; y < src.height(); ++y) {
    const std::uint8_t* s = src.scanLine(y);
    std::uint8_t* d = a.scanLine(y);
    for (int x = 0; x < src.width(); ++x) d[x] = s[4 * x + 3];
  }
  return a;
}

// A pfRGBA32 source's in-pixel alpha becomes a separate plane, since pf24RGB has no byte for it;
// any other source passes on its own plane.
ImageBuffer toBgr24(const ImageBuffer& src) {
  ImageBuffer out(src.width(), src.height(), pf24RGB);
  for (int y = 0; y < src.height(); ++y) readRowAsBgr(src, y, out.scanLine(y));
  if (src.pixelFormat() == pfRGBA32)
    out.setAlphaChannel(alphaOfRgba(src));
  else
    copyAlpha(src, out);
  return out;
}

ImageBuffer bgr24ToOneBit(const ImageBuffer& rgb) {
  // Pixels whose grey level is at or above the grey of the picture's mean colour set their bit.
  // With a threshold of 100, a grey of 100 sets the bit and 99 does not. Bits are only ever set
  // here, never cleared.
  const int threshold = meanGreyThreshold(rgb);
  ImageBuffer out(rgb.width(), rgb.height(), pf1g);
  for (int y = 0; y < rgb.height(); ++y) {
    const std::uint8_t* s = rgb.scanLine(y);
    std::uint8_t* d = out.scanLine(y);
    for (int x = 0; x < rgb.width(); ++x, s += 3)
      if (greyLevel(s[2], s[1], s[0]) >= threshold)
        d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  }
  return out;
}

// Fixed palette for pictures with more than 256 colours: 8 levels of red and green, 4 of blue.
std::vector<Rgb> fixedPalette() {
  // Index bits are rrrgggbb. Red and green take levels (k * 255 + 3) / 7, so level 3 gives 109;
  // blue takes 0, 85, 170 or 255.
  std::vector<Rgb> pal(256);
  for (int i = 0; i < 256; ++i) {
    const int r = i >> 5, g = (i >> 2) & 7, b = i & 3;
    pal[i] = Rgb{static_cast<std::uint8_t>((r * 255 + 3) / 7),
                 static_cast<std::uint8_t>((g * 255 + 3) / 7), static_cast<std::uint8_t>(b * 85)};
  }
  return pal;
}
std::uint8_t fixedPaletteIndex(int r, int g, int b) {
  // Rounds each channel to the nearest fixedPalette level: red 200 gives (1400 + 127) / 255 = 5,
  // and blue 200 gives (600 + 127) / 255 = 2.
  const int ri = (r * 7 + 127) / 255, gi = (g * 7 + 127) / 255, bi = (b * 3 + 127) / 255;
  return static_cast<std::uint8_t>((ri << 5) | (gi << 2) | bi);
}

ImageBuffer bgr24ToPalette(const ImageBuffer& rgb) {
  ImageBuffer out(rgb.width(), rgb.height(), pf8p);
  // The first pass gives colours indices in order of first appearance. last and lastIndex skip the
  // hash lookup along runs of one colour, and the starting value 0xFFFFFFFF can never equal a
  // 24-bit key. A 257th distinct colour clears exact, which ends both loops; the whole picture is
  // then indexed again into the fixed palette, overwriting the rows already written.
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  std::vector<Rgb> palette;
  bool exact = true;
  for (int y = 0; y < rgb.height() && exact; ++y) {
    const std::uint8_t* s = rgb.scanLine(y);
    std::uint8_t* d = out.scanLine(y);
    std::uint32_t last = 0xFFFFFFFF;
    std::uint8_t lastIndex = 0;
    for (int x = 0; x < rgb.width(); ++x, s += 3) {
      const std::uint32_t key = (std::uint32_t{s[2]} << 16) | (std::uint32_t{s[1]} << 8) | s[0];
      if (key != last) {
        auto it = index.find(key);
        if (it == index.end()) {
          if (palette.size() == 256) {
            exact = false;
            break;
          }
          it = index.emplace(key, static_cast<std::uint8_t>(palette.size())).first;
          palette.push_back(Rgb{s[2], s[1], s[0]});
        }
        last = key;
        lastIndex = it->second;
      }
      d[x] = lastIndex;
    }
  }
  if (!exact) {
    palette = fixedPalette();
    for (int y = 0; y < rgb.height(); ++y) {
      const std::uint8_t* s = rgb.scanLine(y);
      std::uint8_t* d = out.scanLine(y);
      for (int x = 0; x < rgb.width(); ++x, s += 3) d[x] = fixedPaletteIndex(s[2], s[1], s[0]);
    }
  }
  out.palette() = std::move(palette);
  return out;
}

// For the pf1g and pf8p targets, the source's alpha plane reaches out only through copyAlpha. For
// the other targets, each alpha row also feeds writeRowFromBgr, which only pfRGBA32 uses, and the
// plane is then copied as well.
ImageBuffer fromBgr24(const ImageBuffer& rgb, PixelFormat pf) {
  ImageBuffer out;
  if (pf == pf1g) {
    out = bgr24ToOneBit(rgb);
  } else if (pf == pf8p) {
    out = bgr24ToPalette(rgb);
  } else {
    out = ImageBuffer(rgb.width(), rgb.height(), pf);
    const ImageBuffer* a = rgb.alphaChannelOrNull();  // pf8g: rgb is pf24RGB
    for (int y = 0; y < rgb.height(); ++y)
      writeRowFromBgr(rgb.scanLine(y), a ? a->scanLine(y) : nullptr, rgb.width(), pf,
                      out.scanLine(y));
  }
  copyAlpha(rgb, out);
  return out;
}

}  // namespace

// --- single colours ---

Cmyk cmykFromRgb(Rgb rgb) {
  // K is 255 minus the brightest channel, and each ink is that channel's shortfall from the
  // brightest, scaled to 0..255 and rounded. (200, 100, 0) gives k 55, c 0, m (25500 + 100) / 200
  // = 128 and y 255.
  const int m = std::max({int{rgb.r}, int{rgb.g}, int{rgb.b}});
  Cmyk out;
  out.k = static_cast<std::uint8_t>(255 - m);
  if (m == 0) return out;  // black: all in K
  auto ink = [m](int v) { return static_cast<std::uint8_t>(((m - v) * 255 + m / 2) / m); };
  out.c = ink(rgb.r);
  out.m = ink(rgb.g);
  out.y = ink(rgb.b);
  return out;
}

Rgb rgbFromCmyk(Cmyk ink) {
  // Each channel is (255 - ink) * (255 - k) / 255, rounded. c 0, m 128, y 255 with k 55 gives back
  // (200, 100, 0).
  const int w = 255 - ink.k;
  auto ch = [w](int c) { return static_cast<std::uint8_t>(((255 - c) * w + 127) / 255); };
  return Rgb{ch(ink.c), ch(ink.m), ch(ink.y)};
}

// Linearises the channels through the table, applies the sRGB-to-XYZ matrix and divides by the D65
// white point. L is scaled from 0..100 to 0..255, while a and b are rounded and clamped to a
// signed byte; white comes out with L at 255 and a and b near 0.
Lab8 labFromRgb(Rgb rgb) {
  const auto& lin = linearTable();
  const double r = lin[rgb.r], g = lin[rgb.g], b = lin[rgb.b];
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
  const double l = 116 * fy - 16, a = 500 * (fx - fy), bb = 200 * (fy - fz);
  Lab8 out;
  out.l = static_cast<std::uint8_t>(std::clamp(std::lround(l * 255.0 / 100.0), 0L, 255L));
  out.a = static_cast<std::int8_t>(std::clamp(std::lround(a), -128L, 127L));
  out.b = static_cast<std::int8_t>(std::clamp(std::lround(bb), -128L, 127L));
  return out;
}

Rgb rgbFromLab(Lab8 lab) {
  // Reverses labFromRgb: L goes back to 0..100, then to XYZ, and the inverse matrix gives linear
  // RGB, which gammaEncode clamps and encodes.
  const double l = lab.l * 100.0 / 255.0;
  const double fy = (l + 16) / 116;
  const double fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
  const double x = kXn * labFInv(fx), y = kYn * labFInv(fy), z = kZn * labFInv(fz);
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return Rgb{gammaEncode(r), gammaEncode(g), gammaEncode(b)};
}

// Runs the row writer on a one-pixel row, so it covers the same formats as writeRowFromBgr and
// throws for pf1g and pf8p.
void encodeColor(Rgb c, PixelFormat pf, std::uint8_t* out) {
  const std::uint8_t bgr[3] = {c.b, c.g, c.r};
  writeRowFromBgr(bgr, nullptr, 1, pf, out);
}

// --- rows and pictures ---

void readRowAsBgr(const ImageBuffer& image, int y, std::uint8_t* bgr, std::uint8_t* alphaOut) {
  // bgr must hold 3 * width bytes. alphaOut is written only for pfRGBA32; the alpha planes of
  // other formats are not read here.
  const std::uint8_t* s = image.scanLine(y);
  const int w = image.width();
  switch (image.pixelFormat()) {
    case pf1g:
      for (int x = 0; x < w; ++x) {
        // The most significant bit is the leftmost pixel, and a set bit reads as white.
        const std::uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = v;
      }
      break;
    case pf8p: {
      const auto& pal = image.palette();
      for (int x = 0; x < w; ++x) {
        // An index past the palette reads as black rather than outside the table.
        const Rgb c = s[x] < pal.size() ? pal[s[x]] : Rgb{};
        bgr[3 * x] = c.b;
        bgr[3 * x + 1] = c.g;
        bgr[3 * x + 2] = c.r;
      }
      break;
    }
    case pf8g:
      for (int x = 0; x < w; ++x) bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = s[x];
      break;
    case pf16g:
      for (int x = 0; x < w; ++x)
        bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = narrowSample(load16(s + 2 * x));
      break;
    case pf24RGB:
      std::memcpy(bgr, s, static_cast<std::size_t>(w) * 3);
      break;
    case pf32f:
      for (int x = 0; x < w; ++x)
        bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = to8(clampUnit(loadFloat(s + 4 * x)));
      break;
    case pfCMYK:
      for (int x = 0; x < w; ++x) {
        const Rgb c = rgbFromCmyk(Cmyk{s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]});
        bgr[3 * x] = c.b;
        bgr[3 * x + 1] = c.g;
        bgr[3 * x + 2] = c.r;
      }
      break;
    case pfCIELab:
      for (int x = 0; x < w; ++x) {
        const Rgb c = rgbFromLab(Lab8{s[3 * x], static_cast<std::int8_t>(s[3 * x + 1]),
                                      static_cast<std::int8_t>(s[3 * x + 2])});
        bgr[3 * x] = c.b;
        bgr[3 * x + 1] = c.g;
        bgr[3 * x + 2] = c.r;
      }
      break;
    case pfRGB48:
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          bgr[3 * x + 2 - c] = narrowSample(load16(s + 6 * x + 2 * c));
      break;
    case pfRGBA32:
      for (int x = 0; x < w; ++x) {
        bgr[3 * x] = s[4 * x];
        bgr[3 * x + 1] = s[4 * x + 1];
        bgr[3 * x + 2] = s[4 * x + 2];
        if (alphaOut) alphaOut[x] = s[4 * x + 3];
      }
      break;
    case pfNone:
      throw Error("image has no pixel format");
  }
}

// Decodes the whole row in order to read one pixel.
Rgb colorAt(const ImageBuffer& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
    throw Error("pixel position outside the image");
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width()) * 3);
  readRowAsBgr(image, y, row.data());
  return Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
}

// Averages each row, then averages the row means, with both divisions truncating. A one-row
// picture with pixels 0 and 255 in each channel gives the mean colour (127, 127, 127).
int meanGreyThreshold(const ImageBuffer& image) {
  if (image.empty()) throw Error("cannot measure an empty image");
  const int w = image.width();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
  std::int64_t meanSum[3] = {0, 0, 0};
  for (int y = 0; y < image.height(); ++y) {
    readRowAsBgr(image, y, row.data());
    std::int64_t sum[3] = {0, 0, 0};
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += row[3 * x + c];
    for (int c = 0; c < 3; ++c) meanSum[c] += sum[c] / w;
  }
  const int b = static_cast<int>(meanSum[0] / image.height());
  const int g = static_cast<int>(meanSum[1] / image.height());
  const int r = static_cast<int>(meanSum[2] / image.height());
  return greyLevel(r, g, b);
}

// The cases are tried in order. The same format returns a copy. A pf24RGB target goes through
// toBgr24, and a pf24RGB source through fromBgr24. pf1g and pf8p targets pass through pf24RGB.
// Deep to deep uses 16-bit rows. Everything else uses 8-bit rows.
ImageBuffer convertTo(const ImageBuffer& src, PixelFormat pf) {
  if (src.empty()) throw Error("cannot convert an empty image");
  if (bitsPerPixel(pf) == 0) throw Error("cannot convert to an unknown pixel format");
  const PixelFormat from = src.pixelFormat();
  if (from == pf) return src;
  if (pf == pf24RGB) return toBgr24(src);
  if (from == pf24RGB) return fromBgr24(src, pf);
  if (pf == pf1g || pf == pf8p) return fromBgr24(toBgr24(src), pf);

  ImageBuffer out(src.width(), src.height(), pf);
  const int w = src.width();
  if (isDeep(from) && isDeep(pf)) {
    std::vector<std::uint16_t> rgb(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < src.height(); ++y) {
      readRowAsRgb48(src, y, rgb.data());
      writeRowFromRgb48(rgb.data(), w, pf, out.scanLine(y));
    }
    copyAlpha(src, out);
    return out;
  }
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3);
  ImageBuffer alpha;
  // The alpha is taken from pfRGBA32 pixels, or else from the source's plane narrowed to 8 bits.
  // It feeds the row writer, which only a pfRGBA32 target uses, and is then attached to out as its
  // plane.
  if (from == pfRGBA32)
    alpha = alphaOfRgba(src);
  else if (const ImageBuffer* a = src.alphaChannelOrNull())
    alpha = eightBitAlpha(*a);
  for (int y = 0; y < src.height(); ++y) {
    readRowAsBgr(src, y, bgr.data());
    writeRowFromBgr(bgr.data(), alpha.empty() ? nullptr : alpha.scanLine(y), w, pf,
                    out.scanLine(y));
  }
  if (!alpha.empty()) out.setAlphaChannel(std::move(alpha));
  return out;
}

// An image already in pf is left alone, without a conversion copy.
void convertInPlace(ImageBuffer& image, PixelFormat pf) {
  if (image.pixelFormat() == pf) return;
  image = convertTo(image, pf);
}

}  // namespace pelmora

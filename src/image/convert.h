#pragma once
// Pixel-format conversion. Every format converts to and from pf24RGB; other pairs go through
// pf24RGB one row at a time, except that the deep formats (pf16g, pfRGB48, pf32f) convert
// among themselves at 16 bits so that no precision is lost on the way.

#include <cstdint>

#include "image/image_buffer.h"
#include "image/pixel_format.h"

namespace pelmora {

// Returns a copy of src in format pf. The alpha plane is kept; a pfRGBA32 source hands its
// in-pixel alpha to the plane instead, and a pfRGBA32 target takes the plane (255 without).
// Targets that need the whole picture first:
//   pf1g  white where a pixel's grey level is at least the grey level of the picture's mean
//         colour (row means first, then the mean of the row means); pf1g is copied as it is;
//   pf8p  an exact palette in order of first appearance when the picture has at most 256
//         colours, otherwise a fixed 8 x 8 x 4 colour cube.
// Throws Error for an empty source or an unknown target.
ImageBuffer convertTo(const ImageBuffer& src, PixelFormat pf);

// Converts in place (a no-op when the format already matches).
void convertInPlace(ImageBuffer& image, PixelFormat pf);

// The grey level that separates black from white when converting to pf1g.
int meanGreyThreshold(const ImageBuffer& image);

// Reads row y of any format as blue, green, red triplets (3 * width bytes). A pfRGBA32 row
// also writes its in-pixel alpha into alphaOut when that is not null.
void readRowAsBgr(const ImageBuffer& image, int y, std::uint8_t* bgr,
                  std::uint8_t* alphaOut = nullptr);

// The colour of one pixel (x, y must lie inside the image).
Rgb colorAt(const ImageBuffer& image, int x, int y);

// Writes one pixel of colour c in format pf to out (bitsPerPixel(pf) / 8 bytes). Not for pf1g
// and pf8p, whose pixels depend on a threshold or a palette; pfRGBA32 gets alpha 255.
void encodeColor(Rgb c, PixelFormat pf, std::uint8_t* out);

// Ink amounts 0..255 (0 = no ink) and back; C = M = Y = 0 for black, K = 0 for white.
struct Cmyk {
  std::uint8_t c = 0, m = 0, y = 0, k = 0;
  friend bool operator==(const Cmyk&, const Cmyk&) = default;
};
Cmyk cmykFromRgb(Rgb rgb);
Rgb rgbFromCmyk(Cmyk ink);

// CIE L*a*b* under D65 from sRGB, stored as in pfCIELab: L scaled to 0..255 for 0..100,
// a and b as signed bytes.
struct Lab8 {
  std::uint8_t l = 0;
  std::int8_t a = 0, b = 0;
  friend bool operator==(const Lab8&, const Lab8&) = default;
};
Lab8 labFromRgb(Rgb rgb);
Rgb rgbFromLab(Lab8 lab);

}  // namespace pelmora

#pragma once
#include <cstdint>

namespace pelmora {

// Pixel formats of an ImageBuffer. The values 1..5 are the codes the encoders know.
//   pf1g     1 bit per pixel, MSB = leftmost pixel, 0 black, 1 white
//   pf8p     1 byte palette index
//   pf8g     1 byte grey, 0 black .. 255 white
//   pf16g    2 bytes grey (native uint16), 0 .. 65535
//   pf24RGB  3 bytes in the order blue, green, red
//   pf32f    4 bytes float grey, 0.0 black .. 1.0 white
//   pfCMYK   4 bytes C, M, Y, K ink amounts, 0 = no ink, 255 = full ink
//   pfCIELab 3 bytes: L scaled 0..255 for 0..100, a and b as signed bytes
//   pfRGB48  6 bytes: red, green, blue as native uint16
//   pfRGBA32 4 bytes: blue, green, red, alpha (alpha kept inside the pixel)
enum PixelFormat : int {
  pfNone = 0,
  pf1g = 1,
  pf8p = 2,
  pf8g = 3,
  pf16g = 4,
  pf24RGB = 5,
  pf32f = 6,
  pfCMYK = 7,
  pfCIELab = 8,
  pfRGB48 = 9,
  pfRGBA32 = 10,
};

// Bits one pixel occupies in a row.
int bitsPerPixel(PixelFormat pf);
const char* pixelFormatName(PixelFormat pf);

// Colours are stored as 0x00BBGGRR.
using Color = std::uint32_t;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr Rgb rgbOf(Color c) {
  return Rgb{static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
             static_cast<std::uint8_t>((c >> 16) & 0xFF)};
}
constexpr Color colorOf(Rgb c) {
  return static_cast<Color>(c.r) | (static_cast<Color>(c.g) << 8) | (static_cast<Color>(c.b) << 16);
}
constexpr Color colorOf(int r, int g, int b) {
  return colorOf(Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                     static_cast<std::uint8_t>(b)});
}

// Formats of 16 bits per sample. Their alpha plane is pf16g; every other buffer's is pf8g.
constexpr bool isDeepColour(PixelFormat pf) {
  return pf == pf16g || pf == pfRGB48;
}
constexpr PixelFormat alphaFormatFor(PixelFormat pf) {
  return isDeepColour(pf) ? pf16g : pf8g;
}

// A 16-bit sample rounded to 8 bits, and an 8-bit sample widened to 16 (both exact inverses
// on the 8-bit values).
constexpr std::uint8_t narrowSample(std::uint32_t v16) {
  return static_cast<std::uint8_t>((v16 + 128) / 257);
}
constexpr std::uint16_t widenSample(std::uint32_t v8) {
  return static_cast<std::uint16_t>(v8 * 257);
}

// The program-wide grey level of a colour.
constexpr std::uint8_t greyLevel(int r, int g, int b) {
  return static_cast<std::uint8_t>((21 * r + 71 * g + 8 * b) / 100);
}

}  // namespace pelmora

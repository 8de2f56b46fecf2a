#pragma once
// Sharpening by an unsharp mask, with the meaning ImageMagick gives "-unsharp 0xS+A+T": the
// page is blurred by a Gaussian of sigma S (its radius found from S, out to where the kernel
// falls below one part in 65535), and every sample whose difference d from the blurred one
// reaches the threshold (|2 d| >= T) moves by A x d. Works on pf8g, pf16g, pf24RGB and pfRGB48
// at their depth; other formats become pf24RGB. The alpha plane is left as it is.

#include "image/image_buffer.h"

namespace pelmora {

struct UnsharpMask {
  double radius = 0.0;   // the Gaussian's sigma in pixels, 0.1 .. 50
  double amount = 0.0;   // in percent of the difference: 80 adds 0.8 times it
  double threshold = 0;  // in 8-bit levels, 0 .. 255 (a deep page: the same share of its range)
  friend bool operator==(const UnsharpMask&, const UnsharpMask&) = default;
};

// The web default of the command line's bare --sharpen.
inline constexpr UnsharpMask kDefaultSharpen{0.8, 80.0, 2.0};

void sharpen(ImageBuffer& image, const UnsharpMask& mask);

}  // namespace pelmora

#pragma once
// Colour management through lcms2: what an embedded ICC profile is, and turning pixels that
// are described by one into sRGB. Pixels without a profile never come here.

#include <cstdint>
#include <span>
#include <string>

#include "image/image_buffer.h"

namespace pelmora {

enum class ProfileSpace { Unusable, Rgb, Grey, Cmyk, Other };

// The colour space the profile describes; Unusable when lcms2 cannot open it.
ProfileSpace profileSpace(std::span<const std::uint8_t> icc);
// The profile's description ("Adobe RGB (1998)"), empty when it has none or is unusable.
std::string profileDescription(std::span<const std::uint8_t> icc);

// Converts the pixels from the colours the profile describes to sRGB, in place (perceptual
// intent, alpha untouched). RGB, RGBA and 48-bit RGB pixels keep their format; grey and CMYK
// pixels become pf24RGB, 16-bit grey pfRGB48; a palette is converted entry by entry. Returns false
// and leaves the image as it was when the profile cannot be opened or does not describe
// pixels of that kind.
bool convertToSrgb(ImageBuffer& image, std::span<const std::uint8_t> icc);

}  // namespace pelmora

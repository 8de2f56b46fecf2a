/*
 * Recolours an ImageBuffer from the colours of an embedded ICC profile into sRGB through lcms2,
 * and reports what such a profile describes. Each public call opens the profile bytes afresh
 * through open(); profiles and transforms live in unique_ptr wrappers whose deleters call the
 * lcms2 close functions, so every return path frees them. layoutOf() maps the buffer's pixel
 * format to the lcms2 input and output layouts, the colour space the profile must have and whether
 * a new buffer is needed, and convertToSrgb() refuses any mismatch before touching a pixel.
 */
#include "photo/colour_profile.h"

#include <lcms2.h>

#include <memory>
#include <vector>

namespace pelmora {

namespace {

// lcms2 handles are void pointers, so unique_ptr<void> with these deleters owns them; unique_ptr
// never calls its deleter on null, so a failed open needs no extra check here.
struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile open(std::span<const std::uint8_t> icc) {
  // An ICC profile is at least its 128-byte header plus the 4-byte tag count, so shorter input is
  // refused before lcms2 sees it; a null Profile means unusable.
  if (icc.size() < 132) return nullptr;
  return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

// Only the three spaces convertToSrgb can handle are told apart; every other signature, such as
// Lab or XYZ, falls to Other.
ProfileSpace spaceOf(cmsHPROFILE p) {
  switch (cmsGetColorSpace(p)) {
    case cmsSigRgbData:
      return ProfileSpace::Rgb;
    case cmsSigGrayData:
      return ProfileSpace::Grey;
    case cmsSigCmykData:
      return ProfileSpace::Cmyk;
    default:
      return ProfileSpace::Other;
  }
}

// The lcms2 layout of a pixel format and the colour space it needs; 0 for formats that are
// not converted.
struct Layout {
  // Zero here means the format is not converted; convertToSrgb tests only this field for that.
  cmsUInt32Number in = 0;
  cmsUInt32Number out = 0;
  ProfileSpace space = ProfileSpace::Other;
  PixelFormat into = pfNone;  // the result goes into a new buffer of this format; none: in place
};

// pf24RGB and pfRGBA32 rows are handed to lcms2 blue first, while a pf8p palette entry goes as an
// RGB triple. Example: pfCMYK reads four CMYK bytes per pixel and writes three BGR bytes into a
// new pf24RGB buffer.
Layout layoutOf(PixelFormat f) {
  switch (f) {
    case pf24RGB:
      return {TYPE_BGR_8, TYPE_BGR_8, ProfileSpace::Rgb};
    case pfRGBA32:
      return {TYPE_BGRA_8, TYPE_BGRA_8, ProfileSpace::Rgb};
    case pfRGB48:
      return {TYPE_RGB_16, TYPE_RGB_16, ProfileSpace::Rgb};
    case pf8p:
      return {TYPE_RGB_8, TYPE_RGB_8, ProfileSpace::Rgb};
    case pf8g:
      return {TYPE_GRAY_8, TYPE_BGR_8, ProfileSpace::Grey, pf24RGB};
    case pf16g:
      return {TYPE_GRAY_16, TYPE_RGB_16, ProfileSpace::Grey, pfRGB48};
    case pfCMYK:
      return {TYPE_CMYK_8, TYPE_BGR_8, ProfileSpace::Cmyk, pf24RGB};
    default:
      return {};
  }
}

}  // namespace

ProfileSpace profileSpace(std::span<const std::uint8_t> icc) {
  const Profile p = open(icc);
  return p ? spaceOf(p.get()) : ProfileSpace::Unusable;
}

std::string profileDescription(std::span<const std::uint8_t> icc) {
  const Profile p = open(icc);
  if (!p) return {};
  const cmsUInt32Number n =
      cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", nullptr, 0);
  if (n <= 1) return {};
  std::string text(n, '\0');
  cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", text.data(), n);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

bool convertToSrgb(ImageBuffer& image, std::span<const std::uint8_t> icc) {
  const Layout layout = layoutOf(image.pixelFormat());
  // An empty image or an unconverted format returns false before the profile is even opened.
  if (layout.in == 0 || image.empty()) return false;
  const Profile source = open(icc);
  // The profile's space must match the layout: a grey profile on RGB pixels, for example, returns
  // false with the image untouched.
  if (!source || spaceOf(source.get()) != layout.space) return false;
  const Profile srgb(cmsCreate_sRGBProfile());
  // For BGRA pixels the flag makes lcms2 carry each alpha byte through the transform.
  const cmsUInt32Number flags = image.pixelFormat() == pfRGBA32 ? cmsFLAGS_COPY_ALPHA : 0;
  // t is declared after both profiles, so it is deleted before they are closed.
  const Transform t(cmsCreateTransform(source.get(), layout.in, srgb.get(), layout.out,
                                       INTENT_PERCEPTUAL, flags));
  if (!t) return false;
  // A palette image changes only its palette entries; the index bytes stay, so every pixel takes
  // its entry's new colour.
  if (image.pixelFormat() == pf8p) {
    auto& palette = image.palette();
    static_assert(sizeof(Rgb) == 3);
    cmsDoTransform(t.get(), palette.data(), palette.data(),
                   static_cast<cmsUInt32Number>(palette.size()));
    return true;
  }
  const auto w = static_cast<cmsUInt32Number>(image.width());
  if (layout.into == pfNone) {
    for (int y = 0; y < image.height(); ++y)
      cmsDoTransform(t.get(), image.scanLine(y), image.scanLine(y), w);
    return true;
  }
  // Grey and CMYK results take more bytes per pixel, so they go into a fresh buffer of layout.into
  // and replace the image only after every row is done. Example: 8-bit grey 100 x 50 becomes
  // pf24RGB 100 x 50, each grey byte turning into three; the alpha plane is copied across.
  ImageBuffer rgb(image.width(), image.height(), layout.into);
  for (int y = 0; y < image.height(); ++y)
    cmsDoTransform(t.get(), image.scanLine(y), rgb.scanLine(y), w);
  if (image.hasAlphaChannel()) rgb.setAlphaChannel(ImageBuffer(image.alphaChannel()));
  image = std::move(rgb);
  return true;
}

}  // namespace pelmora

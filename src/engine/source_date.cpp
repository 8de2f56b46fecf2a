// The date a picture was taken, from its EXIF block, through exiv2 (it reads the block from
// every container that carries one: JPEG, TIFF, PNG, WebP, HEIF and more).

#include <cctype>
#include <filesystem>
#include <string>

#include "engine/naming.h"

// exiv2 0.27 declares its owning pointers as std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace pelmora {

namespace {

// "YYYY:MM:DD HH:MM:SS" with a real month and day, as "YYYYMMDD-HHMMSS"; empty otherwise
// (cameras write "0000:00:00 00:00:00" or blanks for an unknown date).
std::string compactDate(const std::string& text) {
  static constexpr char kShape[] = "dddd:dd:dd dd:dd:dd";
  if (text.size() < sizeof kShape - 1) return {};
  std::string digits;
  for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const char want = kShape[i];
    const char c = text[i];
    if (want == 'd') {
      if (!std::isdigit(static_cast<unsigned char>(c))) return {};
      digits += c;
    } else if (c != want) {
      return {};
    }
  }
  const int month = std::stoi(digits.substr(4, 2));
  const int day = std::stoi(digits.substr(6, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) return {};
  return digits.substr(0, 8) + "-" + digits.substr(8);
}

}  // namespace

std::string ExifDateTaken(const std::filesystem::path& source) {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(source.string(), false);
#pragma GCC diagnostic pop
    if (!image.get()) return {};
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    if (it == exif.end()) return {};
    return compactDate(it->toString());
  } catch (...) {
    // Not an image exiv2 knows, or a damaged block: the caller falls back to the file's time.
    return {};
  }
}

}  // namespace pelmora

/*
 * Finds one EXIF tag in a block through exiv2 and returns its printed value; logging is muted so a
 * damaged block stays silent, and any exception ends the search with an empty string.
 */
#include "photo/exif_text.h"

#include <exiv2/exiv2.hpp>

#include "photo/metadata.h"

namespace pelmora {

namespace {

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string exifTagText(std::span<const std::uint8_t> exif, std::string_view tag) {
  const auto tiff = bareExif(exif);
  if (tiff.empty() || tag.empty()) return {};
  try {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
    // A dot in tag marks a full key such as Exif.Image.Artist; otherwise only tag names are
    // compared, so the first datum in exiv2's order with that name wins.
    const bool wholeKey = tag.find('.') != std::string_view::npos;
    for (const auto& datum : data) {
      if (!sameIgnoringAsciiCase(wholeKey ? datum.key() : datum.tagName(), tag)) continue;
      std::string text = datum.print(&data);
      while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
      return text;
    }
  } catch (...) {
    // A damaged block reads as one without the tag.
  }
  return {};
}

}  // namespace pelmora

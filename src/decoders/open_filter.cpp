/*
 * Builds the open dialog's filter string from the registered types and decides, from a name's
 * extension alone, whether a dropped file can be read. Both go through ReaderRegistry, with fixed
 * rules for AVIF and a few video extensions applied ahead of it.
 */
#include "decoders/open_filter.h"

#include <array>
#include <string_view>

#include "decoders/reader_registry.h"

namespace pelmora {

namespace {

// Types the dialog never offers although a reader may list them: documents are not
// converted page by page here. Codes above 34 have lines of their own or none; JPEG XL is
// listed with the others.
bool offeredInDialog(FileTypeCode code) {
  return (code >= 1 && code <= 34 && code != ftPS && code != ftPDF) || code == ftJXL;
}

constexpr std::string_view kRawShortPattern = " (*.cr2;*.crw;*.dng;*.nef;*.raw;*.orf;*.nrw...)";
constexpr std::array<std::string_view, 5> kVideoExtensions = {"avi", "mpe", "mpg", "mpeg", "wmv"};

}  // namespace

std::string BuildOpenFilter(const ReaderRegistry& registry, const std::string& allImagesText,
                            const std::string& allFilesText) {
  std::string allImages;
  std::string pairs;
  std::string magick;
  for (const auto& type : registry.types()) {
    const std::string pattern = type.pattern();
    if (pattern.empty()) continue;
    // Types from the ImageMagick reader get no pair of their own: their patterns join the
    // all-images list and the single closing group.
    if (type.fromMagick) {
      if (!magick.empty()) magick += ';';
      magick += pattern;
      allImages += pattern + ";";
      continue;
    }
    if (!offeredInDialog(type.code)) continue;
    pairs += "|" + type.description;
    // The RAW type's description shows a shortened pattern, while its filter keeps the full one.
    if (type.code == ftRAW)
      pairs += kRawShortPattern;
    else
      pairs += " (" + pattern + ")";
    pairs += "|" + pattern;
    allImages += pattern + ";";
  }
  allImages += "*.avif";
  return allImagesText + "|" + allImages + "|" + allFilesText + " (*.*)|*.*" + pairs +
         "|AV1 Image File (*.avif)|*.avif|Expand image "
         "(*.fits;*.fts;*.bie;*.cin;*.exr;*.dfont...)|" +
         magick;
}

bool HasReaderForExtension(const ReaderRegistry& registry, const std::filesystem::path& path) {
  const std::string ext = lowerExtension(path.filename().string());
  if (ext.empty()) return false;
  // AVIF counts even without a registered reader, and the video extensions are refused before the
  // registry is asked, so a reader that lists them does not count.
  if (ext == "avif") return true;
  for (auto video : kVideoExtensions)
    if (ext == video) return false;
  return registry.forExtension(ext) != nullptr;
}

bool HasReaderForExtension(const std::filesystem::path& path) {
  return HasReaderForExtension(ReaderRegistry::instance(), path);
}

}  // namespace pelmora

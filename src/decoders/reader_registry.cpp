/*
 * Keeps the list of readable file types, ordered by type code, behind one process-wide instance.
 * That instance is built from the built-in readers on first use. The types ImageMagick adds are
 * registered only on the first complete() call, once, into a copy, so lookups that find a built-in
 * type never load them. Lookups by extension or by content take the first built-in match and only
 * then search the ImageMagick types of the completed list. builtInType fills each entry's
 * description, extensions and page flag from its file type code.
 */
#include "decoders/reader_registry.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "decoders/gif_reader.h"
#include "decoders/jpeg_reader.h"
#include "decoders/png_reader.h"
#include "decoders/tiff_reader.h"

// ---- Readers from the other decoder files: one #include each, below this line. ----
#include "decoders/bmp_reader.h"
#include "decoders/heif_reader.h"
#include "decoders/ico_reader.h"
#include "decoders/jpeg2000_reader.h"
#include "decoders/jxl_reader.h"
#include "decoders/magick_reader.h"
#include "decoders/pcx_reader.h"
#include "decoders/pdf_reader.h"
#include "decoders/pnm_reader.h"
#include "decoders/psd_reader.h"
#include "decoders/raw_reader.h"
#include "decoders/svg_reader.h"
#include "decoders/tga_reader.h"
#include "decoders/wbmp_reader.h"
#include "decoders/webp_reader.h"
// ---- end of the other decoder includes ----

namespace pelmora {

namespace {

std::string lowered(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void registerBuiltInReaders(ReaderRegistry& registry) {
  // Some makers back two codes (makeIcoReader, makeHeifReader, makeJpeg2000Reader); each code is
  // added as its own entry with its own extensions.
  registry.add(builtInType(ftTIFF, makeTiffReader()));
  registry.add(builtInType(ftGIF, makeGifReader()));
  registry.add(builtInType(ftJPEG, makeJpegReader()));
  registry.add(builtInType(ftPNG, makePngReader()));

  // ---- Readers from the other decoder files: one line each, below this line, in the form
  //        registry.add(builtInType(ftBMP, makeBmpReader()));
  //      The registry keeps ascending code order itself (AVIF and the ImageMagick types come
  //      last because of their codes), so the order of these lines does not matter. The
  //      ImageMagick reader adds its own types with fromMagick set. ----
  registry.add(builtInType(ftJP2, makeJpeg2000Reader(ftJP2)));
  registry.add(builtInType(ftJ2K, makeJpeg2000Reader(ftJ2K)));
  registry.add(builtInType(ftWEBP, makeWebpReader()));
  registry.add(builtInType(ftHEIF, makeHeifReader(ftHEIF)));
  registry.add(builtInType(ftAVIF, makeHeifReader(ftAVIF)));
  registry.add(builtInType(ftJXL, makeJxlReader()));
  registry.add(builtInType(ftRAW, makeRawReader()));
  registry.add(builtInType(ftBMP, makeBmpReader()));
  registry.add(builtInType(ftICO, makeIcoReader()));
  registry.add(builtInType(ftCUR, makeIcoReader()));
  registry.add(builtInType(ftPCX, makePcxReader()));
  registry.add(builtInType(ftDCX, makeDcxReader()));
  registry.add(builtInType(ftTGA, makeTgaReader()));
  registry.add(builtInType(ftPXM, makePnmReader()));
  registry.add(builtInType(ftWBMP, makeWbmpReader()));
  registry.add(builtInType(ftPSD, makePsdReader()));
  registry.add(builtInType(ftPDF, makePdfReader()));
  registry.add(builtInType(ftSVG, makeSvgReader()));
  // ---- end of the other decoder registrations ----
}

}  // namespace

std::string ReadableType::pattern() const {
  // Builds a filter string such as *.jpg;*.jpeg from the lowered extensions; it is empty when the
  // type has none.
  std::string out;
  for (const auto& ext : extensions) {
    if (!out.empty()) out += ';';
    out += "*." + lowered(ext);
  }
  return out;
}

struct ReaderRegistry::Later {
  // Created only in instance(), so only the shared registry ever loads the ImageMagick types; once
  // makes that happen a single time even under concurrent calls.
  std::once_flag once;
  std::vector<ReadableType> all;  // the built-in types, then those ImageMagick adds
};

ReaderRegistry::ReaderRegistry() = default;
ReaderRegistry::~ReaderRegistry() = default;
ReaderRegistry::ReaderRegistry(ReaderRegistry&&) noexcept = default;
ReaderRegistry& ReaderRegistry::operator=(ReaderRegistry&&) noexcept = default;

const ReaderRegistry& ReaderRegistry::instance() {
  static const ReaderRegistry registry = [] {
    ReaderRegistry r;
    registerBuiltInReaders(r);
    // Set after registration, so the built-in list is final before any lookup can complete it.
    r.later_ = std::make_unique<Later>();
    return r;
  }();
  return registry;
}

const std::vector<ReadableType>& ReaderRegistry::complete() const {
  // A registry without later_ (any but the shared instance) reports only what was added to it.
  if (!later_) return types_;
  std::call_once(later_->once, [this] {
    // Registration goes into a copy, so types_ of the shared instance, which lookups read without
    // a lock, never changes after construction.
    ReaderRegistry full;
    full.types_ = types_;
    // After the built-ins: it adds only the extensions they leave uncovered.
    registerMagickReaders(full);
    // all is written inside call_once, whose completion also makes the write visible to every
    // caller that returns from it.
    later_->all = std::move(full.types_);
  });
  return later_->all;
}

const std::vector<ReadableType>& ReaderRegistry::types() const {
  return complete();
}

void ReaderRegistry::add(ReadableType type) {
  // Extensions are lowered once here, so lookups can compare lowered strings directly.
  for (auto& ext : type.extensions) ext = lowered(ext);
  // upper_bound places a type after any with the same code, so equal codes keep the order in which
  // they were added.
  auto at =
      std::upper_bound(types_.begin(), types_.end(), type.code,
                       [](FileTypeCode code, const ReadableType& t) { return code < t.code; });
  types_.insert(at, std::move(type));
}

namespace {

// The first type of the list that pass accepts; with ImageMagick's types (which come after
// every built-in one) to be added later, only those are looked at in the completed list.
template <class Pass>
const ReadableType* firstOf(const std::vector<ReadableType>& types, bool onlyMagick, Pass pass) {
  for (const auto& t : types)
    if ((!onlyMagick || t.fromMagick) && t.reader && pass(t)) return &t;
  return nullptr;
}

}  // namespace

const ReadableType* ReaderRegistry::forExtension(std::string_view extension) const {
  // Accepts the extension with or without its dot; an empty string or a lone dot finds nothing.
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty()) return nullptr;
  const std::string ext = lowered(extension);
  const auto has = [&](const ReadableType& t) {
    return std::find(t.extensions.begin(), t.extensions.end(), ext) != t.extensions.end();
  };
  // Built-in types win. Only when none matches is the list completed and searched, and then only
  // its ImageMagick entries, since the built-ins were already checked.
  if (const ReadableType* t = firstOf(types_, false, has)) return t;
  return later_ ? firstOf(complete(), true, has) : nullptr;
}

const ReadableType* ReaderRegistry::forContent(std::span<const std::uint8_t> data) const {
  // Empty data matches nothing without asking any reader.
  if (data.empty()) return nullptr;
  // firstOf checks t.reader before calling this, so the call never goes through a null reader.
  const auto accepts = [&](const ReadableType& t) { return t.reader->canRead(data); };
  if (const ReadableType* t = firstOf(types_, false, accepts)) return t;
  return later_ ? firstOf(complete(), true, accepts) : nullptr;
}

std::string_view readableTypeDescription(FileTypeCode code) {
  switch (code) {
    case ftTIFF:
      return "TIFF Image";
    case ftGIF:
      return "GIF Image";
    case ftJPEG:
      return "JPEG Image";
    case ftPCX:
      return "PaintBrush";
    case ftBMP:
      return "Windows Bitmap";
    case ftICO:
      return "Windows Icon";
    case ftCUR:
      return "Windows Cursor";
    case ftPNG:
      return "Portable Network Graphics";
    case ftWMF:
      return "Windows Metafile";
    case ftEMF:
      return "Enhanced Metafile";
    case ftTGA:
      return "Targa Image";
    case ftPXM:
      return "Portable Pixmap";
    case ftJP2:
      return "JPEG2000";
    case ftJ2K:
      return "JPEG2000 Code Stream";
    case ftWBMP:
      return "Wireless Bitmap";
    case ftDCX:
      return "Multipage PCX";
    case ftRAW:
      return "Camera Raw Image";
    case ftPSD:
      return "Photoshop PSD";
    case ftDICOM:
      return "DICOM Medical Image";
    case ftHDP:
      return "Microsoft HD Photo";
    case ftDDS:
      return "DirectDraw Surface";
    case ftHEIF:
      return "High Efficiency Image File";
    case ftWEBP:
      return "WebP";
    case ftAVIF:
      return "AV1 Image File";
    case ftJXL:
      return "JPEG XL";
    case ftPDF:
      return "Portable Document Format";
    case ftSVG:
      return "Scalable Vector Graphics";
    default:
      // Codes without a description give an empty view, which builtInType then stores as an empty
      // description.
      return {};
  }
}

std::vector<std::string> extensionsOfType(FileTypeCode code) {
  std::vector<std::string> out;
  // Every table row with this code contributes, so a code listed in several rows gets the
  // extensions of all of them.
  for (const auto& row : fileTypeTable()) {
    if (row.code != code) continue;
    // patterns is semicolon separated: "*.tif;*.tiff" yields tif and tiff. An item lacking the *.
    // prefix, or with nothing after it, is skipped.
    std::string_view p = row.patterns;
    while (!p.empty()) {
      auto semi = p.find(';');
      auto item = p.substr(0, semi);
      if (item.size() > 2 && item.substr(0, 2) == "*.") out.push_back(lowered(item.substr(2)));
      if (semi == std::string_view::npos) break;
      p.remove_prefix(semi + 1);
    }
  }
  return out;
}

ReadableType builtInType(FileTypeCode code, std::shared_ptr<const ImageReader> reader) {
  ReadableType t;
  t.code = code;
  t.description = std::string(readableTypeDescription(code));
  t.extensions = extensionsOfType(code);
  t.reader = std::move(reader);
  // pages ends true only when code is one of the listed codes.
  for (FileTypeCode paged :
       {ftTIFF, ftGIF, ftICO, ftCUR, ftDCX, ftWEBP, ftPNG, ftJXL, ftHEIF, ftAVIF, ftPDF})
    t.pages = t.pages || code == paged;
  return t;
}

}  // namespace pelmora

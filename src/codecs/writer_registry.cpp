/*
 * Builds the table of built-in output formats and answers lookups on it. builtIn fills the table
 * once, on the first call to instance. Lookups by code or by extension scan the rows in the order
 * they were added and return the first match. handedFormat picks the pixel format a page is given
 * to a writer in, from the row's accepted formats and a fixed nearness list for each source
 * format.
 */
#include "codecs/writer_registry.h"

#include <algorithm>
#include <cctype>

#include "codecs/bmp_writer.h"
#include "codecs/gif_writer.h"
#include "codecs/heif_writer.h"
#include "codecs/ico_writer.h"
#include "codecs/jpeg2000_writer.h"
#include "codecs/jpeg_writer.h"
#include "codecs/jxl_writer.h"
#include "codecs/pcx_writer.h"
#include "codecs/pdf_writer.h"
#include "codecs/png_writer.h"
#include "codecs/ps_writer.h"
#include "codecs/psd_writer.h"
#include "codecs/tga_writer.h"
#include "codecs/tiff_writer.h"
#include "codecs/webp_writer.h"

namespace pelmora {

namespace {

// Each char goes to tolower as unsigned char, since passing a negative value is undefined.
std::string lower(std::string_view text) {
  std::string s(text);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each C{...} fills the capability fields in the order the comment below gives; any field left out
// keeps its default.
WriterRegistry builtIn() {
  using C = WriterCapabilities;
  using F = std::vector<PixelFormat>;
  WriterRegistry r;
  // code, name, extensions, {pixel formats, alpha, pages, metadata, colour profile,
  // page by page, stores EXIF, animation}, writer
  r.add({ftTIFF,
         "TIFF",
         {"tif", "tiff", "fax", "g3f", "g3n"},
         C{F{pf1g, pf16g, pf24RGB, pfCMYK, pfRGB48}, true, true, true, true},
         tiffWriter()});
  r.add({ftGIF,
         "GIF",
         {"gif"},
         C{F{pf1g, pf8p, pf24RGB}, true, false, false, false, false, false, true},
         gifWriter()});
  r.add({ftJPEG,
         "JPEG",
         {"jpg", "jpeg", "jpe", "jif", "jfif"},
         C{F{pf24RGB}, false, false, true, true, false, true},
         jpegWriter()});
  r.add({ftPCX, "PCX", {"pcx"}, C{F{pf1g, pf24RGB}, false, false, false, false}, pcxWriter()});
  r.add({ftBMP,
         "BMP",
         {"bmp", "dib", "rle"},
         C{F{pf1g, pf8p, pf8g, pf24RGB}, false, false, false, false},
         bmpWriter()});
  r.add({ftICO, "ICO", {"ico"}, C{F{pf1g, pf24RGB}, true, true, false, false}, icoWriter()});
  r.add({ftPNG,
         "PNG",
         {"png"},
         C{F{pf1g, pf16g, pf24RGB, pfRGB48}, true, false, true, true, false, true, true},
         pngWriter()});
  r.add({ftTGA,
         "TGA",
         {"tga", "targa", "vda", "icb", "vst", "win"},
         C{F{pf1g, pf24RGB}, true, false, false, false},
         tgaWriter()});
  // This row and the code stream row both take their writer from jpeg2000Writer(); the two rows
  // differ in name, extensions and the colour-profile flag.
  r.add({ftJP2,
         "JPEG 2000",
         {"jp2"},
         C{F{pf1g, pf8g, pf16g, pf24RGB, pfRGB48}, false, false, false, true},
         jpeg2000Writer()});
  r.add({ftJ2K,
         "JPEG 2000 code stream",
         {"j2k", "jpc", "j2c"},
         C{F{pf1g, pf8g, pf16g, pf24RGB, pfRGB48}, false, false, false, false},
         jpeg2000Writer()});
  r.add({ftWBMP, "WBMP", {"wbmp"}, C{F{pf1g}, false, false, false, false}, wbmpWriter()});
  r.add({ftPS,
         "PostScript",
         {"ps", "eps"},
         C{F{pf1g, pf24RGB}, false, true, false, false, true},
         psWriter()});
  r.add({ftPDF,
         "PDF",
         {"pdf", "pdfa", "epdf"},
         C{F{pf1g, pf24RGB}, false, true, false, true, true},
         pdfWriter()});
  r.add({ftDCX, "DCX", {"dcx"}, C{F{pf1g, pf24RGB}, false, true, false, false}, dcxWriter()});
  r.add({ftPSD,
         "Photoshop",
         {"psd", "psb"},
         C{F{pf1g, pf8p, pf8g, pf16g, pf24RGB, pfCMYK, pfCIELab, pfRGB48, pfRGBA32}, true, false,
           true, true, false, true},
         psdWriter()});
  // WebP accepts only pf24RGB, so grey and deep pages reach its writer converted through
  // handedFormat.
  r.add({ftWEBP,
         "WebP",
         {"webp"},
         C{F{pf24RGB}, true, false, true, true, false, true, true},
         webpWriter()});
  r.add({ftAVIF,
         "AVIF",
         {"avif"},
         C{F{pf8g, pf16g, pf24RGB, pfRGB48}, true, false, true, true, false, true},
         avifWriter()});
  r.add({ftHEIF,
         "HEIC",
         {"heic", "heif"},
         C{F{pf8g, pf16g, pf24RGB, pfRGB48}, true, false, true, true, false, true},
         heicWriter()});
  r.add({ftJXL,
         "JPEG XL",
         {"jxl"},
         C{F{pf8g, pf16g, pf24RGB, pfRGB48}, true, false, true, true, false, true, true},
         jxlWriter()});
  return r;
}

// The formats a page may become when its own is not accepted, nearest first.
std::vector<PixelFormat> nearestFormats(PixelFormat source) {
  // For example, a pf16g page bound for PCX ({pf1g, pf24RGB}) tries pfRGB48, then pf8g, and is
  // handed as pf24RGB.
  switch (source) {
    case pf1g:
      return {pf8g, pf24RGB};
    case pf16g:
      return {pfRGB48, pf8g, pf24RGB};
    case pf32f:
      return {pf16g, pfRGB48, pf8g, pf24RGB};
    default:
      return {pf24RGB};
  }
}

}  // namespace

// The local static is built once, on the first call, and C++ makes that first initialisation
// thread-safe. Every later call returns the same rows.
const WriterRegistry& WriterRegistry::instance() {
  static const WriterRegistry registry = builtIn();
  return registry;
}

// A replaced row keeps its position, so lookups still meet it where the earlier row stood.
void WriterRegistry::add(WritableType type) {
  auto same = std::find_if(types_.begin(), types_.end(),
                           [&](const WritableType& t) { return t.code == type.code; });
  if (same != types_.end())
    *same = std::move(type);
  else
    types_.push_back(std::move(type));
}

// Since add replaces a row with the same code, there is at most one row per code.
const WritableType* WriterRegistry::forType(FileTypeCode code) const {
  for (const auto& t : types_)
    if (t.code == code) return &t;
  return nullptr;
}

// For example, ".JPG" loses its dot, becomes "jpg" and matches the JPEG row. Only one leading dot
// is removed.
const WritableType* WriterRegistry::forExtension(std::string_view extension) const {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  const std::string ext = lower(extension);
  for (const auto& t : types_)
    for (const auto& e : t.extensions)
      if (e == ext) return &t;
  return nullptr;
}

bool isWritable(FileTypeCode code) {
  return WriterRegistry::instance().forType(code) != nullptr;
}

PixelFormat handedFormat(PixelFormat source, const WriterCapabilities& capabilities) {
  const auto& accepted = capabilities.pixelFormats;
  const auto accepts = [&](PixelFormat f) {
    return std::find(accepted.begin(), accepted.end(), f) != accepted.end();
  };
  // An empty accepted list lets any format through unchanged.
  if (accepted.empty() || accepts(source)) return source;
  // For example, WBMP accepts only pf1g. A pf24RGB page finds no listed format there and falls
  // through to pf1g.
  for (const PixelFormat f : nearestFormats(source))
    if (accepts(f)) return f;
  // A writer of bilevel pictures only.
  return accepted.front();
}

}  // namespace pelmora

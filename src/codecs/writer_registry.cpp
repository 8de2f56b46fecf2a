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

std::string lower(std::string_view text) {
  std::string s(text);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

WriterRegistry builtIn() {
  using C = WriterCapabilities;
  WriterRegistry r;
  // code, name, extensions, {depths, alpha, pages, metadata, colour profile, page by page},
  // writer
  r.add({ftTIFF,
         "TIFF",
         {"tif", "tiff", "fax", "g3f", "g3n"},
         C{{1, 4, 8, 24, 32, 48, 64}, true, true, true, true},
         tiffWriter()});
  r.add({ftGIF, "GIF", {"gif"}, C{{1, 2, 4, 8}, true, false, false, false}, gifWriter()});
  r.add({ftJPEG,
         "JPEG",
         {"jpg", "jpeg", "jpe", "jif", "jfif"},
         C{{8, 24}, false, false, true, true},
         jpegWriter()});
  r.add({ftPCX, "PCX", {"pcx"}, C{{1, 4, 8, 24}, false, false, false, false}, pcxWriter()});
  r.add({ftBMP,
         "BMP",
         {"bmp", "dib", "rle"},
         C{{1, 4, 8, 16, 24, 32}, false, false, false, false},
         bmpWriter()});
  r.add({ftICO, "ICO", {"ico"}, C{{1, 4, 8, 24, 32}, true, true, false, false}, icoWriter()});
  r.add({ftPNG,
         "PNG",
         {"png"},
         C{{1, 2, 4, 8, 16, 24, 32, 48, 64}, true, false, true, true},
         pngWriter()});
  r.add({ftTGA,
         "TGA",
         {"tga", "targa", "vda", "icb", "vst", "win"},
         C{{8, 16, 24, 32}, true, false, false, false},
         tgaWriter()});
  r.add({ftJP2,
         "JPEG 2000",
         {"jp2"},
         C{{8, 16, 24, 32, 48}, false, false, false, false},
         jpeg2000Writer()});
  r.add({ftJ2K,
         "JPEG 2000 code stream",
         {"j2k", "jpc", "j2c"},
         C{{8, 16, 24, 32, 48}, false, false, false, false},
         jpeg2000Writer()});
  r.add({ftWBMP, "WBMP", {"wbmp"}, C{{1}, false, false, false, false}, wbmpWriter()});
  r.add(
      {ftPS, "PostScript", {"ps", "eps"}, C{{1, 24}, false, true, false, false, true}, psWriter()});
  r.add({ftPDF,
         "PDF",
         {"pdf", "pdfa", "epdf"},
         C{{1, 24}, false, true, false, true, true},
         pdfWriter()});
  r.add({ftDCX, "DCX", {"dcx"}, C{{1, 4, 8, 24}, false, true, false, false}, dcxWriter()});
  r.add({ftPSD,
         "Photoshop",
         {"psd", "psb"},
         C{{1, 8, 16, 24, 32, 48, 64}, true, false, true, true},
         psdWriter()});
  r.add({ftWEBP, "WebP", {"webp"}, C{{8, 24, 32}, true, false, true, true}, webpWriter()});
  r.add({ftAVIF, "AVIF", {"avif"}, C{{8, 16, 24, 32}, true, false, true, true}, avifWriter()});
  r.add({ftHEIF,
         "HEIC",
         {"heic", "heif"},
         C{{8, 16, 24, 32}, true, false, true, true},
         heicWriter()});
  r.add({ftJXL, "JPEG XL", {"jxl"}, C{{8, 16, 24, 32}, true, false, true, true}, jxlWriter()});
  return r;
}

}  // namespace

const WriterRegistry& WriterRegistry::instance() {
  static const WriterRegistry registry = builtIn();
  return registry;
}

void WriterRegistry::add(WritableType type) {
  auto same = std::find_if(types_.begin(), types_.end(),
                           [&](const WritableType& t) { return t.code == type.code; });
  if (same != types_.end())
    *same = std::move(type);
  else
    types_.push_back(std::move(type));
}

const WritableType* WriterRegistry::forType(FileTypeCode code) const {
  for (const auto& t : types_)
    if (t.code == code) return &t;
  return nullptr;
}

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

}  // namespace pelmora

#pragma once
// File-type codes and the extension patterns they are derived from. The codes are shared by
// the readers and the save front; an extension that matches nothing gives 0.

#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

enum FileTypeCode : int {
  ftUnknown = 0,
  ftTIFF = 1,
  ftGIF = 2,
  ftJPEG = 3,
  ftPCX = 4,
  ftBMP = 5,
  ftICO = 6,
  ftCUR = 7,
  ftPNG = 8,
  ftWMF = 9,
  ftEMF = 10,
  ftTGA = 11,
  ftPXM = 12,
  ftJP2 = 13,
  ftJ2K = 14,
  ftWBMP = 16,
  ftPS = 17,
  ftPDF = 18,
  ftDCX = 19,
  ftRAW = 20,
  ftPSD = 24,
  ftDICOM = 28,
  ftHDP = 29,
  ftDDS = 30,
  ftHEIF = 33,
  ftWEBP = 34,
  ftAVIF = 40,      // our own code: AVIF is read through libheif but offered on its own line
  ftJXL = 41,       // our own code: JPEG XL
  ftSVG = 42,       // our own code: SVG and SVGZ, read only
  ftMagick = 1000,  // formats added by the optional ImageMagick reader
};

struct FileTypePattern {
  FileTypeCode code;
  std::string_view patterns;  // "*.TIF;*.TIFF;..."
};

// The extension table in the order extensions are tested (writable formats first, then the
// read-only ones).
const std::vector<FileTypePattern>& fileTypeTable();

// The code whose pattern list contains the extension of fileName (case-insensitive), or 0.
FileTypeCode fileTypeFromName(std::string_view fileName);
// The same for a bare extension, with or without its leading dot.
FileTypeCode fileTypeFromExtension(std::string_view extension);

// Lower-cased extension of a file name without the dot ("photo.JPG" -> "jpg").
std::string lowerExtension(std::string_view fileName);

}  // namespace pelmora

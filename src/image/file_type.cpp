/*
 * Maps file names and bare extensions to FileTypeCode through a fixed table of semicolon-separated
 * "*.EXT" pattern lists. fileTypeFromName takes the lower-cased extension of the last path
 * component and hands it to fileTypeFromExtension, which upper-cases it and compares it with every
 * pattern minus its "*." prefix, row by row; the first row that lists it wins, and no match gives
 * ftUnknown.
 */
#include "image/file_type.h"

#include <cctype>

namespace pelmora {

const std::vector<FileTypePattern>& fileTypeTable() {
  // A function-local static, built once on first call; the string_views point at literals, so they
  // stay valid.
  static const std::vector<FileTypePattern> table = {
      {ftJPEG, "*.JPG;*.JPEG;*.JPE;*.JIF;*.JFIF"},
      {ftJP2, "*.JP2"},
      {ftJ2K, "*.J2K;*.JPC;*.J2C"},
      {ftPCX, "*.PCX"},
      {ftDCX, "*.DCX"},
      {ftGIF, "*.GIF"},
      {ftTIFF, "*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N"},
      {ftPNG, "*.PNG"},
      {ftBMP, "*.BMP;*.DIB;*.RLE"},
      {ftTGA, "*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN"},
      {ftPXM, "*.PXM;*.PBM;*.PGM;*.PPM;*.PNM"},
      {ftICO, "*.ICO"},
      {ftWBMP, "*.WBMP"},
      {ftPS, "*.PS;*.EPS"},
      {ftPDF, "*.PDF;*.PDFA;*.EPDF"},
      {ftPSD, "*.PSD;*.PSB"},
      {ftCUR, "*.CUR"},
      {ftDICOM, "*.DCM;*.DIC;*.DICOM;*.V2"},
      {ftHDP, "*.WDP;*.JXR;*.HDP"},
      {ftWEBP, "*.WEBP"},
      {ftHEIF, "*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS"},
      {ftAVIF, "*.AVIF"},
      {ftJXL, "*.JXL"},
      {ftSVG, "*.SVG;*.SVGZ"},
      {ftRAW,
       "*.CRW;*.CR2;*.CR3;*.DNG;*.NEF;*.NRW;*.RAW;*.ORF;*.ARW;*.SR2;*.SRF;*.PEF;*.RAF;*.RW2;"
       "*.MRW;*.DCR;*.KDC;*.3FR;*.MEF;*.MOS;*.ERF;*.X3F;*.SRW;*.RWL;*.IIQ"},
  };
  return table;
}

std::string lowerExtension(std::string_view fileName) {
  // Both '/' and '\\' end the folder part, so a dot in a folder name is never taken as the
  // extension.
  auto slash = fileName.find_last_of("/\\");
  auto name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  auto dot = name.rfind('.');
  // No dot gives an empty extension, and so ftUnknown; "file." also gives an empty one.
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

FileTypeCode fileTypeFromExtension(std::string_view extension) {
  // Only one leading dot is removed.
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty()) return ftUnknown;
  std::string upper;
  for (char c : extension) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& row : fileTypeTable()) {
    std::string_view p = row.patterns;
    while (!p.empty()) {
      auto semi = p.find(';');
      auto item = p.substr(0, semi);
      // substr(2) skips "*.": "jpeg" becomes "JPEG" and matches the ftJPEG row.
      if (item.size() > 2 && item.substr(2) == upper) return row.code;
      // The last pattern of a list has no ';' after it.
      if (semi == std::string_view::npos) break;
      p.remove_prefix(semi + 1);
    }
  }
  return ftUnknown;
}

FileTypeCode fileTypeFromName(std::string_view fileName) {
  auto ext = lowerExtension(fileName);
  return fileTypeFromExtension(ext);
}

}  // namespace pelmora

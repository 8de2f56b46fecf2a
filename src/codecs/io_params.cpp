#include "codecs/io_params.h"

#include <cctype>
#include <ctime>

namespace pelmora {

IODefaults& ioDefaults() {
  static IODefaults defaults;
  return defaults;
}

TgaDateTime tgaToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  TgaDateTime d;
  d.year = local.tm_year + 1900;
  d.month = local.tm_mon + 1;
  d.day = local.tm_mday;
  return d;
}

IOParams::IOParams() {
  const IODefaults& d = ioDefaults();
  DpiX = d.dpiX;
  DpiY = d.dpiY;
  JpegQuality = d.jpegQuality;
  IcoBitCount.fill(0);
  IcoBitCount[0] = 8;
}

void IOParams::ResetInfo() {
  ExifPresent = false;
  Exif.clear();
  JpegMarkers.clear();
  IccProfile.clear();
  PsTitle.clear();
  PngTextKeys.clear();
  PngTextValues.clear();
  // -- text fields of later writers are cleared here too --
  TiffImageDescription.clear();
  TiffDocumentName.clear();
  TiffPageName.clear();
  IptcData.clear();
  XmpText.clear();
  AnnotationData.clear();
  TiffPhotoshopResources.clear();
  TiffImageSourceData.clear();
  TgaImageId.clear();
  TgaAuthor.clear();
  TgaJobName.clear();
  GifComments.clear();  // GifVersion keeps its value
  PdfTitle.clear();
  PdfAuthor.clear();
  PdfSubject.clear();
  PdfKeywords.clear();
  PdfCreator.clear();
  PdfProducer.clear();
}

const std::array<PaperSize, 13>& paperSizeTable() {
  static const std::array<PaperSize, 13> table = {{
      {0, "A0", 2380, 3368},
      {1, "A1", 1684, 2380},
      {2, "A2", 1190, 1684},
      {3, "A3", 842, 1190},
      {4, "A4", 595, 842},
      {5, "A5", 421, 595},
      {6, "A6", 297, 421},
      {7, "B5", 501, 709},
      {8, "US Letter", 612, 792},
      {9, "US Legal", 612, 1008},
      {10, "US Ledger", 1224, 792},
      {11, "US Tabloid", 792, 1224},
      {12, "Auto", 0, 0},
  }};
  return table;
}

int PaperSizeFromName(const std::string& name, int defaultCode) {
  for (const auto& row : paperSizeTable()) {
    std::string rowName = row.name;
    if (rowName.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(rowName[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return row.code;
  }
  return defaultCode;
}

void IOParams::SetPsPaper(int code) {
  if (code == 12 || code < 0 || code >= static_cast<int>(paperSizeTable().size())) return;
  PsPaperWidth = paperSizeTable()[code].width;
  PsPaperHeight = paperSizeTable()[code].height;
}

void IOParams::SetPdfPaper(int code) {
  if (code < 0 || code >= static_cast<int>(paperSizeTable().size())) return;
  const auto& row = paperSizeTable()[code];
  if (row.width == 0 || row.height == 0) return;
  PdfPaperWidth = row.width;
  PdfPaperHeight = row.height;
}

}  // namespace pelmora

/*
 * Supplies the shared defaults object, today's date for TGA records, and the IOParams constructor
 * and reset. A new record takes resolution and JPEG quality from ioDefaults() as they stand when
 * it is built, so changing the defaults affects only records made afterwards.
 */
#include "codecs/io_params.h"

#include <cctype>
#include <ctime>

namespace pelmora {

IODefaults& ioDefaults() {
  // A function-local static, made on the first call and shared by every caller after that.
  static IODefaults defaults;
  return defaults;
}

TgaDateTime tgaToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Only the date is taken: hour, minute and second keep their zero defaults, so the TGA date is
  // midnight.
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

// Clears what a load leaves behind and the text fields; settings such as compression and quality
// keep their values.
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

}  // namespace pelmora

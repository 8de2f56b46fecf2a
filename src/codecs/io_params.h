#pragma once
// The save-parameter record, the progress record and the hooks every stream writer shares.
// One record lives as long as its ImageIO; settings stay as they were left from one save to
// the next unless the caller sets them again.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "codecs/gif_lzw.h"
#include "codecs/lzw_encoder.h"
#include "codecs/modern_options.h"
#include "image/file_type.h"
#include "image/image_buffer.h"

namespace pelmora {

// Process-wide defaults (resolution, JPEG quality) and the grey weights.
struct IODefaults {
  int dpiX = 300;
  int dpiY = 300;
  int jpegQuality = 80;
  int greyRed = 21, greyGreen = 71, greyBlue = 8;
};
IODefaults& ioDefaults();

// A calendar date and time of the TGA extension area.
struct TgaDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  friend bool operator==(const TgaDateTime&, const TgaDateTime&) = default;
};
TgaDateTime tgaToday();

struct JpegMarker {
  std::uint8_t marker = 0;         // 0xE0.. application segments, 0xFE comment
  std::vector<std::uint8_t> data;  // segment payload without marker and length
  friend bool operator==(const JpegMarker&, const JpegMarker&) = default;
};

// The compression choices of the record (IOParams::TiffCompressionKind).
enum class TiffCompression : std::uint8_t {
  None = 0,
  CcittHuffman = 1,  // the fax codes (1 to 4) apply to bilevel pages; others go uncompressed
  Group3OneD = 2,
  Group3TwoD = 3,
  Group4 = 4,
  Lzw = 5,
  OldJpeg = 6,  // refused
  Jpeg = 7,
  PackBits = 8,
  Zip = 9,
  Deflate = 10,
};

// The photometric interpretations of the record (IOParams::TiffPhotometric) and of the file.
enum class TiffPhotometric : int {
  WhiteIsZero = 0,
  BlackIsZero = 1,
  Rgb = 2,
  Palette = 3,
  Separated = 5,  // CMYK
  YCbCr = 6,
  CieLab = 7,  // the record's code; the file says 8
};

// The compression of PDF page pictures (IOParams::PdfCompressionKind).
enum class PdfCompression : std::uint8_t {
  None = 0,
  RunLength = 1,
  Group4 = 2,  // bilevel pages; others go as JPEG
  Group3TwoD = 3,
  Jpeg = 4,  // colour and grey pages; a bilevel page asked for it takes Group 3
  Lzw = 5,
  Flate = 6,  // zlib/deflate, every page kind; colour rows with PNG predictors
};

// The compression of PostScript page pictures (IOParams::PsCompressionKind).
enum class PsCompression : std::uint8_t {
  RunLength = 0,
  Group4 = 1,
  Group3TwoD = 2,
  Jpeg = 3,
};

// The numeric code a typed choice has in the record.
template <typename Choice>
constexpr auto code(Choice c) {
  return static_cast<std::underlying_type_t<Choice>>(c);
}

struct IOParams {
  IOParams();

  std::string FileName;
  FileTypeCode FileType = ftUnknown;
  int BitsPerSample = 8;
  int SamplesPerPixel = 3;
  int DpiX = 300;
  int DpiY = 300;
  int ImageIndex = 0;
  std::vector<Rgb> Palette;  // red, green, blue triplets; PaletteCount == Palette.size()
  int PaletteCount() const { return static_cast<int>(Palette.size()); }

  // BMP / WBMP
  std::uint8_t BmpHeaderVersion = 1;
  std::uint8_t BmpCompression = 0;
  bool BmpKeepAlpha = false;

  // PCX / DCX
  std::uint8_t PcxVersion = 5;
  bool PcxCompression = true;

  // TGA
  bool TgaCompressed = true;
  // -- TGA fields (see tga_writer.h) --
  int TgaXOrigin = 0;
  int TgaYOrigin = 0;
  std::string TgaImageId;
  std::string TgaAuthor;
  std::string TgaJobName;
  TgaDateTime TgaDate = tgaToday();  // the day the record was made, 00:00:00
  Color TgaKeyColour = 0;
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrey = false;

  // JPEG
  int JpegQuality = 80;
  std::uint8_t JpegColorSpace = 2;
  std::uint8_t JpegChromaSubsampling = 1;
  std::uint8_t JpegDctMethod = 0;
  bool JpegOptimalHuffman = false;
  int JpegSmoothing = 0;
  bool JpegProgressive = false;

  // JPEG 2000
  double Jpeg2000Rate = 0.95;
  std::uint8_t Jpeg2000ColorSpace = 1;
  std::uint8_t Jpeg2000Progression = 0;

  // PNG
  std::uint8_t PngFilter = 0;
  int PngCompression = 5;
  bool PngInterlaced = false;
  Rgb PngBackground{0, 0, 0};
  std::vector<std::string> PngTextKeys;
  std::vector<std::string> PngTextValues;

  // TIFF
  TiffCompression TiffCompressionKind = TiffCompression::None;
  // -- TIFF fields (see tiff_writer.h) --
  int TiffPhotometric = 2;  // a TiffPhotometric
  std::string TiffImageDescription;
  std::string TiffDocumentName;
  std::string TiffPageName;
  int TiffNewSubfileType = 0;
  int TiffXPosition = 0;
  int TiffYPosition = 0;
  int TiffPageNumber = -1;
  int TiffPageCount = -1;
  TiffLzwEncoderHook TiffLzwEncoder = defaultTiffLzwEncoder();  // null: the global default
  int TiffJpegQuality = 80;
  std::uint8_t TiffJpegColorSpace = 2;
  int TiffZipLevel = 1;
  int TiffStripCount = 0;  // 0 = about 512 KB of rows per strip
  int TiffFillOrder = 1;
  std::vector<std::uint8_t> IptcData;  // IPTC-NAA records as stored in files
  std::string XmpText;
  std::vector<std::uint8_t> AnnotationData;
  std::vector<std::uint8_t> TiffPhotoshopResources;
  std::vector<std::uint8_t> TiffImageSourceData;

  // GIF
  // -- GIF fields (see gif_writer.h) --
  std::string GifVersion = "GIF89a";  // six characters
  int GifLeft = 0;
  int GifTop = 0;
  int GifDelayTime = 0;              // hundredths of a second
  bool GifTransparent = false;       // the writer also marks a transparent colour for alpha
  Rgb GifTransparentColor{0, 0, 0};  // looked up when the picture has no alpha plane
  bool GifInterlaced = false;
  Rgb GifBackgroundColor{0, 0, 0};
  int GifDisposal = 2;  // 0..3
  std::vector<std::string> GifComments;
  GifLzwEncoderHook GifLzwEncoder = defaultGifLzwEncoder();  // null: the global default

  // PSD
  // -- PSD fields (see psd_writer.h) --
  bool PsdLargeDocument = false;  // set from the file name (".psb") before every PSD save

  // PostScript
  int PsPaperWidth = 595;
  int PsPaperHeight = 842;
  PsCompression PsCompressionKind = PsCompression::Group4;
  std::string PsTitle = "No Title";

  // PDF
  int PdfPaperWidth = 595;
  int PdfPaperHeight = 842;
  int PdfMargin = 0;
  PdfCompression PdfCompressionKind = PdfCompression::Group4;
  // -- PDF fields (see pdf_writer.h) --
  // Document information entries; an empty text writes no entry.
  std::string PdfTitle;
  std::string PdfAuthor;
  std::string PdfSubject;
  std::string PdfKeywords;
  std::string PdfCreator;
  std::string PdfProducer;

  // ICO
  std::array<std::pair<int, int>, 16> IcoSizes{};
  std::array<int, 16> IcoBitCount{8};
  bool IcoPngEntries = false;

  // WebP, AVIF, HEIC and JPEG XL; their metadata comes from the fields below at save time.
  WebpOptions Webp;
  HeifOptions Avif{HeifCodec::Avif};
  HeifOptions Heic{HeifCodec::Heic};
  JxlOptions Jxl;

  // What the last load left behind.
  bool ExifPresent = false;
  std::vector<std::uint8_t> Exif;  // "Exif\0\0" + TIFF structure, as in a JPEG APP1 segment
  std::vector<JpegMarker> JpegMarkers;
  std::vector<std::uint8_t> IccProfile;

  void ResetInfo();
  void SetDpi(int v) { DpiX = DpiY = v; }
  void SetDpiX(int v) { DpiX = v; }
  void SetDpiY(int v) { DpiY = v; }
  void SetImageIndex(int i) { ImageIndex = i; }

  friend bool operator==(const IOParams&, const IOParams&) = default;
};

// Passed by the front to every stream writer. The flag is the caller's cancel request:
// writers test aborted() once per row and stop writing when it is set. A writer that meets an
// input it cannot write throws Error; it never sets the flag itself.
struct ProgressRecord {
  std::atomic<bool>* aborting = nullptr;  // the I/O object's shared flag
  std::function<void(int percent)> callback;
  double perRow = 0;  // percent per row, set by the writer to 100 / rows
  int count = 0;      // running count for writers that write in chunks

  bool aborted() const { return aborting && aborting->load(); }
  void report(int percent) const {
    if (callback) callback(percent);
  }
};

}  // namespace pelmora

#include "engine/save_params.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "codecs/writer_registry.h"
#include "settings/format_rules.h"

namespace pelmora {

namespace {

// The choices of the compression lists, by position (tiffCompressionChoice, pdfCompressionChoice,
// psCompressionChoice); a position the list does not have gives none.
template <typename Choice, std::size_t N>
std::optional<Choice> choiceAt(const std::array<Choice, N>& list, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= N) return std::nullopt;
  return list[static_cast<std::size_t>(index)];
}

constexpr std::array<TiffCompression, 10> kTiffChoices{
    TiffCompression::None,       TiffCompression::CcittHuffman, TiffCompression::Group3OneD,
    TiffCompression::Group3TwoD, TiffCompression::Group4,       TiffCompression::Lzw,
    TiffCompression::Jpeg,       TiffCompression::PackBits,     TiffCompression::Zip,
    TiffCompression::Deflate};
constexpr std::array<PdfCompression, 7> kPdfChoices{
    PdfCompression::None,   PdfCompression::RunLength, PdfCompression::Group3TwoD,
    PdfCompression::Group4, PdfCompression::Lzw,       PdfCompression::Jpeg,
    PdfCompression::Flate};
constexpr std::array<PsCompression, 4> kPsChoices{PsCompression::RunLength, PsCompression::Group4,
                                                  PsCompression::Group3TwoD, PsCompression::Jpeg};

// The JPEG qualities 10, 15, ... 100 and the PNG levels 0 ... 9 of the lists.
std::optional<int> jpegQuality(int index) {
  if (index < 0 || index > 18) return std::nullopt;
  return 10 + 5 * index;
}
std::optional<int> pngLevel(int index) {
  if (index < 0 || index > 9) return std::nullopt;
  return index;
}

// Fax codes need black and white, JPEG grey or true colour; other depths take LZW.
TiffCompression tiffCompression(int index, int d) {
  const TiffCompression c = choiceAt(kTiffChoices, index).value_or(TiffCompression::None);
  const bool fax = c == TiffCompression::CcittHuffman || c == TiffCompression::Group3OneD ||
                   c == TiffCompression::Group3TwoD || c == TiffCompression::Group4;
  if (fax && d != 0) return TiffCompression::Lzw;
  if (c == TiffCompression::Jpeg && d != 1 && d != 7) return TiffCompression::Lzw;
  return c;
}

// The quality of WebP, AVIF, HEIC or JPEG XL: the remembered choice, or for "same as source"
// the format's default choice.
QualityChoice qualityOf(const ConvertSettings& settings, OutputFormat format, bool sameAsSource) {
  static const ConvertSettings kDefaults;
  const auto chosen = qualityChoice(sameAsSource ? kDefaults : settings, format);
  return chosen ? *chosen : *qualityChoice(kDefaults, format);
}

bool carriesOwnExif(FileTypeCode type) {
  const WritableType* row = WriterRegistry::instance().forType(type);
  return row && row->capabilities.exif;
}

// The page of a named paper; "Auto" or a name not in the table leaves the page as it was.
void setPaper(int& width, int& height, const std::string& name) {
  const auto paper = paperIgnoringCase(name);
  if (!paper || paper->width == 0 || paper->height == 0) return;
  width = paper->width;
  height = paper->height;
}

template <class Options>
void setQuality(Options& options, const QualityChoice& q) {
  options.quality = q.quality;
  options.lossless = q.lossless;
}

}  // namespace

void SetSaveParams(IOParams& save, const ImageInfo& source, FileTypeCode outputType,
                   bool sameAsSource, const ConvertSettings& settings, PixelFormat page) {
  const auto depth = page == pfNone ? selectedDepth(settings) : depthOfPage(settings, page);
  const int d = depth ? static_cast<int>(*depth) : -1;

  // 1. Colour depth; a deep page keeps its 16 bits (writers that hold them are handed it as
  // it is, the save front rounds it to 8 bits for the others).
  static const int kBits[8] = {1, 8, 4, 5, 6, 7, 8, 8};
  if (d >= 0) {
    save.BitsPerSample = kBits[d];
    save.SamplesPerPixel = d == 7 ? 3 : 1;
  }
  if (isDeepColour(page)) {
    save.BitsPerSample = 16;
    save.SamplesPerPixel = page == pfRGB48 ? 3 : 1;
  }

  // 2. Resolution.
  if (settings.setResolution) {
    save.SetDpi(settings.resolutionDpi);
  } else {
    save.SetDpiX(source.dpiX);
    save.SetDpiY(source.dpiY);
  }

  // 3. By output type.
  switch (outputType) {
    case ftBMP:
      save.BmpCompression = (d == 2 || d == 6) ? 1 : 0;
      break;
    case ftJPEG:
      save.JpegQuality = sameAsSource ? 80 : jpegQuality(settings.jpegQualityChoice).value_or(80);
      break;
    case ftPNG:
      save.PngFilter = 2;
      save.PngCompression = sameAsSource ? 5 : pngLevel(settings.pngLevelChoice).value_or(5);
      break;
    case ftJP2:
    case ftJ2K:
      save.Jpeg2000Rate = sameAsSource ? 0.07 : jpeg2000Rate(settings);
      break;
    case ftTIFF:
      if (sameAsSource)
        save.TiffCompressionKind =
            (d == 1 || d == 7) ? TiffCompression::Jpeg : TiffCompression::Lzw;
      else
        save.TiffCompressionKind = tiffCompression(settings.tiffCompressionChoice, d);
      break;
    case ftPDF: {
      if (sameAsSource) {
        save.PdfCompressionKind = d == 0 ? PdfCompression::Lzw : PdfCompression::Jpeg;
        break;
      }
      const auto choice = choiceAt(kPdfChoices, settings.pdfCompressionChoice);
      const bool lossless = choice == PdfCompression::Lzw || choice == PdfCompression::RunLength ||
                            choice == PdfCompression::Flate;
      if (choice == PdfCompression::None)
        save.PdfCompressionKind = PdfCompression::None;
      else if (d >= 1)
        // The lossless codings stay lossless for every depth; the fax codings, made for
        // bilevel pages, give other pages JPEG.
        save.PdfCompressionKind = lossless ? *choice : PdfCompression::Jpeg;
      else if (choice && *choice != PdfCompression::Jpeg)
        save.PdfCompressionKind = *choice;
      // JPEG in black and white keeps what the record held (G4 by default).
      setPaper(save.PdfPaperWidth, save.PdfPaperHeight, settings.paper);
      save.PdfMargin = static_cast<int>(std::nearbyint(settings.pageMarginCm * 72 / 2.54));
      break;
    }
    case ftPS: {
      if (sameAsSource) {
        save.PsCompressionKind = d == 0 ? PsCompression::Group4 : PsCompression::Jpeg;
        break;
      }
      const auto choice = choiceAt(kPsChoices, settings.psCompressionChoice);
      if (d >= 1)
        save.PsCompressionKind = PsCompression::Jpeg;
      else if (choice == PsCompression::Group4 || choice == PsCompression::Group3TwoD)
        save.PsCompressionKind = *choice;
      else
        save.PsCompressionKind = PsCompression::RunLength;
      setPaper(save.PsPaperWidth, save.PsPaperHeight, settings.paper);
      break;
    }
    case ftWEBP:
      setQuality(save.Webp, qualityOf(settings, OutputFormat::Webp, sameAsSource));
      break;
    case ftAVIF:
      setQuality(save.Avif, qualityOf(settings, OutputFormat::Avif, sameAsSource));
      break;
    case ftHEIF:
      setQuality(save.Heic, qualityOf(settings, OutputFormat::Heic, sameAsSource));
      break;
    case ftJXL:
      setQuality(save.Jxl, qualityOf(settings, OutputFormat::Jxl, sameAsSource));
      break;
    case ftICO: {
      const int s = iconSize(settings);
      save.IcoBitCount[0] = 32;
      save.IcoSizes[0] = {s, s};
      break;
    }
    default:
      break;
  }

  // 4. Writers that store the EXIF block themselves get the source's when it is to be kept (the
  // photo steps replace it with one made true to the written picture).
  if (carriesOwnExif(outputType) && settings.keepMetadata && source.exifPresent) {
    save.ExifPresent = true;
    save.Exif = source.exif;
  }
}

}  // namespace pelmora

#include "engine/save_params.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "settings/format_rules.h"

namespace pelmora {

namespace {

std::optional<int> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int v = 0;
  const char* b = text->data();
  const char* e = b + text->size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) return std::nullopt;
  return v;
}

std::uint8_t tiffCompression(const std::string& text, int d) {
  const bool bw = d == 0;
  const bool greyOrTrue = d == 1 || d == 7;
  if (text == "TIFF_UNCOMPRESSED") return 0;
  if (text == "TIFF_CCITT1D(B/W)") return bw ? 1 : 5;
  if (text == "TIFF_G3FAX1D(B/W)") return bw ? 2 : 5;
  if (text == "TIFF_G3FAX2D(B/W)") return bw ? 3 : 5;
  if (text == "TIFF_G4FAX(B/W)") return bw ? 4 : 5;
  if (text == "TIFF_LZW") return 5;
  if (text == "TIFF_JPEG") return greyOrTrue ? 7 : 5;
  if (text == "TIFF_PACKBITS") return 8;
  if (text == "TIFF_ZIP") return 9;
  if (text == "TIFF_DEFLATE") return 10;
  return 0;
}

// The quality of WebP, AVIF, HEIC or JPEG XL: the remembered choice, or for "same as source"
// the format's default choice.
QualityChoice qualityOf(const ConvertSettings& settings, OutputFormat format, bool sameAsSource) {
  static const ConvertSettings kDefaults;
  const auto chosen = qualityChoice(sameAsSource ? kDefaults : settings, format);
  return chosen ? *chosen : *qualityChoice(kDefaults, format);
}

bool carriesOwnExif(FileTypeCode type) {
  return type == ftWEBP || type == ftAVIF || type == ftHEIF || type == ftJXL;
}

template <class Options>
void setQuality(Options& options, const QualityChoice& q) {
  options.quality = q.quality;
  options.lossless = q.lossless;
}

}  // namespace

void SetSaveParams(IOParams& save, const ImageInfo& source, FileTypeCode outputType,
                   bool sameAsSource, const ConvertSettings& settings) {
  const auto depth = selectedDepth(settings);
  const int d = depth ? static_cast<int>(*depth) : -1;

  // 1. Colour depth.
  static const int kBits[8] = {1, 8, 4, 5, 6, 7, 8, 8};
  if (d >= 0) {
    save.BitsPerSample = kBits[d];
    save.SamplesPerPixel = d == 7 ? 3 : 1;
  }

  // 2. Resolution.
  if (settings.DPI) {
    save.SetDpi(settings.DPIvalue);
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
      save.JpegQuality =
          sameAsSource ? 80 : number(compressionText(settings, OutputFormat::Jpeg)).value_or(80);
      break;
    case ftPNG:
      save.PngFilter = 2;
      save.PngCompression =
          sameAsSource ? 5 : number(compressionText(settings, OutputFormat::Png)).value_or(5);
      break;
    case ftJP2:
    case ftJ2K:
      save.Jpeg2000Rate = sameAsSource ? 0.07 : jpeg2000Rate(settings);
      break;
    case ftTIFF:
      if (sameAsSource)
        save.TiffCompression = (d == 1 || d == 7) ? 7 : 5;
      else
        save.TiffCompression =
            tiffCompression(compressionText(settings, OutputFormat::Tiff).value_or(""), d);
      break;
    case ftPDF: {
      if (sameAsSource) {
        save.PdfCompression = d == 0 ? 5 : 4;
        break;
      }
      const std::string text = compressionText(settings, OutputFormat::Pdf).value_or("");
      if (text == "PDF_UNCOMPRESSED")
        save.PdfCompression = 0;
      else if (d >= 1)
        save.PdfCompression = 4;
      else if (text == "PDF_LZW")
        save.PdfCompression = 5;
      else if (text == "PDF_RLE")
        save.PdfCompression = 1;
      else if (text == "PDF_G4FAX(B/W)")
        save.PdfCompression = 2;
      else if (text == "PDF_G3FAX2D(B/W)")
        save.PdfCompression = 3;
      // "PDF_JPEG" in black and white keeps what the record held (G4 by default).
      save.SetPdfPaper(PaperSizeFromName(settings.Paper, 13));
      save.PdfMargin = static_cast<int>(std::nearbyint(settings.PDFMargin * 72 / 2.54));
      break;
    }
    case ftPS: {
      if (sameAsSource) {
        save.PsCompression = d == 0 ? 1 : 3;
        break;
      }
      const std::string text = compressionText(settings, OutputFormat::Ps).value_or("");
      if (d >= 1)
        save.PsCompression = 3;
      else if (text == "PS_G4FAX(B/W)")
        save.PsCompression = 1;
      else if (text == "PS_G3FAX2D(B/W)")
        save.PsCompression = 2;
      else
        save.PsCompression = 0;
      save.SetPsPaper(PaperSizeFromName(settings.Paper, 13));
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

  // 4. These formats carry the source's EXIF block themselves when it is to be kept.
  if (carriesOwnExif(outputType) && settings.Exif && source.exifPresent) {
    save.ExifPresent = true;
    save.Exif = source.exif;
  }
}

}  // namespace pelmora

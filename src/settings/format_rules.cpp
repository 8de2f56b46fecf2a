/*
 * Works out, from the output format alone, which compression list, depth list and controls the
 * options panel shows, and reads typed values out of remembered list indexes. Each format's
 * compression choice is stored as an index in its own ConvertSettings field, reached through a
 * pointer to member. compressionText turns that index into the item text, which jpeg2000Rate,
 * iconSize and qualityChoice then parse. A depth choice is stored as a position in either the full
 * list or the grey and true-colour list, so changeOutputFormat converts the position before it
 * replaces outputFormat. Only changeCompression and changeOutputFormat modify the settings.
 */
#include "settings/format_rules.h"

#include "image/error.h"
#include "image/text_number.h"

namespace pelmora {

namespace {

using F = OutputFormat;

// Counts from first to last inclusive, so numbers(10, 100, 5) gives the 19 items "10", "15", ...,
// "100".
std::vector<std::string> numbers(int first, int last, int step) {
  std::vector<std::string> items;
  for (int n = first; n <= last; n += step) items.push_back(std::to_string(n));
  return items;
}

bool isOneOf(F format, std::initializer_list<F> formats) {
  for (F f : formats) {
    if (f == format) return true;
  }
  return false;
}

}  // namespace

const std::vector<std::string>& compressionItems(OutputFormat format) {
  // Function-local statics are built once, on the first call, and live for the whole run, so the
  // returned references stay valid for callers such as formatOptions.
  static const std::vector<std::string> kNone;
  static const std::vector<std::string> kJpeg = numbers(10, 100, 5);
  // The 19 qualities are followed by "Lossless", so index 19 is lossless.
  static const std::vector<std::string> kQualityOrLossless = [] {
    auto items = numbers(10, 100, 5);
    items.emplace_back(kLosslessItem);
    return items;
  }();
  static const std::vector<std::string> kPng = numbers(0, 9, 1);
  static const std::vector<std::string> kTiff{
      "TIFF_UNCOMPRESSED", "TIFF_CCITT1D(B/W)", "TIFF_G3FAX1D(B/W)", "TIFF_G3FAX2D(B/W)",
      "TIFF_G4FAX(B/W)",   "TIFF_LZW",          "TIFF_JPEG",         "TIFF_PACKBITS",
      "TIFF_ZIP",          "TIFF_DEFLATE"};
  // Holds 1 to 9 and then 10 to 100 in tens, 19 items in all; index 9 is "10".
  static const std::vector<std::string> kJpeg2000 = [] {
    auto items = numbers(1, 9, 1);
    for (auto& n : numbers(10, 100, 10)) items.push_back(n);
    return items;
  }();
  static const std::vector<std::string> kPdf{
      "PDF_UNCOMPRESSED", "PDF_RLE", "PDF_G3FAX2D(B/W)", "PDF_G4FAX(B/W)",
      "PDF_LZW",          "PDF_JPEG", "PDF_FLATE"};
  static const std::vector<std::string> kPs{"PS_RLE", "PS_G4FAX(B/W)", "PS_G3FAX2D(B/W)",
                                            "PS_JPEG"};
  static const std::vector<std::string> kIcon{"512 x 512", "256 x 256", "128 x 128",
                                              "72 x 72",   "64 x 64",   "48 x 48",
                                              "32 x 32",   "24 x 24",   "16 x 16"};
  switch (format) {
    case F::Jpeg:
    // HEIC shares the JPEG list, which has no lossless item, but it keeps its own remembered
    // field.
    case F::Heic:
      return kJpeg;
    case F::Webp:
    case F::Avif:
    case F::Jxl:
      return kQualityOrLossless;
    case F::Png:
      return kPng;
    case F::Tiff:
      return kTiff;
    case F::Jp2:
    case F::J2k:
      return kJpeg2000;
    case F::Pdf:
      return kPdf;
    case F::Ps:
      return kPs;
    case F::Icon:
      return kIcon;
    // Formats without a list, same as source among them, get the shared empty list.
    default:
      return kNone;
  }
}

// A pointer to member lets callers read or write the one field as settings.*field; JP2 and J2K
// share a field just as they share a list.
int ConvertSettings::*rememberedCompressionField(OutputFormat format) {
  switch (format) {
    case F::Jpeg:
      return &ConvertSettings::jpegQualityChoice;
    case F::Png:
      return &ConvertSettings::pngLevelChoice;
    case F::Tiff:
      return &ConvertSettings::tiffCompressionChoice;
    case F::Jp2:
    case F::J2k:
      return &ConvertSettings::jpeg2000RateChoice;
    case F::Pdf:
      return &ConvertSettings::pdfCompressionChoice;
    case F::Ps:
      return &ConvertSettings::psCompressionChoice;
    case F::Icon:
      return &ConvertSettings::iconSizeChoice;
    case F::Webp:
      return &ConvertSettings::webpQualityChoice;
    case F::Avif:
      return &ConvertSettings::avifQualityChoice;
    case F::Heic:
      return &ConvertSettings::heicQualityChoice;
    case F::Jxl:
      return &ConvertSettings::jxlQualityChoice;
    default:
      return nullptr;
  }
}

int rememberedCompressionIndex(const ConvertSettings& settings, OutputFormat format) {
  const auto field = rememberedCompressionField(format);
  return field ? settings.*field : -1;
}

std::optional<std::string> compressionText(const ConvertSettings& settings, OutputFormat format) {
  const auto& items = compressionItems(format);
  const int index = rememberedCompressionIndex(settings, format);
  // A stored index read from a file may name no item; that case gives no text instead of reading
  // past the list.
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return std::nullopt;
  return items[static_cast<std::size_t>(index)];
}

bool changeCompression(ConvertSettings& settings, OutputFormat format, int index) {
  const auto field = rememberedCompressionField(format);
  const auto& items = compressionItems(format);
  // The check covers formats that have no field as well as indexes outside the list.
  if (!field || index < 0 || static_cast<std::size_t>(index) >= items.size()) {
    throw Error("Compression choice " + std::to_string(index) + " is not offered for " +
                std::string(outputFormatText(format)));
  }
  settings.*field = index;
  // Only the icon choice changes the output size, so only it asks for the preview to be rebuilt.
  return format == F::Icon;
}

double jpeg2000Rate(const ConvertSettings& settings) {
  constexpr double kFallbackRate = 0.07;
  const OutputFormat format = settings.outputFormat;
  // With JP2 and index 9 the text is "10", so the rate is 0.10; any other output format gives
  // 0.07.
  if (format != F::Jp2 && format != F::J2k) return kFallbackRate;
  const auto text = compressionText(settings, format);
  const auto number = text ? parseInteger(*text) : std::nullopt;
  return number ? *number / 100.0 : kFallbackRate;
}

int iconSize(const ConvertSettings& settings) {
  constexpr int kFallbackSize = 48;
  const auto text = compressionText(settings, F::Icon);
  if (!text) return kFallbackSize;
  // Only the first three characters are parsed, so "512 x 512" gives 512.
  const auto number = parseInteger(std::string_view(*text).substr(0, 3));
  return number ? static_cast<int>(*number) : kFallbackSize;
}

std::optional<QualityChoice> qualityChoice(const ConvertSettings& settings, OutputFormat format) {
  // Only these four formats have quality lists; any other format gives none even when it has a
  // remembered choice.
  if (!isOneOf(format, {F::Webp, F::Avif, F::Heic, F::Jxl})) return std::nullopt;
  const auto text = compressionText(settings, format);
  if (!text) return std::nullopt;
  // Lossless is reported together with quality 100.
  if (*text == kLosslessItem) return QualityChoice{100, true};
  const auto number = parseInteger(*text);
  if (!number) return std::nullopt;
  return QualityChoice{static_cast<int>(*number), false};
}

// ---------------------------------------------------------------------------------------------

DepthListKind depthListKind(OutputFormat format) {
  return isOneOf(format, {F::Jpeg, F::Jp2, F::J2k, F::Webp, F::Avif, F::Heic, F::Jxl})
             ? DepthListKind::GreyTrue
             : DepthListKind::Full;
}

int depthListSize(DepthListKind kind) {
  return kind == DepthListKind::Full ? kColorDepthCount : 2;
}

std::vector<std::string> depthListTexts(DepthListKind kind, const DepthNameList& depthNames) {
  if (kind == DepthListKind::Full) return {depthNames.begin(), depthNames.end()};
  const auto pair = DepthNamesGreyTrue(depthNames);
  return {pair.begin(), pair.end()};
}

std::optional<ColorDepth> depthAt(DepthListKind kind, int index) {
  if (index < 0 || index >= depthListSize(kind)) return std::nullopt;
  // In the full list the position is the ColorDepth value itself, so the list must follow the enum
  // order; in the short list 0 is grey and 1 is true colour.
  if (kind == DepthListKind::Full) return static_cast<ColorDepth>(index);
  return index == 0 ? ColorDepth::Grey : ColorDepth::TrueColor;
}

std::optional<ColorDepth> selectedDepth(const ConvertSettings& settings) {
  return depthAt(depthListKind(settings.outputFormat), settings.depthChoice);
}

std::optional<ColorDepth> depthOfPage(const ConvertSettings& settings, PixelFormat page) {
  // Without colourKindOfSource, the panel's choice applies to every page.
  if (!settings.colourKindOfSource) return selectedDepth(settings);
  ColorDepth kind = ColorDepth::TrueColor;
  // Pixel formats not named here count as true colour.
  if (page == pf1g)
    kind = ColorDepth::BlackWhite;
  else if (page == pf8g || page == pf16g)
    kind = ColorDepth::Grey;
  else if (page == pf8p)
    kind = ColorDepth::Colors256;
  // The short list has neither black and white nor 256 colours, so pf1g with JPEG output becomes
  // grey and pf8p with WebP output becomes true colour.
  if (depthListKind(settings.outputFormat) == DepthListKind::GreyTrue &&
      kind != ColorDepth::TrueColor)
    return kind == ColorDepth::Colors256 ? ColorDepth::TrueColor : ColorDepth::Grey;
  return kind;
}

int RefreshDepthList(DepthListKind from, int colorIndex, DepthListKind to) {
  if (from == to) return colorIndex;
  // True colour is the last item of either list.
  const int trueColor = depthListSize(to) - 1;
  const auto depth = depthAt(from, colorIndex);
  if (!depth) return trueColor;
  if (to == DepthListKind::Full) return static_cast<int>(*depth);
  // Going to the short list keeps only grey; black and white or 256 colours become true colour,
  // index 1.
  return *depth == ColorDepth::Grey ? 0 : trueColor;
}

// ---------------------------------------------------------------------------------------------

FormatOptions formatOptions(OutputFormat format, const ConvertSettings& settings) {
  // Same as source shows the alpha-removal and EXIF boxes, and because it gets no compression
  // label it shows no compression list.
  const bool same = format == F::SameAsSource;
  FormatOptions o;
  o.depthList = depthListKind(format);
  o.resizeVisible = format != F::Icon;
  o.mergeVisible = isOneOf(format, {F::Pdf, F::Ps, F::Tiff, F::Dcx, F::Icon});
  o.removeAlphaVisible = same || isOneOf(format, {F::Png, F::Gif, F::Tga, F::Psd, F::Tiff, F::Webp,
                                                  F::Avif, F::Heic, F::Jxl});
  o.removeAlphaPlace =
      format == F::Tiff ? RemoveAlphaPlace::IconTransparencyRow : RemoveAlphaPlace::MergeRow;
  o.paperVisible = isOneOf(format, {F::Pdf, F::Ps});
  o.marginVisible = format == F::Pdf;
  o.iconOptionsVisible = format == F::Icon;
  // Formats in none of these groups keep the label None, which hides the list below.
  if (format == F::Icon) {
    o.compressionLabel = CompressionLabel::MaxSize;
  } else if (isOneOf(format, {F::Jpeg, F::Webp, F::Avif, F::Heic, F::Jxl})) {
    o.compressionLabel = CompressionLabel::Quality;
  } else if (isOneOf(format, {F::Png, F::Tiff, F::Jp2, F::J2k, F::Pdf, F::Ps})) {
    o.compressionLabel = CompressionLabel::Compression;
  }
  o.compressionVisible = o.compressionLabel != CompressionLabel::None;
  if (o.compressionVisible) {
    o.compressionItems = compressionItems(format);
    const int index = rememberedCompressionIndex(settings, format);
    // An index outside the list is shown as no selection.
    o.compressionIndex =
        index >= 0 && static_cast<std::size_t>(index) < o.compressionItems.size() ? index : -1;
  }
  o.exifVisible = same || isOneOf(format, {F::Jpeg, F::Webp, F::Avif, F::Heic, F::Jxl});
  // The EXIF box moves up into the compression row only when that row's list is hidden.
  o.exifPlace = o.compressionVisible ? ExifPlace::BelowCompression : ExifPlace::CompressionRow;
  return o;
}

FormatOptions changeOutputFormat(ConvertSettings& settings, OutputFormat format) {
  // The old list kind must be read before outputFormat is overwritten; in the other order the
  // index would be converted from the new list to itself.
  const DepthListKind from = depthListKind(settings.outputFormat);
  settings.depthChoice = RefreshDepthList(from, settings.depthChoice, depthListKind(format));
  settings.outputFormat = format;
  // Icons are sized by the icon size choice, so Resize is turned off.
  if (format == F::Icon) settings.resize = false;
  return formatOptions(format, settings);
}

OptionControls optionControls(const ConvertSettings& s) {
  OptionControls c;
  c.dpiValueEnabled = s.setResolution;
  c.rotationVisible = s.rotate;
  c.resizePanelVisible = s.resize;
  c.resizePage = s.resizeByScale ? 0 : 1;
  c.fillVisible = s.resizeMode == ResizeMode::Fit;
  c.brightValueVisible = s.brightness != Adjustment::Keep;
  c.contrastValueVisible = s.contrast != Adjustment::Keep;
  return c;
}

}  // namespace pelmora

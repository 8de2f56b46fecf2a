#pragma once
// The option rules that depend only on the output format, as pure functions that return data:
// which controls a format offers and where, its compression choices and remembered choice,
// which colour-depth list it shows and how a chosen depth carries over to another format. The
// desktop app applies the results to its controls; the command line and the engine read the
// same answers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/convert_settings.h"

namespace pelmora {

// ---------------------------------------------------------------------------------------------
// Compression choices

// The caption in front of the compression list; the three captions share one place.
enum class CompressionLabel { None, Quality, Compression, MaxSize };

// The items of the compression list of a format, in order; empty when the format has none.
const std::vector<std::string>& compressionItems(OutputFormat format);
// The field that remembers the format's choice (JP2 and J2K share jpeg2000RateChoice), or null.
int ConvertSettings::*rememberedCompressionField(OutputFormat format);
// The remembered choice of the format, or -1 when it has no list.
int rememberedCompressionIndex(const ConvertSettings& settings, OutputFormat format);
// The text of the remembered choice, or none when the format has no list or the stored index
// names no item.
std::optional<std::string> compressionText(const ConvertSettings& settings, OutputFormat format);

// A new choice in the compression list: stored as the format's remembered choice. Returns
// true when the converted preview must be rebuilt (the icon size changes the output size).
// Throws Error for an index the format's list does not have.
bool changeCompression(ConvertSettings& settings, OutputFormat format, int index);

// The JPEG 2000 rate: the chosen number divided by 100, and 0.07 for "same as source" or when
// the remembered choice names no number.
double jpeg2000Rate(const ConvertSettings& settings);
// The icon size S: the number in the first three characters of the chosen icon size, 48 when
// that is not a number.
int iconSize(const ConvertSettings& settings);

// The last item of the WebP, AVIF and JPEG XL lists, after the qualities 10..100.
inline constexpr std::string_view kLosslessItem = "Lossless";

// A quality choice of WebP, AVIF, HEIC or JPEG XL: quality 10..100, or lossless.
struct QualityChoice {
  int quality = 0;
  bool lossless = false;
  friend bool operator==(const QualityChoice&, const QualityChoice&) = default;
};
// The remembered choice of one of those formats (index i is quality 10 + 5 i; index 19 is
// lossless where the format has it). None for other formats or an index the list lacks.
std::optional<QualityChoice> qualityChoice(const ConvertSettings& settings, OutputFormat format);

// ---------------------------------------------------------------------------------------------
// Colour depths

enum class DepthListKind {
  Full,      // the eight depths
  GreyTrue,  // grey scale and true colour only (JPEG, JPEG 2000, WebP, AVIF, HEIC, JPEG XL)
};
DepthListKind depthListKind(OutputFormat format);
int depthListSize(DepthListKind kind);
// The shown texts of a list from the eight localised names.
std::vector<std::string> depthListTexts(DepthListKind kind, const DepthNameList& depthNames);
// The depth at a position of a list, or none outside it.
std::optional<ColorDepth> depthAt(DepthListKind kind, int index);
// The depth the settings choose (depthChoice read in the list outputFormat shows), or none.
std::optional<ColorDepth> selectedDepth(const ConvertSettings& settings);
// The depth a page of the given pixel format is made and written in: selectedDepth, or with
// colourKindOfSource the page's own kind as the format's list offers it (pf1g black and
// white, pf8g and pf16g grey, pf8p 256 colours, every other true colour).
std::optional<ColorDepth> depthOfPage(const ConvertSettings& settings, PixelFormat page);

// The colour index after the shown list changes from one kind to another. The depth is kept
// when the new list offers it, else true colour (the last item) is chosen. Depths are matched
// by position, so a choice survives any language; an index that names no item of the old list
// also becomes true colour.
int RefreshDepthList(DepthListKind from, int colorIndex, DepthListKind to);

// ---------------------------------------------------------------------------------------------
// Which options a format offers

// Where the alpha-removal box sits: in the merge box's row, or in the icon-transparency row
// (for TIFF, whose merge box is shown too).
enum class RemoveAlphaPlace { MergeRow, IconTransparencyRow };
// Where the EXIF box sits: in the row below the compression list, or centred on its row when
// the list is hidden.
enum class ExifPlace { BelowCompression, CompressionRow };

struct FormatOptions {
  DepthListKind depthList = DepthListKind::Full;
  bool resizeVisible = true;        // CheckBoxResize; hidden (and unticked) for ICON
  bool mergeVisible = false;        // CheckBoxInOne
  bool removeAlphaVisible = false;  // CheckBoxDelAP
  RemoveAlphaPlace removeAlphaPlace = RemoveAlphaPlace::MergeRow;
  bool paperVisible = false;        // ComboBoxPaper, LabelPaper
  bool marginVisible = false;       // SpinEditMargin, LabelMargin, LabelCM
  bool iconOptionsVisible = false;  // LabelMaxSize, CheckBoxIcoTran
  CompressionLabel compressionLabel = CompressionLabel::None;
  bool compressionVisible = false;  // ComboBoxCom
  // Items and selection of the compression list; when it is hidden the list is left as it
  // was (empty items, index -1).
  std::vector<std::string> compressionItems;
  int compressionIndex = -1;
  bool exifVisible = false;  // CheckBoxExif
  ExifPlace exifPlace = ExifPlace::CompressionRow;
};

// The options a format offers, with the compression list filled from the remembered choice.
FormatOptions formatOptions(OutputFormat format, const ConvertSettings& settings);

// A change of output format: stores the new outputFormat, carries the colour choice over to the new
// format's depth list, unticks Resize for ICON (icons are sized by the icon size choice) and
// returns what the controls show.
FormatOptions changeOutputFormat(ConvertSettings& settings, OutputFormat format);

// ---------------------------------------------------------------------------------------------
// Rules of the other option controls

struct OptionControls {
  bool dpiValueEnabled = false;       // SpinEditDPI, with DPI ticked
  bool rotationVisible = false;       // ComboBoxRote, with rotate ticked
  bool resizePanelVisible = false;    // PanelOptinSize, with Resize ticked
  int resizePage = 0;                 // 0 percentage, 1 width, height, mode and fill
  bool fillVisible = false;           // CheckBoxFill and PanelColor, for "fit"
  bool brightValueVisible = false;    // SpinEditBrightValue and its label, raise or lower
  bool contrastValueVisible = false;  // SpinEditContrastValue and its label, raise or lower
};
OptionControls optionControls(const ConvertSettings& settings);

}  // namespace pelmora

#pragma once
// What the user chose for a conversion: ConvertSettings (one field per option, named for its
// meaning), the output formats, the colour depths with their shown names, the paper
// table, the table of settings keys with their ranges and defaults, and the output-folder
// history. The desktop app binds its controls to a ConvertSettings; the engine gets a copy.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "image/crop_pad.h"
#include "image/file_type.h"
#include "image/image_buffer.h"
#include "image/pixel_format.h"
#include "image/sharpen.h"
#include "watermark/watermark.h"

namespace pelmora {

// ---------------------------------------------------------------------------------------------
// Output formats: the 20 entries of the format list. The index is what is stored; the entry
// text is what the format rules and the engine compare, and it is the same in every language
// (only entry 0 is shown localised, and it is always recognised by its index).

enum class OutputFormat : int {
  SameAsSource = 0,
  Bmp = 1,
  Jpeg = 2,
  Png = 3,
  Gif = 4,
  Tiff = 5,
  Pcx = 6,
  Tga = 7,
  Psd = 8,
  Jp2 = 9,
  J2k = 10,
  Dcx = 11,
  Wbmp = 12,
  Pdf = 13,
  Ps = 14,
  Icon = 15,
  Webp = 16,
  Avif = 17,
  Heic = 18,
  Jxl = 19,
};
inline constexpr int kOutputFormatCount = 20;

// "原始格式", "BMP (*.bmp)", ... "ICON (*.ico)", "WEBP (*.webp)" ... "JPEG XL (*.jxl)".
std::string_view outputFormatText(OutputFormat format);
// The format at an index of the list, or none outside 0..19.
std::optional<OutputFormat> outputFormatFromIndex(int index);
// The format whose entry text is exactly text; entry 0 matches only "原始格式".
std::optional<OutputFormat> outputFormatFromText(std::string_view text);
// ".bmp" ... ".jxl"; empty for SameAsSource (the source keeps its own extension).
std::string_view outputFormatExtension(OutputFormat format);
// The file-type code the save front writes; ftUnknown for SameAsSource.
FileTypeCode outputFormatFileType(OutputFormat format);

// ---------------------------------------------------------------------------------------------
// Colour depths, in the order of the shown name lists.

enum class ColorDepth : int {
  BlackWhite = 0,
  Grey = 1,
  Colors16 = 2,
  Colors32 = 3,
  Colors64 = 4,
  Colors128 = 5,
  Colors256 = 6,
  TrueColor = 7,
};
inline constexpr int kColorDepthCount = 8;

// The eight shown names of the depths, by position. Languages supply their own; positions
// never change, so a depth is identified by its position and never by its text.
using DepthNameList = std::array<std::string, kColorDepthCount>;
const DepthNameList& chineseDepthNames();  // the built-in names: "黑白" ... "24位真彩"
const DepthNameList& englishDepthNames();  // "Black & White" ... "True color"
// The two-entry list offered for JPEG and JPEG 2000: positions 1 and 7 of depthNames.
std::array<std::string, 2> DepthNamesGreyTrue(const DepthNameList& depthNames);
// Position of name in depthNames (exact text match), -1 when absent.
int DepthOf(std::string_view name, const DepthNameList& depthNames);

// ---------------------------------------------------------------------------------------------
// Paper sizes of PDF and PostScript pages.

struct PaperEntry {
  std::string_view name;
  int width;   // points
  int height;  // points
};
// The 12 sizes offered, in the order shown ("A0" ... "US Tabloid").
const std::array<PaperEntry, 12>& paperTable();
// The size named name (exact text); any other name counts as "Auto" (0 x 0, no fixed page).
PaperEntry paperByName(std::string_view name);
// The size whose name equals name without regard to ASCII case, "Auto" (0 x 0) included; none
// for a name that is not in the table.
std::optional<PaperEntry> paperIgnoringCase(std::string_view name);
inline constexpr std::string_view kDefaultPaper = "A4";

// ---------------------------------------------------------------------------------------------
// The choices of a conversion. Each value is the number stored for it (settings file,
// templates, --set), so the settings layer turns a stored number into its choice by the one
// cast after the key's range check, and past it nothing compares bare numbers.

// The turn or flip of "rotate": stored as RotateIdx.
enum class Rotation : int {
  CounterClockwise = 0,  // 90° counter-clockwise
  Clockwise = 1,         // 90° clockwise
  HalfTurn = 2,          // 180°
  FlipVertical = 3,      // upside down
  Mirror = 4,            // left to right
};

// How a picture meets a given width x height: stored as ResizeCut.
enum class ResizeMode : int {
  Stretch = 0,  // both sides exactly, the aspect ratio lost
  Cover = 1,    // scaled to cover the box, then cropped to it
  Fit = 2,      // scaled to fit inside the box, then padded when Fill is ticked
};

// Brightness and contrast steps: stored as Bright and Contrast.
enum class Adjustment : int { Raise = 0, Lower = 1, Keep = 2 };
// The signed step: value raised, -value lowered, 0 kept.
constexpr int adjustmentAmount(Adjustment direction, int value) {
  return direction == Adjustment::Raise ? value : direction == Adjustment::Lower ? -value : 0;
}

// What happens to a source's colour profile: stored as ColorProfile.
enum class ColourProfileMode : int { Keep = 0, ConvertToSrgb = 1, Ignore = 2 };

// How the pages of a multi-page source written as files of their own are told apart:
// ClashNumbers gives the first page the source's name and the next ones the clash numbers
// ("scan", "scan-001", "scan-002"); PageNumbers names each for its page ("scan-p1", "scan-p2").
enum class PageNaming : int { ClashNumbers = 0, PageNumbers = 1 };

// What the preview pane shows: stored as Prev.
enum class PreviewMode : int { Source = 0, Converted = 1, None = 2 };

// The filter of a conversion's resize: stored as ResizeFilter. The preview keeps its fast
// filter and pages beyond 65536 pixels a side their tent filter whatever is chosen.
enum class ResizeKernel : int {
  Lanczos3 = 0,    // Lanczos with 3 lobes
  Nearest = 1,     // the nearest source pixel
  Linear = 2,      // tent (bilinear)
  CatmullRom = 3,  // bicubic, Catmull-Rom
  Mitchell = 4,    // bicubic, Mitchell-Netravali
};

// The colour tone of the tone steps: stored as Tone.
enum class ColourTone : int { Natural = 0, Grey = 1, Sepia = 2 };

// What the margin of the text stamp is measured in: stored as TextMarginUnit.
enum class MarginUnit : int { Pixels = 0, PercentOfShortSide = 1 };

// The text stamped on every page after the watermark image: literal text and fields (see
// engine/text_fields.h), drawn in a font at a size that follows the page's short side, so a
// resized page gets a text in proportion. Stored under the keys in the comments.
struct TextStamp {
  // Text: empty = no text stamp. Like the watermark's switch, only templates store it, so the
  // desktop app, which has no control for it yet, never starts with a stamp it does not show.
  std::string pattern;
  std::string font{"sans-serif"};  // TextFont: a fontconfig pattern ("DejaVu Serif:bold")
  int sizePercent = 5;             // TextSize: the em size in % of the short side, 1..50
  Color colour = 0xFFFFFF;         // TextColor: 0x00BBGGRR
  int opacityPercent = 100;        // TextOpacity: 0..100
  WatermarkPlace place = WatermarkPlace::BottomRight;  // TextPos
  int margin = 10;                                     // TextMargin, in marginUnit
  MarginUnit marginUnit = MarginUnit::Pixels;          // TextMarginUnit
  bool shadow = false;  // TextShadow: a soft dark (or, under dark text, light) shadow
  bool on() const { return !pattern.empty(); }
};

// The number a choice is stored as, for writing "--set KEY=VALUE".
template <class Choice>
requires std::is_enum_v<Choice>
constexpr int storedNumber(Choice choice) {
  return static_cast<int>(choice);
}

// ---------------------------------------------------------------------------------------------
// Every option of a conversion, named for what it means; the comment gives the key it is stored
// under (settings file, templates, --set) where that differs. Only the settings layer
// (settings_file.cpp and the key table) knows the stored names. The defaults are those of a
// first start without a settings file.

// ---------------------------------------------------------------------------------------------
// Output variants: more outputs of every page, each a set of overrides of the settings (read
// and written as text by settings/output_variants.h).

struct OutputVariant {
  int width = 0;   // w: the width, the height keeping the aspect ratio; 0: not given
  int height = 0;  // h: the height (with w: the picture fits inside w x h); 0: not given
  std::optional<OutputFormat> format;  // f: the output format; none: the run's
  int quality = 0;                     // q: 1..100; 0: the run's choice for the format
  std::int64_t maxBytes = 0;           // max-size: a size budget of its own; 0: the run's
  std::optional<std::string> suffix;   // suffix: after the base name; none: variantSuffix()
  friend bool operator==(const OutputVariant&, const OutputVariant&) = default;
};

struct ConvertSettings {
  // General
  std::filesystem::path outputFolder;  // the chosen output folder; the app fills it from history
  // DefPath: the output folder when the history is empty; the loader puts
  // defaultOutputFolder() here.
  std::filesystem::path fallbackOutputFolder;
  OutputFormat outputFormat = OutputFormat::SameAsSource;  // Type
  // Color: the position in the depth list shown for outputFormat (see format_rules.h), which
  // offers a different set of depths per format.
  int depthChoice = 1;
  // The remembered position in each format's compression list (see format_rules.h); the
  // comment shows the entry of the default.
  int jpegQualityChoice = 16;     // JPEG_Com: "90"
  int pngLevelChoice = 5;         // PNG_Com: "5"
  int tiffCompressionChoice = 1;  // Tiff_Com: "TIFF_CCITT1D(B/W)"
  int jpeg2000RateChoice = 6;     // JP2000_Com: "7", shared by JP2 and J2K
  int pdfCompressionChoice = 4;   // PDF_Com: "PDF_LZW"
  int psCompressionChoice = 3;    // PS_Com: "PS_JPEG"
  int iconSizeChoice = 0;         // ICO_Com: "512 x 512"
  int webpQualityChoice = 14;     // WEBP_Com: "80"
  int avifQualityChoice = 10;     // AVIF_Com: "60"
  int heicQualityChoice = 10;     // HEIC_Com: "60"
  int jxlQualityChoice = 16;      // JXL_Com: "90"
  bool setResolution = false;     // DPI: write resolutionDpi instead of the source's
  int resolutionDpi = 72;         // DPIvalue
  bool keepMetadata = false;      // Exif: keep the metadata (EXIF, XMP, IPTC) of the source
  ColourProfileMode colourProfile = ColourProfileMode::Keep;  // ColorProfile
  bool keepSourceDate = false;  // KeepDate: give each output its source's modification time
  // DeepColor: pages of 16 bits per channel stay 16-bit through every step and are written so
  // where the format holds them; off, they are cut to 8 bits when loaded.
  bool keepDeepColour = true;
  // ColorSame: each page is written in its own kind (bilevel, grey, palette, deep colour) within
  // what the format holds, in place of the depth chosen by depthChoice.
  bool colourKindOfSource = false;
  // Density: the resolution in DPI that drawn sources (PDF, SVG) are rendered at, 10..1200;
  // 0 leaves each its own (PDF 150 DPI, SVG its own size, 96 DPI). See LoadOptions::density.
  int density = 0;
  // Animation: an animated source (GIF, WebP, APNG, JPEG XL) stays an animation, every frame
  // through every step, where the output format animates (GIF, WebP, PNG, JPEG XL); off, its
  // frames are pages like those of any other file (the first unless every page is asked for).
  bool keepAnimation = true;
  // PageNames: how the pages of a multi-page source written one file each are named.
  PageNaming pageNaming = PageNaming::PageNumbers;
  std::string paper{kDefaultPaper};  // Paper (not in the settings file)
  int pageMarginCm = 0;              // PDFMargin
  bool mergeIntoOne = false;         // InOne: all pages into one TIFF, DCX, PDF, PS or ICO file
  bool iconTransparency = false;     // IcoTran
  bool removeAlpha = false;          // RemoveAlpha
  // MemoryLimit: MB the pages loaded at once may take; 0: a quarter of the physical memory.
  int memoryLimitMb = 0;

  // Size budget and variants
  // MaxSize: the most bytes a JPEG, WebP, AVIF, HEIC, JPEG XL or JPEG 2000 output may take;
  // the highest quality that fits is written. 0: no budget.
  int maxOutputBytes = 0;
  // MaxSizeResize: a page that does not fit even at the lowest quality is made smaller in
  // steps of 90 % until it fits, instead of failing.
  bool fitByDownscaling = false;
  // Variants: each page is written once per variant, from one load; empty: once as set.
  std::vector<OutputVariant> variants;

  // Size
  bool autoRotate = true;  // AutoRotate: turn every page upright as its EXIF orientation asks
  bool rotate = false;     // Rotate90: apply rotation
  Rotation rotation = Rotation::CounterClockwise;  // RotateIdx
  bool resize = false;                             // Resize
  bool resizeByScale = true;                       // UseScale: scalePercent, else width x height
  int scalePercent = 100;                          // Scale
  int resizeWidth = 640;                           // Width
  int resizeHeight = 480;                          // Height
  ResizeMode resizeMode = ResizeMode::Stretch;     // ResizeCut (resizeByScale off)
  bool padWithFill = false;       // Fill: with ResizeMode::Fit, fill the blank area with fillColour
  pelmora::Color fillColour = 0;  // FillColor: 0x00BBGGRR
  bool shrinkOnly = false;        // ShrinkOnly: resize only pictures larger than the target

  // Edits, in the order they run (see "Steps of a page" in docs/architecture.md).
  ResizeKernel resizeKernel = ResizeKernel::Lanczos3;  // ResizeFilter
  CropRequest crop;        // Crop: "x,y,w,h", "W:H" or "W:H@place" (edit_texts.h); empty: none
  int trimTolerance = -1;  // Trim: cut a uniform border, tolerance 0..255 levels; -1: no trim
  PadRequest pad;          // Pad: "WxH" or "W:H", optionally "@place"; empty: none
  pelmora::Color padColour = 0xFFFFFF;    // PadColor: 0x00BBGGRR
  bool autoLevels = false;                // AutoLevels
  bool autoContrast = false;              // AutoContrast
  int saturationPercent = 0;              // Saturation: -100 (grey) .. 100
  ColourTone tone = ColourTone::Natural;  // Tone
  std::optional<UnsharpMask> sharpen;     // Sharpen: "radius,amount,threshold"; empty: none

  // Effect (never stored)
  Adjustment brightness = Adjustment::Keep;  // Bright
  int brightnessStep = 0;                    // BrightValue
  Adjustment contrast = Adjustment::Keep;    // Contrast
  int contrastStep = 0;                      // ContrastValue

  // Watermark
  bool watermark = false;  // ShuiYin: only templates store it, so it is off after every start
  std::shared_ptr<const ImageBuffer> watermarkImage;       // the app loads it; empty when none
  WatermarkPlace watermarkPlace = WatermarkPlace::Centre;  // ShuiYinPos
  int watermarkOffsetX = 0;                                // ShuiYinLR
  int watermarkOffsetY = 0;                                // ShuiYinTB
  int watermarkOpacity = 255;                              // ShuiYinTrans
  int watermarkScale = 100;                                // ShuiYinScale, %

  // Text stamp (Text, TextFont, TextSize, TextColor, TextOpacity, TextPos, TextMargin,
  // TextMarginUnit, TextShadow)
  TextStamp textStamp;

  // Kept with the settings but not part of a conversion
  PreviewMode preview = PreviewMode::Source;  // Prev
  std::filesystem::path lastSourceFolder;     // CurPath: sources were last added from here
  std::filesystem::path lastWatermarkFolder;  // SYPath: a watermark image was last opened here
  std::filesystem::path lastTemplateFolder;   // BMPath: a template was last saved or opened here
};

// The output folder used when the history is empty: the user's pictures folder (from
// $XDG_PICTURES_DIR, else the user-dirs file under $XDG_CONFIG_HOME or ~/.config), else
// ~/Pictures when it exists, else the home folder.
std::filesystem::path defaultOutputFolder();

// The same from given values, for callers and tests that do not want the process environment.
struct UserFolderEnvironment {
  std::string home;            // $HOME
  std::string xdgPicturesDir;  // $XDG_PICTURES_DIR, may be empty
  std::string xdgConfigHome;   // $XDG_CONFIG_HOME, may be empty
};
std::filesystem::path defaultOutputFolder(const UserFolderEnvironment& env);

// ---------------------------------------------------------------------------------------------
// The settings keys: kind, range, default, English meaning and where each is stored. The
// command line validates "--set KEY=VALUE" and prints its help from this table.

enum class SettingKind { Integer, Boolean, Colour, Text };

// What a stored value outside [minimum, maximum] becomes.
enum class OutOfRange {
  Clamp,        // the nearest end of the range, as a spin box would show it
  UseDefault,   // the key's default, as a list with no such entry would show it
  KeepCurrent,  // nothing changes (the position buttons: no button has that number)
  Refuse,       // an error the caller shows; the field keeps its value
};

struct SettingKey {
  std::string_view section;  // "LANGUAGE", "UPGRADE", "CONVERT"; empty for keys never stored
  std::string_view name;
  SettingKind kind;
  int minimum = 0;  // integers, booleans (0..1) and colours
  int maximum = 0;
  std::string_view defaultText;  // as written in the file ("16", "1", "English")
  OutOfRange outOfRange = OutOfRange::Clamp;
  bool readAtStart = false;  // read from the settings file at start-up
  bool writtenAtExit = false;
  bool inTemplates = false;
  std::string_view meaning;
  // What a template without the key reads as (a key added after templates existed, whose
  // default would change what an old template does); empty: the default.
  std::string_view missingInTemplate = {};
};

// Every key in the order values are applied: the stored keys in the loader's order ("Type"
// before "Color", so the colour index is checked against the list of the new format; "ShuiYin"
// before the other watermark keys), then the keys that are never stored. Loading them lives in
// settings_file.h.
const std::vector<SettingKey>& settingKeys();
// The key named name (ASCII case-insensitive, like the settings file), or null.
const SettingKey* findSettingKey(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Output-folder history: at most 10 folders, most recent first. Returns the history after
// folder was used: moved or inserted at the top, the oldest dropped beyond 10. Folders compare
// exactly, since two names differing in case are two folders here.
inline constexpr std::size_t kOutputFolderHistorySize = 10;
std::vector<std::string> RememberOutputFolder(std::vector<std::string> history,
                                              const std::string& folder);

}  // namespace pelmora

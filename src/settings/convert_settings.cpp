/*
 * Holds the fixed tables of the conversion settings and the lookups over them: output formats by
 * index, menu text, extension and file type; two lists of colour-depth names; paper sizes; and the
 * table of every settings key with its section, kind, range, default and where it is stored. It
 * also picks the default output folder from the XDG pictures folder and keeps the output folder
 * history. Every table is constant and built once, and the lookups return views or pointers into
 * it that stay valid for the life of the program; nothing here writes a file.
 */
#include "settings/convert_settings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "settings/ini_file.h"

namespace pelmora {

namespace {

// One output format: the menu text, the extension with its dot (empty for none) and the file type
// code.
struct FormatRow {
  std::string_view text;
  std::string_view extension;
  FileTypeCode fileType;
};

// Row i is OutputFormat i, in the order the CONVERT Type key lists; inserting or moving a row
// renumbers every later format in stored settings. Row 0 stands for the source's own format, so it
// has no extension and ftUnknown.
constexpr std::array<FormatRow, kOutputFormatCount> kFormats{{
    {"原始格式", "", ftUnknown},        {"BMP (*.bmp)", ".bmp", ftBMP},
    {"JPEG (*.jpg)", ".jpg", ftJPEG},   {"PNG (*.png)", ".png", ftPNG},
    {"GIF (*.gif)", ".gif", ftGIF},     {"TIFF (*.tif)", ".tif", ftTIFF},
    {"PCX (*.pcx)", ".pcx", ftPCX},     {"TGA (*.tga)", ".tga", ftTGA},
    {"PSD (*.psd)", ".psd", ftPSD},     {"JP2 (*.jp2)", ".jp2", ftJP2},
    {"J2K (*.j2k)", ".j2k", ftJ2K},     {"DCX (*.dcx)", ".dcx", ftDCX},
    {"WBMP (*.wbmp)", ".wbmp", ftWBMP}, {"PDF (*.pdf)", ".pdf", ftPDF},
    {"PS (*.ps)", ".ps", ftPS},         {"ICON (*.ico)", ".ico", ftICO},
    {"WEBP (*.webp)", ".webp", ftWEBP}, {"AVIF (*.avif)", ".avif", ftAVIF},
    {"HEIC (*.heic)", ".heic", ftHEIF}, {"JPEG XL (*.jxl)", ".jxl", ftJXL},
}};

// format must lie within 0..kOutputFormatCount-1: it indexes the array directly, and std::array's
// operator[] does no bounds check.
const FormatRow& rowOf(OutputFormat format) {
  return kFormats[static_cast<std::size_t>(static_cast<int>(format))];
}

}  // namespace

std::string_view outputFormatText(OutputFormat format) {
  return rowOf(format).text;
}

// Turns a stored Type number into a format; -1, or an index past the last row, gives nullopt
// instead of an invalid enum value.
std::optional<OutputFormat> outputFormatFromIndex(int index) {
  if (index < 0 || index >= kOutputFormatCount) return std::nullopt;
  return static_cast<OutputFormat>(index);
}

// Exact, case-sensitive comparison with the menu text, lowest index first: "PNG (*.png)" gives
// format 3, while "png" gives nullopt.
std::optional<OutputFormat> outputFormatFromText(std::string_view text) {
  for (int i = 0; i < kOutputFormatCount; ++i) {
    if (kFormats[static_cast<std::size_t>(i)].text == text) return static_cast<OutputFormat>(i);
  }
  return std::nullopt;
}

// Example: the PNG row gives ".png"; row 0 gives an empty view.
std::string_view outputFormatExtension(OutputFormat format) {
  return rowOf(format).extension;
}

// HEIC output maps to ftHEIF; row 0 gives ftUnknown.
FileTypeCode outputFormatFileType(OutputFormat format) {
  return rowOf(format).fileType;
}

// Built on first call and kept for the program's life; like every DepthNameList it is indexed by
// ColorDepth.
const DepthNameList& chineseDepthNames() {
  static const DepthNameList names{"黑白", "灰度渐变", "16色",  "32色",
                                   "64色", "128色",    "256色", "24位真彩"};
  return names;
}

// Index 0 is black and white and index 7 true colour, matching the 0..7 of the CONVERT Color key.
const DepthNameList& englishDepthNames() {
  static const DepthNameList names{"Black & White", "Gray scale", "16 Color",  "32 Color",
                                   "64 Color",      "128 Color",  "256 Color", "True color"};
  return names;
}

// Picks the entries at ColorDepth::Grey and ColorDepth::TrueColor, grey first, as the two-entry
// list the Color key uses for formats offering only grey and true colour.
std::array<std::string, 2> DepthNamesGreyTrue(const DepthNameList& depthNames) {
  return {depthNames[static_cast<std::size_t>(ColorDepth::Grey)],
          depthNames[static_cast<std::size_t>(ColorDepth::TrueColor)]};
}

// Exact match by position: DepthOf("256 Color", englishDepthNames()) gives 6; a name from the
// other list, or any other text, gives -1.
int DepthOf(std::string_view name, const DepthNameList& depthNames) {
  for (std::size_t i = 0; i < depthNames.size(); ++i) {
    if (depthNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

namespace {
// No fixed page: never offered, and what any unknown name stands for.
constexpr PaperEntry kAutoPaper{"Auto", 0, 0};
}  // namespace

// Sizes in PostScript points (1/72 inch), width first: A4 595 x 842 is 210 x 297 mm. US Ledger is
// stored wider than tall, US Tabloid as the same sheet upright.
const std::array<PaperEntry, 12>& paperTable() {
  static constexpr std::array<PaperEntry, 12> kTable{{
      {"A0", 2380, 3368},
      {"A1", 1684, 2380},
      {"A2", 1190, 1684},
      {"A3", 842, 1190},
      {"A4", 595, 842},
      {"A5", 421, 595},
      {"A6", 297, 421},
      {"B5", 501, 709},
      {"US Letter", 612, 792},
      {"US Legal", 612, 1008},
      {"US Ledger", 1224, 792},
      {"US Tabloid", 792, 1224},
  }};
  return kTable;
}

// Exact, case-sensitive match; any other name, including "a4" and "Auto" itself, gives the Auto
// entry with zero width and height.
PaperEntry paperByName(std::string_view name) {
  for (const auto& paper : paperTable()) {
    if (paper.name == name) return paper;
  }
  return kAutoPaper;
}

// Unlike paperByName, case is ignored and an unknown name is reported: "us letter" gives US
// Letter, "AUTO" the Auto entry, "A7" nullopt.
std::optional<PaperEntry> paperIgnoringCase(std::string_view name) {
  if (equalsIgnoreAsciiCase(name, kAutoPaper.name)) return kAutoPaper;
  for (const auto& paper : paperTable()) {
    if (equalsIgnoreAsciiCase(paper.name, name)) return paper;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The value of NAME="..." in a user-dirs file, with $HOME expanded; empty when absent.
std::string userDirsEntry(const std::filesystem::path& file, std::string_view name,
                          const std::string& home) {
  // A missing file, one whose size cannot be read, or one larger than IniFile::kMaxFileBytes
  // yields empty without being opened.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  if (std::filesystem::file_size(file, ec) > IniFile::kMaxFileBytes || ec) return {};
  std::ifstream in(file);
  std::string line;
  // The first line naming the key wins; leading blanks and tabs are skipped, and a comment line
  // never matches because it does not start with the name.
  while (std::getline(in, line)) {
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (!view.starts_with(name)) continue;
    view.remove_prefix(name.size());
    // The name must be followed at once by '=', so a longer key sharing the prefix, or blanks
    // before '=', is skipped.
    if (view.empty() || view.front() != '=') continue;
    view.remove_prefix(1);
    // The value must be quoted: fewer than two characters cannot hold both quotes, and a line
    // without a closing quote is skipped.
    if (view.size() < 2 || view.front() != '"') continue;
    const auto close = view.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string value(view.substr(1, close - 1));
    // Only a leading $HOME is expanded: with home /home/u, "$HOME/Photos" becomes
    // "/home/u/Photos"; anything else stays as written.
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    return value;
  }
  return {};
}

}  // namespace

// First usable wins: $XDG_PICTURES_DIR, then XDG_PICTURES_DIR from user-dirs.dirs in the config
// folder, then ~/Pictures, then home, and / when home is unknown. usable needs an absolute path to
// an existing folder, so a relative or missing one falls through; ec is shared, and an error only
// makes that test false.
std::filesystem::path defaultOutputFolder(const UserFolderEnvironment& env) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto usable = [&](const std::string& folder) {
    return !folder.empty() && fs::path(folder).is_absolute() && fs::is_directory(folder, ec);
  };
  if (usable(env.xdgPicturesDir)) return env.xdgPicturesDir;
  if (!env.home.empty()) {
    // Without $XDG_CONFIG_HOME the config folder is ~/.config.
    const fs::path config =
        env.xdgConfigHome.empty() ? fs::path(env.home) / ".config" : fs::path(env.xdgConfigHome);
    const auto fromUserDirs =
        userDirsEntry(config / "user-dirs.dirs", "XDG_PICTURES_DIR", env.home);
    if (usable(fromUserDirs)) return fromUserDirs;
    const auto pictures = fs::path(env.home) / "Pictures";
    if (fs::is_directory(pictures, ec)) return pictures;
  }
  return env.home.empty() ? fs::path("/") : fs::path(env.home);
}

// Reads the three variables of this process; an unset variable and an empty one both become an
// empty string.
std::filesystem::path defaultOutputFolder() {
  const auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
  };
  // The braced values fill UserFolderEnvironment's fields in their declaration order.
  return defaultOutputFolder({get("HOME"), get("XDG_PICTURES_DIR"), get("XDG_CONFIG_HOME")});
}

// ---------------------------------------------------------------------------------------------

const std::vector<SettingKey>& settingKeys() {
  using K = SettingKind;
  using R = OutOfRange;
  // The whole int range for UPGRADE Pos, so every integer is in range and Clamp never changes a
  // stored value.
  constexpr int kMin = INT_MIN;
  constexpr int kMax = INT_MAX;
  // section, name, kind, min, max, default, out of range, read at start, written at exit,
  // in templates, meaning
  static const std::vector<SettingKey> kKeys{
      {"LANGUAGE", "Default", K::Text, 0, 0, "English", R::Clamp, true, true, false,
       "language of the desktop app"},
      {"UPGRADE", "Pos", K::Integer, kMin, kMax, "0", R::Clamp, true, false, false,
       "ask the updater at exit (non-zero: yes)"},
      {"CONVERT", "CurPath", K::Text, 0, 0, "", R::Clamp, true, true, false,
       "last folder sources were added from"},
      {"CONVERT", "BMPath", K::Text, 0, 0, "", R::Clamp, true, true, false,
       "last folder a template was saved to or opened from"},
      {"CONVERT", "SYPath", K::Text, 0, 0, "", R::Clamp, true, true, false,
       "last folder a watermark image was opened from"},
      {"CONVERT", "DefPath", K::Text, 0, 0, "", R::Clamp, true, false, false,
       "output folder when the history is empty (default: the pictures folder)"},
      {"CONVERT", "JPEG_Com", K::Integer, 0, 18, "16", R::UseDefault, true, true, true,
       "JPEG quality choice: 0..18 for quality 10..100 in steps of 5"},
      {"CONVERT", "PNG_Com", K::Integer, 0, 9, "5", R::UseDefault, true, true, true,
       "PNG compression level 0..9"},
      {"CONVERT", "Tiff_Com", K::Integer, 0, 9, "1", R::UseDefault, true, true, true,
       "TIFF compression: 0 none, 1 CCITT 1D, 2 G3 1D, 3 G3 2D, 4 G4, 5 LZW, 6 JPEG, "
       "7 PackBits, 8 ZIP, 9 Deflate"},
      {"CONVERT", "JP2000_Com", K::Integer, 0, 18, "6", R::UseDefault, true, true, true,
       "JPEG 2000 rate choice: 0..8 for 1..9 %, 9..18 for 10..100 %"},
      {"CONVERT", "PDF_Com", K::Integer, 0, 6, "4", R::UseDefault, true, true, true,
       "PDF compression: 0 none, 1 RLE, 2 G3 2D, 3 G4, 4 LZW, 5 JPEG, 6 Flate (zlib)"},
      {"CONVERT", "PS_Com", K::Integer, 0, 3, "3", R::UseDefault, true, true, true,
       "PostScript compression: 0 RLE, 1 G4, 2 G3 2D, 3 JPEG"},
      {"CONVERT", "ICO_Com", K::Integer, 0, 8, "0", R::UseDefault, true, true, true,
       "icon size: 0 512, 1 256, 2 128, 3 72, 4 64, 5 48, 6 32, 7 24, 8 16 pixels"},
      {"CONVERT", "WEBP_Com", K::Integer, 0, 19, "14", R::UseDefault, true, true, true,
       "WebP quality choice: 0..18 for quality 10..100 in steps of 5, 19 lossless"},
      {"CONVERT", "AVIF_Com", K::Integer, 0, 19, "10", R::UseDefault, true, true, true,
       "AVIF quality choice: 0..18 for quality 10..100 in steps of 5, 19 lossless"},
      {"CONVERT", "HEIC_Com", K::Integer, 0, 18, "10", R::UseDefault, true, true, true,
       "HEIC quality choice: 0..18 for quality 10..100 in steps of 5"},
      {"CONVERT", "JXL_Com", K::Integer, 0, 19, "16", R::UseDefault, true, true, true,
       "JPEG XL quality choice: 0..18 for quality 10..100 in steps of 5, 19 lossless"},
      {"CONVERT", "Prev", K::Integer, 0, 2, "0", R::UseDefault, true, true, false,
       "preview: 0 source, 1 converted result, 2 none"},
      {"CONVERT", "DPI", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "write the resolution DPIvalue instead of the source's"},
      {"CONVERT", "DPIvalue", K::Integer, 10, 500, "72", R::Clamp, true, true, true,
       "resolution in dots per inch"},
      {"CONVERT", "Type", K::Integer, 0, kOutputFormatCount - 1, "0", R::Refuse, true, true, true,
       "output format: 0 same as source, 1 BMP, 2 JPEG, 3 PNG, 4 GIF, 5 TIFF, 6 PCX, 7 TGA, "
       "8 PSD, 9 JP2, 10 J2K, 11 DCX, 12 WBMP, 13 PDF, 14 PS, 15 ICO, 16 WebP, 17 AVIF, 18 HEIC, "
       "19 JPEG XL"},
      {"CONVERT", "Color", K::Integer, 0, kColorDepthCount - 1, "1", R::UseDefault, true, true,
       true,
       "colour depth, index into the list of the format: 0 black and white, 1 grey, 2..6 16 "
       "to 256 colours, 7 true colour (JPEG, JPEG 2000, WebP, AVIF, HEIC and JPEG XL: 0 grey, 1 "
       "true "
       "colour)"},
      {"CONVERT", "Exif", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "keep metadata: copy the EXIF, XMP and IPTC of every source into every output that can "
       "hold them"},
      {"CONVERT", "PDFMargin", K::Integer, 0, 5, "0", R::Clamp, true, true, true,
       "page margin of PDF output in cm"},
      {"CONVERT", "InOne", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "merge all images into one file (TIFF, DCX, PDF, PS, ICO)"},
      {"CONVERT", "IcoTran", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "icon transparency"},
      {"CONVERT", "RemoveAlpha", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "drop the alpha channel"},
      {"CONVERT", "Rotate90", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "apply the rotation or flip RotateIdx"},
      {"CONVERT", "RotateIdx", K::Integer, 0, 4, "0", R::UseDefault, true, true, true,
       "0 90 degrees counter-clockwise, 1 90 degrees clockwise, 2 180 degrees, 3 vertical "
       "flip, 4 horizontal flip"},
      {"CONVERT", "Resize", K::Boolean, 0, 1, "0", R::Clamp, true, true, true, "resize the image"},
      {"CONVERT", "UseScale", K::Boolean, 0, 1, "1", R::Clamp, true, true, true,
       "resize by Scale percent (1) or to Width x Height (0)"},
      {"CONVERT", "Scale", K::Integer, 5, 10000, "100", R::Clamp, true, true, true,
       "resize percentage"},
      {"CONVERT", "ResizeCut", K::Integer, 0, 2, "0", R::UseDefault, true, true, true,
       "to a size: 0 stretch, 1 stretch and crop, 2 fit"},
      {"CONVERT", "Width", K::Integer, 5, 30000, "640", R::Clamp, true, true, true,
       "target width in pixels"},
      {"CONVERT", "Height", K::Integer, 5, 30000, "480", R::Clamp, true, true, true,
       "target height in pixels"},
      {"CONVERT", "Fill", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "with fit: fill the blank area with FillColor"},
      {"CONVERT", "FillColor", K::Colour, 0, 0xFFFFFF, "0", R::UseDefault, true, true, true,
       "fill and background colour as 0x00BBGGRR in decimal"},
      {"CONVERT", "ShuiYin", K::Boolean, 0, 1, "0", R::Clamp, false, false, true,
       "stamp the watermark image"},
      {"CONVERT", "ShuiYinLR", K::Integer, 0, 500, "0", R::Clamp, true, true, true,
       "watermark horizontal margin in pixels"},
      {"CONVERT", "ShuiYinTB", K::Integer, 0, 500, "0", R::Clamp, true, true, true,
       "watermark vertical margin in pixels"},
      {"CONVERT", "ShuiYinTrans", K::Integer, 0, 255, "255", R::Clamp, true, true, true,
       "watermark opacity, 255 opaque"},
      {"CONVERT", "ShuiYinScale", K::Integer, 10, 1000, "100", R::Clamp, true, true, true,
       "watermark scale in percent"},
      {"CONVERT", "ShuiYinPos", K::Integer, 1, 9, "5", R::KeepCurrent, true, true, true,
       "watermark position 1..9, row by row from the top left (5 centre)"},
      {"CONVERT", "AutoRotate", K::Boolean, 0, 1, "1", R::Clamp, true, true, true,
       "turn every page upright as its EXIF orientation asks, before every other step"},
      {"CONVERT", "ColorProfile", K::Integer, 0, 2, "0", R::UseDefault, true, true, true,
       "colour profile: 0 keep the source's (converted to sRGB where the format holds none), "
       "1 convert to sRGB, 2 ignore"},
      {"CONVERT", "KeepDate", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "give each output its source's modification time"},
      {"CONVERT", "Density", K::Integer, 0, 1200, "0", R::Clamp, true, true, true,
       "DPI that PDF and SVG sources are rendered at, 10..1200 (1..9 count as 10); 0: PDF at "
       "150, SVG at its own size (96)"},
      {"CONVERT", "MemoryLimit", K::Integer, 0, 1 << 20, "0", R::Clamp, true, true, false,
       "memory in MB the pages of a run may take at once; 0: a quarter of the physical memory"},
      {"CONVERT", "DeepColor", K::Boolean, 0, 1, "1", R::Clamp, true, true, true,
       "keep 16 bits per channel where the output format holds them (PNG, TIFF, PSD, JPEG XL, "
       "AVIF, HEIC, JPEG 2000); 0 cuts every page to 8 bits"},
      {"CONVERT", "ColorSame", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "write each page in its own kind (bilevel, grey, palette, deep colour) within what the "
       "format holds, in place of Color"},
      {"CONVERT", "Animation", K::Boolean, 0, 1, "1", R::Clamp, true, true, true,
       "keep animated sources (GIF, WebP, APNG, JPEG XL) animated where the output animates "
       "(GIF, WebP, PNG, JPEG XL); 0 takes their frames as pages (the first one by default)"},
      // The edit steps and the resize filter.
      {"CONVERT", "ResizeFilter", K::Integer, 0, 4, "0", R::UseDefault, true, true, true,
       "resize filter: 0 Lanczos 3, 1 nearest, 2 bilinear, 3 bicubic (Catmull-Rom), 4 Mitchell"},
      {"CONVERT", "ShrinkOnly", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "with Resize: leave pictures that are not larger than the target at their size"},
      {"CONVERT", "Crop", K::Text, 0, 0, "", R::Refuse, true, true, true,
       "crop after the turn: x,y,w,h in pixels, or W:H (an aspect ratio) optionally @place "
       "(top-left ... bottom-right); empty: none"},
      {"CONVERT", "Trim", K::Integer, -1, 255, "-1", R::Clamp, true, true, true,
       "cut the border of the top-left pixel's colour, within this many levels; -1: no trim"},
      {"CONVERT", "Pad", K::Text, 0, 0, "", R::Refuse, true, true, true,
       "extend after the resize to at least WxH pixels or to W:H, optionally @place, never "
       "cutting; empty: none"},
      {"CONVERT", "PadColor", K::Colour, 0, 0xFFFFFF, "16777215", R::UseDefault, true, true, true,
       "colour of the area Pad adds, 0x00BBGGRR in decimal"},
      {"CONVERT", "AutoLevels", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "stretch the darkest sample to black and the lightest to white"},
      {"CONVERT", "AutoContrast", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "stretch the luminance with 0.5 % of the pixels clipped at each end"},
      {"CONVERT", "Saturation", K::Integer, -100, 100, "0", R::Clamp, true, true, true,
       "saturation change in percent, -100 grey .. 100"},
      {"CONVERT", "Tone", K::Integer, 0, 2, "0", R::UseDefault, true, true, true,
       "colour tone: 0 natural, 1 grey, 2 sepia"},
      {"CONVERT", "Sharpen", K::Text, 0, 0, "", R::Refuse, true, true, true,
       "unsharp mask radius,amount,threshold: sigma 0.1..50 pixels, amount 0..1000 %, "
       "threshold 0..255 levels (0.8,80,2 for the web); empty: none"},
      // The text stamp.
      {"CONVERT", "Text", K::Text, 0, 0, "", R::Clamp, false, false, true,
       "text stamped on every page: text and fields {exif:TAG}, {date:FORMAT}, {name}, {n}, "
       "{w}, {h}, {br} (a new line); empty: no text. Like ShuiYin only templates store it"},
      {"CONVERT", "TextFont", K::Text, 0, 0, "sans-serif", R::Clamp, true, true, true,
       "font of the text stamp, a fontconfig pattern (\"DejaVu Serif:bold\")"},
      {"CONVERT", "TextSize", K::Integer, 1, 50, "5", R::Clamp, true, true, true,
       "size of the text stamp in % of the picture's short side"},
      {"CONVERT", "TextColor", K::Colour, 0, 0xFFFFFF, "16777215", R::UseDefault, true, true, true,
       "colour of the text stamp as 0x00BBGGRR in decimal"},
      {"CONVERT", "TextOpacity", K::Integer, 0, 100, "100", R::Clamp, true, true, true,
       "opacity of the text stamp in %"},
      {"CONVERT", "TextPos", K::Integer, 1, 9, "9", R::KeepCurrent, true, true, true,
       "text stamp position 1..9, row by row from the top left (9 bottom right)"},
      {"CONVERT", "TextMargin", K::Integer, 0, 5000, "10", R::Clamp, true, true, true,
       "text stamp margin from the page's edges, in TextMarginUnit"},
      {"CONVERT", "TextMarginUnit", K::Integer, 0, 1, "0", R::UseDefault, true, true, true,
       "unit of TextMargin: 0 pixels, 1 % of the short side (at most 50)"},
      {"CONVERT", "TextShadow", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "a soft shadow under the text stamp"},
      {"CONVERT", "MaxSize", K::Integer, 0, 2000000000, "0", R::Refuse, true, true, true,
       "bytes a JPEG, WebP, AVIF, HEIC, JPEG XL or JPEG 2000 file may take (0: no budget)"},
      {"CONVERT", "MaxSizeResize", K::Boolean, 0, 1, "0", R::Clamp, true, true, true,
       "with MaxSize: shrink a page no quality fits in 90 % steps instead of failing it"},
      {"CONVERT", "Variants", K::Text, 0, 0, "", R::Refuse, true, true, true,
       "the outputs of every page, ;-separated: w=320,f=webp,q=75;h=640,max-size=200K,suffix=_s"},
      // How pages are named came after them.
      {"CONVERT", "PageNames", K::Integer, 0, 1, "1", R::UseDefault, true, true, true,
       "names of the pages of a multi-page source written one file each: 1 scan-p1, scan-p2, "
       "...; 0 scan, scan-001, scan-002, ... (a template without the key reads as 0)",
       "0"},
      {"", "Paper", K::Text, 0, 0, "A4", R::Refuse, false, false, false,
       "page size of PDF and PS output: A0..A6, B5, US Letter, US Legal, US Ledger, US Tabloid"},
      {"", "Bright", K::Integer, 0, 2, "2", R::UseDefault, false, false, false,
       "brightness: 0 raise, 1 lower, 2 keep"},
      {"", "BrightValue", K::Integer, 0, 100, "0", R::Clamp, false, false, false,
       "brightness amount"},
      {"", "Contrast", K::Integer, 0, 2, "2", R::UseDefault, false, false, false,
       "contrast: 0 raise, 1 lower, 2 keep"},
      {"", "ContrastValue", K::Integer, 0, 100, "0", R::Clamp, false, false, false,
       "contrast amount"},
  };
  // The table is a function-local static: built once on first call with thread-safe
  // initialisation, so every reference and SettingKey pointer into it stays valid. Keys with an
  // empty section (Paper, Bright, BrightValue, Contrast, ContrastValue) have all three storage
  // flags false, and ShuiYin and Text are stored only in templates.
  return kKeys;
}

// Matches the name alone, ignoring ASCII case and the section; the first key in table order wins,
// and nullptr means no such key. Example: "jpeg_com" finds CONVERT JPEG_Com.
const SettingKey* findSettingKey(std::string_view name) {
  for (const auto& key : settingKeys()) {
    if (equalsIgnoreAsciiCase(key.name, name)) return &key;
  }
  return nullptr;
}

// Moves folder to the front, most recent first. With history {A, B, C}: B gives {B, A, C}; A,
// already first, leaves it as it is; a new D gives {D, A, B, C}; an empty history gives {folder}.
// history is taken by value, so the caller's list changes only through the returned copy.
std::vector<std::string> RememberOutputFolder(std::vector<std::string> history,
                                              const std::string& folder) {
  const auto found = std::find(history.begin(), history.end(), folder);
  // Skips only the case where folder is already first; an empty history still enters because there
  // found equals begin too.
  if (found != history.begin() || history.empty()) {
    // Only the first occurrence is removed; a later duplicate stays.
    if (found != history.end()) history.erase(found);
    history.insert(history.begin(), folder);
  }
  // Entries beyond kOutputFolderHistorySize are cut from the end, so adding a new folder to a full
  // list drops its oldest one.
  if (history.size() > kOutputFolderHistorySize) history.resize(kOutputFolderHistorySize);
  return history;
}

}  // namespace pelmora

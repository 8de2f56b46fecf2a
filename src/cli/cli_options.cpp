/*
 * Translates the convert command's named options into "KEY=VALUE" texts for the stored settings
 * keys. namedOptionSets first resolves the output format, from -f or the current one, and finds
 * its row in kFormats. It then calls one add function per option group in a fixed order, each
 * checking its text and appending to a Sets accumulator. Quality, colours and compression are read
 * against the resolved format's row, which is why the format comes first. Every bad value stops
 * the run with a UsageError that names the option, the value and what is accepted. The public name
 * helpers build help and completion text from the same tables.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>

#include "codecs/writer_registry.h"
#include "engine/text_fields.h"
#include "settings/convert_settings.h"
#include "settings/edit_texts.h"
#include "settings/format_rules.h"
#include "settings/ini_file.h"
#include "settings/output_variants.h"

namespace pelmora::cli {

namespace {

using F = OutputFormat;

// How --quality N (1..100) and --lossless reach a format's stored choice; each gives the
// value of the format's compression key, or none when the format has no such choice.
using QualityRule = std::optional<int> (*)(int percent);

// Marks a format without the choice; formatsWith compares rule pointers against this function to
// leave such formats out of messages.
std::optional<int> noQuality(int) {
  return std::nullopt;
}
// JPEG offers 10..100 in steps of 5: the nearest choice, 10 for anything below.
std::optional<int> jpegQuality(int percent) {
  // Worked values: 90 gives round(80/5) = 16; 12 gives round(0.4) = 0; 1 gives round(-1.8) = -2,
  // clamped to 0; 100 gives 18.
  const int step = static_cast<int>(std::lround((percent - 10) / 5.0));
  return std::clamp(step, 0, 18);
}
// JPEG 2000 offers 1..9 % and 10..100 % in steps of 10: the nearest choice.
std::optional<int> jpeg2000Rate(int percent) {
  // Below 10 the percent maps straight to positions 0..8 (5 gives 4); from 10 up, 55 gives 9 +
  // round(4.5) = 14 and 100 gives 18, the same position --lossless stores.
  if (percent < 10) return percent - 1;
  return 9 + std::clamp(static_cast<int>(std::lround((percent - 10) / 10.0)), 0, 9);
}
// A rate of 100 % is JPEG 2000's reversible, lossless mode.
std::optional<int> jpeg2000Lossless(int) {
  return 18;
}
// WebP, AVIF and JPEG XL: the quality list of JPEG, then their true lossless mode at 19.
std::optional<int> modernLossless(int) {
  // One past 18, the largest position jpegQuality returns.
  return 19;
}

// One row per output format: the names -f takes, the key that remembers the format's
// quality or compression choice, and how the named options reach it. compressionNames lists
// the --compression names by position in the format's list.
struct FormatRow {
  std::string_view names;  // "jpg|jpeg"
  F format;
  // Empty for formats without the choice; addQuality and addCompression write their positions
  // under this key.
  std::string_view compressionKey;
  // Empty means --compression is refused for the format, as it is for jpg, whose quality goes
  // through quality instead.
  std::string_view compressionNames;
  QualityRule quality = noQuality;
  QualityRule lossless = noQuality;
};

// rowOf and chosenFormat take the first matching row, and formatNames lists the rows in this
// order.
constexpr FormatRow kFormats[] = {
    {"same", F::SameAsSource, "", ""},
    {"bmp", F::Bmp, "", ""},
    {"jpg|jpeg", F::Jpeg, "JPEG_Com", "", jpegQuality},
    {"png", F::Png, "PNG_Com", "0|1|2|3|4|5|6|7|8|9"},
    {"gif", F::Gif, "", ""},
    {"tif|tiff", F::Tiff, "Tiff_Com", "none|ccitt|g3|g3-2d|g4|lzw|jpeg|packbits|zip|deflate"},
    {"pcx", F::Pcx, "", ""},
    {"tga", F::Tga, "", ""},
    {"psd", F::Psd, "", ""},
    {"jp2", F::Jp2, "JP2000_Com", "", jpeg2000Rate, jpeg2000Lossless},
    {"j2k", F::J2k, "JP2000_Com", "", jpeg2000Rate, jpeg2000Lossless},
    {"dcx", F::Dcx, "", ""},
    {"wbmp", F::Wbmp, "", ""},
    {"pdf", F::Pdf, "PDF_Com", "none|rle|g3-2d|g4|lzw|jpeg|flate"},
    {"ps", F::Ps, "PS_Com", "rle|g4|g3-2d|jpeg"},
    {"ico", F::Icon, "", ""},
    {"webp", F::Webp, "WEBP_Com", "", jpegQuality, modernLossless},
    {"avif", F::Avif, "AVIF_Com", "", jpegQuality, modernLossless},
    {"heic|heif", F::Heic, "HEIC_Com", "", jpegQuality},
    {"jxl", F::Jxl, "JXL_Com", "", jpegQuality, modernLossless},
};

// The position of word in a "|"-separated list, ASCII case-insensitive, or -1.
int positionIn(std::string_view list, std::string_view word) {
  // Worked example: positionIn("270|90|180", "90") gives 1. An empty word never matches, not even
  // an empty item such as the middle of "a||b". An empty list gives -1.
  int position = 0;
  while (!list.empty()) {
    const auto bar = list.find('|');
    const std::string_view item = list.substr(0, bar);
    if (!word.empty() && equalsIgnoreAsciiCase(item, word)) return position;
    if (bar == std::string_view::npos) break;
    list.remove_prefix(bar + 1);
    ++position;
  }
  return -1;
}

// Turns "a|b|c" into "a, b, c" for messages; aliases joined by "|" are split the same way.
std::string spaced(std::string_view list) {
  std::string text;
  for (char c : list) text += c == '|' ? std::string(", ") : std::string(1, c);
  return text;
}

// nullptr for a format with no row, which namedOptionSets turns into a UsageError.
const FormatRow* rowOf(F format) {
  for (const auto& row : kFormats)
    if (row.format == format) return &row;
  return nullptr;
}

// The first alias only, so "jpg|jpeg" gives "jpg".
std::string formatName(const FormatRow& row) {
  return std::string(row.names.substr(0, row.names.find('|')));
}

// The formats whose rule is not noQuality, for messages.
std::string formatsWith(QualityRule FormatRow::*rule) {
  std::string names;
  for (const auto& row : kFormats)
    if (row.*rule != noQuality) names += (names.empty() ? "" : ", ") + formatName(row);
  return names;
}

[[noreturn]] void refuse(std::string_view option, std::string_view value,
                         std::string_view accepted) {
  // The message reads, for example, "--quality 0: expected a whole number from 1 to 100".
  throw UsageError(std::string(option) + " " + std::string(value) + ": " + std::string(accepted));
}

// A whole decimal number in [low, high], or the refusal naming the range.
int number(std::string_view option, std::string_view text, int low, int high) {
  // One leading "+" is skipped, so "+5" reads as 5, while "+" alone, "12x", an empty text or a
  // number that does not fit in int are all refused along with values outside [low, high].
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
    refuse(option, text,
           "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

// Collects "key=value" texts in call order and keeps duplicates, so a key added twice appears
// twice with the later value last.
class Sets {
 public:
  void add(std::string_view key, const std::string& value) {
    sets_.push_back(std::string(key) + "=" + value);
  }
  void add(std::string_view key, int value) { add(key, std::to_string(value)); }
  template <class Choice>
  requires std::is_enum_v<Choice>
  void add(std::string_view key, Choice choice) { add(key, storedNumber(choice)); }
  // Moves the list out and leaves sets_ moved-from, so it is called once at the end.
  std::vector<std::string> take() { return std::move(sets_); }

 private:
  std::vector<std::string> sets_;
};

// Without -f the current format stands and no Type is written. Otherwise any alias matches,
// ignoring ASCII case, and the format's number is written as Type.
F chosenFormat(const NamedOptions& o, F current, Sets& sets) {
  if (o.format.empty()) return current;
  for (const auto& row : kFormats) {
    if (positionIn(row.names, o.format) >= 0) {
      sets.add("Type", static_cast<int>(row.format));
      return row.format;
    }
  }
  refuse("--format", o.format, "the formats are " + formatNames());
}

// --quality 90 on jpg writes JPEG_Com=16. Given together, --quality and --lossless both write the
// compression key and the lossless value comes last.
void addQuality(const NamedOptions& o, const FormatRow& row, Sets& sets) {
  if (!o.quality.empty()) {
    const int percent = number("--quality", o.quality, 1, 100);
    const auto choice = row.quality(percent);
    if (!choice)
      refuse("--quality", o.quality,
             formatName(row) + " has no quality; the formats with one are " +
                 formatsWith(&FormatRow::quality));
    sets.add(row.compressionKey, *choice);
  }
  if (o.lossless) {
    // The argument is ignored by every lossless rule in the table.
    const auto choice = row.lossless(0);
    if (!choice)
      throw UsageError("--lossless: " + formatName(row) +
                       " has no lossless mode; the formats with one are " +
                       formatsWith(&FormatRow::lossless));
    sets.add(row.compressionKey, *choice);
  }
}

// "same" writes only ColorSame=1, so the format keeps the source's kind of colour. A depth
// otherwise becomes its position in kDepths, with "gray" as position 1.
void addColours(const NamedOptions& o, F format, const FormatRow& row, Sets& sets) {
  if (o.colors.empty()) return;
  if (equalsIgnoreAsciiCase(o.colors, "same")) {
    sets.add("ColorSame", 1);
    return;
  }
  // By depth: black and white, grey, 16 .. 256 colours, true colour.
  static constexpr std::string_view kDepths = "bw|grey|16|32|64|128|256|true";
  int depth = positionIn(kDepths, o.colors);
  if (depth < 0 && equalsIgnoreAsciiCase(o.colors, "gray")) depth = 1;
  if (depth < 0)
    refuse("--colors", o.colors, "the choices are " + spaced(kDepths) + " (or gray), or same");
  sets.add("ColorSame", 0);  // a depth named here wins over a stored "same kind"
  // Full lists store the position itself. The two-entry list stores 0 for grey and 1 for true,
  // with depth compared against ColorDepth's values as positions in kDepths.
  if (depthListKind(format) == DepthListKind::Full) {
    sets.add("Color", depth);
    return;
  }
  // The two-entry list: grey, true colour.
  if (depth != static_cast<int>(ColorDepth::Grey) &&
      depth != static_cast<int>(ColorDepth::TrueColor))
    refuse("--colors", o.colors, formatName(row) + " offers grey and true");
  sets.add("Color", depth == static_cast<int>(ColorDepth::Grey) ? 0 : 1);
}

// Stores the name's position in the format's list: tif with "lzw" writes Tiff_Com=5, and png with
// "9" writes PNG_Com=9.
void addCompression(const NamedOptions& o, const FormatRow& row, Sets& sets) {
  if (o.compression.empty()) return;
  if (row.compressionNames.empty()) {
    std::string formats;
    for (const auto& r : kFormats)
      if (!r.compressionNames.empty()) formats += (formats.empty() ? "" : ", ") + formatName(r);
    refuse("--compression", o.compression,
           formatName(row) + " has no compression choice; the formats with one are " + formats);
  }
  const int position = positionIn(row.compressionNames, o.compression);
  if (position < 0)
    refuse("--compression", o.compression,
           "the choices of " + formatName(row) + " are " + spaced(row.compressionNames));
  sets.add(row.compressionKey, position);
}

// 0x00BBGGRR from "#rrggbb" or "rrggbb".
int colourValue(std::string_view option, std::string_view text) {
  std::string_view hex = text.starts_with('#') ? text.substr(1) : text;
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  if (hex.size() != 6 || ec != std::errc() || ptr != hex.data() + hex.size())
    refuse(option, text, "expected a colour as #rrggbb");
  const unsigned r = value >> 16, g = (value >> 8) & 0xFF, b = value & 0xFF;
  return static_cast<int>((b << 16) | (g << 8) | r);
}

// Also stands in as the free side of a one-sided size, so the fit is bounded by the named side
// alone.
constexpr int kLargestSide = 30000;  // the largest Width and Height

// N%, W, xH, WxH, WxH!, WxH^, each with an optional trailing ">".
void addResize(const NamedOptions& o, Sets& sets) {
  if (o.resize.empty()) {
    // --fill without --resize is refused, since a fill needs a fit box.
    if (!o.fill.empty()) throw UsageError("--fill goes with --resize WxH (a fit)");
    return;
  }
  static const std::string kForms =
      "expected N%, W, xH, WxH (fit), WxH! (stretch) or WxH^ (cover and crop), optionally with "
      "a trailing > to only shrink larger pictures; sides 5 to 30000, N from 5 to 10000";
  std::string_view g = o.resize;
  const bool shrinkOnly = g.ends_with('>');
  if (shrinkOnly) g.remove_suffix(1);
  char mode = 0;
  if (g.ends_with('!') || g.ends_with('^') || g.ends_with('%')) {
    mode = g.back();
    g.remove_suffix(1);
  }
  auto side = [&](std::string_view text) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < 5 ||
        value > kLargestSide)
      refuse("--resize", o.resize, kForms);
    return value;
  };
  sets.add("Resize", 1);
  // Stored since settings files keep it: a geometry without ">" resizes whatever is stored.
  sets.add("ShrinkOnly", shrinkOnly ? 1 : 0);
  // "50%" writes UseScale=1 and Scale=50; a percentage can carry ">" but not --fill.
  if (mode == '%') {
    int scale = 0;
    const auto [ptr, ec] = std::from_chars(g.data(), g.data() + g.size(), scale);
    if (g.empty() || ec != std::errc() || ptr != g.data() + g.size() || scale < 5 || scale > 10000)
      refuse("--resize", o.resize, kForms);
    if (!o.fill.empty()) throw UsageError("--fill goes with --resize WxH (a fit)");
    sets.add("UseScale", 1);
    sets.add("Scale", scale);
    return;
  }
  // A leading "x" means height only. Neither form with one side can take "!" or "^", so "300!" is
  // refused.
  const auto x = g.find_first_of("xX");
  const bool oneSide = x == std::string_view::npos || x == 0;
  if (oneSide && mode != 0) refuse("--resize", o.resize, kForms);
  // One side: fit inside that side and the largest size, so the other follows the aspect.
  const int width = x == std::string_view::npos ? side(g)
                    : x == 0                    ? kLargestSide
                                                : side(g.substr(0, x));
  const int height = x == std::string_view::npos ? kLargestSide : side(g.substr(x + 1));
  sets.add("UseScale", 0);
  sets.add("Width", width);
  sets.add("Height", height);
  sets.add("ResizeCut", mode == '!'   ? ResizeMode::Stretch
                        : mode == '^' ? ResizeMode::Cover
                                      : ResizeMode::Fit);
  // A fill colour applies only to a two-sided plain fit. A plain fit without --fill writes Fill=0
  // to clear a stored fill, while stretch and cover leave the stored Fill as it is.
  if (!o.fill.empty()) {
    if (mode != 0 || oneSide) throw UsageError("--fill goes with --resize WxH (a fit)");
    sets.add("Fill", 1);
    sets.add("FillColor", colourValue("--fill", o.fill));
  } else if (mode == 0) {
    sets.add("Fill", 0);
  }
}

// Both branches write Rotate90=1 and a RotateIdx; giving both options is refused first, since the
// second would overwrite the first's RotateIdx.
void addRotation(const NamedOptions& o, Sets& sets) {
  if (!o.rotate.empty() && !o.flip.empty())
    throw UsageError("--rotate and --flip exclude each other (one turn or flip per run)");
  if (!o.rotate.empty()) {
    static constexpr Rotation kTurns[] = {Rotation::CounterClockwise, Rotation::Clockwise,
                                          Rotation::HalfTurn};
    // The positions in "270|90|180" index kTurns, so "90" gives Rotation::Clockwise.
    const int position = positionIn("270|90|180", o.rotate);
    if (position < 0) refuse("--rotate", o.rotate, "the choices are 90, 180 and 270 (clockwise)");
    sets.add("Rotate90", 1);
    sets.add("RotateIdx", kTurns[position]);
  }
  if (!o.flip.empty()) {
    static constexpr Rotation kFlips[] = {Rotation::FlipVertical, Rotation::Mirror};
    // "v" gives FlipVertical and "h" gives Mirror, by position.
    const int position = positionIn("v|h", o.flip);
    if (position < 0) refuse("--flip", o.flip, "the choices are h (mirror) and v (upside down)");
    sets.add("Rotate90", 1);
    sets.add("RotateIdx", kFlips[position]);
  }
}

// -100..100 as a direction and an amount.
void addEffect(std::string_view option, const std::string& text, std::string_view directionKey,
               std::string_view amountKey, Sets& sets) {
  // -30 writes Lower and 30, 45 writes Raise and 45, and 0 writes Keep and 0.
  if (text.empty()) return;
  const int value = number(option, text, -100, 100);
  sets.add(directionKey, value > 0   ? Adjustment::Raise
                         : value < 0 ? Adjustment::Lower
                                     : Adjustment::Keep);
  sets.add(amountKey, std::abs(value));
}

// For --paper, "-" and "_" become spaces before a case-insensitive match against the paper table's
// names. names gathers the names seen for the refusal and is cleared on a match, so a match skips
// the refusal.
void addPage(const NamedOptions& o, Sets& sets) {
  if (!o.paper.empty()) {
    std::string wanted = o.paper;
    for (char& c : wanted)
      if (c == '-' || c == '_') c = ' ';
    std::string names;
    for (const auto& paper : paperTable()) {
      if (equalsIgnoreAsciiCase(paper.name, wanted)) {
        sets.add("Paper", std::string(paper.name));
        names.clear();
        break;
      }
      names += (names.empty() ? "" : ", ") + std::string(paper.name);
    }
    if (!names.empty()) refuse("--paper", o.paper, "the sizes are " + names);
  }
  // --margin is 0..5. --icon-size stores the position of the size in kSizes, so "256" writes
  // ICO_Com=1.
  if (!o.margin.empty()) sets.add("PDFMargin", number("--margin", o.margin, 0, 5));
  if (!o.iconSize.empty()) {
    static constexpr std::string_view kSizes = "512|256|128|72|64|48|32|24|16";
    const int position = positionIn(kSizes, o.iconSize);
    if (position < 0) refuse("--icon-size", o.iconSize, "the sizes are " + spaced(kSizes));
    sets.add("ICO_Com", position);
  }
}

constexpr std::string_view kPlaces =
    "top-left|top|top-right|left|center|right|bottom-left|bottom|bottom-right";
// Runs parallel to kPlaces, so a position in that list is an index here; position 4, "center", is
// Centre.
constexpr WatermarkPlace kPlaceOrder[] = {
    WatermarkPlace::TopLeft,    WatermarkPlace::Top,    WatermarkPlace::TopRight,
    WatermarkPlace::Left,       WatermarkPlace::Centre, WatermarkPlace::Right,
    WatermarkPlace::BottomLeft, WatermarkPlace::Bottom, WatermarkPlace::BottomRight};

// The place a name of kPlaces (or "centre") stands for; option names the refusal.
WatermarkPlace placeNamed(std::string_view option, std::string_view name) {
  // "centre" is taken as position 4, the place of "center".
  int position = positionIn(kPlaces, name);
  if (position < 0 && equalsIgnoreAsciiCase(name, "centre")) position = 4;
  if (position < 0) refuse(option, name, "the places are " + spaced(kPlaces));
  return kPlaceOrder[position];
}

void addWatermark(const NamedOptions& o, Sets& sets) {
  if (!o.watermarkAt.empty()) sets.add("ShuiYinPos", placeNamed("--watermark-at", o.watermarkAt));
  if (!o.watermarkOpacity.empty()) {
    const int percent = number("--watermark-opacity", o.watermarkOpacity, 0, 100);
    // The percent is scaled to 0..255 and rounded: 50 gives round(127.5) = 128, 100 gives 255.
    sets.add("ShuiYinTrans", static_cast<int>(std::lround(percent * 255 / 100.0)));
  }
  if (!o.watermarkScale.empty())
    sets.add("ShuiYinScale", number("--watermark-scale", o.watermarkScale, 10, 1000));
  if (!o.watermarkMargin.empty()) {
    const std::string_view text = o.watermarkMargin;
    // "10,20" writes 10 for left and right and 20 for top and bottom, and "15" writes 15 for both;
    // "10," is refused because the empty part after the comma is not a number.
    const auto comma = text.find(',');
    const int x = number("--watermark-margin", text.substr(0, comma), 0, 500);
    const int y = comma == std::string_view::npos
                      ? x
                      : number("--watermark-margin", text.substr(comma + 1), 0, 500);
    sets.add("ShuiYinLR", x);
    sets.add("ShuiYinTB", y);
  }
}

// ---------------------------------------------------------------------------------------------
// The edit steps.

// The resize filters by the stored order of ResizeKernel, each with the names it takes.
constexpr std::string_view kFilterNames[] = {"lanczos|lanczos3", "nearest|point",
                                             "bilinear|linear|triangle",
                                             "bicubic|catmull-rom|cubic", "mitchell"};
// Ties the table's length to ResizeKernel::Mitchell's value plus one, so each index i cast below
// names a kernel.
static_assert(std::size(kFilterNames) == static_cast<std::size_t>(ResizeKernel::Mitchell) + 1);

// The stored text of an edit option, read as the settings read it; a refusal names the option.
template <class Request>
std::string editText(std::string_view option, const std::string& value,
                     Request (*parse)(std::string_view), std::string (*text)(const Request&)) {
  try {
    return text(parse(value));
  } catch (const Error& e) {
    throw UsageError(std::string(option) + ": " + e.what());
  }
}

void addEdits(const NamedOptions& o, Sets& sets) {
  if (!o.crop.empty()) sets.add("Crop", editText("--crop", o.crop, parseCropText, cropText));
  // A flag given alone reads "true".
  if (!o.trim.empty()) sets.add("Trim", o.trim == "true" ? 0 : number("--trim", o.trim, 0, 255));
  if (!o.pad.empty()) sets.add("Pad", editText("--pad", o.pad, parsePadText, padText));
  if (!o.padColor.empty()) {
    // --pad-color without --pad is refused.
    if (o.pad.empty()) throw UsageError("--pad-color goes with --pad");
    sets.add("PadColor", colourValue("--pad-color", o.padColor));
  }
  if (!o.sharpen.empty()) {
    // A bare --sharpen stores the default request's text, passed through the same parse as a given
    // value.
    const std::string given = o.sharpen == "true" ? sharpenText(kDefaultSharpen) : o.sharpen;
    sets.add("Sharpen", editText("--sharpen", given, parseSharpenText, sharpenText));
  }
  if (o.autoLevels) sets.add("AutoLevels", 1);
  if (o.autoContrast) sets.add("AutoContrast", 1);
  if (!o.saturation.empty())
    sets.add("Saturation", number("--saturation", o.saturation, -100, 100));
  if (o.grey && o.sepia) throw UsageError("--grey and --sepia exclude each other (one tone)");
  if (o.grey) sets.add("Tone", ColourTone::Grey);
  if (o.sepia) sets.add("Tone", ColourTone::Sepia);
  // Matches any alias of each filter, and the index is the ResizeKernel written, so "linear" gives
  // index 2. The return ends addEdits, whose last step this is.
  if (!o.filter.empty()) {
    for (std::size_t i = 0; i < std::size(kFilterNames); ++i)
      if (positionIn(kFilterNames[i], o.filter) >= 0) {
        sets.add("ResizeFilter", static_cast<ResizeKernel>(i));
        return;
      }
    refuse("--filter", o.filter, "the filters are " + resizeFilterNames());
  }
}

// The text stamp: the pattern is read here, so a mistake in it stops the run before any
// source is read.
void addTextStamp(const NamedOptions& o, Sets& sets) {
  if (!o.text.empty()) {
    // Line breaks are refused because the text is stored as a settings value; building a
    // TextPattern only checks the pattern and throws before any source is read.
    if (o.text.find_first_of("\r\n") != std::string::npos)
      throw UsageError("--text: write {br} for a new line (a settings file keeps no line break)");
    try {
      TextPattern check(o.text);
    } catch (const Error& e) {
      throw UsageError(std::string("--text: ") + e.what());
    }
    sets.add("Text", o.text);
  }
  if (!o.textFont.empty()) {
    if (o.textFont.find_first_of("\r\n") != std::string::npos)
      refuse("--text-font", o.textFont, "a font name has no line break");
    sets.add("TextFont", o.textFont);
  }
  if (!o.textSize.empty()) sets.add("TextSize", number("--text-size", o.textSize, 1, 50));
  if (!o.textColor.empty()) sets.add("TextColor", colourValue("--text-color", o.textColor));
  if (!o.textOpacity.empty())
    sets.add("TextOpacity", number("--text-opacity", o.textOpacity, 0, 100));
  if (!o.textAt.empty()) sets.add("TextPos", placeNamed("--text-at", o.textAt));
  // "5%" is read as 0..50 percent of the short side, "20" as 0..5000 pixels; TextMarginUnit
  // records which.
  if (!o.textMargin.empty()) {
    std::string_view margin = o.textMargin;
    const bool percent = margin.ends_with('%');
    if (percent) margin.remove_suffix(1);
    sets.add("TextMargin", percent ? number("--text-margin", margin, 0, 50)
                                   : number("--text-margin", margin, 0, 5000));
    sets.add("TextMarginUnit", percent ? MarginUnit::PercentOfShortSide : MarginUnit::Pixels);
  }
  if (o.textShadow) sets.add("TextShadow", 1);
}

}  // namespace

// The first alias of each filter: "lanczos, nearest, bilinear, bicubic, mitchell".
std::string resizeFilterNames() {
  std::string names;
  for (std::string_view n : kFilterNames)
    names += (names.empty() ? "" : ", ") + std::string(n.substr(0, n.find('|')));
  return names;
}

// Unlike the other lists, keeps each row's full alias text such as "jpg|jpeg".
std::string formatNames() {
  std::string names;
  for (const auto& row : kFormats) names += (names.empty() ? "" : ", ") + std::string(row.names);
  return names;
}

// Skips "same" and lists each format whose registered writer reports page capability; formats
// without a writer are left out.
std::string mergingFormatNames() {
  std::string names;
  for (const auto& row : kFormats) {
    if (row.format == F::SameAsSource) continue;
    const WritableType* writer =
        WriterRegistry::instance().forType(outputFormatFileType(row.format));
    if (writer && writer->capabilities.pages)
      names += (names.empty() ? "" : ", ") + formatName(row);
  }
  return names;
}

// Maps the extension to a writer, then gives the first row whose file type equals that writer's
// code.
std::string formatNameForExtension(std::string_view extension) {
  const WritableType* writer = WriterRegistry::instance().forExtension(extension);
  if (!writer) return {};
  for (const auto& row : kFormats)
    if (row.format != F::SameAsSource && outputFormatFileType(row.format) == writer->code)
      return formatName(row);
  return {};
}

std::string watermarkPlaceNames() {
  return spaced(kPlaces);
}

// --max-size, --max-size-resize and --variant: checked here so that a mistake names the
// option; whether the output format can keep a budget is known only with every setting.
void addBudgetAndVariants(const NamedOptions& o, Sets& sets) {
  if (!o.maxSize.empty()) {
    try {
      // The size text is parsed to a byte count and stored as a decimal number of bytes.
      sets.add("MaxSize", std::to_string(parseByteSize(o.maxSize)));
    } catch (const Error& e) {
      throw UsageError(std::string("--max-size: ") + e.what());
    }
  }
  if (o.maxSizeResize) sets.add("MaxSizeResize", 1);
  if (o.variants.empty()) return;
  std::string list;
  // Blank variants and ones containing ";" are refused, because the given variants are joined with
  // ";" into one list; the list is then parsed and stored in its rendered text form.
  for (const auto& v : o.variants) {
    if (v.find_first_not_of(" \t,") == std::string::npos)
      throw UsageError("--variant needs KEY=VALUE pairs such as w=320,f=webp, not \"" + v + "\"");
    if (v.find(';') != std::string::npos)
      throw UsageError("--variant \"" + v + "\": one variant a --variant (no ;)");
    list += (list.empty() ? "" : ";") + v;
  }
  try {
    sets.add("Variants", variantListText(parseVariantList(list)));
  } catch (const Error& e) {
    throw UsageError(std::string("--variant: ") + e.what());
  }
}

// The add functions run in this order, so a key written by two of them keeps both entries with the
// later one last. The format is resolved first so that quality, colours and compression use the
// list of the format -f chose.
std::vector<std::string> namedOptionSets(const NamedOptions& o, F current) {
  Sets sets;
  const F format = chosenFormat(o, current, sets);
  const FormatRow* row = rowOf(format);
  if (!row)
    throw UsageError("output format " + std::to_string(storedNumber(format)) + " has no name here");
  addQuality(o, *row, sets);
  addColours(o, format, *row, sets);
  addCompression(o, *row, sets);
  addResize(o, sets);
  addRotation(o, sets);
  addEffect("--brightness", o.brightness, "Bright", "BrightValue", sets);
  addEffect("--contrast", o.contrast, "Contrast", "ContrastValue", sets);
  if (!o.dpi.empty()) {
    // --dpi 10..500 writes the switch DPI=1 together with the value.
    const int dpi = number("--dpi", o.dpi, 10, 500);
    sets.add("DPI", 1);
    sets.add("DPIvalue", dpi);
  }
  if (!o.density.empty()) sets.add("Density", number("--density", o.density, 10, 1200));
  if (!o.frames.empty()) {
    // Only lower-case "all" and "first" are accepted, unlike most names here, which ignore case.
    if (o.frames != "all" && o.frames != "first")
      throw UsageError("--frames takes all or first, not \"" + o.frames + "\"");
    sets.add("Animation", o.frames == "all" ? 1 : 0);
  }
  if (o.strip && o.keepMetadata) throw UsageError("--strip and --keep-metadata exclude each other");
  // --strip turns EXIF off and converts colours to sRGB; --keep-metadata turns EXIF on, and the
  // two are refused together.
  if (o.strip) {
    sets.add("Exif", 0);
    sets.add("ColorProfile", ColourProfileMode::ConvertToSrgb);
  }
  if (o.keepMetadata) sets.add("Exif", 1);
  if (o.keepDate) sets.add("KeepDate", 1);
  if (o.merge) sets.add("InOne", 1);
  if (o.removeAlpha) sets.add("RemoveAlpha", 1);
  addPage(o, sets);
  addWatermark(o, sets);
  addEdits(o, sets);
  addTextStamp(o, sets);
  addBudgetAndVariants(o, sets);
  return sets.take();
}

}  // namespace pelmora::cli

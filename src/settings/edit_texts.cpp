/*
 * Reads and writes the stored texts of the crop, pad and sharpen steps. Each parse function splits
 * its text with split and withoutPlace and checks every number against fixed ranges with
 * wholeNumber or decimalNumber. On any failure it throws through refuse with a message listing the
 * accepted forms. The text functions rebuild the same forms and leave out the place only when it
 * is the centre, so writing a request and reading it back gives an equal request. Anchor names
 * come from one table, which is indexed in the order of the Anchor enum.
 */
#include "settings/edit_texts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "image/error.h"
#include "settings/ini_file.h"

namespace pelmora {

namespace {

// Indexed by the Anchor value, so the entries must stay in the enum's order; index 4 is the
// middle, written "center".
constexpr std::array<std::string_view, 9> kAnchorNames{"top-left",    "top",    "top-right",
                                                       "left",        "center", "right",
                                                       "bottom-left", "bottom", "bottom-right"};

// The largest side a pad may ask for and the largest side of an aspect ratio.
constexpr int kLargestPadSide = 100000;
constexpr int kLargestAspectSide = 10000;

// The parts of text between separator, kept as they are (empty parts included).
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // Each pass takes the text up to the next separator, and the last part is taken when find gives
  // npos, so "a,,b" yields three parts and an empty text yields one empty part; callers reject bad
  // texts by counting parts.
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A whole decimal number filling text within [low, high].
std::optional<int> wholeNumber(std::string_view text, int low, int high) {
  int value = 0;
  // from_chars accepts neither leading spaces nor a plus sign, and it reports out of range for
  // values beyond int, so " 5" and "2147483648" both fail.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used: "12a" stops at 'a' and is refused, and negative numbers parse but
  // fall below low.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < low ||
      value > high)
    return std::nullopt;
  return value;
}

std::optional<double> decimalNumber(std::string_view text, double low, double high) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // isfinite refuses "inf" and "nan", which from_chars would otherwise return as values.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() ||
      !std::isfinite(value) || value < low || value > high)
    return std::nullopt;
  return value;
}

// "W:H" with both sides 1..10000.
std::optional<AspectRatio> aspectOf(std::string_view text) {
  const auto parts = split(text, ':');
  // Exactly one colon is allowed: "4:3:2" gives three parts and is refused, and ":3" fails on its
  // empty width.
  if (parts.size() != 2) return std::nullopt;
  const auto w = wholeNumber(parts[0], 1, kLargestAspectSide);
  const auto h = wholeNumber(parts[1], 1, kLargestAspectSide);
  if (!w || !h) return std::nullopt;
  return AspectRatio{*w, *h};
}

// text without its "@place", and the place (centre when none is given).
std::optional<std::pair<std::string_view, Anchor>> withoutPlace(std::string_view text) {
  // Only the first '@' splits, so in "4:3@top@left" the place "top@left" names no anchor and the
  // whole text is refused.
  const auto at = text.find('@');
  if (at == std::string_view::npos) return std::pair{text, Anchor::Centre};
  const auto anchor = anchorFromName(text.substr(at + 1));
  if (!anchor) return std::nullopt;
  return std::pair{text.substr(0, at), *anchor};
}

std::string placeSuffix(Anchor anchor) {
  // The centre is left out because a text without a place reads back as the centre.
  return anchor == Anchor::Centre ? std::string() : "@" + std::string(anchorName(anchor));
}

std::string aspectText(AspectRatio a) {
  return std::to_string(a.width) + ":" + std::to_string(a.height);
}

// The shortest text that reads back as value.
std::string decimalText(double value) {
  char buffer[32];
  // to_chars without a format writes the shortest text that parses back to the same double, so 0.8
  // becomes "0.8"; "0" is written if the conversion reports an error.
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
}

[[noreturn]] void refuse(std::string_view text, std::string_view what) {
  throw Error("\"" + std::string(text) + "\" is not " + std::string(what));
}

}  // namespace

std::string_view anchorName(Anchor anchor) {
  return kAnchorNames[static_cast<std::size_t>(anchor)];
}

std::optional<Anchor> anchorFromName(std::string_view name) {
  // "centre" is checked on its own because the table holds only "center"; both spellings, in any
  // ASCII case, give Anchor::Centre.
  if (equalsIgnoreAsciiCase(name, "centre")) return Anchor::Centre;
  for (std::size_t i = 0; i < kAnchorNames.size(); ++i)
    if (equalsIgnoreAsciiCase(name, kAnchorNames[i])) return static_cast<Anchor>(i);
  return std::nullopt;
}

CropRequest parseCropText(std::string_view text) {
  constexpr std::string_view kForms =
      "a crop: expected x,y,w,h in pixels (w and h at least 1) or an aspect ratio W:H, "
      "optionally @place (top-left, top, ... center ... bottom-right)";
  CropRequest crop;
  // An empty text returns the default-constructed request unchanged.
  if (text.empty()) return crop;
  // Any colon selects the aspect form, and a place may follow it, as in "16:9@top". The box form
  // takes no place, so "1,2,3,4@top" falls to the comma split and fails on its last part.
  if (text.find(':') != std::string_view::npos) {
    const auto placed = withoutPlace(text);
    // An unknown place leaves placed empty and therefore aspect empty, so both faults reach the
    // one refuse below; placed->second is read only once aspect is known to exist.
    const auto aspect = placed ? aspectOf(placed->first) : std::nullopt;
    if (!aspect) refuse(text, kForms);
    crop.kind = CropRequest::Kind::Aspect;
    crop.aspect = *aspect;
    crop.anchor = placed->second;
    return crop;
  }
  const auto parts = split(text, ',');
  if (parts.size() != 4) refuse(text, kForms);
  constexpr int kMax = std::numeric_limits<int>::max();
  // Offsets may be 0 but sides must be at least 1: "10,20,300,200" is a 300 by 200 box at (10,20).
  const auto x = wholeNumber(parts[0], 0, kMax), y = wholeNumber(parts[1], 0, kMax);
  const auto w = wholeNumber(parts[2], 1, kMax), h = wholeNumber(parts[3], 1, kMax);
  if (!x || !y || !w || !h) refuse(text, kForms);
  crop.kind = CropRequest::Kind::Box;
  crop.box = {*x, *y, *w, *h};
  return crop;
}

PadRequest parsePadText(std::string_view text) {
  constexpr std::string_view kForms =
      "a canvas: expected WxH in pixels (1 to 100000) or an aspect ratio W:H, optionally "
      "@place (top-left, top, ... center ... bottom-right)";
  PadRequest pad;
  if (text.empty()) return pad;
  // The place is stripped before the form is chosen, so both "800x600@top" and "3:2@left" carry an
  // anchor.
  const auto placed = withoutPlace(text);
  if (!placed) refuse(text, kForms);
  const std::string_view body = placed->first;
  pad.anchor = placed->second;
  if (body.find(':') != std::string_view::npos) {
    const auto aspect = aspectOf(body);
    if (!aspect) refuse(text, kForms);
    pad.kind = PadRequest::Kind::Aspect;
    pad.aspect = *aspect;
    return pad;
  }
  // The first 'x' or 'X' splits width from height; "800x" leaves an empty height, which
  // wholeNumber refuses.
  const auto x = body.find_first_of("xX");
  if (x == std::string_view::npos) refuse(text, kForms);
  const auto w = wholeNumber(body.substr(0, x), 1, kLargestPadSide);
  const auto h = wholeNumber(body.substr(x + 1), 1, kLargestPadSide);
  if (!w || !h) refuse(text, kForms);
  pad.kind = PadRequest::Kind::Size;
  pad.width = *w;
  pad.height = *h;
  return pad;
}

std::optional<UnsharpMask> parseSharpenText(std::string_view text) {
  constexpr std::string_view kForms =
      "a sharpening: expected radius,amount,threshold with a radius of 0.1 to 50 pixels, an "
      "amount of 0 to 1000 % and a threshold of 0 to 255 levels (e.g. 0.8,80,2)";
  // An empty text means no sharpening, hence no mask rather than an error.
  if (text.empty()) return std::nullopt;
  const auto parts = split(text, ',');
  if (parts.size() != 3) refuse(text, kForms);
  // For example, "0.8,80,2" gives radius 0.8, amount 80 and threshold 2; a radius of 0 is refused
  // because the lower bound is 0.1.
  const auto radius = decimalNumber(parts[0], 0.1, 50.0);
  const auto amount = decimalNumber(parts[1], 0.0, 1000.0);
  const auto threshold = decimalNumber(parts[2], 0.0, 255.0);
  if (!radius || !amount || !threshold) refuse(text, kForms);
  return UnsharpMask{*radius, *amount, *threshold};
}

std::string cropText(const CropRequest& crop) {
  switch (crop.kind) {
    case CropRequest::Kind::Box:
      // The box is written without a place, matching parseCropText, which accepts none for this
      // form.
      return std::to_string(crop.box.x) + "," + std::to_string(crop.box.y) + "," +
             std::to_string(crop.box.width) + "," + std::to_string(crop.box.height);
    case CropRequest::Kind::Aspect:
      return aspectText(crop.aspect) + placeSuffix(crop.anchor);
    // None falls through to the empty text, which reads back as no request.
    case CropRequest::Kind::None:
      break;
  }
  return {};
}

std::string padText(const PadRequest& pad) {
  switch (pad.kind) {
    case PadRequest::Kind::Size:
      return std::to_string(pad.width) + "x" + std::to_string(pad.height) + placeSuffix(pad.anchor);
    case PadRequest::Kind::Aspect:
      return aspectText(pad.aspect) + placeSuffix(pad.anchor);
    case PadRequest::Kind::None:
      break;
  }
  return {};
}

std::string sharpenText(const std::optional<UnsharpMask>& mask) {
  // No mask gives the empty text, which parseSharpenText reads back as no mask.
  if (!mask) return {};
  return decimalText(mask->radius) + "," + decimalText(mask->amount) + "," +
         decimalText(mask->threshold);
}

}  // namespace pelmora

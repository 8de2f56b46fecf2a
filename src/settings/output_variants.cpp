/*
 * Parses and prints size budgets and output variants as the user writes them. parseVariantList
 * splits the text on ";" and hands each part to parseVariant, which splits it on "," into
 * key=value pairs and passes each pair to setKey. Every refusal goes through refuseVariant, so
 * each message names the whole variant. variantSuffix gives the name part of a variant's files and
 * also drives the duplicate check in parseVariantList. variantText and variantListText write
 * variants back in a fixed key order, and parseByteSize and byteSizeText convert between size text
 * and byte counts.
 */
#include "settings/output_variants.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "image/error.h"
#include "image/text_number.h"
#include "settings/ini_file.h"

namespace pelmora {

namespace {

// Only spaces and tabs are stripped. The result is a view into the same text, so it lives only as
// long as that text does.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Other names --format takes for a format beside the extension of its files.
constexpr std::pair<std::string_view, OutputFormat> kAliases[] = {
    {"jpeg", OutputFormat::Jpeg}, {"tiff", OutputFormat::Tiff}, {"heif", OutputFormat::Heic}};

// A whole number from minimum to maximum filling the text, or none.
std::optional<int> numberIn(std::string_view text, int minimum, int maximum) {
  // The range check comes before the cast, so the int holds the value exactly, and any text
  // parseInteger refuses gives none.
  const auto value = parseInteger(text);
  if (!value || *value < minimum || *value > maximum) return std::nullopt;
  return static_cast<int>(*value);
}

// A suffix is a plain part of a file name: no folder separator, no control character, and not
// a name that means a folder on its own.
bool plainSuffix(std::string_view suffix) {
  // "." and ".." pass the character test below but would name the folder itself or its parent.
  if (suffix == "." || suffix == "..") return false;
  return std::none_of(suffix.begin(), suffix.end(), [](char c) {
    // Refuses bytes below 0x20 and DEL. An empty suffix passes, so "suffix=" gives files no suffix
    // at all.
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

// The variant is quoted as given after trimming, so the user can find it in a longer list.
[[noreturn]] void refuseVariant(std::string_view variant, const std::string& why) {
  throw Error("variant \"" + std::string(variant) + "\": " + why);
}

void setKey(OutputVariant& v, std::string_view whole, std::string_view key,
            std::string_view value) {
  // This is the pair after trimming, e.g. "w=abc", and it is quoted back in the refusals below.
  const std::string shown = std::string(key) + "=" + std::string(value);
  if (key == "w" || key == "h") {
    // For example "w=0" and "w=40000" are both refused, and "h=640" sets only the height.
    const auto side = numberIn(value, 1, 30000);
    if (!side)
      refuseVariant(whole, shown + " is not a " + (key == "w" ? "width" : "height") +
                               " from 1 to 30000 pixels");
    (key == "w" ? v.width : v.height) = *side;
  } else if (key == "f") {
    const auto format = outputFormatFromName(value);
    if (!format)
      refuseVariant(whole, shown +
                               " is not an output format (jpg, png, webp, avif, heic, jxl, "
                               "jp2, j2k, tif, bmp, gif, pcx, tga, psd, wbmp, pdf, ps, dcx)");
    // Icon is checked after the name lookup so that "f=ico" gets its own reason rather than the
    // generic list.
    if (*format == OutputFormat::Icon)
      refuseVariant(whole, "f=ico: icons are made from every page at once, not per variant");
    v.format = format;
  } else if (key == "q") {
    const auto quality = numberIn(value, 1, 100);
    if (!quality) refuseVariant(whole, shown + " is not a quality from 1 to 100");
    v.quality = *quality;
  } else if (key == "max-size") {
    // parseByteSize already names the bad size; its message is wrapped again with the variant.
    try {
      v.maxBytes = parseByteSize(value);
    } catch (const Error& e) {
      refuseVariant(whole, e.what());
    }
  } else if (key == "suffix") {
    if (!plainSuffix(value))
      refuseVariant(whole, shown + " is not a plain part of a file name (no / or \\)");
    v.suffix = std::string(value);
  } else {
    refuseVariant(whole, "unknown key \"" + std::string(key) +
                             "\" (the keys are w, h, f, q, suffix and max-size)");
  }
}

}  // namespace

std::int64_t parseByteSize(std::string_view text) {
  const std::string shown(text);
  // shown keeps the untrimmed text for the error message.
  text = trimmed(text);
  double value = 0;
  const char* end = text.data() + text.size();
  // The fixed format takes no exponent, so "1e3" stops at "e" and the unit "E3" is refused. A
  // leading "-" parses but is then refused as below 1 byte.
  const auto [rest, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  std::string unit(rest, end);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A trailing B after K or M is dropped: "1.5mb" becomes "MB", then "M", giving 1500000. "BB" is
  // not shortened and is refused.
  if (unit.size() == 2 && unit[1] == 'B' && unit[0] != 'B') unit.pop_back();
  double factor = 0;
  if (unit.empty() || unit == "B") factor = 1;
  if (unit == "K") factor = 1e3;
  if (unit == "M") factor = 1e6;
  // Rounds down: "1.2345K" is 1234.5, which gives 1234. "0.5" gives 0 and is refused as below 1
  // byte.
  const double bytes = std::floor(value * factor);
  // rest equal to the start catches text with no digits at all, such as "K".
  if (ec != std::errc() || rest == text.data() || factor == 0 || !std::isfinite(bytes) ||
      bytes < 1 || bytes > static_cast<double>(kMaxSizeBudget))
    throw Error("size \"" + shown +
                "\" is not a size from 1 byte to 2000M such as 500K or 1.5M "
                "(K = 1000 bytes, M = 1000K; a plain number is bytes)");
  return static_cast<std::int64_t>(bytes);
}

std::string byteSizeText(std::int64_t bytes) {
  // Below 1000 the exact count is shown, with "byte" only for 1.
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const bool mega = bytes >= 1'000'000;
  const double value = static_cast<double>(bytes) / (mega ? 1e6 : 1e3);
  char text[32];
  // Flooring to one decimal means the display never rounds up. 612399 becomes 612.399, which shows
  // as "612.3 KB", and 999999 shows as "999.9 KB" rather than "1000.0 KB".
  std::snprintf(text, sizeof text, "%.1f", std::floor(value * 10) / 10);
  std::string number = text;
  // A whole number loses its ".0", so 500000 shows as "500 KB".
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  return number + (mega ? " MB" : " KB");
}

std::optional<OutputFormat> outputFormatFromName(std::string_view name) {
  for (const auto& [alias, format] : kAliases)
    if (equalsIgnoreAsciiCase(alias, name)) return format;
  // Index 0 is not looked at. substr(1) drops the extension's leading dot, so ".webp" matches
  // "webp" or "WEBP".
  for (int i = 1; i < kOutputFormatCount; ++i) {
    const OutputFormat format = *outputFormatFromIndex(i);
    const std::string_view ext = outputFormatExtension(format);
    if (!ext.empty() && equalsIgnoreAsciiCase(ext.substr(1), name)) return format;
  }
  return std::nullopt;
}

std::string outputFormatName(OutputFormat format) {
  const std::string_view ext = outputFormatExtension(format);
  // A format without an extension is named "same".
  return ext.empty() ? std::string("same") : std::string(ext.substr(1));
}

// The first rule that applies wins. "w=320,f=webp" and "w=320,f=png" both give "-320w", and
// parseVariantList accepts the pair only because their formats differ.
std::string variantSuffix(const OutputVariant& v) {
  if (v.suffix) return *v.suffix;
  if (v.width > 0 && v.height > 0)
    return "-" + std::to_string(v.width) + "x" + std::to_string(v.height);
  if (v.width > 0) return "-" + std::to_string(v.width) + "w";
  if (v.height > 0) return "-h" + std::to_string(v.height);
  if (v.format) return "-" + outputFormatName(*v.format);
  if (v.quality > 0) return "-q" + std::to_string(v.quality);
  // Reached when only max-size is set, for example 500000, which gives "500 KB" and then "-500KB".
  std::string budget = byteSizeText(v.maxBytes);
  budget.erase(std::remove(budget.begin(), budget.end(), ' '), budget.end());
  return "-" + budget;
}

OutputVariant parseVariant(std::string_view text) {
  const std::string_view whole = trimmed(text);
  OutputVariant v;
  // Keys compare exactly, so "W" is a separate entry here and setKey then refuses it as unknown.
  std::set<std::string, std::less<>> seen;
  std::string_view rest = whole;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view pair = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Empty pairs from ",," or a trailing comma are skipped.
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos)
      refuseVariant(whole, "\"" + std::string(pair) + "\" is not KEY=VALUE");
    const std::string_view key = trimmed(pair.substr(0, eq));
    // A repeated key is refused before setKey runs, so the first value is never silently replaced.
    if (!seen.insert(std::string(key)).second)
      refuseVariant(whole, "the key \"" + std::string(key) + "\" is given twice");
    setKey(v, whole, key, trimmed(pair.substr(eq + 1)));
  }
  // Text such as "" or ",," has no pair at all and is refused.
  if (seen.empty())
    refuseVariant(whole, "no key given (the keys are w, h, f, q, suffix, max-size)");
  return v;
}

std::vector<OutputVariant> parseVariantList(std::string_view text) {
  std::vector<OutputVariant> variants;
  // Each variant is keyed by its suffix plus its format's stored number, with -1 standing for no
  // format.
  std::set<std::pair<std::string, int>> names;
  while (!text.empty()) {
    const auto semicolon = text.find(';');
    const std::string_view part = trimmed(text.substr(0, semicolon));
    text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    if (part.empty()) continue;
    OutputVariant v = parseVariant(part);
    const int format = v.format ? storedNumber(*v.format) : -1;
    if (!names.insert({variantSuffix(v), format}).second)
      refuseVariant(part, "an earlier variant gives its files the same name (suffix \"" +
                              variantSuffix(v) + "\"); give one a suffix of its own");
    variants.push_back(std::move(v));
  }
  return variants;
}

// max-size is written as a plain byte count, which parseByteSize reads back unchanged.
std::string variantText(const OutputVariant& v) {
  std::string text;
  const auto add = [&text](std::string_view key, const std::string& value) {
    text += (text.empty() ? "" : ",") + std::string(key) + "=" + value;
  };
  if (v.width > 0) add("w", std::to_string(v.width));
  if (v.height > 0) add("h", std::to_string(v.height));
  if (v.format) add("f", outputFormatName(*v.format));
  if (v.quality > 0) add("q", std::to_string(v.quality));
  if (v.maxBytes > 0) add("max-size", std::to_string(v.maxBytes));
  if (v.suffix) add("suffix", *v.suffix);
  return text;
}

std::string variantListText(const std::vector<OutputVariant>& variants) {
  std::string text;
  for (const auto& v : variants) text += (text.empty() ? "" : ";") + variantText(v);
  return text;
}

}  // namespace pelmora

/*
 * Decides output names: the extension of a format entry, a source's base name, free names by the
 * clash walk, text made fit for a file name, a source's date, and NamePattern. NamePattern parses
 * a pattern once into text and field pieces and expands them for each output. expand passes the
 * whole result through SafeFileName. BuildOutputName takes an exists test, so the caller can
 * decide what counts as taken.
 */
#include "engine/naming.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "engine/pattern_fields.h"
#include "image/error.h"

namespace pelmora {

std::string OutputExtension(std::string_view itemText) {
  const auto star = itemText.find('*');
  // Needs at least one character after the "*" besides the last. For "TIFF (*.tif)" the star is at
  // 6 and the size is 12, so substr(7, 4) gives ".tif".
  if (star == std::string_view::npos || itemText.size() < star + 2) return {};
  return std::string(itemText.substr(star + 1, itemText.size() - star - 2));
}

std::string BaseName(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::string(fileName);
  // A dot followed by "/", "\\" or ":" lies in a folder part, so "a.b/c" comes back whole.
  if (fileName.find_first_of("/\\:", dot) != std::string_view::npos) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

std::filesystem::path BuildOutputName(
    const std::filesystem::path& folder, const std::string& base, const std::string& extension,
    bool renameOnClash, const std::function<bool(const std::filesystem::path&)>& exists) {
  std::filesystem::path candidate = folder / (base + extension);
  // Overwriting returns the plain name without looking at the file system.
  if (!renameOnClash) return candidate;
  auto taken = [&](const std::filesystem::path& p) {
    if (exists) return exists(p);
    std::error_code ec;
    // symlink_status makes a link whose target is gone count as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };
  for (long n = 1; taken(candidate); ++n) {
    char number[32];
    // %03ld pads to three digits but grows past them: 7 gives -007, 1000 gives -1000. The walk
    // stops only when a name is not taken.
    std::snprintf(number, sizeof number, "%03ld", n);
    candidate = folder / (base + "-" + number + extension);
  }
  return candidate;
}

std::string SafeFileName(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 letters stay.
    if (u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      c = '_';
  }
  // Dots are never replaced, so "." and ".." reach this test.
  if (name.empty() || name == "." || name == "..") return "_";
  return name;
}

namespace {

std::string modificationTimeText(const std::filesystem::path& source) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(source, ec);
  if (ec) return {};
  const auto since = std::chrono::file_clock::to_sys(written);
  const std::time_t t = std::chrono::system_clock::to_time_t(since);
  std::tm local{};
  // When the local time cannot be had, the result is empty, the same as when the file cannot be
  // read.
  if (!localtime_r(&t, &local)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

std::string SourceDateText(const std::filesystem::path& source) {
  std::string date = ExifDateTaken(source);
  // The modification time is used only when there is no EXIF date.
  return date.empty() ? modificationTimeText(source) : date;
}

NamePattern::NamePattern(std::string_view pattern) {
  static constexpr struct {
    std::string_view name;
    Field field;
  } kFields[] = {{"name", Field::Name}, {"n", Field::Number}, {"page", Field::Page},
                 {"w", Field::Width},   {"h", Field::Height}, {"date", Field::Date},
                 {"fmt", Field::Format}};
  for (auto& piece : splitPattern(pattern, "the name pattern")) {
    if (!piece.field) {
      pieces_.push_back({Field::Text, std::move(piece.text), 0});
      continue;
    }
    int digits = 0;
    if (piece.hasArgument) {
      const std::string& width = piece.argument;
      // Only {n} takes a width, of one digit 1..9: {n:4} pads to 4, while {n:10} or {w:4} throws.
      if (piece.text != "n" || width.size() != 1 || width[0] < '1' || width[0] > '9')
        throw Error("only {n} takes a width, one digit 1..9 as in {n:4}");
      digits = width[0] - '0';
    }
    const Field* found = nullptr;
    for (const auto& f : kFields)
      if (f.name == piece.text) found = &f.field;
    if (!found)
      throw Error("unknown name field {" + piece.text +
                  "}; the fields are {name}, {n}, {n:4}, {page}, {w}, {h}, {date} and {fmt}");
    pieces_.push_back({*found, {}, digits});
  }
  // A pattern that yields no pieces is refused here, not at expand time.
  if (pieces_.empty()) throw Error("the name pattern is empty");
}

bool NamePattern::usesOutputSize() const {
  for (const auto& p : pieces_)
    if (p.field == Field::Width || p.field == Field::Height) return true;
  return false;
}

bool NamePattern::usesPage() const {
  for (const auto& p : pieces_)
    if (p.field == Field::Page) return true;
  return false;
}

std::string NamePattern::expand(const NameFields& f) const {
  std::string name;
  for (const auto& p : pieces_) {
    switch (p.field) {
      case Field::Text:
        name += p.text;
        break;
      case Field::Name:
        name += BaseName(f.source.filename().string());
        break;
      case Field::Number:
        name += paddedNumber(f.number, p.digits);
        break;
      case Field::Page:
        name += std::to_string(f.page);
        break;
      case Field::Width:
        name += std::to_string(f.width);
        break;
      case Field::Height:
        name += std::to_string(f.height);
        break;
      case Field::Date:
        name += SourceDateText(f.source);
        break;
      case Field::Format:
        name += f.format;
        break;
    }
  }
  // Literal text is made safe too, so a "/" in the pattern becomes "_" and never makes a
  // subfolder.
  return SafeFileName(name);
}

}  // namespace pelmora

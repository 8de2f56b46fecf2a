/*
 * Reads a text-stamp pattern once into a list of pieces, each literal text or a field with its
 * argument, and fills them in per page from TextFieldValues. Argument mistakes are thrown while
 * reading, so expand never fails on the pattern's shape. Date fields go through formatSourceDate,
 * which turns a compact "YYYYMMDD-HHMMSS" string into strftime output. Text taken from the source
 * is cut to kMaxFieldBytes.
 */
#include "engine/text_fields.h"

#include <cctype>
#include <ctime>

#include "engine/naming.h"
#include "engine/pattern_fields.h"
#include "image/error.h"
#include "photo/exif_text.h"

namespace pelmora {

namespace {

constexpr std::string_view kDefaultDateFormat = "%Y-%m-%d";

// At most kMaxFieldBytes of text, never cutting a UTF-8 character in two.
std::string limited(std::string text) {
  if (text.size() <= kMaxFieldBytes) return text;
  std::size_t end = kMaxFieldBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string formatSourceDate(const std::string& compactDate, const std::string& format) {
  // "YYYYMMDD-HHMMSS"
  if (compactDate.size() != 15 || compactDate[8] != '-') return {};
  for (std::size_t i = 0; i < compactDate.size(); ++i)
    if (i != 8 && !std::isdigit(static_cast<unsigned char>(compactDate[i]))) return {};
  const auto part = [&](std::size_t at, std::size_t length) {
    return std::stoi(compactDate.substr(at, length));
  };
  std::tm t{};
  // "20240315-142530" gives tm_year 124, tm_mon 2, tm_mday 15 and 14:25:30, which "%Y-%m-%d"
  // prints as "2024-03-15".
  t.tm_year = part(0, 4) - 1900;
  t.tm_mon = part(4, 2) - 1;
  t.tm_mday = part(6, 2);
  t.tm_hour = part(9, 2);
  t.tm_min = part(11, 2);
  t.tm_sec = part(13, 2);
  t.tm_isdst = -1;
  // Weekday and day of the year for %a, %A, %j ..., from a copy: mktime may move the hour
  // across a daylight-saving change, the date shown stays as taken.
  std::tm normalised = t;
  // When mktime fails, weekday and day of the year stay 0 from the zeroed struct.
  if (std::mktime(&normalised) != static_cast<std::time_t>(-1)) {
    t.tm_wday = normalised.tm_wday;
    t.tm_yday = normalised.tm_yday;
  }
  if (format.empty()) return {};
  std::string out(format.size() * 8 + 64, '\0');
  // strftime returns 0 when its result does not fit the buffer, so such an output comes out empty.
  const std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &t);
  out.resize(n);
  return out;
}

TextPattern::TextPattern(std::string_view pattern) {
  static constexpr struct {
    std::string_view name;
    Field field;
  } kFields[] = {{"exif", Field::Exif}, {"date", Field::Date}, {"name", Field::Name},
                 {"n", Field::Number},  {"w", Field::Width},   {"h", Field::Height},
                 {"br", Field::Break}};
  for (auto& piece : splitPattern(pattern, "the text pattern")) {
    if (!piece.field) {
      pieces_.push_back({Field::Text, std::move(piece.text), 0});
      continue;
    }
    Field field = Field::Unknown;
    // Names compare exactly and case matters, so "{Date}" is Unknown and gives empty text.
    for (const auto& f : kFields)
      if (f.name == piece.text) field = f.field;
    Piece p{field, {}, 0};
    switch (field) {
      case Field::Exif:
        if (piece.argument.empty())
          throw Error("{exif} needs the name of a tag, as in {exif:Artist} or {exif:Model}");
        p.text = piece.argument;
        break;
      case Field::Date:
        // "{date}" without a colon takes the default format; "{date:}" with nothing after the
        // colon is an error.
        p.text = piece.hasArgument ? piece.argument : std::string(kDefaultDateFormat);
        if (p.text.empty()) throw Error("{date:} needs a strftime format, as in {date:%Y-%m-%d}");
        break;
      case Field::Number:
        if (piece.hasArgument) {
          const std::string& width = piece.argument;
          // Only one digit 1..9 is taken, so "{n:0}" and "{n:10}" are rejected; without an
          // argument digits stays 0.
          if (width.size() != 1 || width[0] < '1' || width[0] > '9')
            throw Error("{n} takes a width of one digit 1..9 as in {n:4}");
          p.digits = width[0] - '0';
        }
        break;
      case Field::Unknown:
        break;  // gives empty text, whatever its argument
      // Name, Width, Height and Break take no argument.
      default:
        if (piece.hasArgument) throw Error("{" + piece.text + "} takes nothing after a \":\"");
    }
    pieces_.push_back(std::move(p));
  }
}

bool TextPattern::usesExif() const {
  for (const auto& p : pieces_)
    if (p.field == Field::Exif) return true;
  return false;
}

std::string TextPattern::expand(const TextFieldValues& v) const {
  std::string text;
  std::string date;  // read once, when a date field asks
  for (const auto& p : pieces_) {
    switch (p.field) {
      case Field::Text:
        text += p.text;
        break;
      case Field::Exif:
        text += limited(exifTagText(v.exif, p.text));
        break;
      case Field::Date:
        // The source's date is looked up only when a date piece comes, and its text is reused by
        // later date pieces.
        if (date.empty()) date = SourceDateText(v.source);
        text += limited(formatSourceDate(date, p.text));
        break;
      case Field::Name:
        text += limited(BaseName(v.source.filename().string()));
        break;
      case Field::Number:
        // Numbers and sizes are not passed through limited; only text taken from the source is.
        text += paddedNumber(v.number, p.digits);
        break;
      case Field::Width:
        text += std::to_string(v.width);
        break;
      case Field::Height:
        text += std::to_string(v.height);
        break;
      case Field::Break:
        text += '\n';
        break;
      case Field::Unknown:
        break;
    }
  }
  return text;
}

}  // namespace pelmora

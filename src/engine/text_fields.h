#pragma once
// The text of a text stamp: literal text and fields, read once when the option is given and
// filled in for each page.
//
//   {exif:TAG}    the source's EXIF tag TAG as people read it ({exif:Artist}, {exif:Model},
//                 {exif:DateTimeOriginal}, {exif:FNumber}); empty when the source has none
//   {date}        when the picture was taken, as {date:%Y-%m-%d}
//   {date:FORMAT} the same in a strftime FORMAT: the EXIF DateTimeOriginal when the source has
//                 a well-formed one, else the file's modification time (local time)
//   {name}        the source's file name without its extension
//   {n}, {n:W}    the row's number in the list, from 1 (zero-padded to W digits, 1..9)
//   {w}, {h}      the size the page is written at
//   {br}          a line break
//
// "{{" and "}}" are single braces. A field of another name gives empty text, so does a tag
// the source lacks; a brace left open, a field without its argument ({exif}) or with one it
// does not take ({w:2}) is an error when the pattern is read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

// What the fields of one page are filled with.
struct TextFieldValues {
  std::filesystem::path source;  // {name}; {date} is read from it
  int number = 1;                // {n}
  int width = 0;                 // {w}, {h}
  int height = 0;
  std::vector<std::uint8_t> exif;  // the source's EXIF block, "Exif\0\0" + TIFF; may be empty
};

// The longest text one field gives, in bytes (cut at a character's start): an EXIF comment of
// kilobytes would make a stamp wider than any page.
inline constexpr std::size_t kMaxFieldBytes = 256;

class TextPattern {
 public:
  // Throws Error naming the mistake.
  explicit TextPattern(std::string_view pattern);

  // Whether filling in needs the source's EXIF block ({exif:...}).
  bool usesExif() const;
  // The text for one page, UTF-8, lines separated by "\n".
  std::string expand(const TextFieldValues& values) const;

 private:
  enum class Field { Text, Exif, Date, Name, Number, Width, Height, Break, Unknown };
  struct Piece {
    Field field = Field::Text;
    std::string text;  // literal text, the EXIF tag or the date format
    int digits = 0;    // zero padding of {n:W}
  };
  std::vector<Piece> pieces_;
};

// "YYYYMMDD-HHMMSS" (as SourceDateText gives it) in the strftime format; empty for a date of
// another shape.
std::string formatSourceDate(const std::string& compactDate, const std::string& format);

}  // namespace pelmora

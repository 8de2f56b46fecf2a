#pragma once
// Output names: the extension of a format entry, the base name of a source, the output path
// with the clash rule (rename with -001, -002, ... or overwrite), and name patterns such as
// "{name}-{w}x{h}" that build a base name from what is known about a row.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

// The characters after the "*" up to, not including, the last character: "TIFF (*.tif)" gives
// ".tif". Empty when the text has no "*".
std::string OutputExtension(std::string_view itemText);

// The name without its extension: everything before the last ".", provided no "/" or "\\"
// follows that dot; a name without such a dot is returned whole.
std::string BaseName(std::string_view fileName);

// folder + base + extension when overwriting; when renaming, the first of base + extension,
// base-001 + extension, ..., base-999, base-1000, ... that does not exist yet. exists decides
// (defaults to the file system).
std::filesystem::path BuildOutputName(
    const std::filesystem::path& folder, const std::string& base, const std::string& extension,
    bool renameOnClash, const std::function<bool(const std::filesystem::path&)>& exists = {});

// A file name made from any text: characters that cannot be in a file name here or on the
// shares and systems files are often copied to ("/", "\\", ":", "*", "?", "\"", "<", ">", "|"
// and control characters) become "_"; an empty name, "." and ".." become "_".
std::string SafeFileName(std::string_view text);

// The EXIF DateTimeOriginal of source as "YYYYMMDD-HHMMSS", or empty when it has no
// well-formed one.
std::string ExifDateTaken(const std::filesystem::path& source);

// When the picture in source was taken, "YYYYMMDD-HHMMSS": its EXIF DateTimeOriginal when it
// has a well-formed one, else the file's modification time in local time. Empty when neither
// can be read.
std::string SourceDateText(const std::filesystem::path& source);

// What a name pattern can use for one output.
struct NameFields {
  std::filesystem::path source;  // {name} is its base name, {date} is read from it
  int number = 1;                // {n}: the row's position in the whole list, from 1
  int page = 1;                  // {page}: from 1
  int width = 0;                 // {w}, {h}: the size of the picture written
  int height = 0;
  std::string format;  // {fmt}: the extension without its dot ("png")
};

// A pattern of literal text and fields: {name}, {n}, {n:W} (zero-padded to W digits, 1..9),
// {page}, {w}, {h}, {date} and {fmt}; "{{" and "}}" stand for single braces.
class NamePattern {
 public:
  // Throws Error naming the mistake: an unknown field, a brace left open or a bad width.
  explicit NamePattern(std::string_view pattern);

  // Whether the name depends on the size of the processed picture ({w} or {h}).
  bool usesOutputSize() const;
  // Whether the name holds the page number ({page}).
  bool usesPage() const;
  // The base name for fields, made safe with SafeFileName.
  std::string expand(const NameFields& fields) const;

 private:
  enum class Field { Text, Name, Number, Page, Width, Height, Date, Format };
  struct Piece {
    Field field = Field::Text;
    std::string text;  // literal text of a Text piece
    int digits = 0;    // zero padding of {n:W}
  };
  std::vector<Piece> pieces_;
};

}  // namespace pelmora

#pragma once
// A small initialisation-profile file: "[Section]" lines and "key=value" lines, UTF-8 text.
// Lookup follows the Windows profile rules the stored files were written for: section and key
// names compare without regard to ASCII case, the first match wins, names and values are
// trimmed, and a value wrapped in a matching pair of quotes loses them. Writing keeps the order
// in which sections and keys were first seen, and lines the reader did not understand
// (comments, blank lines) stay where they were.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

class IniFile {
 public:
  IniFile() = default;

  // Parses text; never fails (lines without "=" outside a section header are kept verbatim).
  static IniFile parse(std::string_view text);
  // Reads a file. A missing file gives an empty profile; a file that exists but cannot be read
  // or is larger than maxBytes throws Error.
  static IniFile load(const std::filesystem::path& file, std::size_t maxBytes = kMaxFileBytes);

  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // Replaces the first matching key, or appends it to the section (created at the end). A value
  // holding a line break is stored empty.
  void setValue(std::string_view section, std::string_view key, std::string_view value);
  bool hasSection(std::string_view section) const;

  std::string text() const;
  // Writes the profile through a fresh file in the same folder that then replaces the target,
  // so a failed write never leaves a half-written profile behind. Throws Error.
  void save(const std::filesystem::path& file) const;

  // Profiles are a few kilobytes; anything this large is not one of ours.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

 private:
  struct Line {
    std::string key;    // empty for a verbatim line
    std::string value;  // the value, or the whole verbatim line
  };
  struct Section {
    std::string name;  // empty for lines before the first header
    std::vector<Line> lines;
  };
  const Section* findSection(std::string_view name) const;
  Section* findSection(std::string_view name);

  std::vector<Section> sections_;
};

// ASCII case-insensitive equality, the comparison profile names use.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace pelmora

/*
 * Reads, edits and writes settings files in the INI layout while keeping their look. parse splits
 * the text into sections of lines. Each line is either a trimmed key and value, or a raw line (a
 * comment, a blank or anything without a key) kept as written, and text joins them back so that
 * only key lines are rewritten. value and setValue match sections and keys without regard to ASCII
 * case; setValue adds missing sections at the end and missing keys after a section's last key.
 * load reads a file up to a size limit before parsing, and save writes through a temporary file in
 * the same folder.
 */
#include "settings/ini_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "image/error.h"
#include "settings/temp_file.h"

namespace pelmora {

namespace {

char lowerAscii(char c) {
  // Only A to Z are folded; every other byte, including those of multi-byte characters, is
  // compared exactly.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view unquote(std::string_view s) {
  // Quotes are stripped only when the same kind opens and closes the value, so a value that opens
  // with one kind and closes with the other is kept whole.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

}  // namespace

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

IniFile IniFile::parse(std::string_view text) {
  // These three bytes are dropped only at the very start, so that they do not join the first key
  // or header.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  IniFile ini;
  // Section 0 has no name and holds the lines before the first header; findSection skips unnamed
  // sections, so its keys cannot be read by name, but they are written back.
  ini.sections_.push_back(Section{});
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // The last line need not end with a newline.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    const auto line = trim(raw);
    // A line starting with '[' but lacking ']' is read as an ordinary line, and anything after ']'
    // on a header line is dropped.
    if (line.size() >= 2 && line.front() == '[') {
      const auto close = line.find(']');
      if (close != std::string_view::npos) {
        ini.sections_.push_back(Section{std::string(trim(line.substr(1, close - 1))), {}});
        continue;
      }
    }
    const auto eq = line.find('=');
    // Comment lines keep their "=" signs to themselves.
    if (eq == std::string_view::npos || eq == 0 || line.front() == ';') {
      // The raw line is kept, not the trimmed one, so indentation and spacing survive a save; a
      // line starting with '=' has no key and is also kept here.
      ini.sections_.back().lines.push_back(Line{{}, std::string(raw)});
      continue;
    }
    // Spaces around '=' are lost, because the line is written back as key=value.
    ini.sections_.back().lines.push_back(
        Line{std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1)))});
  }
  return ini;
}

IniFile IniFile::load(const std::filesystem::path& file, std::size_t maxBytes) {
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, gives an IniFile with no sections at
  // all.
  if (!std::filesystem::exists(file, ec)) return {};
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) throw Error("Cannot read \"" + file.string() + "\": " + ec.message());
  if (size > maxBytes) {
    throw Error("\"" + file.string() + "\" is too large to be a settings file (" +
                std::to_string(size) + " bytes)");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("Cannot open \"" + file.string() + "\"");
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount shortens the string if the file shrank between file_size and the read.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw Error("Cannot read \"" + file.string() + "\"");
  return parse(text);
}

const IniFile::Section* IniFile::findSection(std::string_view name) const {
  for (const auto& section : sections_) {
    if (!section.name.empty() && equalsIgnoreAsciiCase(section.name, name)) return &section;
  }
  return nullptr;
}

IniFile::Section* IniFile::findSection(std::string_view name) {
  // The const lookup is reused and its constness removed, which is valid because this overload is
  // only called on a non-const object.
  return const_cast<Section*>(std::as_const(*this).findSection(name));
}

bool IniFile::hasSection(std::string_view section) const {
  return findSection(section);
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
  const Section* s = findSection(section);
  if (!s) return std::nullopt;
  for (const auto& line : s->lines) {
    // With duplicate keys the first one wins, here and in setValue.
    if (!line.key.empty() && equalsIgnoreAsciiCase(line.key, key)) {
      return std::string(unquote(line.value));
    }
  }
  return std::nullopt;
}

void IniFile::setValue(std::string_view section, std::string_view key, std::string_view value) {
  // A line break would end the value early and turn the rest into keys of its own (a folder
  // name may legally hold one); such a value is stored empty, which reads back as the default.
  if (value.find_first_of("\r\n") != std::string_view::npos) value = {};
  Section* s = findSection(section);
  if (!s) {
    // An IniFile from a missing file has no sections, so the unnamed first section is added to
    // match the layout of a parsed file.
    if (sections_.empty()) sections_.push_back(Section{});
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (auto& line : s->lines) {
    if (!line.key.empty() && equalsIgnoreAsciiCase(line.key, key)) {
      line.value = std::string(value);
      return;
    }
  }
  // New keys go after the last key of the section, before any trailing blank lines.
  auto at = s->lines.end();
  // The walk goes back over trailing key-less lines whose text is blank: with lines a=1, b=2,
  // blank and blank, the new key becomes the third line. A trailing comment stops the walk, so the
  // key goes after the comment.
  while (at != s->lines.begin() && std::prev(at)->key.empty() &&
         trim(std::prev(at)->value).empty()) {
    --at;
  }
  s->lines.insert(at, Line{std::string(key), std::string(value)});
}

std::string IniFile::text() const {
  std::string out;
  // No blank line is put before the first header, even when preamble lines come first.
  bool afterSection = false;
  for (const auto& section : sections_) {
    if (!section.name.empty()) {
      // Sections are set apart by a blank line unless one is already there.
      if (afterSection && !out.ends_with("\n\n")) out += '\n';
      out += '[' + section.name + "]\n";
      afterSection = true;
    }
    for (const auto& line : section.lines) {
      out += line.key.empty() ? line.value : line.key + '=' + line.value;
      out += '\n';
    }
  }
  return out;
}

void IniFile::save(const std::filesystem::path& file) const {
  auto folder = file.parent_path();
  // A bare file name has an empty parent, which is taken as the current folder.
  if (folder.empty()) folder = ".";
  // The text goes to a temporary file beside the target, which then takes the target's place.
  auto temp = TempFile::create(folder, ".tmp");
  temp.write(text());
  temp.replace(file);
}

}  // namespace pelmora

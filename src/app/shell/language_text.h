#pragma once
// The text side of language files (".isl": INI style, UTF-8): decoding, sections, the
// "Control.Property=value" entries of a window's section and the "||" lists. Qt Core only, so
// the parsing can be linked and fuzzed without the widgets that the entries are applied to.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <vector>

namespace pelmora {

// The text of a language file's bytes, a UTF-8 byte-order mark removed.
QString languageTextFromBytes(QByteArray bytes);
// The text of a language file; empty when unreadable or too large to be one.
QString readLanguageText(const std::filesystem::path& file);
// The raw "key=value" lines of a section (name compared without regard to case), in file
// order; blank lines and ";" comments left out.
QStringList sectionLines(const QString& text, const QString& section);

// Splits text at every separator; an empty trailing part is not appended.
QStringList SplitString(const QString& text, const QString& separator);

// One entry of a window's section: "BtnAdd.Caption=Add" is control "BtnAdd", property
// "Caption", value "Add"; a bare "Caption=x" has no control (the window itself). Only the first
// "." splits, and only the text between the first and the second "=" is the value.
struct FormEntry {
  QString component;
  QString property;
  QString value;
};
// The entries of a window's section in file order. A line with nothing after "=" ends the
// section: it and everything after it are left out.
std::vector<FormEntry> formEntries(const QString& text, const QString& section);

}  // namespace pelmora

// Language files (.isl): any bytes must decode, split into sections and window entries, and
// give the message table without a crash. The entries must keep the shape the loader relies
// on (a control name without ".", trimmed names, a value without "="), and a section may end
// early only at a line with nothing after "=". Each section the input names is probed, besides
// the message section and the main window's; every message must be a single line. The
// engine's reasons section gives a table whose translation of any reason ends, and leaves a
// reason no line matches as it is.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "app/shell/language_text.h"
#include "app/shell/message_table.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Splitting at "||" loses nothing but a trailing separator.
void checkList(const QString& value) {
  const QString joined = pelmora::SplitString(value, "||").join("||");
  check(value == joined || value == joined + "||");
}

void checkSection(const QString& text, const QString& section) {
  const QStringList lines = pelmora::sectionLines(text, section);
  for (const QString& line : lines) {
    const QString trimmed = line.trimmed();
    check(!line.contains('\n') && !trimmed.isEmpty() && !trimmed.startsWith(';'));
  }
  const std::vector<pelmora::FormEntry> entries = pelmora::formEntries(text, section);
  check(entries.size() <= static_cast<std::size_t>(lines.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const pelmora::FormEntry& e = entries[i];
    const QString& line = lines[static_cast<qsizetype>(i)];
    check(!e.component.contains('.') && e.component == e.component.trimmed());
    check(e.property == e.property.trimmed() && !e.property.contains('='));
    check(!e.value.contains('=') && line.contains(e.value) && line.contains(e.property));
    checkList(e.value);
  }
  if (entries.size() < static_cast<std::size_t>(lines.size()))
    check(pelmora::SplitString(lines[static_cast<qsizetype>(entries.size())], "=").size() < 2);
}

// The name of each "[...]" line of the text.
QStringList sectionNames(const QString& text) {
  QStringList names;
  for (const QString& line : text.split('\n')) {
    const QString trimmed = line.trimmed();
    if (trimmed.size() >= 2 && trimmed.startsWith('[') && trimmed.endsWith(']'))
      names << trimmed.mid(1, trimmed.size() - 2).trimmed();
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = pelmora::languageTextFromBytes(
      QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  QStringList sections = sectionNames(text);
  sections << "Messages"
           << "FrmConvert";
  for (const QString& section : sections) checkSection(text, section);
  // A message is one line of the file, or the built-in text.
  const pelmora::MessageTable messages = pelmora::messagesFromText(text);
  for (int i = 0; i < pelmora::kMessageCount; ++i)
    check(!messages[static_cast<pelmora::Msg>(i)].contains('\n'));
  // Reasons of the engine's shapes, and lines of the input taken as reasons.
  const pelmora::EngineMessages engine = pelmora::EngineMessages::fromText(text);
  QStringList reasons{"JPEG: the file is truncated", "cannot create the folder /a: b: c", "",
                      ": : :", "%1: %2"};
  const QStringList lines = text.split('\n');
  for (qsizetype i = 0; i < lines.size() && i < 8; ++i) reasons << lines[i];
  for (const QString& reason : reasons) {
    const QString shown = engine.translate(reason);
    if (engine.empty()) check(shown == reason);
  }
  return 0;
}

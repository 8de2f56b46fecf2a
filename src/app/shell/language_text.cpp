/*
 * Parses the text of language files using only Qt Core. The file's bytes are decoded to a string.
 * sectionLines then picks the lines under one INI header, and formEntries cuts each line into
 * control, property and value with SplitString.
 */
#include "app/shell/language_text.h"

#include <QFile>

namespace pelmora {

QString languageTextFromBytes(QByteArray bytes) {
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  return QString::fromUtf8(bytes);
}

QString readLanguageText(const std::filesystem::path& file) {
  QFile f(QString::fromStdString(file.string()));
  // Language files are a few kilobytes; a huge file is not one of ours.
  constexpr qint64 kMaxBytes = 4 << 20;
  // The cap 4 << 20 is 4194304 bytes. A larger or unopenable file gives empty text, which has no
  // sections.
  if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxBytes) return {};
  return languageTextFromBytes(f.read(kMaxBytes));
}

QStringList sectionLines(const QString& text, const QString& section) {
  QStringList lines;
  bool inside = false;
  for (QString line : text.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    const QString trimmed = line.trimmed();
    // Once inside the wanted section, any header ends the read. Kept lines are not trimmed; only a
    // trailing CR is removed.
    if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
      if (inside) break;  // the first section of that name is the one read
      inside =
          trimmed.mid(1, trimmed.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inside || trimmed.isEmpty() || trimmed.startsWith(';')) continue;
    lines << line;
  }
  return lines;
}

QStringList SplitString(const QString& text, const QString& separator) {
  QStringList list;
  QString rest = text;
  qsizetype at = 0;
  // An empty separator never splits, so the whole text comes back as one part.
  while (!separator.isEmpty() && (at = rest.indexOf(separator)) >= 0) {
    list << rest.left(at);
    rest = rest.mid(at + separator.size());
  }
  if (!rest.isEmpty()) list << rest;
  return list;
}

std::vector<FormEntry> formEntries(const QString& text, const QString& section) {
  std::vector<FormEntry> entries;
  for (const QString& line : sectionLines(text, section)) {
    const QStringList parts = SplitString(line, "=");
    // "A.Caption=x=y" gives three parts, with value "x". "A.Caption=" gives only one part, because
    // the empty tail is dropped, so the loop stops there.
    if (parts.size() < 2) break;  // nothing after "=": the rest of the section is skipped
    const QString key = parts[0].trimmed();
    const qsizetype dot = key.indexOf('.');
    FormEntry e;
    e.component = dot < 0 ? QString() : key.left(dot).trimmed();
    e.property = dot < 0 ? key : key.mid(dot + 1).trimmed();
    e.value = parts[1];
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace pelmora

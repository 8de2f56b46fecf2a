/*
 * Free functions for the desktop shell that keep no state between calls: the program and built-in
 * data folders, names, pages and updater arguments that depend on the language, paths from the
 * command line, the output-folder history file, and combo width and list text for widgets.
 */
#include "app/shell/shell_helpers.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace pelmora {

AppFolders ProgramFolders() {
  return ChooseAppFolders(
      ProcessFolderEnvironment(QCoreApplication::applicationDirPath().toStdString()));
}

AppFolders withShippedFiles(AppFolders folders) {
  // Lug.idx under the language folder decides whether the data folder is usable; if it is not a
  // regular file, the Qt resource folder is read instead.
  if (!QFileInfo(QString::fromStdString((folders.languages() / "Lug.idx").string())).isFile())
    folders.data = kBuiltInData;
  return folders;
}

QString localeLanguage(const QLocale& locale) {
  return locale.language() == QLocale::Chinese ? QStringLiteral("Chinese")
                                               : QStringLiteral("English");
}

QString nativeLanguageName(const QString& language) {
  if (language == QLatin1String("Chinese")) return QStringLiteral("中文");
  return language;
}

QStringList CommandLineFiles(const QStringList& arguments, const QString& workingFolder) {
  QStringList files;
  const QDir base(workingFolder);
  for (const QString& argument : arguments) {
    if (argument.isEmpty()) continue;
    const QUrl url(argument);
    const bool address = url.isLocalFile() && argument.startsWith("file:", Qt::CaseInsensitive);
    files << QDir::cleanPath(base.absoluteFilePath(address ? url.toLocalFile() : argument));
  }
  return files;
}

std::optional<std::vector<std::string>> LoadOutputFolderHistory(const std::filesystem::path& file,
                                                                const std::string& defaultFolder) {
  std::error_code ec;
  // A history is ten short lines; anything large is not ours.
  constexpr std::uintmax_t kMaxBytes = 1 << 20;
  // When file_size fails it returns the largest uintmax_t value, so a size that cannot be read
  // also gives nullopt.
  if (!std::filesystem::is_regular_file(file, ec) ||
      std::filesystem::file_size(file, ec) > kMaxBytes)
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Reading in binary and dropping a trailing CR accepts CRLF files: "a\r\n\r\nb\n" gives {"a",
    // "", "b"}.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.empty()) return std::vector<std::string>{defaultFolder};
  if (lines.front().empty()) lines.front() = defaultFolder;
  return lines;
}

bool SaveOutputFolderHistory(const std::filesystem::path& file,
                             const std::vector<std::string>& history) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& folder : history) out << folder << '\n';
  out.flush();
  // The stream state after flush reports a failed open or write. Each folder ends with a newline,
  // so LoadOutputFolderHistory reads the same lines back.
  return static_cast<bool>(out);
}

void fitComboToItems(QComboBox* combo, int narrowest) {
  const QFontMetrics metrics(combo->font());
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
  QStyleOptionComboBox option;
  option.initFrom(combo);
  const QSize fits = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                      QSize(widest + 2, metrics.height()), combo);
  combo->setMinimumWidth(std::max(narrowest, fits.width()));
}

QString listedLines(const QStringList& lines, int max) {
  QStringList shown = lines.mid(0, max);
  // Example: 35 lines with max 30 give the first 30 lines and a last line "… (+5)".
  if (lines.size() > max) shown << QString("… (+%1)").arg(lines.size() - max);
  return shown.join('\n');
}

std::filesystem::path helpPage(const std::filesystem::path& dataFolder, const QString& language) {
  return dataFolder / "help" /
         (language == QLatin1String("Chinese") ? "index-zh.html" : "index-en.html");
}

QStringList UpdaterArguments(quintptr windowId, const QString& language) {
  const bool chinese = language == QLatin1String("Chinese");
  QString product = kProductName;
  product.replace(' ', '^');
  return {
      QString::number(windowId),
      product,
      kProductVersion,
      language,
      chinese ? "https://pelmora.example/zh/update.html" : "https://pelmora.example/en/update.html",
      chinese ? "https://pelmora.example/zh/" : "https://pelmora.example/en/"};
}

}  // namespace pelmora

#pragma once
// Small helpers of the desktop shell: the program folder, the output-folder history file, the
// addresses that depend on the language, and lists in message boxes.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/app_folders.h"

class QComboBox;
class QLocale;
class QWidget;

namespace pelmora {

inline constexpr const char* kProductName = "Pelmora";
inline constexpr const char* kProductVersion = "2.0";

// The folders of the running program (portable or installed: see settings/app_folders.h).
AppFolders ProgramFolders();

// The shipped files built into the program, a Qt resource folder read like the data folder.
inline constexpr const char* kBuiltInData = ":/pelmora";
// folders with its data folder replaced by the built-in one when it holds no language list.
AppFolders withShippedFiles(AppFolders folders);
// The language a first start shows: Chinese under a Chinese locale, English under any other.
QString localeLanguage(const QLocale& locale);
// A language's name in its own script, as the language menu shows it.
QString nativeLanguageName(const QString& language);

// The files named on the command line (after Qt took its own options), as absolute paths:
// plain paths relative to workingFolder, and file:// addresses from a file manager.
QStringList CommandLineFiles(const QStringList& arguments, const QString& workingFolder);

// Reads "DPath.his" (one folder per line): its lines become the history; an empty file gives
// the default folder alone, an empty first line is replaced by it. A missing or unreadable
// file gives none (the caller keeps what it has). Reading never reports an error.
std::optional<std::vector<std::string>> LoadOutputFolderHistory(const std::filesystem::path& file,
                                                                const std::string& defaultFolder);
// Writes the history, one folder per line; failures are swallowed (false).
bool SaveOutputFolderHistory(const std::filesystem::path& file,
                             const std::vector<std::string>& history);

// Keeps a list at least as wide as its longest item (items come from the language and the
// format), so that no choice is shown cut.
void fitComboToItems(QComboBox* combo, int narrowest = 0);

// Lines joined for a message box: at most max of them, the rest counted ("… (+12)").
QString listedLines(const QStringList& lines, int max = 30);

// The shipped help page in the language's variant; dataFolder holds help/.
std::filesystem::path helpPage(const std::filesystem::path& dataFolder, const QString& language);

// The updater's argument list: window id, product name (spaces as "^"), version, language and
// the information and home addresses of that language.
QStringList UpdaterArguments(quintptr windowId, const QString& language);

}  // namespace pelmora

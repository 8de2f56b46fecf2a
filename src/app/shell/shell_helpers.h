#pragma once
// Small helpers of the desktop shell: the program folder, the output-folder history file, the
// addresses that depend on the language, and vertical centring of one control on another.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/app_folders.h"

class QWidget;

namespace pelmora {

inline constexpr const char* kProductName = "Pelmora";
inline constexpr const char* kProductVersion = "2.0";

// The folders of the running program (portable or installed: see settings/app_folders.h).
AppFolders ProgramFolders();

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

// control.top := reference.top + (reference.height - control.height) div 2.
void CenterOn(const QWidget* reference, QWidget* control);

// The forms place their controls at fixed widths that suit the Chinese texts; other languages
// can be longer. Widens each check box, radio button, label and button group directly inside
// container whose text is cut, into the free room on its right: up to the nearest visible
// control beside it or the container's edge. A control never becomes narrower than it was
// laid out, and a later call with other controls shown gives the room back.
void FitTextWidths(QWidget* container);
// Runs FitTextWidths on container whenever it is resized or shown.
void KeepTextsFitted(QWidget* container);

// The shipped help page in the language's variant; dataFolder holds help/.
std::filesystem::path helpPage(const std::filesystem::path& dataFolder, const QString& language);

// The updater's argument list: window id, product name (spaces as "^"), version, language and
// the information and home addresses of that language.
QStringList UpdaterArguments(quintptr windowId, const QString& language);

}  // namespace pelmora

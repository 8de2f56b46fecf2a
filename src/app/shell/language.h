#pragma once
// Language files: the list "Lug.idx", one ".isl" text per language (INI style, UTF-8), and the
// generic loader that sets the texts of a window's controls by control name and documented
// property name ("BtnAdd.Caption=Add"), over Qt's meta-object system.

#include <QFont>
#include <QString>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "app/shell/language_text.h"

class QObject;
class QWidget;

namespace pelmora {

struct LanguageEntry {
  QString name;  // "English"; its menu item is named "PM_" + name
  int tag = 0;   // position among the accepted languages
  std::filesystem::path islFile;
  std::filesystem::path flagFile;  // optional 18 x 13 picture; may not exist
};

// The languages of folder/"Lug.idx" in file order: lines trimmed, empty lines skipped, a name
// without its ".isl" file skipped. A name that cannot follow "PM_" in a control name (ASCII
// letters, digits, underscores) or that repeats an earlier one is skipped as well, so a bad
// line never disturbs the others. A missing list gives no languages.
std::vector<LanguageEntry> BuildLanguageList(const std::filesystem::path& folder);

// A language entry that cannot be applied (for instance an integer property given a word).
class LanguageEntryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets one documented property of target from its text. Supported: "Caption" (text, title or
// window title, the tab text of a tab page), "Hint" (tool tip), "Text", the integers "Width",
// "Height", "Left", "Top" (for a control a layout places, a width or height is its least size
// and a position is left to the layout), the lists "Items" (item lists, joined by "||"; the chosen
// index is kept) and "Columns" (list column captions from the first on), and any Qt property
// declared under its documented name. Unknown targets, properties and unsupported types are
// skipped. Throws LanguageEntryError for an invalid integer.
void SetComponentProperty(QObject* target, const QString& name, const QString& value);

// Applies the section named after window's objectName: each "Control.Property=value" line in
// file order, a bare "Property=value" on the window itself; only the first "." splits. An entry
// that raises an error (an invalid integer, nothing after "=") ends the section silently; what
// was applied stays. Always true.
bool LoadFormLanguage(QWidget* window, const std::filesystem::path& file);

// The common language step of every dialog: the language's font, then its section.
void StyleDialog(QWidget* dialog, const QString& language, const std::filesystem::path& appFolder);

// The window font of a language: the Chinese one for exactly "Chinese", else the Western one.
QFont languageFont(const QString& language);

// Qt's own texts (file, colour and font dialogs, the buttons of message boxes) in the language:
// for "Chinese" Qt's translations (qtbase_zh_CN.qm, Debian's qt6-translations-l10n) are loaded
// from the folder Qt looks for them in and installed on the application; for any other language
// they are removed, so Qt speaks English. False when they are wanted but not installed (Qt's
// texts then stay English).
bool UseQtTranslations(const QString& language);

}  // namespace pelmora

#pragma once
// Everything a window asks of the desktop: message boxes, file and folder dialogs, the colour
// dialog, running our own modal dialogs, and opening things outside the program. The windows
// call this interface only, so tests answer the questions instead of a person.

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QWidget;

namespace pelmora {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, YesNo };

// The answer of the open dialog of the source list: the chosen files (full paths) and the page
// its preview showed last (0-based; 0 unless the user stepped through the pages of the one
// chosen file).
struct OpenImagesResult {
  QStringList files;
  int page = 0;
};

class UiServices {
 public:
  virtual ~UiServices() = default;

  // Shows a message box; true for OK or Yes.
  virtual bool message(QWidget* parent, const QString& text, const QString& caption,
                       MessageIcon icon, MessageButtons buttons = MessageButtons::Ok) = 0;
  // Closes the message boxes open over parent now; each answers as No (or OK).
  virtual void dismissMessages(QWidget* parent) = 0;
  // A question with one button per choice: the index of the choice, -1 after a cancel.
  virtual int choose(QWidget* parent, const QString& text, const QString& caption,
                     const QStringList& choices, const QString& cancel) = 0;
  // The open dialog of the source list, several files at once, with a page preview; no files
  // after a cancel.
  virtual OpenImagesResult openImages(QWidget* parent, const QString& title, const QString& folder,
                                      const QString& filter) = 0;
  // File dialogs: the chosen path, empty after a cancel.
  virtual QString openFile(QWidget* parent, const QString& title, const QString& folder,
                           const QString& filter) = 0;
  virtual QString saveFile(QWidget* parent, const QString& title, const QString& folder,
                           const QString& filter, const QString& defaultSuffix) = 0;
  // The folder browser: the folder picked, or start itself after a cancel.
  virtual QString browseFolder(QWidget* parent, const QString& start) = 0;
  virtual std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) = 0;
  // Shows one of our dialogs modally and returns its result (QDialog::Accepted or Rejected).
  virtual int execDialog(QDialog& dialog) = 0;

  // Opening things outside the program.
  virtual void openUrl(const QString& url) = 0;
  virtual void openFolder(const QString& folder) = 0;
  // Shows the file selected in the file manager, or its folder when that is not possible.
  virtual void showFileInFolder(const QString& file) = 0;
  // Starts a program with an argument list (never through a shell) and does not wait.
  virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};

// The real desktop: Qt's dialogs, QDesktopServices and the freedesktop file manager interface.
class DesktopServices : public UiServices {
 public:
  bool message(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon,
               MessageButtons buttons) override;
  void dismissMessages(QWidget* parent) override;
  int choose(QWidget* parent, const QString& text, const QString& caption,
             const QStringList& choices, const QString& cancel) override;
  OpenImagesResult openImages(QWidget* parent, const QString& title, const QString& folder,
                              const QString& filter) override;
  QString openFile(QWidget* parent, const QString& title, const QString& folder,
                   const QString& filter) override;
  QString saveFile(QWidget* parent, const QString& title, const QString& folder,
                   const QString& filter, const QString& defaultSuffix) override;
  QString browseFolder(QWidget* parent, const QString& start) override;
  std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) override;
  int execDialog(QDialog& dialog) override;
  void openUrl(const QString& url) override;
  void openFolder(const QString& folder) override;
  void showFileInFolder(const QString& file) override;
  bool startDetached(const QString& program, const QStringList& arguments) override;
};

}  // namespace pelmora

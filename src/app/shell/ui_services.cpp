/*
 * Implements the desktop side of UiServices with Qt's modal dialogs, QDesktopServices, QProcess
 * and a session D-Bus call. Each dialog method builds its dialog on the stack and runs it with
 * exec(), so the call blocks until the user answers. It then turns the answer into a plain value:
 * a bool, an index, a path, or an empty value after a cancel. The methods share no state and can
 * be called in any order; showFileInFolder falls back on openFolder.
 */
#include "app/shell/ui_services.h"

#include <QColorDialog>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

#include "app/sourcelist/open_image_dialog.h"

namespace pelmora {

bool DesktopServices::message(QWidget* parent, const QString& text, const QString& caption,
                              MessageIcon icon, MessageButtons buttons) {
  QMessageBox box(parent);
  box.setWindowTitle(caption);
  box.setText(text);
  // Every MessageIcon value has its own case; Error maps to Qt's Critical icon.
  switch (icon) {
    case MessageIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case MessageIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case MessageIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  if (buttons == MessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter on a yes/no question does not agree by accident.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
  // An Ok box has only one answer, so the result is true however the box was closed.
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return true;
}

void DesktopServices::dismissMessages(QWidget* parent) {
  if (!parent) return;
  // Only visible boxes that are children of parent are closed. done(No) ends each box's exec()
  // loop, so a waiting YesNo message() call returns false.
  for (QMessageBox* box : parent->findChildren<QMessageBox*>())
    if (box->isVisible()) box->done(QMessageBox::No);
}

int DesktopServices::choose(QWidget* parent, const QString& text, const QString& caption,
                            const QStringList& choices, const QString& cancel) {
  QMessageBox box(parent);
  box.setWindowTitle(caption);
  box.setText(text);
  box.setIcon(QMessageBox::Question);
  std::vector<QAbstractButton*> buttons;
  // Each choice gets its own button, in order, so the position of the clicked button in buttons is
  // its index into choices, even when two texts are the same.
  for (const QString& c : choices) buttons.push_back(box.addButton(c, QMessageBox::AcceptRole));
  QAbstractButton* no = box.addButton(cancel, QMessageBox::RejectRole);
  if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  // Escape and closing the window count as the cancel button, which is not in buttons, so both
  // give -1.
  box.setEscapeButton(no);
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  return -1;
}

OpenImagesResult DesktopServices::openImages(QWidget* parent, const QString& title,
                                             const QString& folder, const QString& filter) {
  OpenImageDialog dialog(parent, title, folder, filter);
  // A cancel gives an empty file list and page 0.
  if (dialog.exec() != QDialog::Accepted) return {};
  return {dialog.selectedFiles(), dialog.shownPage()};
}

QString DesktopServices::openFile(QWidget* parent, const QString& title, const QString& folder,
                                  const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString DesktopServices::saveFile(QWidget* parent, const QString& title, const QString& folder,
                                  const QString& filter, const QString& defaultSuffix) {
  QFileDialog dialog(parent, title, folder, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(defaultSuffix);
  // Qt appends defaultSuffix when the typed name has none. An accepted dialog with no selection is
  // still treated as a cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString DesktopServices::browseFolder(QWidget* parent, const QString& start) {
  const QString picked = QFileDialog::getExistingDirectory(parent, QString(), start);
  // getExistingDirectory returns an empty string on cancel, which is replaced by start, so callers
  // always get a folder back.
  return picked.isEmpty() ? start : picked;
}

std::optional<QColor> DesktopServices::chooseColor(QWidget* parent, const QColor& initial) {
  const QColor c = QColorDialog::getColor(initial, parent);
  // QColorDialog reports a cancel with an invalid colour.
  if (!c.isValid()) return std::nullopt;
  return c;
}

int DesktopServices::execDialog(QDialog& dialog) {
  return dialog.exec();
}

void DesktopServices::openUrl(const QString& url) {
  // Blank input opens nothing. Otherwise fromUserInput turns a bare host name into an http URL and
  // a local path into a file URL.
  if (url.trimmed().isEmpty()) return;
  const QUrl u = QUrl::fromUserInput(url.trimmed());
  QDesktopServices::openUrl(u);
}

void DesktopServices::openFolder(const QString& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void DesktopServices::showFileInFolder(const QString& file) {
  // The freedesktop file manager interface selects the file; without it, open the folder.
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // ShowItems takes the list of file URIs to select and a startup id, which is left empty here.
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    // The call blocks for at most 3000 ms; an error reply or a timeout falls through to opening
    // the folder.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
  }
  // The fallback opens the folder containing the file, without selecting the file.
  openFolder(QFileInfo(file).absolutePath());
}

bool DesktopServices::startDetached(const QString& program, const QStringList& arguments) {
  // Returns false when the program could not be started; the arguments go as a list, not through a
  // shell.
  return QProcess::startDetached(program, arguments);
}

}  // namespace pelmora

#pragma once
// A scripted session for the end-to-end test: when $PELMORA_E2E_SCRIPT names a file, the app
// reads commands from it ("add FILE", "output FOLDER", "format INDEX", "screenshot PNG"),
// adds the files, runs the conversion accepting every question, saves a picture of the main
// window and quits (exit code 0 when the run ended with the completion dialog). A script with
// "quit" runs nothing: the app starts, adds its files and quits, saving its settings.

#include <QString>

#include "app/shell/ui_services.h"

namespace pelmora {

class MainWindow;

// Answers every dialog as a user pressing OK would, and records the messages shown.
class ScriptedServices : public DesktopServices {
 public:
  bool message(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon,
               MessageButtons buttons) override;
  void dismissMessages(QWidget*) override {}
  // Several multi-page files: all their pages.
  int choose(QWidget*, const QString&, const QString&, const QStringList&,
             const QString&) override {
    return 0;
  }
  int execDialog(QDialog& dialog) override;
  void openUrl(const QString&) override {}
  void openFolder(const QString&) override {}
  void showFileInFolder(const QString&) override {}
  bool startDetached(const QString&, const QStringList&) override { return false; }
};

// Starts the script on window; returns false when the script cannot be read.
bool startE2EScript(MainWindow& window, const QString& scriptFile);

}  // namespace pelmora

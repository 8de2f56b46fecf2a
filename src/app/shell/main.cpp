// pelmora: the desktop application.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <memory>

#include "app/shell/e2e_script.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/single_instance.h"
#include "app/sourcelist/source_list_panel.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(pelmora::kProductName);
  // Ties the windows to the installed menu entry (its name and icon on Wayland).
  QGuiApplication::setDesktopFileName("io.github.pelmora.Pelmora");
  pelmora::SingleInstanceGuard guard;
  if (!guard.acquire()) {
    QMessageBox::information(nullptr, "Information", "The software is already running!");
    return 0;
  }
  const QString script = qEnvironmentVariable("PELMORA_E2E_SCRIPT");
  std::unique_ptr<pelmora::UiServices> services;
  if (script.isEmpty())
    services = std::make_unique<pelmora::DesktopServices>();
  else
    services = std::make_unique<pelmora::ScriptedServices>();
  const pelmora::AppFolders folders = pelmora::ProgramFolders();
  pelmora::CreateUserFolders(folders);
  pelmora::MainWindow window(folders, *services);
  window.show();
  // Files named on the command line ("Open with" in a file manager) are added like a drop.
  window.sourceList()->filesDropped(
      pelmora::CommandLineFiles(QApplication::arguments().mid(1), QDir::currentPath()));
  if (!script.isEmpty() && !pelmora::startE2EScript(window, script)) return 2;
  return app.exec();
}

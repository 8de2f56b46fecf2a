// pelmora: the desktop application.

#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "app/shell/e2e_script.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/single_instance.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(pelmora::kProductName);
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
  pelmora::MainWindow window(pelmora::AppFolder(), *services);
  window.show();
  if (!script.isEmpty() && !pelmora::startE2EScript(window, script)) return 2;
  return app.exec();
}

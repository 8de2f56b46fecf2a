#include "app/shell/e2e_script.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "app/options/option_tabs.h"
#include "app/shell/main_window.h"
#include "app/sourcelist/source_list_panel.h"

namespace pelmora {

bool ScriptedServices::message(QWidget*, const QString& text, const QString& caption, MessageIcon,
                               MessageButtons) {
  std::fprintf(stderr, "[%s] %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
  return true;
}

int ScriptedServices::execDialog(QDialog& dialog) {
  std::fprintf(stderr, "dialog %s accepted\n", dialog.objectName().toUtf8().constData());
  return QDialog::Accepted;
}

bool startE2EScript(MainWindow& window, const QString& scriptFile) {
  QFile f(scriptFile);
  if (!f.open(QIODevice::ReadOnly)) return false;
  std::vector<std::filesystem::path> files;
  QString output, screenshot;
  int format = -1;
  for (const QString& raw : QString::fromUtf8(f.readAll()).split('\n')) {
    const QString line = raw.trimmed();
    const QString arg = line.section(' ', 1).trimmed();
    if (line.startsWith("add ")) files.emplace_back(arg.toStdString());
    if (line.startsWith("output ")) output = arg;
    if (line.startsWith("format ")) format = arg.toInt();
    if (line.startsWith("screenshot ")) screenshot = arg;
  }
  QObject::connect(&window, &MainWindow::runFinished, &window,
                   [&window, screenshot](bool completed) {
                     if (!screenshot.isEmpty()) window.grab().save(screenshot, "PNG");
                     std::fprintf(stderr, "run %s\n", completed ? "completed" : "failed");
                     QApplication::exit(completed ? 0 : 1);
                   });
  QTimer::singleShot(300, &window, [&window, files, output, format] {
    window.sourceList()->addFiles(files);
    if (!output.isEmpty()) window.options()->setOutputFolderText(output);
    if (format >= 0) window.findChild<QComboBox*>("ComboBoxType")->setCurrentIndex(format);
    window.BtnStartConvertClick();
    if (!window.running()) QApplication::exit(2);
  });
  return true;
}

}  // namespace pelmora

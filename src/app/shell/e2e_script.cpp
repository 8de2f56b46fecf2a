#include "app/shell/e2e_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "app/options/option_tabs.h"
#include "app/shell/main_window.h"
#include "app/sourcelist/preview_panel.h"
#include "app/sourcelist/preview_view.h"
#include "app/sourcelist/source_list_panel.h"
#include "app/sourcelist/source_list_view.h"
#include "app/watermark/text_canvas.h"
#include "app/watermark/text_watermark_editor.h"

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

namespace {

// Chooses the JPEG quality item whose number is quality.
void chooseQuality(MainWindow& window, int quality) {
  auto* combo = window.findChild<QComboBox*>("ComboBoxCom");
  for (int i = 0; combo && i < combo->count(); ++i) {
    bool ok = false;
    const int value = combo->itemText(i).section(QRegularExpression("[^0-9]"), 0, 0).toInt(&ok);
    if (ok && value == quality) combo->setCurrentIndex(i);
  }
}

// After the run: each "actual QUALITY PNG" shows the row at 1:1 with that JPEG quality and
// grabs the window; then the program ends.
void grabActualShots(MainWindow& window, QStringList shots, int exitCode) {
  if (shots.isEmpty()) {
    QApplication::exit(exitCode);
    return;
  }
  const QStringList shot = shots.front().split(' ', Qt::SkipEmptyParts);
  PreviewPanel* preview = window.preview();
  if (preview->imageView()->zoom() != PreviewView::Zoom::Actual ||
      preview->property("e2eQuality").toInt() != shot.value(1).toInt()) {
    chooseQuality(window, shot.value(1).toInt());
    preview->setProperty("e2eQuality", shot.value(1).toInt());
    preview->imageView()->setActualImage(QImage());
    preview->setZoom(PreviewView::Zoom::Actual);
  }
  if (preview->isBusy() || preview->isActualLoading() ||
      preview->imageView()->actualImage().isNull()) {
    QTimer::singleShot(50, &window,
                       [&window, shots, exitCode] { grabActualShots(window, shots, exitCode); });
    return;
  }
  window.grab().save(shot.value(2), "PNG");
  std::fprintf(stderr, "1:1 at quality %s: %s\n", qPrintable(shot.value(1)),
               qPrintable(shot.value(2)));
  shots.pop_front();
  grabActualShots(window, shots, exitCode);
}

// Grabs the window once the preview has finished loading.
void grabWhenPreviewIdle(MainWindow& window, const QString& file, int exitCode,
                         const QStringList& shots) {
  if (window.preview()->isBusy()) {
    QTimer::singleShot(50, &window, [&window, file, exitCode, shots] {
      grabWhenPreviewIdle(window, file, exitCode, shots);
    });
    return;
  }
  if (!file.isEmpty()) window.grab().save(file, "PNG");
  grabActualShots(window, shots, exitCode);
}

// The run starts once the selected row's preview is shown.
void startWhenPreviewIdle(MainWindow& window) {
  if (window.preview()->isBusy()) {
    QTimer::singleShot(50, &window, [&window] { startWhenPreviewIdle(window); });
    return;
  }
  window.onStartClicked();
  if (!window.running()) QApplication::exit(2);
}

// The text watermark editor with two sample text boxes, as a picture.
void grabEditor(MainWindow& window, const QString& file) {
  ScriptedServices services;
  TextWatermarkEditor editor(&window, services, window.folders());
  const auto* button = window.findChild<QWidget*>("BtnWriteText");
  editor.applyLanguage(window.currentLanguage(), button ? button->toolTip() : QString());
  editor.loadCanvas(sampleTextCanvas());
  editor.show();
  QApplication::processEvents();
  editor.grab().save(file, "PNG");
  editor.hide();
}

}  // namespace

// Commands, one a line: "maximise", "actual QUALITY PNG" (after the run, the selected row at
// 1:1 with that JPEG quality, as a picture), "add FILE", "output FOLDER", "format INDEX", "check
// NAME" (ticks the box of that name), "combo NAME INDEX", "select ROW" (0-based, after the files
// were added), "editor PNG" (a picture of the text watermark editor), "screenshot PNG" (the main
// window after the run, once its preview has loaded), "quit" (nothing else is done: the app
// quits once the window is shown and the files named on its command line are added, telling
// their count).
bool startE2EScript(MainWindow& window, const QString& scriptFile) {
  QFile f(scriptFile);
  if (!f.open(QIODevice::ReadOnly)) return false;
  std::vector<std::filesystem::path> files;
  QStringList steps, shots;
  QString output, screenshot, editorShot;
  bool maximise = false;
  int format = -1, select = -1;
  bool quit = false;
  for (const QString& raw : QString::fromUtf8(f.readAll()).split('\n')) {
    const QString line = raw.trimmed();
    const QString arg = line.section(' ', 1).trimmed();
    if (line.startsWith("add ")) files.emplace_back(arg.toStdString());
    if (line.startsWith("output ")) output = arg;
    if (line.startsWith("format ")) format = arg.toInt();
    if (line.startsWith("screenshot ")) screenshot = arg;
    if (line.startsWith("editor ")) editorShot = arg;
    if (line.startsWith("select ")) select = arg.toInt();
    if (line.startsWith("check ") || line.startsWith("combo ")) steps << line;
    if (line.startsWith("actual ")) shots << line;
    if (line == "maximise") maximise = true;
    if (line == "quit") quit = true;
  }
  if (quit) {
    QTimer::singleShot(300, &window, [&window] {
      window.sourceList()->waitForIdle();
      std::fprintf(stderr, "rows %d\n", window.sourceList()->rowCount());
      QApplication::exit(0);  // the settings are saved as the window goes
    });
    return true;
  }
  QObject::connect(&window, &MainWindow::runFinished, &window,
                   [&window, screenshot, shots](bool completed) {
                     std::fprintf(stderr, "run %s\n", completed ? "completed" : "failed");
                     grabWhenPreviewIdle(window, screenshot, completed ? 0 : 1, shots);
                   });
  if (maximise) {
    // Without a window manager (a bare X server) nobody maximises: take the screen ourselves.
    window.setGeometry(window.screen()->availableGeometry());
    window.showMaximized();
  }
  QTimer::singleShot(300, &window, [&window, files, output, format, steps, select, editorShot] {
    if (!editorShot.isEmpty()) grabEditor(window, editorShot);
    window.sourceList()->addFiles(files);
    if (!output.isEmpty()) window.options()->setOutputFolderText(output);
    if (format >= 0) window.findChild<QComboBox*>("ComboBoxType")->setCurrentIndex(format);
    for (const QString& step : steps) {
      const QStringList w = step.split(' ', Qt::SkipEmptyParts);
      if (w.size() >= 2 && w[0] == "check")
        if (auto* b = window.findChild<QAbstractButton*>(w[1])) b->setChecked(true);
      if (w.size() >= 3 && w[0] == "combo")
        if (auto* c = window.findChild<QComboBox*>(w[1])) c->setCurrentIndex(w[2].toInt());
    }
    if (select >= 0) {
      QTreeView* list = window.sourceList()->listView();
      list->setCurrentIndex(list->model()->index(select, 0));
    }
    QTimer::singleShot(100, &window, [&window] { startWhenPreviewIdle(window); });
  });
  return true;
}

}  // namespace pelmora

#pragma once
// Shared pieces of the app tests: a program folder laid out like the installed one, answers
// in place of a person, and small image files written by Qt's own writers.

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <deque>
#include <filesystem>
#include <functional>

#include "app/shell/message_table.h"
#include "app/shell/ui_services.h"
#include "app/sourcelist/preview_panel.h"
#include "app/sourcelist/source_item.h"

namespace pelmora::test {

// A temporary program folder with the shipped language files, Temp/ and Templates/.
class AppFolderFixture {
 public:
  AppFolderFixture() {
    QDir root(dir_.path());
    root.mkpath("Languages");
    root.mkpath("Temp");
    root.mkpath("Templates");
    for (const char* f : {"Lug.idx", "English.isl", "Chinese.isl"})
      QFile::copy(QString(PELMORA_RESOURCES "/Languages/") + f,
                  root.filePath(QString("Languages/") + f));
  }
  std::filesystem::path path() const { return dir_.path().toStdString(); }
  QString file(const QString& relative) const { return QDir(dir_.path()).filePath(relative); }
  void write(const QString& relative, const QByteArray& bytes) const {
    QFile f(file(relative));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
  }
  QByteArray read(const QString& relative) const {
    QFile f(file(relative));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }

 private:
  QTemporaryDir dir_;
};

struct ShownMessage {
  QString text;
  QString caption;
  MessageIcon icon;
};

// Records everything and answers from queues; unanswered questions get "yes" and dialogs
// "accepted" unless a handler says otherwise.
class FakeServices : public UiServices {
 public:
  std::vector<ShownMessage> messages;
  std::deque<bool> answers;
  QString folderToPick;  // empty: the browser is cancelled
  QString fileToSave, fileToOpen;
  // The answer of the open dialog of the source list, and what each call asked with.
  OpenImagesResult imagesToOpen;
  struct OpenImagesCall {
    QString title, folder, filter;
  };
  std::vector<OpenImagesCall> openImagesCalls;
  std::optional<QColor> colour;
  std::function<int(QDialog&)> onDialog;
  // Answers a message box in place of the queue (it may run the event loop meanwhile).
  std::function<bool(const QString& text)> onMessage;
  int dismissals = 0;  // dismissMessages calls
  // The answer of choose(), and the texts each call offered.
  int choice = 0;
  std::vector<QStringList> choicesOffered;
  std::vector<QString> dialogsShown, openedFolders, shownFiles, openedUrls;
  std::vector<std::pair<QString, QStringList>> started;

  bool message(QWidget*, const QString& text, const QString& caption, MessageIcon icon,
               MessageButtons) override {
    messages.push_back({text, caption, icon});
    if (onMessage) return onMessage(text);
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void dismissMessages(QWidget*) override { ++dismissals; }
  int choose(QWidget*, const QString& text, const QString&, const QStringList& choices,
             const QString&) override {
    messages.push_back({text, {}, MessageIcon::Question});
    choicesOffered.push_back(choices);
    return choice;
  }
  OpenImagesResult openImages(QWidget*, const QString& title, const QString& folder,
                              const QString& filter) override {
    openImagesCalls.push_back({title, folder, filter});
    return imagesToOpen;
  }
  QString openFile(QWidget*, const QString&, const QString&, const QString&) override {
    return fileToOpen;
  }
  QString saveFile(QWidget*, const QString&, const QString&, const QString&,
                   const QString&) override {
    return fileToSave;
  }
  QString browseFolder(QWidget*, const QString& start) override {
    return folderToPick.isEmpty() ? start : folderToPick;
  }
  std::optional<QColor> chooseColor(QWidget*, const QColor&) override { return colour; }
  int execDialog(QDialog& dialog) override {
    dialogsShown.push_back(dialog.objectName());
    return onDialog ? onDialog(dialog) : QDialog::Accepted;
  }
  void openUrl(const QString& url) override { openedUrls.push_back(url); }
  void openFolder(const QString& folder) override { openedFolders.push_back(folder); }
  void showFileInFolder(const QString& file) override { shownFiles.push_back(file); }
  bool startDetached(const QString& program, const QStringList& args) override {
    started.emplace_back(program, args);
    return true;
  }
};

// The named control of w; the test ends at once when it is missing.
template <class T>
T* child(QObject& w, const char* name) {
  T* c = w.findChild<T*>(name);
  if (!c) qFatal("no control %s", name);
  return c;
}

// A small picture file written by Qt (PNG, BMP or JPEG by the extension).
inline QString writePicture(const QString& path, int w, int h, QColor c = QColor(200, 80, 40)) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(c);
  image.save(path);
  return path;
}

// A row as the source list makes it: the size is the one read when the file was added.
inline SourceItemPtr rowFor(const QString& file, int width, int height, int page = 0) {
  auto row = std::make_shared<SourceItem>();
  const QFileInfo info(file);
  row->name = info.fileName();
  row->folder = info.absolutePath() + "/";
  row->PageIndex = page;
  row->OriginalWidth = width;
  row->OriginalHeight = height;
  return row;
}

// The preview pane in a window of its own size, with the options a test changes, in Chinese.
struct PreviewPane {
  MessageTable messages = LoadMessages(PELMORA_RESOURCES "/Languages/Chinese.isl");
  ConvertSettings settings;
  QWidget window;
  PreviewPanel* panel;
  PreviewPane() {
    settings.depthChoice = 7;  // true colour: the converted view keeps the source colours
    panel = new PreviewPanel(messages, settings, &window);
    // In a layout, as in the main window: the window grows when the pane needs more room.
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(panel);
    window.resize(380, 310);  // the bar's two rows and the estimate round a picture of 200
    window.show();
  }
};

}  // namespace pelmora::test

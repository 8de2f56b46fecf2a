// Every window and dialog in English and in Chinese: each visible label, button, check box,
// radio button, combo item and column header has the width its text needs, and an English
// screen shows no Chinese character, tool tips and menus included. Run once at scale 1 and once
// at scale 2 (QT_SCALE_FACTOR).
//
// The windows: the main window (every tab, every format, its menus, the busy panel of a run);
// the dialogs it opens: the "saved to" box, the end message, the page choice, the open dialog
// of the source list, the text watermark editor, the file dialogs of templates and of the
// watermark picture; and the message texts of the language.

#include <QAbstractButton>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QSemaphore>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QtTest>

#include "app/options/option_tabs.h"
#include "app/run/busy_panel.h"
#include "app/run/end_msg_dialog.h"
#include "app/run/save_msg_dialog.h"
#include "app/shell/language.h"
#include "app/shell/main_window.h"
#include "app/sourcelist/multi_sel_dialog.h"
#include "app/sourcelist/open_image_dialog.h"
#include "app/sourcelist/source_list_panel.h"
#include "app/sourcelist/source_list_view.h"
#include "app/watermark/text_watermark_editor.h"
#include "app/watermark/watermark_tab.h"
#include "app_test_support.h"

using namespace pelmora;
using pelmora::test::AppFolderFixture;
using pelmora::test::child;
using pelmora::test::FakeServices;

namespace {

bool hasCjk(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x303F) || (u >= 0x4E00 && u <= 0x9FFF) ||
        (u >= 0xFF00 && u <= 0xFFEF))
      return true;
  }
  return false;
}

// The problems of one screen: texts without room, and Chinese on an English screen.
QStringList problemsOf(QWidget* root, bool english, const QStringList& fileNames = {}) {
  QStringList problems;
  const auto check = [&](QWidget* w, const QString& text, int need, int have) {
    const QString name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
    if (need > have)
      problems << QString("%1 \"%2\" needs %3 px, has %4").arg(name, text).arg(need).arg(have);
    bool isFile = false;
    for (const QString& f : fileNames) isFile = isFile || text.contains(f);
    if (english && !isFile && hasCjk(text))
      problems << QString("%1 \"%2\" in Chinese").arg(name, text);
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(root) || (w != root && !w->isVisible())) continue;
    // A tool tip is read as well; its room is the tip window's own.
    if (!w->toolTip().isEmpty()) check(w, w->toolTip(), 0, 0);
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (l->text().isEmpty() || l->wordWrap() || !l->pixmap().isNull()) continue;
      const QString plain = l->textFormat() == Qt::RichText ? QString() : l->text();
      if (plain.contains('\n')) continue;
      // A label with a buddy shows its "&" as the underline of the next letter ("&&" as "&").
      QString shown = plain;
      if (l->buddy()) shown.replace(QRegularExpression("&(.)"), "\\1");
      check(w, plain, l->fontMetrics().horizontalAdvance(shown), l->contentsRect().width());
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      if (b->text().isEmpty()) continue;
      check(w, b->text(), b->sizeHint().width(), b->width());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      if (c->isEditable()) continue;  // a folder in the output list scrolls
      QStyleOptionComboBox option;
      option.initFrom(c);
      const int field =
          c->style()
              ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c)
              .width();
      for (int i = 0; i < c->count(); ++i)
        // A folder is as long as it is (Qt's file dialogs list the folders above this one).
        if (!QDir::isAbsolutePath(c->itemText(i)))
          check(w, c->itemText(i), c->fontMetrics().horizontalAdvance(c->itemText(i)), field);
    } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
      for (int i = 0; i + 1 < h->count(); ++i) {  // the last section stretches
        const QString text = h->model()->headerData(i, Qt::Horizontal).toString();
        check(w, text, h->fontMetrics().horizontalAdvance(text) + 12, h->sectionSize(i));
      }
    }
  }
  return problems;
}

// Chinese in the menus of an English window.
QStringList menuProblems(QWidget* root, bool english) {
  QStringList problems;
  if (!english) return problems;
  for (QMenu* menu : root->findChildren<QMenu*>())
    for (QAction* a : menu->actions())
      // The language menu names each language in its own script, 中文 on an English screen too.
      if (a->text() != QStringLiteral("中文") && (hasCjk(a->text()) || hasCjk(a->toolTip())))
        problems << QString("menu %1 \"%2\" in Chinese").arg(a->objectName(), a->text());
  return problems;
}

// Qt's own texts of a dialog (title, labels, buttons) that hold Latin letters and no Chinese:
// untranslated on a Chinese screen. File names, folders and numbers are left alone.
QStringList latinOnlyTexts(QWidget* root, const QStringList& fileNames) {
  QStringList found;
  const auto check = [&](QWidget* w, QString text) {
    text.remove('&');
    for (const QString& f : fileNames) text.remove(f);
    bool latin = false;
    for (const QChar c : text) latin = latin || (c.isLetter() && c.unicode() < 0x80);
    if (latin && !hasCjk(text))
      found << QString("%1 \"%2\"").arg(w->metaObject()->className(), text);
  };
  check(root, root->windowTitle());
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) check(w, l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) check(w, b->text());
  }
  return found;
}

// Lets the layouts place everything.
void settle(QWidget& w) {
  w.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
}

// The fake desktop, also noting what each file dialog was asked with.
struct Services : FakeServices {
  struct Asked {
    QString title, folder, filter;
    bool save = false;
  };
  std::vector<Asked> fileDialogs;
  QString openFile(QWidget*, const QString& title, const QString& folder,
                   const QString& filter) override {
    fileDialogs.push_back({title, folder, filter, false});
    return {};
  }
  QString saveFile(QWidget*, const QString& title, const QString& folder, const QString& filter,
                   const QString&) override {
    fileDialogs.push_back({title, folder, filter, true});
    return {};
  }
};

}  // namespace

class TextRoomTest : public QObject {
  Q_OBJECT
 private slots:
  void mainWindow_data();
  void mainWindow();
  void dialogs_data();
  void dialogs();
  void dialogsOfTheMainWindow_data();
  void dialogsOfTheMainWindow();
  void busyPanelOfARun_data();
  void busyPanelOfARun();
  void messageTexts_data();
  void messageTexts();
  void qtDialogsInChinese();
};

void TextRoomTest::mainWindow_data() {
  QTest::addColumn<QString>("language");
  QTest::newRow("English") << "English";
  QTest::newRow("Chinese") << "Chinese";
}

void TextRoomTest::mainWindow() {
  QFETCH(QString, language);
  AppFolderFixture app;
  app.write("Convert.ini", QString("[LANGUAGE]\nDefault=%1\n").arg(language).toUtf8());
  const QString scan = pelmora::test::writePicture(app.file("photo.png"), 64, 48);
  Services services;
  MainWindow w(app.path(), services);
  w.sourceList()->addFiles({scan.toStdString()});
  w.resize(962, 590);
  settle(w);
  const bool english = language == "English";
  QTabWidget* tabs = w.options();
  auto* type = child<QComboBox>(w, "ComboBoxType");
  // Every tab, and on the first one every format's controls.
  for (int format = 0; format < type->count(); ++format) {
    type->setCurrentIndex(format);
    settle(w);
    const QStringList problems = problemsOf(&w, english, {"photo.png"});
    QVERIFY2(problems.isEmpty(),
             qPrintable(QString("format %1: ").arg(format) + problems.join("; ")));
  }
  child<QCheckBox>(w, "CheckBoxRotate")->setChecked(true);
  child<QCheckBox>(w, "CheckBoxResize")->setChecked(true);
  child<QCheckBox>(w, "CheckBoxShuiYin")->setChecked(true);
  for (int tab = 1; tab < tabs->count(); ++tab) {
    tabs->setCurrentIndex(tab);
    settle(w);
    const QStringList problems = problemsOf(&w, english, {"photo.png"});
    QVERIFY2(problems.isEmpty(), qPrintable(tabs->tabText(tab) + ": " + problems.join("; ")));
  }
  // The other rows of the crop and the pad: an aspect ratio in place of a box and a size.
  child<QComboBox>(w, "ComboBoxCrop")->setCurrentIndex(2);
  child<QComboBox>(w, "ComboBoxPad")->setCurrentIndex(2);
  tabs->setCurrentIndex(1);
  settle(w);
  const QStringList aspects = problemsOf(&w, english, {"photo.png"});
  QVERIFY2(aspects.isEmpty(), qPrintable("aspect ratios: " + aspects.join("; ")));
  const QStringList menus = menuProblems(&w, english);
  QVERIFY2(menus.isEmpty(), qPrintable(menus.join("; ")));
}

void TextRoomTest::dialogsOfTheMainWindow_data() {
  mainWindow_data();
}

void TextRoomTest::dialogsOfTheMainWindow() {
  QFETCH(QString, language);
  AppFolderFixture app;
  app.write("Convert.ini", QString("[LANGUAGE]\nDefault=%1\n").arg(language).toUtf8());
  Services services;
  MainWindow w(app.path(), services);
  w.resize(962, 590);
  settle(w);
  const bool english = language == "English";
  const QStringList paths{QString::fromStdString(app.path().string()), "/"};
  // The text watermark editor, as its button opens it.
  child<QCheckBox>(w, "CheckBoxShuiYin")->setChecked(true);
  QStringList problems;
  services.onDialog = [&](QDialog& d) {
    settle(d);
    problems = problemsOf(&d, english);
    return int(QDialog::Rejected);
  };
  child<QAbstractButton>(w, "BtnWriteText")->click();
  QCOMPARE(services.dialogsShown, std::vector<QString>{"FrmTextWatermark"});
  QVERIFY2(problems.isEmpty(), qPrintable("text watermark: " + problems.join("; ")));

  // The open dialog of the source list, with the title and types the list asks for.
  w.sourceList()->addButton()->click();
  QCOMPARE(services.openImagesCalls.size(), std::size_t{1});
  {
    const auto& asked = services.openImagesCalls.front();
    OpenImageDialog d(&w, asked.title, asked.folder, asked.filter);
    settle(d);
    problems = problemsOf(&d, english, paths);
    QVERIFY2(problems.isEmpty(), qPrintable("open images: " + problems.join("; ")));
  }

  // The file dialogs of templates and of the watermark picture.
  child<QAbstractButton>(w, "BtnOpenMB")->click();
  child<QAbstractButton>(w, "BtnSaveMB")->click();
  child<QAbstractButton>(w, "BtnSelFile")->click();
  w.options()->findChild<WatermarkTab*>()->setWatermark(QImage(4, 4, QImage::Format_ARGB32));
  child<QAbstractButton>(w, "BtnSaveWM")->click();
  QCOMPARE(services.fileDialogs.size(), std::size_t{4});
  for (const Services::Asked& asked : services.fileDialogs) {
    QFileDialog d(&w, asked.title, asked.folder, asked.filter);
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(asked.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    settle(d);
    problems = problemsOf(&d, english, paths);
    QVERIFY2(problems.isEmpty(), qPrintable(asked.title + ": " + problems.join("; ")));
  }
}

void TextRoomTest::busyPanelOfARun_data() {
  mainWindow_data();
}

void TextRoomTest::busyPanelOfARun() {
  QFETCH(QString, language);
  AppFolderFixture app;
  app.write("Convert.ini", QString("[LANGUAGE]\nDefault=%1\n").arg(language).toUtf8());
  QTemporaryDir out;
  Services services;
  MainWindow w(app.path(), services);
  std::vector<std::filesystem::path> files;
  for (const char* name : {"one.png", "two.png", "three.png"})
    files.emplace_back(pelmora::test::writePicture(app.file(name), 8, 6).toStdString());
  w.sourceList()->addFiles(files);
  w.options()->setOutputFolderText(out.path());
  w.resize(962, 590);
  settle(w);
  // The second row waits for the test, so the panel shows a run under way.
  QSemaphore secondRow;
  std::atomic<bool> reached{false};
  w.setBeforeRowHook([&](int row) {
    if (row != 1) return;
    reached = true;
    secondRow.acquire();
  });
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  QVERIFY(QTest::qWaitFor([&] { return reached.load(); }, 60000));
  QVERIFY(QTest::qWaitFor([&] { return !w.busyPanel()->countLabel()->text().isEmpty(); }, 60000));
  settle(w);
  QVERIFY(w.busyPanel()->isVisible());
  const QStringList problems = problemsOf(w.busyPanel(), language == "English",
                                          {"one.png", "two.png", "three.png", out.path()});
  secondRow.release();
  QVERIFY(finished.count() > 0 || finished.wait(60000));
  QVERIFY2(problems.isEmpty(), qPrintable("busy: " + problems.join("; ")));
}

void TextRoomTest::messageTexts_data() {
  mainWindow_data();
}

// The texts of message boxes and questions: an English one says nothing in Chinese.
void TextRoomTest::messageTexts() {
  QFETCH(QString, language);
  AppFolderFixture app;
  const MessageTable messages =
      LoadMessages(app.path() / "Languages" / (language.toStdString() + ".isl"));
  for (int i = 0; i < kMessageCount; ++i) {
    const QString text = messages[static_cast<Msg>(i)];
    QVERIFY2(!text.isEmpty(), qPrintable(QString("message %1 is empty").arg(i)));
    if (language == "English") QVERIFY2(!hasCjk(text), qPrintable(text));
  }
}

void TextRoomTest::dialogs_data() {
  mainWindow_data();
}

void TextRoomTest::dialogs() {
  QFETCH(QString, language);
  AppFolderFixture app;
  Services services;
  const bool english = language == "English";
  const MessageTable messages =
      LoadMessages(app.path() / "Languages" / (language.toStdString() + ".isl"));
  {
    SaveMsgDialog d(nullptr, services, messages);
    d.setTexts(messages[Msg::Info], messages[Msg::SaveTo], "/home/someone/Pictures/converted");
    d.applyLanguage(language, app.path());
    settle(d);
    QStringList problems = problemsOf(&d, english, {"/home/someone"});
    QVERIFY2(problems.isEmpty(), qPrintable("saved to: " + problems.join("; ")));
  }
  {
    EndMsgDialog d(nullptr, services);
    StyleDialog(&d, language, app.path());
    d.setTexts(messages[Msg::Info], messages[Msg::Succeed], "/home/someone/Pictures", 1);
    settle(d);
    const QStringList problems = problemsOf(&d, english, {"/home/someone"});
    QVERIFY2(problems.isEmpty(), qPrintable("end: " + problems.join("; ")));
    // The folder sits right of the icon, never under it.
    QVERIFY(child<QLabel>(d, "Label2")->x() >= child<QLabel>(d, "Image1")->geometry().right());
  }
  {
    MultiSelDialog d(nullptr);
    d.prepare(language, app.path(), 3, 1);
    settle(d);
    const QStringList problems = problemsOf(&d, english);
    QVERIFY2(problems.isEmpty(), qPrintable("pages: " + problems.join("; ")));
  }
}

// With the app in Chinese, Qt's own dialogs (a file dialog of Qt's own, not the desktop's, a
// message box asking yes or no, the colour dialog) speak Chinese; back in English they speak
// English again.
void TextRoomTest::qtDialogsInChinese() {
  const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QFile::exists(translations + "/qtbase_zh_CN.qm"))
    QSKIP(qPrintable("Qt's translations are not installed in " + translations +
                     " (Debian: qt6-translations-l10n)"));
  AppFolderFixture app;
  app.write("Convert.ini", "[LANGUAGE]\nDefault=Chinese\n");
  app.write("x.ecv", "");
  Services services;
  MainWindow w(app.path(), services);
  settle(w);
  const QString folder = QString::fromStdString(app.path().string());
  const QStringList fileNames{folder, "x.ecv", "*.ecv", "/"};
  const auto messageBox = [&] {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, "水印", "保存水印吗?",
                                             QMessageBox::Yes | QMessageBox::No, &w);
    settle(*box);
    return box;
  };
  for (const auto mode : {QFileDialog::AcceptOpen, QFileDialog::AcceptSave}) {
    QFileDialog d(&w, "模板", folder, "模板 (*.ecv)");
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(mode);
    settle(d);
    const QStringList found = latinOnlyTexts(&d, fileNames);
    QVERIFY2(found.isEmpty(), qPrintable("file dialog: " + found.join("; ")));
  }
  {
    const auto box = messageBox();
    const QStringList found = latinOnlyTexts(box.get(), {});
    QVERIFY2(found.isEmpty(), qPrintable("message box: " + found.join("; ")));
  }
  {
    QColorDialog d(&w);
    d.setOption(QColorDialog::DontUseNativeDialog);
    settle(d);
    const QStringList found = latinOnlyTexts(&d, {});
    QVERIFY2(found.isEmpty(), qPrintable("colour dialog: " + found.join("; ")));
  }

  // Back in English, Qt's texts are English again.
  auto* english = w.findChild<QAction*>("PM_English");
  QVERIFY(english);
  english->trigger();
  const auto box = messageBox();
  QCOMPARE(box->button(QMessageBox::Yes)->text().remove('&'), QString("Yes"));
  QCOMPARE(box->button(QMessageBox::No)->text().remove('&'), QString("No"));
}

QTEST_MAIN(TextRoomTest)
#include "text_room_test.moc"

// Every window and dialog in English and in Chinese: each visible label, button, check box,
// radio button, combo item and column header has the width its text needs, and an English
// screen shows no Chinese character. Run once at scale 1 and once at scale 2 (QT_SCALE_FACTOR).

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QtTest>

#include "app/options/option_tabs.h"
#include "app/run/end_msg_dialog.h"
#include "app/run/save_msg_dialog.h"
#include "app/shell/language.h"
#include "app/shell/main_window.h"
#include "app/sourcelist/multi_sel_dialog.h"
#include "app/sourcelist/source_list_panel.h"
#include "app/sourcelist/source_list_view.h"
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
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (l->text().isEmpty() || l->wordWrap() || !l->pixmap().isNull()) continue;
      const QString plain = l->textFormat() == Qt::RichText ? QString() : l->text();
      if (plain.contains('\n')) continue;
      check(w, plain, l->fontMetrics().horizontalAdvance(plain), l->contentsRect().width());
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

// Lets the layouts place everything.
void settle(QWidget& w) {
  w.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
}

}  // namespace

class TextRoomTest : public QObject {
  Q_OBJECT
 private slots:
  void mainWindow_data();
  void mainWindow();
  void dialogs_data();
  void dialogs();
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
  FakeServices services;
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
}

void TextRoomTest::dialogs_data() {
  mainWindow_data();
}

void TextRoomTest::dialogs() {
  QFETCH(QString, language);
  AppFolderFixture app;
  FakeServices services;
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

QTEST_MAIN(TextRoomTest)
#include "text_room_test.moc"

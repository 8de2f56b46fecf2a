// The option tabs: what each output format shows and where, how the colour depth and the
// compression choices carry over between formats, the click rules and the folder history.

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QSpinBox>
#include <QStackedWidget>
#include <QtTest>

#include "app/options/option_layout.h"
#include "app/options/option_tabs.h"
#include "app/options/radio_group.h"
#include "app_test_support.h"

using namespace pelmora;
using pelmora::test::FakeServices;

namespace {

struct Tabs {
  FakeServices services;
  MessageTable messages;
  QWidget window;
  OptionTabs* tabs;
  Tabs() {
    messages[Msg::NotWrite] = "NOT WRITABLE";
    messages[Msg::Info] = "INFO";
    tabs = new OptionTabs(services, messages, &window);
  }
  template <class T>
  T* get(const char* name) {
    T* w = tabs->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }
  bool shown(const char* name) { return !get<QWidget>(name)->isHidden(); }
  // The row and column of a control of the general tab's grid.
  std::pair<int, int> cell(const char* name) {
    auto* grid = qobject_cast<QGridLayout*>(get<QWidget>("TabSheetGeneral")->layout());
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(get<QWidget>(name)), &row, &column, &rows, &columns);
    return {row, column};
  }
  // Shows tab page on screen, so that its layout places the controls.
  void layOut(int page) {
    tabs->setCurrentIndex(page);
    tabs->resize(420, 320);
    window.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    tabs->widget(page)->layout()->activate();
  }
  void choose(const char* combo, int index) { get<QComboBox>(combo)->setCurrentIndex(index); }
  QString text(const char* combo) { return get<QComboBox>(combo)->currentText(); }
};

}  // namespace

class OptionsTest : public QObject {
  Q_OBJECT
 private slots:
  void formatVisibility_data();
  void formatVisibility();
  void depthSurvivesFormatChange_data();
  void depthSurvivesFormatChange();
  void sameKindIsTheLastColourItem();
  void rememberedCompression();
  void iconHidesResize();
  void clickRules();
  void outputFolderHistory();
  void selectOutputFolder();
};

void OptionsTest::formatVisibility_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<QString>("shown");  // the controls shown, among those that come and go
  QTest::addColumn<int>("compressionItems");
  QTest::addColumn<int>("depthItems");
  const char* com = "ComboBoxCom";
  struct Row {
    const char* name;
    int format;
    QStringList shown;
    int items;
    int depths;
  };
  const std::vector<Row> rows{
      {"same as source", 0, {"CheckBoxDelAP", "CheckBoxExif", "CheckBoxResize"}, 0, 8},
      {"BMP", 1, {"CheckBoxResize"}, 0, 8},
      {"JPEG", 2, {"LabelQuality", com, "CheckBoxExif", "CheckBoxResize"}, 19, 2},
      {"PNG", 3, {"LabelCompression", com, "CheckBoxDelAP", "CheckBoxResize"}, 10, 8},
      {"GIF", 4, {"CheckBoxDelAP", "CheckBoxResize"}, 0, 8},
      {"TIFF",
       5,
       {"LabelCompression", com, "CheckBoxDelAP", "CheckBoxInOne", "CheckBoxResize"},
       10,
       8},
      {"PCX", 6, {"CheckBoxResize"}, 0, 8},
      {"TGA", 7, {"CheckBoxDelAP", "CheckBoxResize"}, 0, 8},
      {"PSD", 8, {"CheckBoxDelAP", "CheckBoxResize"}, 0, 8},
      {"JP2", 9, {"LabelCompression", com, "CheckBoxResize"}, 19, 2},
      {"J2K", 10, {"LabelCompression", com, "CheckBoxResize"}, 19, 2},
      {"DCX", 11, {"CheckBoxInOne", "CheckBoxResize"}, 0, 8},
      {"WBMP", 12, {"CheckBoxResize"}, 0, 8},
      {"PDF",
       13,
       {"LabelCompression", com, "CheckBoxInOne", "ComboBoxPaper", "LabelPaper", "SpinEditMargin",
        "LabelMargin", "LabelCM", "CheckBoxResize"},
       7,
       8},
      {"PS",
       14,
       {"LabelCompression", com, "CheckBoxInOne", "ComboBoxPaper", "LabelPaper", "CheckBoxResize"},
       4,
       8},
      {"ICON", 15, {"LabelMaxSize", com, "CheckBoxIcoTran", "CheckBoxInOne"}, 9, 8},
  };
  for (const Row& r : rows)
    QTest::newRow(r.name) << r.format << r.shown.join(',') << r.items << r.depths;
}

void OptionsTest::formatVisibility() {
  QFETCH(int, format);
  QFETCH(QString, shown);
  QFETCH(int, compressionItems);
  QFETCH(int, depthItems);
  Tabs t;
  // Start from another format so every rule really runs.
  t.choose("ComboBoxType", format == 1 ? 2 : 1);
  t.choose("ComboBoxType", format);
  const QStringList expected = shown.split(',');
  for (const char* name :
       {"CheckBoxResize", "CheckBoxInOne", "CheckBoxDelAP", "ComboBoxPaper", "LabelPaper",
        "SpinEditMargin", "LabelMargin", "LabelCM", "LabelMaxSize", "CheckBoxIcoTran",
        "LabelQuality", "LabelCompression", "ComboBoxCom", "CheckBoxExif"})
    QVERIFY2(t.shown(name) == expected.contains(name), name);
  if (compressionItems > 0) QCOMPARE(t.get<QComboBox>("ComboBoxCom")->count(), compressionItems);
  // The depths of the format's list, then "same as source".
  QCOMPARE(t.get<QComboBox>("ComboBoxColor")->count(), depthItems + 1);
  // The alpha box never covers the merge box; for TIFF it moves to the transparency row.
  t.layOut(0);
  auto* delAP = t.get<QCheckBox>("CheckBoxDelAP");
  if (t.shown("CheckBoxDelAP") && t.shown("CheckBoxInOne"))
    QVERIFY(!delAP->geometry().intersects(t.get<QCheckBox>("CheckBoxInOne")->geometry()));
  if (format == 5) QCOMPARE(t.cell("CheckBoxDelAP"), t.cell("CheckBoxIcoTran"));
  if (format == 3) QCOMPARE(t.cell("CheckBoxDelAP"), t.cell("CheckBoxInOne"));
  // EXIF sits below the compression list when the list shows, else on the list's row.
  if (format == 2) QVERIFY(t.cell("CheckBoxExif").first > t.cell("ComboBoxCom").first);
  if (format == 0) QCOMPARE(t.cell("CheckBoxExif").first, t.cell("ComboBoxCom").first);
  QCOMPARE(storedNumber(t.tabs->settings().outputFormat), format);
}

void OptionsTest::depthSurvivesFormatChange_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<QString>("depth");
  QTest::addColumn<int>("to");
  QTest::addColumn<QString>("expected");
  QTest::newRow("BMP black and white to JPEG") << 1 << "黑白" << 2 << "24位真彩";
  QTest::newRow("JPEG grey to PNG") << 2 << "灰度渐变" << 3 << "灰度渐变";
  QTest::newRow("PNG 256 colours to GIF") << 3 << "256色" << 4 << "256色";
  QTest::newRow("BMP grey to JP2") << 1 << "灰度渐变" << 9 << "灰度渐变";
  QTest::newRow("BMP 16 colours to J2K") << 1 << "16色" << 10 << "24位真彩";
}

void OptionsTest::depthSurvivesFormatChange() {
  QFETCH(int, from);
  QFETCH(QString, depth);
  QFETCH(int, to);
  QFETCH(QString, expected);
  Tabs t;
  t.choose("ComboBoxType", from);
  auto* color = t.get<QComboBox>("ComboBoxColor");
  color->setCurrentIndex(color->findText(depth));
  QCOMPARE(color->currentText(), depth);
  t.choose("ComboBoxType", to);
  QCOMPARE(color->currentText(), expected);
  QCOMPARE(t.tabs->settings().depthChoice, color->currentIndex());
}

// The last item keeps each page's kind; it survives a change of format, and choosing a depth
// again brings back that depth with the kind choice off.
void OptionsTest::sameKindIsTheLastColourItem() {
  Tabs t;
  t.choose("ComboBoxType", 1);  // BMP: the full list
  auto* color = t.get<QComboBox>("ComboBoxColor");
  color->setCurrentIndex(color->findText("16色"));
  QCOMPARE(color->count(), 9);
  color->setCurrentIndex(8);
  QVERIFY(t.tabs->settings().colourKindOfSource);
  QCOMPARE(t.tabs->settings().depthChoice, 2);  // the depth chosen before is kept
  t.choose("ComboBoxType", 2);                   // JPEG: grey and true colour
  QCOMPARE(color->currentIndex(), color->count() - 1);
  QVERIFY(t.tabs->settings().colourKindOfSource);
  color->setCurrentIndex(0);
  QVERIFY(!t.tabs->settings().colourKindOfSource);
  QCOMPARE(t.tabs->settings().depthChoice, 0);
}

void OptionsTest::rememberedCompression() {
  Tabs t;
  auto* com = t.get<QComboBox>("ComboBoxCom");
  t.choose("ComboBoxType", 2);  // JPEG, default "90"
  QCOMPARE(com->currentText(), QString("90"));
  com->setCurrentIndex(3);
  t.choose("ComboBoxType", 3);  // PNG, default "5"
  QCOMPARE(com->currentText(), QString("5"));
  com->setCurrentIndex(9);
  t.choose("ComboBoxType", 2);
  QCOMPARE(com->currentText(), QString("25"));
  t.choose("ComboBoxType", 3);
  QCOMPARE(com->currentText(), QString("9"));
  t.choose("ComboBoxType", 9);  // JP2 and J2K share one choice
  com->setCurrentIndex(com->findText("20"));
  t.choose("ComboBoxType", 10);
  QCOMPARE(com->currentText(), QString("20"));
  QCOMPARE(t.tabs->settings().jpegQualityChoice, 3);
  QCOMPARE(t.tabs->settings().pngLevelChoice, 9);
}

void OptionsTest::iconHidesResize() {
  Tabs t;
  auto* resize = t.get<QCheckBox>("CheckBoxResize");
  resize->setChecked(true);
  QVERIFY(t.tabs->settings().resize);
  t.choose("ComboBoxType", 15);
  QVERIFY(resize->isHidden());
  QVERIFY(!resize->isChecked());
  QVERIFY(!t.tabs->settings().resize);
  t.choose("ComboBoxType", 1);
  QVERIFY(!resize->isHidden());
  QVERIFY(!resize->isChecked());
}

void OptionsTest::clickRules() {
  Tabs t;
  auto* dpi = t.get<QSpinBox>("SpinEditDPI");
  QVERIFY(!dpi->isEnabled());
  t.get<QCheckBox>("CheckBoxDPI")->setChecked(true);
  QVERIFY(dpi->isEnabled());

  auto* rote = t.get<QComboBox>("ComboBoxRote");
  auto* resize = t.get<QCheckBox>("CheckBoxResize");
  auto* panel = t.get<QWidget>("PanelOptinSize");
  QVERIFY(rote->isHidden());
  // A hidden rotation list gives its row to the resize box; shown, the list keeps at least its
  // old room above the box, and the box its room above the resize panel.
  t.layOut(1);
  const int resizeAlone = resize->y();
  QVERIFY(resizeAlone < t.get<QCheckBox>("CheckBoxRotate")->geometry().bottom() + 20);
  t.get<QCheckBox>("CheckBoxRotate")->setChecked(true);
  QVERIFY(!rote->isHidden());
  t.layOut(1);
  QVERIFY(resize->y() >= rote->y() + kResizeBoxBelowRotation);
  QVERIFY(resize->y() >= resizeAlone + kResizeBoxBelowRotation);

  QVERIFY(panel->isHidden());
  resize->setChecked(true);
  t.layOut(1);
  QVERIFY(panel->y() >= resize->y() + kResizePanelBelowResizeBox);
  QVERIFY(!panel->isHidden());
  auto* notebook = t.get<QStackedWidget>("NotebookSize");
  QCOMPARE(notebook->currentIndex(), 0);
  t.get<RadioGroup>("RadioGroupResize")->button(1)->click();
  QCOMPARE(notebook->currentIndex(), 1);
  QVERIFY(!t.tabs->settings().resizeByScale);

  QVERIFY(t.get<QWidget>("CheckBoxFill")->isHidden());
  t.get<RadioGroup>("RadioGroupSize")->button(2)->click();
  QVERIFY(!t.get<QWidget>("CheckBoxFill")->isHidden());
  QVERIFY(!t.get<QWidget>("PanelColor")->isHidden());
  QCOMPARE(t.tabs->settings().resizeMode, ResizeMode::Fit);

  QVERIFY(t.get<QWidget>("SpinEditBrightValue")->isHidden());
  t.get<RadioGroup>("RadioGroupBright")->button(1)->click();
  QVERIFY(!t.get<QWidget>("SpinEditBrightValue")->isHidden());
  t.get<RadioGroup>("RadioGroupBright")->button(2)->click();
  QVERIFY(t.get<QWidget>("SpinEditBrightValue")->isHidden());

  // The fill colour is stored as 0x00BBGGRR.
  t.services.colour = QColor(0x11, 0x22, 0x33);
  QSignalSpy refresh(t.tabs, &OptionTabs::previewOptionsChanged);
  t.tabs->onColorClicked();
  QCOMPARE(t.tabs->settings().fillColour, Color(0x332211));
  QCOMPARE(refresh.count(), 1);
}

void OptionsTest::outputFolderHistory() {
  Tabs t;
  for (int i = 0; i < 12; ++i) {
    t.tabs->setOutputFolderText(QString("/f%1").arg(i));
    t.tabs->rememberOutputFolder();
  }
  auto history = t.tabs->history();
  QCOMPARE(history.size(), 10u);
  QCOMPARE(history.front(), std::string("/f11"));
  QCOMPARE(history.back(), std::string("/f2"));
  t.tabs->setOutputFolderText("/f5");
  t.tabs->rememberOutputFolder();
  history = t.tabs->history();
  QCOMPARE(history.size(), 10u);
  QCOMPARE(history[0], std::string("/f5"));
  QCOMPARE(history[1], std::string("/f11"));
  const auto before = history;
  t.tabs->rememberOutputFolder();  // already on top: nothing changes
  QCOMPARE(t.tabs->history(), before);
  QCOMPARE(t.tabs->outputFolderText(), QString("/f5"));
}

void OptionsTest::selectOutputFolder() {
  Tabs t;
  QTemporaryDir writable;
  t.tabs->setOutputFolderText("/no/such/folder");
  t.tabs->onChooseFolderClicked();  // cancelled on a folder that does not exist: silent
  QVERIFY(t.services.messages.empty());
  QCOMPARE(t.tabs->outputFolderText(), QString("/no/such/folder"));

  t.services.folderToPick = "/proc";  // exists, and nobody may create files in it
  t.tabs->onChooseFolderClicked();
  QCOMPARE(t.services.messages.size(), 1u);
  QCOMPARE(t.services.messages[0].text, QString("/proc\nNOT WRITABLE"));
  QCOMPARE(t.services.messages[0].caption, QString("INFO"));
  QCOMPARE(t.tabs->outputFolderText(), QString("/no/such/folder"));

  t.services.folderToPick = writable.path();
  t.tabs->onChooseFolderClicked();
  QCOMPARE(t.tabs->outputFolderText(), writable.path());
  QCOMPARE(t.tabs->settings().outputFolder.string(), writable.path().toStdString());
}

QTEST_MAIN(OptionsTest)
#include "options_test.moc"

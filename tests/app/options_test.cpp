// The option tabs: what each output format shows and where, how the colour depth and the
// compression choices carry over between formats, the click rules and the folder history.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QtTest>
#include <functional>
#include <set>
#include <tuple>

#include "app/options/option_layout.h"
#include "app/options/option_tabs.h"
#include "app/options/radio_group.h"
#include "app/shell/main_window.h"
#include "app_test_support.h"
#include "settings/output_variants.h"

using namespace pelmora;
using pelmora::test::FakeServices;

namespace {

// Fixture: an OptionTabs parented to a bare window, with fake services and a message table holding
// two known texts. Members are destroyed in reverse order, so the window, and with it its child
// tabs, goes before messages and services, which the tabs receive by reference.
struct Tabs {
  FakeServices services;
  MessageTable messages;
  QWidget window;
  OptionTabs* tabs;
  Tabs() {
    // Known texts let selectOutputFolder compare the refusal's body and caption exactly.
    messages[Msg::NotWrite] = "NOT WRITABLE";
    messages[Msg::Info] = "INFO";
    tabs = new OptionTabs(services, messages, &window);
  }
  // Looks a control up by type and object name. qFatal ends the run at once on a missing or
  // renamed control instead of handing back null for a later dereference.
  template <class T>
  T* get(const char* name) {
    T* w = tabs->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }
  // isHidden reads the widget's own hidden flag, so this works while the window has never been
  // shown; isVisible would be false for every control then.
  bool shown(const char* name) { return !get<QWidget>(name)->isHidden(); }
  // The row and column of a control of the general tab's grid.
  std::pair<int, int> cell(const char* name) {
    // qobject_cast yields a grid only if PanelGeneral's layout really is a QGridLayout. The spans
    // are read but only the top-left cell is returned, so two controls placed in one cell compare
    // equal.
    auto* grid = qobject_cast<QGridLayout*>(get<QWidget>("PanelGeneral")->layout());
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(get<QWidget>(name)), &row, &column, &rows, &columns);
    return {row, column};
  }
  // Shows tab page on screen, so that its layout places the controls.
  void layOut(int page) {
    // The size is fixed so geometry checks see the same room on every run.
    tabs->setCurrentIndex(page);
    tabs->resize(420, 320);
    window.show();
    // Flushes pending layout requests so the tab widget and its pages get their sizes before
    // geometry is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A page scrolls its controls; their layout is the scrolled widget's.
    qobject_cast<QScrollArea*>(tabs->widget(page))->widget()->layout()->activate();
  }
  // Choosing the index already current emits no change on a QComboBox, so callers that need a rule
  // to run must move from another index first.
  void choose(const char* combo, int index) { get<QComboBox>(combo)->setCurrentIndex(index); }
  QString text(const char* combo) { return get<QComboBox>(combo)->currentText(); }
};

}  // namespace

// Each slot builds its own Tabs or window, so no state carries from one test to the next.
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
  void tabBarStaysPut_data();
  void tabBarStaysPut();
  void signedAdjustments_data();
  void signedAdjustments();
  void editControlsRoundTrip();
  void keepAnimationFollowsFormat();
  void variantsAreTypedAsTheCommandLineTakesThem();
};

void OptionsTest::formatVisibility_data() {
  // Every row of this table is fetched as one combination of format and expected controls.
  QTest::addColumn<int>("format");
  // A QStringList column would need no joining, but the row keeps it as one comma-joined text that
  // the test splits again.
  QTest::addColumn<QString>("shown");  // the controls shown, among those that come and go
  // 0 means the format has no compression list and its count goes unchecked.
  QTest::addColumn<int>("compressionItems");
  // The depths of the format's own list, without the trailing "same as source" item.
  QTest::addColumn<int>("depthItems");
  const char* com = "ComboBoxCom";
  struct Row {
    const char* name;
    int format;
    QStringList shown;
    int items;
    int depths;
  };
  // The index in ComboBoxType is the format number. JPEG's 19 items are 10 to 100 in steps of 5:
  // (100 - 10) / 5 + 1 = 19; its 2 depths are grey and true colour.
  const std::vector<Row> rows{
      {"same as source", 0, {"CheckBoxDelAP", "CheckBoxExif", "CheckBoxResize"}, 0, 8},
      {"BMP", 1, {"CheckBoxResize"}, 0, 8},
      {"JPEG", 2, {"LabelQuality", com, "CheckBoxExif", "CheckBoxResize"}, 19, 2},
      {"PNG",
       3,
       {"LabelCompression", com, "CheckBoxDelAP", "CheckBoxExif", "CheckBoxResize"},
       10,
       8},
      {"GIF", 4, {"CheckBoxDelAP", "CheckBoxResize"}, 0, 8},
      {"TIFF",
       5,
       {"LabelCompression", com, "CheckBoxDelAP", "CheckBoxInOne", "CheckBoxExif",
        "CheckBoxResize"},
       10,
       8},
      {"PCX", 6, {"CheckBoxResize"}, 0, 8},
      {"TGA", 7, {"CheckBoxDelAP", "CheckBoxResize"}, 0, 8},
      {"PSD", 8, {"CheckBoxDelAP", "CheckBoxExif", "CheckBoxResize"}, 0, 8},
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
  // The row name is the format's name, so a failure names the format.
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
  // Splitting the joined column gives back the names to compare against each control's shown
  // state.
  const QStringList expected = shown.split(',');
  // Each of these 14 controls must be shown exactly when the row lists it; the failure message
  // names the control.
  for (const char* name :
       {"CheckBoxResize", "CheckBoxInOne", "CheckBoxDelAP", "ComboBoxPaper", "LabelPaper",
        "SpinEditMargin", "LabelMargin", "LabelCM", "LabelMaxSize", "CheckBoxIcoTran",
        "LabelQuality", "LabelCompression", "ComboBoxCom", "CheckBoxExif"})
    QVERIFY2(t.shown(name) == expected.contains(name), name);
  // Only checked when the row gives a count.
  if (compressionItems > 0) QCOMPARE(t.get<QComboBox>("ComboBoxCom")->count(), compressionItems);
  // The depths of the format's list, then "same as source".
  QCOMPARE(t.get<QComboBox>("ComboBoxColor")->count(), depthItems + 1);
  // The alpha box never covers the merge box; for TIFF it moves to the transparency row.
  t.layOut(0);
  auto* delAP = t.get<QCheckBox>("CheckBoxDelAP");
  // Only when both boxes show can they overlap; otherwise one of them has no place on screen.
  if (t.shown("CheckBoxDelAP") && t.shown("CheckBoxInOne"))
    QVERIFY(!delAP->geometry().intersects(t.get<QCheckBox>("CheckBoxInOne")->geometry()));
  // The metadata box never covers another control of the tab.
  if (t.shown("CheckBoxExif"))
    for (QWidget* other : t.get<QWidget>("PanelGeneral")->findChildren<QWidget*>())
      if (other != t.get<QWidget>("CheckBoxExif") && other->isVisible() &&
          other->parentWidget() == t.get<QWidget>("PanelGeneral"))
        QVERIFY2(!other->geometry().intersects(t.get<QWidget>("CheckBoxExif")->geometry()),
                 qPrintable(other->objectName()));
  // TIFF: the alpha box takes the transparency box's grid cell, since that box is hidden then and
  // the merge box keeps its own.
  if (format == 5) QCOMPARE(t.cell("CheckBoxDelAP"), t.cell("CheckBoxIcoTran"));
  // PNG: the merge box is hidden, so the alpha box may share its cell.
  if (format == 3) QCOMPARE(t.cell("CheckBoxDelAP"), t.cell("CheckBoxInOne"));
  // EXIF sits below the compression list when the list shows, else on the list's row.
  if (format == 2) QVERIFY(t.cell("CheckBoxExif").first > t.cell("ComboBoxCom").first);
  // Same as source has no list, so EXIF takes the list's row.
  if (format == 0) QCOMPARE(t.cell("CheckBoxExif").first, t.cell("ComboBoxCom").first);
  // The stored format number matches the combo index.
  QCOMPARE(storedNumber(t.tabs->settings().outputFormat), format);
}

void OptionsTest::depthSurvivesFormatChange_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<QString>("depth");
  QTest::addColumn<int>("to");
  QTest::addColumn<QString>("expected");
  // The texts are the Chinese items, the language the lists show here. Black and white has no
  // place in JPEG's two-item list, so true colour is taken.
  QTest::newRow("BMP black and white to JPEG") << 1 << "黑白" << 2 << "24位真彩";
  // Grey exists in both lists and is kept.
  QTest::newRow("JPEG grey to PNG") << 2 << "灰度渐变" << 3 << "灰度渐变";
  QTest::newRow("PNG 256 colours to GIF") << 3 << "256色" << 4 << "256色";
  QTest::newRow("BMP grey to JP2") << 1 << "灰度渐变" << 9 << "灰度渐变";
  // J2K offers only grey and true colour, so 16 colours falls back to true colour, as black and
  // white does for JPEG.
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
  // findText returns -1 for an absent text; the next check then fails rather than passing
  // silently.
  color->setCurrentIndex(color->findText(depth));
  QCOMPARE(color->currentText(), depth);
  t.choose("ComboBoxType", to);
  QCOMPARE(color->currentText(), expected);
  // The stored depth is the combo index after the change, not the index chosen before it.
  QCOMPARE(t.tabs->settings().depthChoice, color->currentIndex());
}

// The last item keeps each page's kind; it survives a change of format, and choosing a depth
// again brings back that depth with the kind choice off.
void OptionsTest::sameKindIsTheLastColourItem() {
  Tabs t;
  // Starting on BMP gives all 8 depths plus the kind item.
  t.choose("ComboBoxType", 1);  // BMP: the full list
  auto* color = t.get<QComboBox>("ComboBoxColor");
  color->setCurrentIndex(color->findText("16色"));
  QCOMPARE(color->count(), 9);
  // Index 8 is the last item, "same as source"; choosing it turns the kind flag on but leaves
  // depthChoice at the previous depth.
  color->setCurrentIndex(8);
  QVERIFY(t.tabs->settings().colourKindOfSource);
  QCOMPARE(t.tabs->settings().depthChoice, 2);  // the depth chosen before is kept
  t.choose("ComboBoxType", 2);                  // JPEG: grey and true colour
  // On JPEG the list has 3 items, so the kind item is index 2 and remains chosen across the
  // change.
  QCOMPARE(color->currentIndex(), color->count() - 1);
  QVERIFY(t.tabs->settings().colourKindOfSource);
  // Picking a real depth clears the kind flag and stores that depth: grey, 0.
  color->setCurrentIndex(0);
  QVERIFY(!t.tabs->settings().colourKindOfSource);
  QCOMPARE(t.tabs->settings().depthChoice, 0);
}

void OptionsTest::rememberedCompression() {
  Tabs t;
  auto* com = t.get<QComboBox>("ComboBoxCom");
  // Each format starts at its own default and then remembers its own index.
  t.choose("ComboBoxType", 2);  // JPEG, default "90"
  QCOMPARE(com->currentText(), QString("90"));
  // Index 3 of the JPEG list is "25": 10, 15, 20, 25.
  com->setCurrentIndex(3);
  t.choose("ComboBoxType", 3);  // PNG, default "5"
  QCOMPARE(com->currentText(), QString("5"));
  // The PNG list runs 0 to 9, so index 9 shows "9".
  com->setCurrentIndex(9);
  t.choose("ComboBoxType", 2);
  QCOMPARE(com->currentText(), QString("25"));
  t.choose("ComboBoxType", 3);
  QCOMPARE(com->currentText(), QString("9"));
  // A choice made under JP2 shows under J2K as well.
  t.choose("ComboBoxType", 9);  // JP2 and J2K share one choice
  com->setCurrentIndex(com->findText("20"));
  t.choose("ComboBoxType", 10);
  QCOMPARE(com->currentText(), QString("20"));
  // The stored choices are indexes, not texts: 3 for JPEG's "25", 9 for PNG's "9".
  QCOMPARE(t.tabs->settings().jpegQualityChoice, 3);
  QCOMPARE(t.tabs->settings().pngLevelChoice, 9);
}

void OptionsTest::iconHidesResize() {
  Tabs t;
  auto* resize = t.get<QCheckBox>("CheckBoxResize");
  resize->setChecked(true);
  QVERIFY(t.tabs->settings().resize);
  // Choosing ICON hides the resize box, unchecks it and clears the stored flag too, so a hidden
  // option cannot still act.
  t.choose("ComboBoxType", 15);
  QVERIFY(resize->isHidden());
  QVERIFY(!resize->isChecked());
  QVERIFY(!t.tabs->settings().resize);
  // Coming back shows the box again but leaves it unchecked; the earlier check is not restored.
  t.choose("ComboBoxType", 1);
  QVERIFY(!resize->isHidden());
  QVERIFY(!resize->isChecked());
}

void OptionsTest::clickRules() {
  Tabs t;
  auto* dpi = t.get<QSpinBox>("SpinEditDPI");
  // The DPI number is usable only while its box is checked.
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
  // Alone, the resize box sits within 20 pixels below the rotate box's bottom, in the row the
  // hidden list leaves.
  QVERIFY(resizeAlone < t.get<QCheckBox>("CheckBoxRotate")->geometry().bottom() + 20);
  t.get<QCheckBox>("CheckBoxRotate")->setChecked(true);
  QVERIFY(!rote->isHidden());
  t.layOut(1);
  // kResizeBoxBelowRotation is the least gap kept between the rotation list and the resize box
  // once the list shows.
  QVERIFY(resize->y() >= rote->y() + kResizeBoxBelowRotation);
  QVERIFY(resize->y() >= resizeAlone + kResizeBoxBelowRotation);

  QVERIFY(panel->isHidden());
  resize->setChecked(true);
  t.layOut(1);
  // The panel appears only with resize checked, at least kResizePanelBelowResizeBox below the box.
  QVERIFY(panel->y() >= resize->y() + kResizePanelBelowResizeBox);
  QVERIFY(!panel->isHidden());
  auto* notebook = t.get<QStackedWidget>("NotebookSize");
  QCOMPARE(notebook->currentIndex(), 0);
  // The second resize choice switches the notebook to its second page and clears resizeByScale.
  t.get<RadioGroup>("RadioGroupResize")->button(1)->click();
  QCOMPARE(notebook->currentIndex(), 1);
  QVERIFY(!t.tabs->settings().resizeByScale);

  QVERIFY(t.get<QWidget>("CheckBoxFill")->isHidden());
  // The third size choice is Fit, which brings up the fill box and its colour panel.
  t.get<RadioGroup>("RadioGroupSize")->button(2)->click();
  QVERIFY(!t.get<QWidget>("CheckBoxFill")->isHidden());
  QVERIFY(!t.get<QWidget>("PanelColor")->isHidden());
  QCOMPARE(t.tabs->settings().resizeMode, ResizeMode::Fit);

  // "Only shrink" and the filter belong to the resize: usable only while it is on.
  QVERIFY(t.get<QWidget>("CheckBoxShrinkOnly")->isEnabled());
  QVERIFY(t.get<QWidget>("ComboBoxResizeFilter")->isEnabled());
  resize->setChecked(false);
  QVERIFY(!t.get<QWidget>("CheckBoxShrinkOnly")->isEnabled());
  QVERIFY(!t.get<QWidget>("ComboBoxResizeFilter")->isEnabled());
  // Disabled controls that ICON does not use are hidden outright, not just left disabled.
  t.choose("ComboBoxType", 15);  // ICON: no resize, so neither shows
  QVERIFY(t.get<QWidget>("CheckBoxShrinkOnly")->isHidden());
  QVERIFY(t.get<QWidget>("ComboBoxResizeFilter")->isHidden());
  t.choose("ComboBoxType", 1);
  QVERIFY(!t.get<QWidget>("ComboBoxResizeFilter")->isHidden());

  // The controls of an edit that is off stay in place, disabled.
  auto* cropBox = t.get<QWidget>("SpinEditCropWidth");
  QVERIFY(!cropBox->isEnabled());
  // Crop item 1 is a box: its size boxes enable, but the anchor stays off since a box carries its
  // own position.
  t.choose("ComboBoxCrop", 1);
  QVERIFY(cropBox->isEnabled());
  QVERIFY(!t.get<QWidget>("ComboBoxCropAnchor")->isEnabled());  // a box has no place
  // Crop item 2 is an aspect, which needs both the anchor and the ratio.
  t.choose("ComboBoxCrop", 2);
  QVERIFY(t.get<QWidget>("ComboBoxCropAnchor")->isEnabled());
  QVERIFY(t.get<QWidget>("SpinEditCropAspectW")->isEnabled());
  QVERIFY(!t.get<QWidget>("SpinEditTrimTolerance")->isEnabled());
  t.get<QCheckBox>("CheckBoxTrim")->setChecked(true);
  QVERIFY(t.get<QWidget>("SpinEditTrimTolerance")->isEnabled());
  QVERIFY(!t.get<QWidget>("PanelPadColor")->isEnabled());
  t.choose("ComboBoxPad", 1);
  QVERIFY(t.get<QWidget>("PanelPadColor")->isEnabled());
  QVERIFY(t.get<QWidget>("SpinEditPadWidth")->isEnabled());
  QVERIFY(!t.get<QWidget>("SpinEditSharpenRadius")->isEnabled());
  t.get<QCheckBox>("CheckBoxSharpen")->setChecked(true);
  QVERIFY(t.get<QWidget>("SpinEditSharpenRadius")->isEnabled());

  // The fill colour is stored as 0x00BBGGRR.
  t.services.colour = QColor(0x11, 0x22, 0x33);
  // The spy starts just before the click, so exactly one preview refresh is counted for it.
  QSignalSpy refresh(t.tabs, &OptionTabs::previewOptionsChanged);
  t.tabs->onColorClicked();
  QCOMPARE(t.tabs->settings().fillColour, Color(0x332211));
  QCOMPARE(refresh.count(), 1);
}

void OptionsTest::outputFolderHistory() {
  Tabs t;
  // Twelve folders go in; only the 10 newest are kept, newest first.
  for (int i = 0; i < 12; ++i) {
    t.tabs->setOutputFolderText(QString("/f%1").arg(i));
    t.tabs->rememberOutputFolder();
  }
  auto history = t.tabs->history();
  QCOMPARE(history.size(), 10u);
  // /f0 and /f1 fell off the end, leaving /f11 first and /f2 last.
  QCOMPARE(history.front(), std::string("/f11"));
  QCOMPARE(history.back(), std::string("/f2"));
  t.tabs->setOutputFolderText("/f5");
  // A folder already in the list moves to the top rather than being added twice, so the size stays
  // 10.
  t.tabs->rememberOutputFolder();
  history = t.tabs->history();
  QCOMPARE(history.size(), 10u);
  QCOMPARE(history[0], std::string("/f5"));
  QCOMPARE(history[1], std::string("/f11"));
  const auto before = history;
  // Remembering the top entry again leaves the list unchanged.
  t.tabs->rememberOutputFolder();  // already on top: nothing changes
  QCOMPARE(t.tabs->history(), before);
  QCOMPARE(t.tabs->outputFolderText(), QString("/f5"));
}

void OptionsTest::selectOutputFolder() {
  Tabs t;
  QTemporaryDir writable;
  t.tabs->setOutputFolderText("/no/such/folder");
  // With no folder set to pick, the fake dialog counts as cancelled; a missing current folder
  // produces no message.
  t.tabs->onChooseFolderClicked();  // cancelled on a folder that does not exist: silent
  QVERIFY(t.services.messages.empty());
  QCOMPARE(t.tabs->outputFolderText(), QString("/no/such/folder"));

  // /proc exists but refuses new files, so the pick is refused.
  t.services.folderToPick = "/proc";  // exists, and nobody may create files in it
  t.tabs->onChooseFolderClicked();
  QCOMPARE(t.services.messages.size(), 1u);
  // The refusal text is the folder, a newline, then the NotWrite message; the caption is the Info
  // message, and the folder field keeps its old text.
  QCOMPARE(t.services.messages[0].text, QString("/proc\nNOT WRITABLE"));
  QCOMPARE(t.services.messages[0].caption, QString("INFO"));
  QCOMPARE(t.tabs->outputFolderText(), QString("/no/such/folder"));

  t.services.folderToPick = writable.path();
  // A writable pick goes both into the field and into the settings' outputFolder.
  t.tabs->onChooseFolderClicked();
  QCOMPARE(t.tabs->outputFolderText(), writable.path());
  QCOMPARE(t.tabs->settings().outputFolder.string(), writable.path().toStdString());
}

// The pane keeps one height: whatever tab shows, whatever the output format and whichever
// options are on, the tab bar sits at the same place of the main window, in either language.
void OptionsTest::tabBarStaysPut_data() {
  QTest::addColumn<QString>("language");
  QTest::newRow("English") << "English";
  QTest::newRow("Chinese") << "Chinese";
}

void OptionsTest::tabBarStaysPut() {
  QFETCH(QString, language);
  pelmora::test::AppFolderFixture app;
  // Only the language is set, so every other option starts at its default.
  app.write("Convert.ini", QString("[LANGUAGE]\nDefault=%1\n").arg(language).toUtf8());
  FakeServices services;
  MainWindow w(app.path(), services);
  // A fixed size makes the bar's position comparable across runs and languages.
  w.resize(962, 590);
  w.show();
  OptionTabs* tabs = w.options();
  auto* bar = tabs->tabBar();
  // Pending layouts and events are flushed first, so the bar is measured where it will be drawn,
  // mapped to the window's own coordinates.
  const auto barY = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    return bar->mapTo(&w, QPoint(0, 0)).y();
  };
  const int first = barY();
  using pelmora::test::child;
  // The boxes and lists that show, hide or enable other controls: all on (the resize panel at
  // its tallest, "to size" and "fit" with the fill), then all off.
  const QStringList switches{"CheckBoxRotate", "CheckBoxResize",  "CheckBoxDPI", "CheckBoxShuiYin",
                             "CheckBoxTrim",   "CheckBoxSharpen", "CheckBoxFill"};
  auto* type = child<QComboBox>(w, "ComboBoxType");
  // First every switch on, then every switch off; each pass runs through all formats and tabs.
  for (bool on : {true, false}) {
    for (const QString& name : switches) child<QCheckBox>(w, qPrintable(name))->setChecked(on);
    // Resize choice 1 and size choice 2 give the tallest resize panel, with the fill showing.
    child<RadioGroup>(w, "RadioGroupResize")->button(on ? 1 : 0)->click();
    child<RadioGroup>(w, "RadioGroupSize")->button(on ? 2 : 0)->click();
    child<QComboBox>(w, "ComboBoxCrop")->setCurrentIndex(on ? 2 : 0);
    child<QComboBox>(w, "ComboBoxPad")->setCurrentIndex(on ? 1 : 0);
    // Every format × every tab × both passes must leave the bar at the first measured height.
    for (int format = 0; format < type->count(); ++format) {
      type->setCurrentIndex(format);
      for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        // The message names the format, tab and pass, and both heights.
        QVERIFY2(barY() == first, qPrintable(QString("format %1, tab %2, options %3: y %4, not %5")
                                                 .arg(format)
                                                 .arg(tab)
                                                 .arg(on ? "on" : "off")
                                                 .arg(barY())
                                                 .arg(first)));
      }
    }
  }
}

// Brightness and contrast show one signed value: positive raises, negative lowers, 0 keeps;
// the direction and the step are stored as before.
void OptionsTest::signedAdjustments_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("direction");
  QTest::addColumn<int>("step");
  // The stored step is the size of the signed value: 40 raises by 40; -25 lowers by 25.
  QTest::newRow("raise") << 40 << int(Adjustment::Raise) << 40;
  QTest::newRow("lower") << -25 << int(Adjustment::Lower) << 25;
  QTest::newRow("most lowered") << -100 << int(Adjustment::Lower) << 100;
  // 0 stores Keep with step 0.
  QTest::newRow("kept") << 0 << int(Adjustment::Keep) << 0;
}

void OptionsTest::signedAdjustments() {
  QFETCH(int, value);
  QFETCH(int, direction);
  QFETCH(int, step);
  // Pointers to members let one loop check both brightness and contrast against their own fields.
  struct Pair {
    const char* slider;
    const char* spin;
    Adjustment ConvertSettings::*direction;
    int ConvertSettings::*step;
  };
  for (const Pair& p : {Pair{"SliderBright", "SpinEditBrightValue", &ConvertSettings::brightness,
                             &ConvertSettings::brightnessStep},
                        Pair{"SliderContrast", "SpinEditContrastValue", &ConvertSettings::contrast,
                             &ConvertSettings::contrastStep}}) {
    // Moved by the slider (from elsewhere, so 0 is a change too).
    Tabs t;
    auto* slider = t.get<QSlider>(p.slider);
    auto* spin = t.get<QSpinBox>(p.spin);
    // Moves the slider somewhere else first so the next setValue is a real change, even for 0: 10
    // then 0.
    slider->setValue(value == 0 ? 10 : 0);
    QSignalSpy refresh(t.tabs, &OptionTabs::previewOptionsChanged);
    slider->setValue(value);
    // One move gives exactly one refresh, though the spin box follows the slider.
    QCOMPARE(refresh.count(), 1);
    QCOMPARE(spin->value(), value);
    QCOMPARE(int(t.tabs->settings().*p.direction), direction);
    QCOMPARE(t.tabs->settings().*p.step, step);
    // Typed into the number: the slider follows.
    spin->setValue(-value / 2);
    QCOMPARE(slider->value(), -value / 2);
    // adjustmentAmount turns direction and step back into the signed value.
    QCOMPARE(adjustmentAmount(t.tabs->settings().*p.direction, t.tabs->settings().*p.step),
             -value / 2);
    // Loaded settings show as the signed value.
    Tabs shown;
    // A fresh Tabs, so only showSettings can have set its controls.
    shown.tabs->settings().*p.direction = static_cast<Adjustment>(direction);
    shown.tabs->settings().*p.step = step;
    shown.tabs->showSettings();
    QCOMPARE(shown.get<QSpinBox>(p.spin)->value(), value);
    QCOMPARE(shown.get<QSlider>(p.slider)->value(), value);
  }
  // A kept value shows 0 whatever step it stores, and showing it changes nothing stored.
  Tabs kept;
  // Keep with a non-zero step: the step is left as loaded, not reset by showing it.
  kept.tabs->settings().brightness = Adjustment::Keep;
  kept.tabs->settings().brightnessStep = 35;
  kept.tabs->showSettings();
  QCOMPARE(kept.get<QSpinBox>("SpinEditBrightValue")->value(), 0);
  QCOMPARE(kept.tabs->settings().brightnessStep, 35);
}

namespace {

// What every edit control shows, by name.
QMap<QString, QVariant> editControls(Tabs& t) {
  // Records checkboxes, non-editable combos, spin boxes and sliders by object name; other widgets
  // are left out.
  QMap<QString, QVariant> shown;
  for (QWidget* w : t.tabs->findChildren<QWidget*>()) {
    const QString name = w->objectName();
    if (auto* c = qobject_cast<QCheckBox*>(w)) shown[name] = c->isChecked();
    // Editable combos are skipped, so free text does not enter the comparison.
    if (auto* c = qobject_cast<QComboBox*>(w); c && !c->isEditable())
      shown[name] = c->currentIndex();
    if (auto* s = qobject_cast<QSpinBox*>(w)) shown[name] = s->value();
    if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) shown[name] = s->value();
    if (auto* s = qobject_cast<QSlider*>(w)) shown[name] = s->value();
  }
  return shown;
}

// The fields the edit controls set.
auto editFields(const ConvertSettings& s) {
  // A tuple compares field by field with ==, so each field type needs its own equality;
  // keepSourceDate, keepAnimation and keepMetadata are included too.
  return std::make_tuple(s.shrinkOnly, s.resizeKernel, s.crop, s.trimTolerance, s.pad, s.padColour,
                         s.autoLevels, s.autoContrast, s.saturationPercent, s.tone, s.sharpen,
                         s.brightness, s.brightnessStep, s.contrast, s.contrastStep,
                         s.keepSourceDate, s.keepAnimation, s.keepMetadata);
}

}  // namespace

// Each control sets its field of the settings and refreshes the preview; settings shown by
// showSettings put every control back as the user had set it.
void OptionsTest::editControlsRoundTrip() {
  // Each case pairs the clicks that set options with the change it must make to default settings.
  struct Case {
    const char* name;
    std::function<void(Tabs&)> set;
    std::function<void(ConvertSettings&)> expect;
  };
  // Shared by the cases below that set a spin box by name.
  const auto spinTo = [](Tabs& t, const char* name, int v) { t.get<QSpinBox>(name)->setValue(v); };
  const std::vector<Case> cases{
      {"only shrink", [](Tabs& t) { t.get<QCheckBox>("CheckBoxShrinkOnly")->setChecked(true); },
       [](ConvertSettings& s) { s.shrinkOnly = true; }},
      {"bicubic filter", [](Tabs& t) { t.choose("ComboBoxResizeFilter", 1); },
       [](ConvertSettings& s) { s.resizeKernel = ResizeKernel::CatmullRom; }},
      {"Mitchell filter", [](Tabs& t) { t.choose("ComboBoxResizeFilter", 2); },
       [](ConvertSettings& s) { s.resizeKernel = ResizeKernel::Mitchell; }},
      {"nearest filter", [](Tabs& t) { t.choose("ComboBoxResizeFilter", 4); },
       [](ConvertSettings& s) { s.resizeKernel = ResizeKernel::Nearest; }},
      {"crop box",
       [&](Tabs& t) {
         // Crop item 1 must be chosen first so the box numbers count.
         t.choose("ComboBoxCrop", 1);
         spinTo(t, "SpinEditCropX", 10);
         spinTo(t, "SpinEditCropY", 20);
         spinTo(t, "SpinEditCropWidth", 300);
         spinTo(t, "SpinEditCropHeight", 200);
       },
       [](ConvertSettings& s) {
         s.crop.kind = CropRequest::Kind::Box;
         s.crop.box = {10, 20, 300, 200};
       }},
      {"crop aspect at a place",
       [&](Tabs& t) {
         t.choose("ComboBoxCrop", 2);
         spinTo(t, "SpinEditCropAspectW", 16);
         spinTo(t, "SpinEditCropAspectH", 9);
         // Anchor item 8 is BottomRight.
         t.choose("ComboBoxCropAnchor", 8);
       },
       [](ConvertSettings& s) {
         s.crop.kind = CropRequest::Kind::Aspect;
         s.crop.aspect = {16, 9};
         s.crop.anchor = Anchor::BottomRight;
       }},
      {"trim",
       [&](Tabs& t) {
         spinTo(t, "SpinEditTrimTolerance", 30);
         // Tolerance is set before the box is checked here and after it in the next case, so both
         // orders must store.
         t.get<QCheckBox>("CheckBoxTrim")->setChecked(true);
       },
       [](ConvertSettings& s) { s.trimTolerance = 30; }},
      {"trim with no tolerance",
       [&](Tabs& t) {
         t.get<QCheckBox>("CheckBoxTrim")->setChecked(true);
         spinTo(t, "SpinEditTrimTolerance", 0);
       },
       [](ConvertSettings& s) { s.trimTolerance = 0; }},
      {"pad to a size",
       [&](Tabs& t) {
         t.choose("ComboBoxPad", 1);
         spinTo(t, "SpinEditPadWidth", 800);
         spinTo(t, "SpinEditPadHeight", 600);
         // Pad anchor item 1 is Top.
         t.choose("ComboBoxPadAnchor", 1);
       },
       [](ConvertSettings& s) {
         s.pad.kind = PadRequest::Kind::Size;
         s.pad.width = 800;
         s.pad.height = 600;
         s.pad.anchor = Anchor::Top;
       }},
      {"pad to an aspect in a colour",
       [&](Tabs& t) {
         t.choose("ComboBoxPad", 2);
         spinTo(t, "SpinEditPadAspectW", 3);
         spinTo(t, "SpinEditPadAspectH", 2);
         // Pad anchor item 3 is Left.
         t.choose("ComboBoxPadAnchor", 3);
         t.services.colour = QColor(0x11, 0x22, 0x33);
         t.get<QPushButton>("PanelPadColor")->click();
       },
       [](ConvertSettings& s) {
         s.pad.kind = PadRequest::Kind::Aspect;
         s.pad.aspect = {3, 2};
         s.pad.anchor = Anchor::Left;
         // The pad colour uses the same byte order as the fill colour: 0x11, 0x22, 0x33 stored as
         // 0x332211.
         s.padColour = 0x332211;
       }},
      {"auto levels and contrast",
       [](Tabs& t) {
         t.get<QCheckBox>("CheckBoxAutoLevels")->setChecked(true);
         t.get<QCheckBox>("CheckBoxAutoContrast")->setChecked(true);
       },
       [](ConvertSettings& s) { s.autoLevels = s.autoContrast = true; }},
      {"saturation", [](Tabs& t) { t.get<QSlider>("SliderSaturation")->setValue(-60); },
       [](ConvertSettings& s) { s.saturationPercent = -60; }},
      {"grey", [](Tabs& t) { t.choose("ComboBoxTone", 1); },
       [](ConvertSettings& s) { s.tone = ColourTone::Grey; }},
      {"sepia", [](Tabs& t) { t.choose("ComboBoxTone", 2); },
       [](ConvertSettings& s) { s.tone = ColourTone::Sepia; }},
      {"sharpen as offered", [](Tabs& t) { t.get<QCheckBox>("CheckBoxSharpen")->setChecked(true); },
       [](ConvertSettings& s) { s.sharpen = kDefaultSharpen; }},
      {"sharpen set",
       [&](Tabs& t) {
         t.get<QCheckBox>("CheckBoxSharpen")->setChecked(true);
         t.get<QDoubleSpinBox>("SpinEditSharpenRadius")->setValue(1.5);
         spinTo(t, "SpinEditSharpenAmount", 120);
         spinTo(t, "SpinEditSharpenThreshold", 5);
       },
       [](ConvertSettings& s) {
         s.sharpen = UnsharpMask{1.5, 120, 5};
       }},
      {"brightness and contrast",
       [](Tabs& t) {
         t.get<QSlider>("SliderBright")->setValue(40);
         // Contrast is set through its number box and stores Lower with step 25, as through the
         // slider.
         t.get<QSpinBox>("SpinEditContrastValue")->setValue(-25);
       },
       [](ConvertSettings& s) {
         s.brightness = Adjustment::Raise;
         s.brightnessStep = 40;
         s.contrast = Adjustment::Lower;
         s.contrastStep = 25;
       }},
      {"keep dates, not animations",
       [](Tabs& t) {
         t.get<QCheckBox>("CheckBoxKeepDate")->setChecked(true);
         t.get<QCheckBox>("CheckBoxKeepAnimation")->setChecked(false);
       },
       [](ConvertSettings& s) {
         s.keepSourceDate = true;
         s.keepAnimation = false;
       }},
      {"keep metadata of a PNG",
       [](Tabs& t) {
         // Metadata is set under PNG, a format that shows the EXIF box.
         t.choose("ComboBoxType", 3);
         t.get<QCheckBox>("CheckBoxExif")->setChecked(true);
       },
       [](ConvertSettings& s) { s.keepMetadata = true; }},
  };
  // Each case starts from fresh tabs, so settings compare against a default ConvertSettings
  // changed only by expect.
  for (const Case& c : cases) {
    Tabs t;
    QSignalSpy refresh(t.tabs, &OptionTabs::previewOptionsChanged);
    c.set(t);
    ConvertSettings expected;
    c.expect(expected);
    QVERIFY2(editFields(t.tabs->settings()) == editFields(expected), c.name);
    // Cases named with "keep" need not refresh, since they do not change what the preview shows.
    if (std::string_view(c.name).find("keep") == std::string_view::npos)
      QVERIFY2(refresh.count() > 0, c.name);  // what the preview shows
    // The same settings, loaded, show in the controls as they were set.
    Tabs loaded;
    // The settings are copied into a second, untouched set of tabs before showSettings puts them
    // on screen.
    loaded.tabs->settings() = t.tabs->settings();
    loaded.tabs->showSettings();
    // Showing them must not change what was loaded.
    QVERIFY2(editFields(loaded.tabs->settings()) == editFields(expected), c.name);
    const auto want = editControls(t);
    const auto got = editControls(loaded);
    // Every control the first tabs recorded must show the same value in the loaded ones; the
    // message names the case, the control and both values.
    for (auto it = want.begin(); it != want.end(); ++it)
      QVERIFY2(got.value(it.key()) == it.value(),
               qPrintable(QString("%1: %2 shows %3, not %4")
                              .arg(c.name, it.key(), got.value(it.key()).toString(),
                                   it.value().toString())));
  }
}

// "Keep animations" is offered for the formats that write animations and the source's own.
void OptionsTest::keepAnimationFollowsFormat() {
  Tabs t;
  // Format numbers: 0 same as source, 3 PNG, 4 GIF, 16 WebP, 19 JPEG XL.
  const std::set<int> animating{0, 3, 4, 16, 19};  // same as source, PNG, GIF, WebP, JPEG XL
  // Every other format must leave the box disabled.
  for (int format = 0; format < kOutputFormatCount; ++format) {
    t.choose("ComboBoxType", format);
    QVERIFY2(
        t.get<QCheckBox>("CheckBoxKeepAnimation")->isEnabled() == (animating.count(format) > 0),
        qPrintable(QString::number(format)));
  }
}

// The outputs of every page, typed as --variant takes them with ";" between: a text that reads
// sets them, one that does not is shown refused and changes nothing, and loaded settings show
// them again.
void OptionsTest::variantsAreTypedAsTheCommandLineTakesThem() {
  Tabs t;
  auto* edit = t.get<QLineEdit>("EditVariants");
  // Two variants with ";" between; spaces around the separator are allowed.
  edit->setText("w=320,f=webp,q=75; w=1280");
  // setText alone does not emit editingFinished, so the test emits it to make the tabs read the
  // text.
  emit edit->editingFinished();
  const std::vector<OutputVariant> typed = t.tabs->settings().variants;
  QCOMPARE(typed.size(), 2u);
  // Comparing variantListText of both lists checks the same variants as the command-line parser
  // reads.
  QCOMPARE(variantListText(typed), variantListText(parseVariantList("w=320,f=webp,q=75;w=1280")));
  // An empty "refused" property means the text was taken.
  QVERIFY(edit->property("refused").toString().isEmpty());

  // colour is not a key the parser takes, so the text is refused.
  edit->setText("w=320,colour=red");
  emit edit->editingFinished();
  QVERIFY(!edit->property("refused").toString().isEmpty());
  // A refused text leaves the variants as before.
  QCOMPARE(variantListText(t.tabs->settings().variants), variantListText(typed));

  Tabs loaded;
  loaded.tabs->settings() = t.tabs->settings();
  loaded.tabs->showSettings();
  // The loaded variants are shown in variantListText form, not as typed.
  QCOMPARE(loaded.get<QLineEdit>("EditVariants")->text(),
           QString::fromStdString(variantListText(typed)));
}

// Creates the application and runs every slot in declaration order.
QTEST_MAIN(OptionsTest)
#include "options_test.moc"

// The watermark tab and the text watermark editor: opening a watermark picture (and what a bad
// file does), saving it as PNG, the position and margin rules, and the editor from its first
// use through placing, styling, moving and deleting text boxes to the rendered image, the
// state it keeps for the next use and the state files it refuses.

#include "watermark/watermark.h"

#include <QCheckBox>
#include <QFontComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QtTest>

#include "app/options/option_tabs.h"
#include "app/shell/image_bridge.h"
#include "app/shell/main_window.h"
#include "app/shell/message_table.h"
#include "app/watermark/color_combo_box.h"
#include "app/watermark/text_canvas.h"
#include "app/watermark/text_watermark_editor.h"
#include "app/watermark/watermark_tab.h"
#include "app_test_support.h"

using namespace pelmora;
using pelmora::test::AppFolderFixture;
using pelmora::test::FakeServices;

// Registers TextBoxState with the meta-type system so that QTest data columns can hold it and
// QFETCH can take it back out. The std::function registration below does the same for the
// EditorStep column of boxesStayOnTheCanvas_data.
Q_DECLARE_METATYPE(pelmora::TextBoxState)
Q_DECLARE_METATYPE(std::function<void(pelmora::TextWatermarkEditor&, pelmora::TextBoxItem*)>)

namespace {

// Looks up a descendant by object name and type, searching the whole subtree. It never returns
// null, so every caller dereferences the result without a check.
template <class T>
T* child(QObject& parent, const char* name) {
  T* c = parent.findChild<T*>(name);
  // A missing or renamed control stops the whole test run at once. Test code that expects a
  // control to be absent must therefore use findChild directly instead.
  if (!c) qFatal("no control %s", name);
  return c;
}

// The fake desktop, also noting what the file dialogs were asked.
struct Services : FakeServices {
  // The arguments of one file dialog request. The suffix is left empty for open requests, because
  // only a save dialog is asked for one.
  struct Asked {
    QString title, folder, filter, suffix;
  };
  // Requests are kept in call order, so a test can check how many dialogs were asked for and read
  // the first one's title, folder and filter.
  std::vector<Asked> opens, saves;
  QString openFile(QWidget* w, const QString& title, const QString& folder,
                   const QString& filter) override {
    // Each request is recorded first. The answer is then left to the base fake, and the tests
    // prepare it by setting fileToOpen before they click.
    opens.push_back({title, folder, filter, {}});
    return FakeServices::openFile(w, title, folder, filter);
  }
  QString saveFile(QWidget* w, const QString& title, const QString& folder, const QString& filter,
                   const QString& suffix) override {
    // Save requests are recorded the same way. The answer comes from the base fake, which the
    // tests steer through fileToSave.
    saves.push_back({title, folder, filter, suffix});
    return FakeServices::saveFile(w, title, folder, filter, suffix);
  }
};

// The tab alone, with the Chinese texts of the shipped language file.
struct Tab {
  // The members are built in declaration order, so the fixture folder exists before the messages
  // are read from it. The settings also outlive the window, and with it the tab, which is given
  // them.
  AppFolderFixture app;
  Services services;
  MessageTable messages;
  ConvertSettings settings;
  QWidget window;
  WatermarkTab* tab;
  // Chinese is the default language because most tests compare the Chinese texts of the shipped
  // language file.
  explicit Tab(const QString& language = "Chinese") {
    messages = LoadMessages(app.path() / "Languages" / (language.toStdString() + ".isl"));
    // The tab is parented to window, which deletes it. The raw pointer stays valid for as long as
    // this Tab lives.
    tab = new WatermarkTab(settings, messages, &window);
    // The app path tells the tab where the text editor's state file lives: Temp/Wobj.w under the
    // fixture folder, as the tests check.
    tab->setDesktop(&services, app.path());
    tab->setLanguage(language);
  }
  // Reads the size label, such as "尺寸: 6x4". The tests compare the whole string, prefix included.
  QString sizeText() { return child<QLabel>(*tab, "LabelWmSize")->text(); }
  void click(const char* button) { child<QAbstractButton>(*tab, button)->click(); }
  // Runs the text editor from its button; answer plays the person at the dialog.
  void editText(std::function<int(TextWatermarkEditor&)> answer) {
    // The editor runs through the fake desktop. onDialog is called in place of a modal loop, and
    // its return value becomes the dialog's result. answer is captured by value, so a temporary
    // function argument stays alive until the button is clicked.
    services.onDialog = [answer](QDialog& d) {
      auto* editor = dynamic_cast<TextWatermarkEditor*>(&d);
      // Any other dialog shown from this button ends the run. That makes a wrong dialog fail
      // loudly instead of being answered by a callback meant for the editor.
      if (!editor) qFatal("not the text watermark editor");
      return answer(*editor);
    };
    // Opening the editor happens inside this click. By the time it returns, answer has run and the
    // tab has taken in whatever result answer gave.
    click("BtnWriteText");
  }
};

// Builds an ARGB32 picture in which each pixel's colour and alpha depend on its position, so round
// trips can be checked pixel by pixel. For example, pixel (3, 2) is rgb(30, 40, 200) with alpha 40
// + 30·3 = 130. The widths used here, at most 7, keep alpha at or below 220.
QImage translucent(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgba(10 * x, 20 * y, 200, 40 + 30 * x));
  return image;
}

// Clicks OK and returns the editor's result. That lets it be passed straight to Tab::editText as
// the answer.
int pressOk(TextWatermarkEditor& e) {
  child<QAbstractButton>(e, "BtnOk")->click();
  return e.result();
}

// BtnAdd, then a click on the canvas at scene position at, as a person places a box.
TextBoxItem* place(TextWatermarkEditor& e, QPointF at) {
  // BtnAdd puts the view into placing mode. The next left click on the viewport then creates a box
  // at that spot. The scene point is mapped through the view, so any zoom is taken into account.
  child<QToolButton>(e, "BtnAdd")->click();
  // The box count is taken only after BtnAdd is clicked. Clicking the button must not add a box by
  // itself, only the click on the canvas may.
  const std::size_t before = e.textBoxes().size();
  QTest::mouseClick(e.view()->viewport(), Qt::LeftButton, {}, e.view()->mapFromScene(at));
  // Exactly one new box must appear. A click that placed nothing, or more than one box, stops the
  // run.
  if (e.textBoxes().size() != before + 1) qFatal("no box placed");
  return e.textBoxes().back();
}

// Fills in only position, text and font. Every other attribute keeps TextBoxState's default: width
// and height stay 0, and the colour stays the one selectingShowsAttributesQuietly expects to be
// black.
TextBoxState box(int left, int top, const QString& text, const QString& font, int size) {
  TextBoxState b;
  b.left = left;
  b.top = top;
  b.text = text;
  b.fontName = font;
  b.fontSize = size;
  return b;
}

// A box unlike box(120, 100, "Ab", "DejaVu Sans", 12) in every attribute.
TextBoxState unlikeBox() {
  // Designated initialisers set each attribute apart from the plain box. The angle is in tenths of
  // a degree, so -200 is -20°. The width and height are given, so this box has a fixed size.
  return {.left = 220,
          .top = 150,
          .width = 80,
          .height = 40,
          .text = "Cd",
          .fontName = "DejaVu Sans Mono",
          .fontSize = 20,
          .color = Qt::green,
          .italic = true,
          .underline = true,
          .angleTenths = -200,
          .shadow = true};
}

// Clears the scene's selection first, so the boxes listed are the only ones selected afterwards.
// The editor's toolbar then reacts to the selection change.
void selectOnly(TextWatermarkEditor& e, std::initializer_list<TextBoxItem*> boxes) {
  e.view()->scene()->clearSelection();
  for (TextBoxItem* b : boxes) b->setSelected(true);
}

// Pixels of the image whose alpha is at least minAlpha.
QRect coveredArea(const QImage& image, int minAlpha) {
  // Grows a rectangle pixel by pixel over every pixel whose alpha reaches minAlpha. The result
  // stays a null QRect when no pixel does.
  QRect area;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) >= minAlpha) area |= QRect(x, y, 1, 1);
  return area;
}

// Looks for an exact opaque black pixel. Antialiased edges don't count, so a hit means solid text
// ink.
bool hasOpaqueBlack(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == qRgba(0, 0, 0, 255)) return true;
  return false;
}

// Presses the left button at scene point from, drags through two steps to to and releases, as
// a person drags with the mouse in the canvas view.
void drag(TextWatermarkEditor& e, QPointF from, QPointF to) {
  // Events are sent synchronously to the viewport, as QGraphicsView receives real mouse input.
  // Each step is handled before the next one starts.
  QWidget* port = e.view()->viewport();
  const auto send = [port](QEvent::Type type, QPoint at, Qt::MouseButton button,
                           Qt::MouseButtons held) {
    // The global position is derived from the viewport, so items that read screen coordinates see
    // a consistent pair.
    QMouseEvent event(type, QPointF(at), QPointF(port->mapToGlobal(at)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(port, &event);
  };
  const QPoint a = e.view()->mapFromScene(from);
  const QPoint b = e.view()->mapFromScene(to);
  // The press carries LeftButton as both the button and the held state.
  send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
  // During the moves the button that changed is NoButton while LeftButton stays held, as Qt
  // reports a drag. The midpoint move gives the item one move before the final one.
  send(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

// The box of an item in scene coordinates, not rotated.
QRect sceneBox(const TextBoxItem* b) {
  // pos() is rounded to whole pixels, and the rotation is ignored. Tests on turned boxes use
  // mapRectToScene instead.
  return QRect(b->pos().toPoint(), b->boxSize());
}

// The lines the box's text is laid out in.
QStringList laidOutLines(const TextBoxItem* b) {
  // Walks every block, one per line of text separated by a newline, and every QTextLine in its
  // layout. This yields the lines as actually wrapped.
  QStringList lines;
  for (QTextBlock block = b->document()->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      // Trimmed because a wrapped line keeps the space it broke at. For example, "Pelmora text"
      // wrapped gives "Pelmora" and "text", not "Pelmora ".
      lines << block.text().mid(line.textStart(), line.textLength()).trimmed();
    }
  }
  return lines;
}

// The pixels darker than grey: the ink of black text, not the dotted outline of a box nor
// the chessboard under a transparent canvas.
QRect inkArea(const QImage& image) {
  // A grey level below 100 counts as ink.
  QRect area;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 100) area |= QRect(x, y, 1, 1);
  return area;
}

}  // namespace

// Qt Test runs the private slots in declaration order. Each slot named x_data feeds the slot x
// with its rows.
class WatermarkTest : public QObject {
  Q_OBJECT
 private slots:
  void openWatermarkFile_data();
  void openWatermarkFile();
  void badOrCancelledFile();
  void chosenFileReachesTheRun();
  void saveAsPng();
  void saveFailures_data();
  void saveFailures();
  void positionRules_data();
  void positionRules();
  void controlsAndRanges();

  void firstUse();
  void renderedBackgroundAlpha_data();
  void renderedBackgroundAlpha();
  void emptyTransparentCanvasChangesNothing();
  void cancelChangesNothing();
  void toolbarChangesOneAttribute_data();
  void toolbarChangesOneAttribute();
  void recolourTwoSelectedBoxes();
  void selectingShowsAttributesQuietly();
  void deleteAndArrowKeys();
  void canvasSettings();
  void zoom();
  void reopenAfterOk();
  void unusableStateFile_data();
  void unusableStateFile();
  void withoutTempFolder();
  void renderAngleAndShadow();
  void stateJsonRoundTrip();
  void dialogTexts();
  void boxFollowsItsText_data();
  void boxFollowsItsText();
  void dragHandles_data();
  void dragHandles();
  void boxesStayOnTheCanvas_data();
  void boxesStayOnTheCanvas();
  void shownIsStamped();
  void enterAndEscape();
  void editorGrows();
};

// ---- the tab --------------------------------------------------------------------------------

void WatermarkTest::openWatermarkFile_data() {
  // name is the file name the dialog hands back. Its suffix need not match the bytes inside.
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("format");  // what the file really holds
  QTest::addColumn<bool>("alpha");
  // Only the PNG row keeps alpha. The other formats are saved from an RGB32 copy, so the tab must
  // report no alpha for them.
  QTest::newRow("PNG with alpha") << "mark.png" << QByteArray("PNG") << true;
  QTest::newRow("BMP") << "mark.bmp" << QByteArray("BMP") << false;
  QTest::newRow("JPEG") << "mark.jpg" << QByteArray("JPEG") << false;
  // A BMP saved under a .png name. The reader must go by the file's content, and the size and
  // missing alpha must still come out right.
  QTest::newRow("BMP named .png, read by content") << "odd.png" << QByteArray("BMP") << false;
}

void WatermarkTest::openWatermarkFile() {
  QFETCH(QString, name);
  QFETCH(QByteArray, format);
  QFETCH(bool, alpha);
  Tab t;
  QTemporaryDir dir;
  QImage source = translucent(6, 4);
  // Dropping the alpha channel before saving makes hasAlphaChannel false a fair expectation for
  // the rows that can't hold alpha.
  if (!alpha) source = source.convertToFormat(QImage::Format_RGB32);
  const QString file = dir.filePath(name);
  // The format is given explicitly, so the "odd.png" row really holds BMP bytes despite its
  // suffix.
  QVERIFY(source.save(file, format.constData()));
  // A preset folder shows that the dialog opens in the last folder used. The check further down
  // then shows that it is replaced by the folder of the file chosen.
  t.settings.lastWatermarkFolder = "/somewhere/else";
  t.services.fileToOpen = file;
  // The spy starts after setup, so it counts only the change caused by opening the file.
  QSignalSpy changed(t.tab, &WatermarkTab::changed);

  t.click("BtnSelFile");

  QCOMPARE(t.services.opens.size(), std::size_t{1});
  // The title and filter come from the Chinese message table that Tab loads.
  QCOMPARE(t.services.opens[0].title, QString("选择图片文件"));
  QCOMPARE(t.services.opens[0].folder, QString("/somewhere/else"));
  // Only the pattern list is checked. The words in front of it come from the language file.
  QVERIFY(t.services.opens[0].filter.endsWith("(*.gif *.jpg *.jpeg *.bmp *.png)"));
  QCOMPARE(t.sizeText(), QString("尺寸: 6x4"));
  QCOMPARE(QString::fromStdString(t.settings.lastWatermarkFolder.string()), dir.path());
  QVERIFY(t.services.messages.empty());
  QCOMPARE(changed.count(), 1);
  const QImage& mark = t.tab->watermark();
  QCOMPARE(mark.size(), QSize(6, 4));
  QCOMPARE(mark.hasAlphaChannel(), alpha);
  QVERIFY(t.settings.watermarkImage);
  QCOMPARE(t.settings.watermarkImage->width(), 6);
  QCOMPARE(t.settings.watermarkImage->hasAlphaChannel(), alpha);
  if (alpha) {
    // Alpha and colour survive the trip through our reader.
    QCOMPARE(mark.pixel(3, 2), source.pixel(3, 2));
    // The settings hold a separate alpha plane, read as one byte per pixel. Row 2, byte 3 is pixel
    // (3, 2), whose alpha is 40 + 30·3 = 130.
    QCOMPARE(int(t.settings.watermarkImage->alphaChannelOrNull()->scanLine(2)[3]), 40 + 90);
  }
}

void WatermarkTest::badOrCancelledFile() {
  Tab t;
  QTemporaryDir dir;
  // Start from a known 3x2 watermark, so that a cancelled dialog can be seen to keep it.
  t.tab->setWatermark(translucent(3, 2));
  QSignalSpy changed(t.tab, &WatermarkTab::changed);

  // A cancelled dialog changes nothing.
  t.services.fileToOpen.clear();
  // With fileToOpen empty, the fake dialog answers as cancelled.
  t.click("BtnSelFile");
  QCOMPARE(t.sizeText(), QString("尺寸: 3x2"));
  QCOMPARE(changed.count(), 0);
  // A cancelled choice doesn't record a folder either.
  QVERIFY(t.settings.lastWatermarkFolder.empty());

  // A file no reader accepts clears the watermark and says so.
  const QString bad = dir.filePath("broken.png");
  QFile f(bad);
  QVERIFY(f.open(QIODevice::WriteOnly));
  // The bytes begin with the PNG file signature and then hold only text, so a decoder recognises
  // the format and still fails.
  f.write("\x89PNG\r\n\x1a\n but nothing after the signature");
  f.close();
  t.services.fileToOpen = bad;
  t.click("BtnSelFile");
  // A file that can't be read doesn't keep the previous watermark. It clears both the tab's
  // picture and the one in the settings.
  QVERIFY(t.tab->watermark().isNull());
  QVERIFY(!t.settings.watermarkImage);
  QCOMPARE(t.sizeText(), QString("尺寸: N/A"));
  QCOMPARE(t.services.messages.size(), std::size_t{1});
  QCOMPARE(t.services.messages[0].text, QString("文件打开错误"));
  QCOMPARE(t.services.messages[0].caption, QString("错误"));
  // This message has no icon, while the save failures further down use MessageIcon::Error.
  QCOMPARE(t.services.messages[0].icon, MessageIcon::None);
  // Clearing the watermark counts as a change, so the preview is told once.
  QCOMPARE(changed.count(), 1);
  // The folder is remembered even though the file in it couldn't be read.
  QCOMPARE(QString::fromStdString(t.settings.lastWatermarkFolder.string()), dir.path());
}

// Uses the real MainWindow instead of a bare tab, so the link from WatermarkTab to the settings
// the options widget hands out is covered too.
void WatermarkTest::chosenFileReachesTheRun() {
  // Through the whole window: the picture chosen on the tab is in the settings the run gets.
  AppFolderFixture app;
  FakeServices services;
  QTemporaryDir dir;
  const QString file = dir.filePath("logo.png");
  QVERIFY(translucent(5, 3).save(file));
  MainWindow w(app.path(), services);
  services.fileToOpen = file;
  child<QAbstractButton>(w, "BtnSelFile")->click();
  // A reference into the settings. A run started now would receive this picture.
  const auto& mark = w.options()->settings().watermarkImage;
  QVERIFY(mark);
  QCOMPARE(mark->width(), 5);
  QCOMPARE(mark->height(), 3);
  QVERIFY(mark->hasAlphaChannel());
}

void WatermarkTest::saveAsPng() {
  Tab t;
  QTemporaryDir dir;
  const QString out = dir.filePath("saved.png");
  t.services.fileToSave = out;

  // No watermark: no dialog, no file.
  t.click("BtnSaveWM");
  // Without a watermark the button returns before asking for a file name, so no save request is
  // recorded.
  QVERIFY(t.services.saves.empty());
  QVERIFY(!QFile::exists(out));

  const QImage mark = translucent(7, 5);
  t.tab->setWatermark(mark);
  t.click("BtnSaveWM");
  QCOMPARE(t.services.saves.size(), std::size_t{1});
  // The title, the filter and the default suffix come from the Chinese message table.
  QCOMPARE(t.services.saves[0].title, QString("保存为PNG"));
  QCOMPARE(t.services.saves[0].filter, QString("PNG 图片 (*.png)"));
  QCOMPARE(t.services.saves[0].suffix, QString("png"));
  QVERIFY(t.services.messages.empty());
  // Read back explicitly as PNG. It is converted to ARGB32 before the exact comparison, because
  // the loader may choose another pixel format for the same pixels.
  const QImage back(out, "PNG");
  QVERIFY(back.hasAlphaChannel());
  QCOMPARE(back.convertToFormat(QImage::Format_ARGB32), mark);
  // Only the target file exists afterwards. No temporary or backup file is left beside it.
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"saved.png"});

  // A cancelled dialog writes nothing.
  t.services.fileToSave.clear();
  // The previous output is removed, so the check that follows proves a cancelled dialog wrote
  // nothing new.
  QVERIFY(QFile::remove(out));
  t.click("BtnSaveWM");
  QVERIFY(!QFile::exists(out));
}

void WatermarkTest::saveFailures_data() {
  // Two ways for a write to fail: a parent folder that doesn't exist, and a path that names an
  // existing folder.
  QTest::addColumn<QString>("target");  // relative to a temporary folder that holds "sub/"
  QTest::newRow("folder missing") << "missing/out.png";
  QTest::newRow("target is a folder") << "sub";
}

void WatermarkTest::saveFailures() {
  QFETCH(QString, target);
  Tab t;
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir("sub"));
  t.tab->setWatermark(translucent(4, 4));
  t.services.fileToSave = dir.filePath(target);
  t.click("BtnSaveWM");
  // The user learns of it, and nothing half written is left anywhere.
  QCOMPARE(t.services.messages.size(), std::size_t{1});
  QCOMPARE(t.services.messages[0].caption, QString("错误"));
  QCOMPARE(t.services.messages[0].icon, MessageIcon::Error);
  QVERIFY(!t.services.messages[0].text.isEmpty());
  // Besides "sub", nothing appears in the temporary folder, not even a partly written file.
  QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sub"});
  // In the "target is a folder" row, nothing must be created inside that folder.
  QVERIFY(QDir(dir.filePath("sub")).isEmpty());
}

// The nine position buttons form a 3x3 grid in row order. The middle column (2, 5, 8) has no
// left/right margin, and the middle row (4, 5, 6) has no top/bottom margin. For example, tag 6 is
// column 2, row 1, so xKept is true and yKept is false.
void WatermarkTest::positionRules_data() {
  QTest::addColumn<int>("tag");
  QTest::addColumn<bool>("xKept");
  QTest::addColumn<bool>("yKept");
  for (int tag = 1; tag <= 9; ++tag) {
    const int col = (tag - 1) % 3;
    const int row = (tag - 1) / 3;
    QTest::addRow("position %d", tag) << tag << (col != 1) << (row != 1);
  }
}

void WatermarkTest::positionRules() {
  QFETCH(int, tag);
  QFETCH(bool, xKept);
  QFETCH(bool, yKept);
  Tab t;
  // The tab starts at 5, the centre, where both margins are off.
  QCOMPARE(t.tab->SelectedPosition(), 5);  // the start position
  auto* lr = child<QSpinBox>(*t.tab, "RzSpinEditLR");
  auto* tb = child<QSpinBox>(*t.tab, "RzSpinEditTB");
  // From a corner, where both margins are in use.
  t.click("BtnPos1");
  lr->setValue(20);
  tb->setValue(35);
  // The spy starts after the setup, so exactly one change is expected for the single position
  // click.
  QSignalSpy changed(t.tab, &WatermarkTab::changed);

  t.click(QString("BtnPos%1").arg(tag).toLatin1().constData());

  QCOMPARE(changed.count(), 1);
  QCOMPARE(t.tab->SelectedPosition(), tag);
  QCOMPARE(static_cast<int>(t.settings.watermarkPlace), tag);
  for (int i = 1; i <= 9; ++i) {
    auto* b = child<QToolButton>(*t.tab, QString("BtnPos%1").arg(i).toLatin1().constData());
    // Only the chosen button is checked and shows text. The other eight are blank.
    QCOMPARE(b->isChecked(), i == tag);
    QCOMPARE(b->text().isEmpty(), i != tag);
  }
  QCOMPARE(lr->isEnabled(), xKept);
  QCOMPARE(tb->isEnabled(), yKept);
  // A margin that doesn't apply to the new position is reset to 0, not merely disabled. The
  // settings follow the spin boxes.
  QCOMPARE(lr->value(), xKept ? 20 : 0);
  QCOMPARE(tb->value(), yKept ? 35 : 0);
  QCOMPARE(t.settings.watermarkOffsetX, lr->value());
  QCOMPARE(t.settings.watermarkOffsetY, tb->value());
}

void WatermarkTest::controlsAndRanges() {
  Tab t;
  // The window is shown before the toggle is checked.
  t.window.show();
  const char* shownWithSwitch[] = {"BtnSelFile",      "BtnWriteText", "BtnSaveWM",
                                   "PanelWM",         "GroupBoxPos",  "GroupBoxMargin",
                                   "RzSpinEditTrans", "LabelWMTrans", "RzSpinEditWMScale",
                                   "LabelWMScale",    "LabelWmSize"};
  auto* box = child<QCheckBox>(*t.tab, "CheckBoxShuiYin");
  QCOMPARE(box->text(), QString("水印"));
  QVERIFY(!box->isChecked());
  // Every control in the list stays hidden until the watermark check box is on.
  for (const char* name : shownWithSwitch) QVERIFY2(child<QWidget>(*t.tab, name)->isHidden(), name);
  QSignalSpy changed(t.tab, &WatermarkTab::changed);
  box->click();
  QVERIFY(t.settings.watermark);
  QCOMPARE(changed.count(), 1);
  for (const char* name : shownWithSwitch)
    QVERIFY2(!child<QWidget>(*t.tab, name)->isHidden(), name);

  // The opacity is shown in percent and stored as alpha (5 % is 13 of 255).
  struct Range {
    const char* name;
    int lo, hi, step, stored;
    int ConvertSettings::*field;
  };
  const Range ranges[] = {{"RzSpinEditTrans", 0, 100, 5, 13, &ConvertSettings::watermarkOpacity},
                          {"RzSpinEditWMScale", 10, 1000, 10, 20, &ConvertSettings::watermarkScale},
                          {"RzSpinEditLR", 0, 500, 5, 5, &ConvertSettings::watermarkOffsetX},
                          {"RzSpinEditTB", 0, 500, 5, 5, &ConvertSettings::watermarkOffsetY}};
  // Needed for the margin rows: at the start position 5 both margin spin boxes are disabled and
  // held at 0.
  t.click("BtnPos1");  // both margins in use
  for (const Range& r : ranges) {
    auto* s = child<QSpinBox>(*t.tab, r.name);
    QCOMPARE(s->minimum(), r.lo);
    QCOMPARE(s->maximum(), r.hi);
    QCOMPARE(s->singleStep(), r.step);
    changed.clear();
    s->setValue(r.lo + r.step);
    QCOMPARE(t.settings.*r.field, r.stored);
    QCOMPARE(changed.count(), 1);  // the converted preview follows
  }
  QCOMPARE(child<QSpinBox>(*t.tab, "RzSpinEditTrans")->suffix(), QString(" %"));
}

// ---- the text watermark editor ---------------------------------------------------------------

void WatermarkTest::firstUse() {
  // With no state file in Temp, the editor must open on the defaults. Rejecting it must leave the
  // tab's watermark untouched and write no state file.
  Tab t;
  const QImage before = translucent(3, 3);
  t.tab->setWatermark(before);
  QSignalSpy changed(t.tab, &WatermarkTab::changed);
  TextCanvasState seen;
  QString title;
  int shownWidth = 0, shownHeight = 0, shownOpacity = -1;
  QColor newTextColour;
  // The callback only records what the editor shows and then rejects it, so nothing is rendered.
  t.editText([&](TextWatermarkEditor& e) {
    seen = e.canvasState();
    title = child<QLabel>(e, "LabelTitle")->text();
    shownWidth = child<QSpinBox>(e, "SpinEditWidth")->value();
    shownHeight = child<QSpinBox>(e, "SpinEditHeight")->value();
    shownOpacity = child<QSpinBox>(e, "SpinEditTran")->value();
    newTextColour = child<ColorComboBox>(e, "ColorComboBoxFont")->color();
    return QDialog::Rejected;
  });
  QCOMPARE(t.services.dialogsShown, std::vector<QString>{"FrmTextWatermark"});
  QCOMPARE(title, QString("编辑文字水印"));
  QCOMPARE(seen.width, 200);
  QCOMPARE(seen.height, 50);
  QCOMPARE(seen.color, QColor(Qt::white));
  QCOMPARE(seen.opacity, 0);
  QVERIFY(seen.boxes.empty());
  QCOMPARE(shownWidth, 200);
  QCOMPARE(shownHeight, 50);
  QCOMPARE(shownOpacity, 0);
  // The colour for new text is black, unlike the canvas, whose background is white.
  QCOMPARE(newTextColour, QColor(Qt::black));
  QCOMPARE(t.tab->watermark(), before);
  QCOMPARE(changed.count(), 0);
  QVERIFY(!QFile::exists(t.app.file("Temp/Wobj.w")));
}

void WatermarkTest::renderedBackgroundAlpha_data() {
  // The background's opacity in percent as shown, and the alpha it gives.
  QTest::addColumn<int>("percent");
  // The percent is mapped to 0..255 and rounded: 50 % is 127.5, shown here as 128.
  QTest::addColumn<int>("opacity");
  QTest::newRow("transparent") << 0 << 0;
  QTest::newRow("half") << 50 << 128;
  QTest::newRow("opaque") << 100 << 255;
}

void WatermarkTest::renderedBackgroundAlpha() {
  QFETCH(int, percent);
  QFETCH(int, opacity);
  Tab t;
  QSignalSpy changed(t.tab, &WatermarkTab::changed);
  t.editText([&](TextWatermarkEditor& e) {
    // Shown so that the view has a real viewport for the mouse click that place sends.
    e.show();
    child<QSpinBox>(e, "SpinEditTran")->setValue(percent);
    // The box is placed near the top-left corner, so the two pixels sampled further down lie away
    // from the text.
    TextBoxItem* b = place(e, QPointF(4, 2));
    b->setPlainText("HH");
    // place leaves the new box selected, so the size and the Bold click apply to it.
    child<QSpinBox>(e, "SpinEditFontSize")->setValue(24);  // the new box is selected
    child<QToolButton>(e, "BtnBold")->click();
    return pressOk(e);
  });
  const QImage& mark = t.tab->watermark();
  QCOMPARE(mark.size(), QSize(200, 50));
  QVERIFY(mark.hasAlphaChannel());
  // The bottom-right pixel of the 200x50 image shows the background alpha alone.
  QCOMPARE(qAlpha(mark.pixel(199, 49)), opacity);  // far from the text
  // The top row, well to the right of the short "HH", shows the background alpha as well.
  QCOMPARE(qAlpha(mark.pixel(150, 2)), opacity);
  QVERIFY(hasOpaqueBlack(mark));
  QCOMPARE(t.sizeText(), QString("尺寸: 200x50"));
  QVERIFY(t.settings.watermarkImage);
  QCOMPARE(t.settings.watermarkImage->width(), 200);
  // One change for the new picture, and OK also writes the state file for the next use.
  QCOMPARE(changed.count(), 1);
  QVERIFY(QFile::exists(t.app.file("Temp/Wobj.w")));
}

void WatermarkTest::emptyTransparentCanvasChangesNothing() {
  Tab t;
  const QImage before = translucent(3, 3);
  t.tab->setWatermark(before);
  QSignalSpy changed(t.tab, &WatermarkTab::changed);
  // Without a state file: OK on the new canvas.
  t.editText(pressOk);
  // OK on an untouched new canvas neither renders nor saves a state.
  QVERIFY(!QFile::exists(t.app.file("Temp/Wobj.w")));
  // With one that holds an empty, transparent canvas: it stays byte for byte.
  TextCanvasState empty;
  // A width that differs from the default 200 proves the editor took the file's canvas.
  empty.width = 120;
  const QByteArray bytes = textCanvasToJson(empty);
  t.app.write("Temp/Wobj.w", bytes);
  int width = 0;
  t.editText([&](TextWatermarkEditor& e) {
    width = e.canvasState().width;
    return pressOk(e);
  });
  QCOMPARE(width, 120);
  // Byte for byte the same, so OK on an empty transparent canvas didn't rewrite the state file.
  QCOMPARE(t.app.read("Temp/Wobj.w"), bytes);
  QCOMPARE(t.tab->watermark(), before);
  QCOMPARE(t.sizeText(), QString("尺寸: 3x3"));
  QCOMPARE(changed.count(), 0);
}

void WatermarkTest::cancelChangesNothing() {
  Tab t;
  t.tab->setWatermark(translucent(3, 3));
  const QByteArray bytes = textCanvasToJson(sampleTextCanvas());
  t.app.write("Temp/Wobj.w", bytes);
  // Cancel, the close button of the title strip, and closing the window.
  for (const char* way : {"BtnCancel", "BtnSysClose", "close"}) {
    // The same Tab is reused for each way of leaving. Each pass changes a box and the opacity,
    // then checks that neither the picture nor the state file took the changes.
    t.editText([&](TextWatermarkEditor& e) {
      e.show();
      e.textBoxes().front()->setPlainText("changed");
      child<QSpinBox>(e, "SpinEditTran")->setValue(255);
      if (QByteArray(way) == "close")
        e.close();
      else
        child<QAbstractButton>(e, way)->click();
      return e.result();
    });
    QCOMPARE(t.tab->watermark().size(), QSize(3, 3));
    QCOMPARE(t.app.read("Temp/Wobj.w"), bytes);
  }
}

// Each row gives the expected states of the two selected boxes after one toolbar control has been
// used.
void WatermarkTest::toolbarChangesOneAttribute_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<TextBoxState>("first");   // the first selected box, shown in the toolbar
  QTest::addColumn<TextBoxState>("second");  // selected too, different in every attribute
  const TextBoxState a = box(120, 100, "Ab", "DejaVu Sans", 12);
  const TextBoxState b = unlikeBox();
  // Both starting states are copied and the same change is applied to each. A row therefore
  // expects the one attribute to change on both boxes and everything else to stay.
  const auto row = [&](const char* control, const std::function<void(TextBoxState&)>& change) {
    TextBoxState x = a;
    TextBoxState y = b;
    change(x);
    change(y);
    QTest::newRow(control) << control << x << y;
  };
  row("FontComboBoxName", [](TextBoxState& s) { s.fontName = "DejaVu Serif"; });
  row("SpinEditFontSize", [](TextBoxState& s) { s.fontSize = 30; });
  row("ColorComboBoxFont", [](TextBoxState& s) { s.color = Qt::red; });
  // The style is the three toggles together, as the toolbar shows them for the first box.
  row("BtnBold", [](TextBoxState& s) {
    // Clicking one style toggle applies the toolbar's whole style, taken from the first box, to
    // both boxes. unlikeBox, which is italic and underlined, ends up bold only.
    std::tie(s.bold, s.italic, s.underline) = std::tuple(true, false, false);
  });
  row("BtnItalic", [](TextBoxState& s) {
    std::tie(s.bold, s.italic, s.underline) = std::tuple(false, true, false);
  });
  row("BtnfsUnderline", [](TextBoxState& s) {
    std::tie(s.bold, s.italic, s.underline) = std::tuple(false, false, true);
  });
  // The spin box is in degrees and the state in tenths, so -45 is stored as -450.
  row("SpinEditAngle", [](TextBoxState& s) { s.angleTenths = -450; });
  row("CheckBoxShadow", [](TextBoxState& s) { s.shadow = true; });
}

void WatermarkTest::toolbarChangesOneAttribute() {
  QFETCH(QString, control);
  QFETCH(TextBoxState, first);
  QFETCH(TextBoxState, second);
  Services services;
  // Built directly with no parent and an empty message table. No tab or state file is involved.
  TextWatermarkEditor e(nullptr, services, {});
  // A canvas with room around every box, so that no change pushes one inside it.
  TextCanvasState canvas;
  // Room around every box, as the existing comment says. Without it, the clamping that
  // boxesStayOnTheCanvas checks could move a box and spoil the comparison.
  canvas.width = 400;
  canvas.height = 300;
  canvas.boxes = {box(120, 100, "Ab", "DejaVu Sans", 12), unlikeBox(),
                  box(90, 9, "Ef", "DejaVu Serif", 9)};
  e.loadCanvas(canvas);
  // The third box stays unselected, so a change that reaches beyond the selection shows up in the
  // last comparison.
  selectOnly(e, {e.textBoxes()[0], e.textBoxes()[1]});
  const QByteArray name = control.toLatin1();
  if (control == "FontComboBoxName") {
    child<QFontComboBox>(e, name)->setCurrentFont(QFont("DejaVu Serif"));
  } else if (control == "SpinEditFontSize") {
    child<QSpinBox>(e, name)->setValue(30);
  } else if (control == "ColorComboBoxFont") {
    auto* c = child<ColorComboBox>(e, name);
    // The red entry is chosen by its data instead of its position in the list.
    c->setCurrentIndex(c->findData(QColor(Qt::red)));
  } else if (control == "SpinEditAngle") {
    child<QSpinBox>(e, name)->setValue(-45);
  } else {
    child<QAbstractButton>(e, name)->click();
  }
  QCOMPARE(e.textBoxes()[0]->state(), first);
  QCOMPARE(e.textBoxes()[1]->state(), second);
  QCOMPARE(e.textBoxes()[2]->state(), canvas.boxes[2]);  // not selected
}

void WatermarkTest::recolourTwoSelectedBoxes() {
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  TextCanvasState canvas;
  canvas.boxes = {box(0, 0, "one", "DejaVu Sans", 12), box(40, 10, "two", "DejaVu Serif", 20),
                  box(90, 20, "three", "DejaVu Sans Mono", 9)};
  e.loadCanvas(canvas);
  selectOnly(e, {e.textBoxes()[0], e.textBoxes()[1]});
  // A colour that is not in the list, through the colour dialog entry.
  auto* colours = child<ColorComboBox>(e, "ColorComboBoxFont");
  // The fake colour dialog answers with this colour. The last combo entry opens that dialog.
  services.colour = QColor(12, 34, 56);
  colours->setCurrentIndex(colours->count() - 1);
  QCOMPARE(colours->color(), QColor(12, 34, 56));
  for (int i : {0, 1}) {
    TextBoxState want = canvas.boxes[static_cast<std::size_t>(i)];
    want.color = QColor(12, 34, 56);
    QCOMPARE(e.textBoxes()[static_cast<std::size_t>(i)]->state(), want);
  }
  QCOMPARE(e.textBoxes()[2]->state(), canvas.boxes[2]);
  // A cancelled colour dialog keeps the colour that was shown and recolours nothing.
  services.colour.reset();
  // Choosing the dialog entry again with no answer set stands for a cancelled dialog.
  colours->setCurrentIndex(colours->count() - 1);
  QCOMPARE(colours->color(), QColor(12, 34, 56));
  QCOMPARE(e.textBoxes()[0]->state().color, QColor(12, 34, 56));
}

void WatermarkTest::selectingShowsAttributesQuietly() {
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  TextCanvasState canvas;
  canvas.width = 400;
  canvas.height = 300;
  TextBoxState a = box(100, 100, "a", "DejaVu Serif", 30);
  a.bold = true;
  a.angleTenths = 450;
  a.shadow = true;
  a.color = Qt::blue;
  TextBoxState b = box(200, 100, "b", "DejaVu Sans", 9);
  b.italic = true;
  // Tenths of a degree: -12.4° is shown as -12 in the spin box, which holds whole degrees.
  b.angleTenths = -124;  // shown rounded
  canvas.boxes = {a, b};
  e.loadCanvas(canvas);
  const auto toolbar = [&] {
    return std::tuple(child<QFontComboBox>(e, "FontComboBoxName")->currentFont().family(),
                      child<QSpinBox>(e, "SpinEditFontSize")->value(),
                      child<ColorComboBox>(e, "ColorComboBoxFont")->color(),
                      child<QToolButton>(e, "BtnBold")->isChecked(),
                      child<QToolButton>(e, "BtnItalic")->isChecked(),
                      child<QSpinBox>(e, "SpinEditAngle")->value(),
                      child<QCheckBox>(e, "CheckBoxShadow")->isChecked());
  };
  // Loading selected the last box.
  QCOMPARE(e.selectedBoxes(), std::vector<TextBoxItem*>{e.textBoxes()[1]});
  // box() leaves the colour at its default, which shows as black.
  QCOMPARE(toolbar(),
           std::tuple(QString("DejaVu Sans"), 9, QColor(Qt::black), false, true, -12, false));
  selectOnly(e, {e.textBoxes()[0]});
  QCOMPARE(toolbar(),
           std::tuple(QString("DejaVu Serif"), 30, QColor(Qt::blue), true, false, 45, true));
  // Copying into the toolbar changed no box, also with both selected (the first one shown).
  selectOnly(e, {e.textBoxes()[0], e.textBoxes()[1]});
  // Selecting must only copy a box's attributes into the toolbar. If those updates were applied
  // back, the second box would take on the first one's attributes here.
  QCOMPARE(e.canvasState().boxes, canvas.boxes);
  // With two boxes selected, the toolbar shows the first one: font size 30 from box a.
  QCOMPARE(child<QSpinBox>(e, "SpinEditFontSize")->value(), 30);
  // A new box takes the toolbar's attributes.
  TextBoxItem* n = place(e, QPointF(60, 60));
  // The new box copies box a's attributes, because the toolbar still shows them. Only its
  // position, size and text differ.
  TextBoxState want = a;
  want.left = want.top = 60;
  want.width = want.height = 0;  // a new box follows its text
  want.text.clear();
  QCOMPARE(n->state(), want);
  QVERIFY(n->isSelected());
  // Placing mode ends after one box. The Add button is released and the view no longer places.
  QVERIFY(!child<QToolButton>(e, "BtnAdd")->isChecked());
  QVERIFY(!e.view()->placing());
}

void WatermarkTest::deleteAndArrowKeys() {
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  TextCanvasState canvas;
  canvas.boxes = {box(10, 5, "a", "DejaVu Sans", 12), box(60, 20, "b", "DejaVu Sans", 12)};
  e.loadCanvas(canvas);
  e.view()->scene()->clearSelection();
  // Delete with nothing selected leaves the canvas exactly as loaded.
  QTest::keyClick(e.view(), Qt::Key_Delete);
  QCOMPARE(e.canvasState(), canvas);

  selectOnly(e, {e.textBoxes()[0]});
  // Each arrow key moves the selected box by one pixel. The table runs a small loop back to the
  // start and then one pixel above it, to top 4.
  const std::pair<Qt::Key, QPoint> moves[] = {{Qt::Key_Right, {11, 5}},
                                              {Qt::Key_Down, {11, 6}},
                                              {Qt::Key_Left, {10, 6}},
                                              {Qt::Key_Up, {10, 5}},
                                              {Qt::Key_Up, {10, 4}}};
  for (const auto& [key, at] : moves) {
    QTest::keyClick(e.view(), key);
    const TextBoxState s = e.textBoxes()[0]->state();
    QCOMPARE(QPoint(s.left, s.top), at);
    // The unselected box never moves.
    QCOMPARE(e.textBoxes()[1]->state(), canvas.boxes[1]);
  }
  // While a box's text is edited the keys belong to the text.
  e.show();
  // The window must be active for key events to reach the text item that is being edited.
  QVERIFY(QTest::qWaitForWindowActive(&e));
  e.view()->setFocus();
  TextBoxItem* edited = e.textBoxes()[0];
  edited->startEditing();
  QVERIFY(edited->isEditing());
  // While editing, Right moves the text cursor after "a" instead of the box, and X is typed there.
  QTest::keyClick(e.view(), Qt::Key_Right);
  QTest::keyClick(e.view(), Qt::Key_X);
  QCOMPARE(e.textBoxes().size(), std::size_t{2});
  QCOMPARE(edited->state().left, 10);
  QCOMPARE(edited->toPlainText(), QString("ax"));
  // Removing the scene's focus item ends the editing.
  e.view()->scene()->setFocusItem(nullptr);
  QVERIFY(!edited->isEditing());

  // Both boxes are selected, so the final Delete removes every box in one press.
  selectOnly(e, {e.textBoxes()[0], e.textBoxes()[1]});
  QTest::keyClick(e.view(), Qt::Key_Delete);
  QVERIFY(e.textBoxes().empty());
  QVERIFY(e.canvasState().boxes.empty());
}

void WatermarkTest::canvasSettings() {
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  // A new 200x50 canvas, as the editor shows on first use.
  e.newCanvas(200, 50);
  auto* width = child<QSpinBox>(e, "SpinEditWidth");
  auto* height = child<QSpinBox>(e, "SpinEditHeight");
  auto* opacity = child<QSpinBox>(e, "SpinEditTran");
  QCOMPARE(std::tuple(width->minimum(), width->maximum()), std::tuple(10, 500));
  QCOMPARE(std::tuple(height->minimum(), height->maximum()), std::tuple(10, 500));
  QCOMPARE(std::tuple(opacity->minimum(), opacity->maximum()), std::tuple(0, 100));
  QCOMPARE(opacity->suffix(), QString(" %"));
  // Both settings are the background's.
  QCOMPARE(child<QLabel>(e, "LabelTran")->text(), QString("背景不透明度"));
  // Both labels name the background, not the text.
  QCOMPARE(child<QLabel>(e, "LabelColor")->text(), QString("背景颜色"));
  auto* angle = child<QSpinBox>(e, "SpinEditAngle");
  QCOMPARE(std::tuple(angle->minimum(), angle->maximum(), angle->singleStep()),
           std::tuple(-90, 90, 5));
  width->setValue(300);
  height->setValue(120);
  // 90 % of 255 is 229.5, stored as 230.
  opacity->setValue(90);  // percent: alpha 230
  services.colour = QColor(10, 200, 30);
  // PanelColor opens the colour dialog through the fake desktop, which answers with
  // services.colour.
  child<QToolButton>(e, "PanelColor")->click();
  TextCanvasState s = e.canvasState();
  QCOMPARE(std::tuple(s.width, s.height, s.opacity, s.color),
           std::tuple(300, 120, 230, QColor(10, 200, 30)));
  // The button keeps the chosen colour in a "color" property.
  QCOMPARE(child<QToolButton>(e, "PanelColor")->property("color").value<QColor>(),
           QColor(10, 200, 30));
  // renderTextCanvas needs only the state, not the editor. The far corner has no text, so it shows
  // the background alpha.
  const QImage image = renderTextCanvas(s);
  QCOMPARE(image.size(), QSize(300, 120));
  QCOMPARE(qAlpha(image.pixel(299, 119)), 230);
  // A cancelled colour dialog keeps the colour.
  services.colour.reset();
  // With no answer set, the dialog counts as cancelled, and the colour stays.
  child<QToolButton>(e, "PanelColor")->click();
  QCOMPARE(e.canvasState().color, QColor(10, 200, 30));
}

void WatermarkTest::zoom() {
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  // Shown so the view has a real viewport size for Fit to work with.
  e.show();
  e.newCanvas(200, 50);
  const auto press = [&](const char* name) {
    child<QToolButton>(e, name)->click();
    return e.zoom();
  };
  // Each Zoom In multiplies by 1.2. Actual Size returns to 1.0, and Zoom Out from there gives 0.8.
  QCOMPARE(press("BtnZoomIn"), 1.2);
  QCOMPARE(press("BtnZoomIn"), 1.2 * 1.2);
  QCOMPARE(press("BtnReal"), 1.0);
  QCOMPARE(press("BtnZoomOut"), 0.8);
  // Fit never enlarges past 100 %: the 200x50 canvas already fits, so the zoom goes back to 1.0.
  QCOMPARE(press("BtnFit"), 1.0);  // the small canvas fits at 100 %
  child<QSpinBox>(e, "SpinEditWidth")->setValue(500);
  child<QSpinBox>(e, "SpinEditHeight")->setValue(500);
  // A 500x500 canvas doesn't fit, so Fit shrinks it.
  const double fit = press("BtnFit");
  QVERIFY(fit < 1.0);
  const QSize room = e.view()->maximumViewportSize();
  // The scaled canvas fits in the viewport on both sides, within half a pixel.
  QVERIFY(500 * fit <= room.width() + 0.5 && 500 * fit <= room.height() + 0.5);
  // It also fills the smaller side to within a pixel, so Fit picks the largest zoom that fits.
  QVERIFY(500 * fit >= std::min(room.width(), room.height()) - 1);
}

void WatermarkTest::reopenAfterOk() {
  Tab t;
  TextCanvasState made;
  t.editText([&](TextWatermarkEditor& e) {
    e.show();
    child<QSpinBox>(e, "SpinEditWidth")->setValue(240);
    child<QSpinBox>(e, "SpinEditHeight")->setValue(60);
    child<QSpinBox>(e, "SpinEditTran")->setValue(77);
    // The answer for the colour dialog must be set before the click that opens it.
    t.services.colour = QColor(0, 0, 255);
    child<QToolButton>(e, "PanelColor")->click();
    place(e, QPointF(5, 5))->setPlainText("first");
    // The newly placed box is selected, so the angle and the shadow go to "first": 30° is stored
    // as 300 tenths.
    child<QSpinBox>(e, "SpinEditAngle")->setValue(30);
    child<QCheckBox>(e, "CheckBoxShadow")->click();
    place(e, QPointF(100, 20))->setPlainText("second line");
    // Italic goes to the second box, which is then the selected one.
    child<QToolButton>(e, "BtnItalic")->click();
    made = e.canvasState();
    return pressOk(e);
  });
  QCOMPARE(made.boxes.size(), std::size_t{2});
  QCOMPARE(t.sizeText(), QString("尺寸: 240x60"));

  TextCanvasState reopened;
  std::vector<TextBoxItem*> selected;
  std::tuple<int, int, int, bool> shown;
  t.editText([&](TextWatermarkEditor& e) {
    reopened = e.canvasState();
    selected = e.selectedBoxes();
    // Keeps the list only when exactly the last box is selected. The size check that follows then
    // proves that reopening selects the last box.
    if (selected.size() == 1 && selected[0] != e.textBoxes().back()) selected.clear();
    shown = std::tuple(child<QSpinBox>(e, "SpinEditWidth")->value(),
                       child<QSpinBox>(e, "SpinEditHeight")->value(),
                       child<QSpinBox>(e, "SpinEditTran")->value(),
                       child<QToolButton>(e, "BtnItalic")->isChecked());
    return QDialog::Rejected;
  });
  // The reopened canvas equals the one made, attribute for attribute.
  QCOMPARE(reopened, made);
  QCOMPARE(reopened.boxes[0].text, QString("first"));
  QCOMPARE(reopened.boxes[0].angleTenths, 300);
  QVERIFY(reopened.boxes[0].shadow);
  QCOMPARE(reopened.color, QColor(0, 0, 255));
  QCOMPARE(selected.size(), std::size_t{1});  // the last box
  // 77 is shown again after the percent went to an alpha and back, so the conversion must give
  // back the same whole percent.
  QCOMPARE(shown, std::tuple(240, 60, 77, true));
}

void WatermarkTest::unusableStateFile_data() {
  QTest::addColumn<QByteArray>("content");
  // A valid sample whose text the spoilt rows edit in place.
  const QByteArray good = textCanvasToJson(sampleTextCanvas());
  QTest::newRow("not JSON") << QByteArray("this is not a canvas");
  QTest::newRow("truncated") << good.left(good.size() / 2);
  QTest::newRow("empty object") << QByteArray("{}");
  QTest::newRow("empty file") << QByteArray();
  // One field of a good file spoilt.
  const std::tuple<const char*, const char*, const char*> spoilt[] = {
      {"newer version", "\"version\": 1", "\"version\": 2"},
      {"canvas too wide", "\"width\": 320", "\"width\": 5000"},
      {"box without text", "\"text\"", "\"txt\""},
      {"bad colour", "\"#1e3ca0\"", "\"blue-ish\""},
      {"wrong type", "\"bold\": true", "\"bold\": \"yes\""}};
  // Each spoilt row replaces one exact substring of the sample. The check stops a row from
  // silently testing an unchanged file if the sample's formatting changes.
  for (const auto& [name, from, to] : spoilt) {
    QByteArray bytes = good;
    QVERIFY2(bytes.contains(from), name);
    QTest::newRow(name) << bytes.replace(from, to);
  }
}

void WatermarkTest::unusableStateFile() {
  QFETCH(QByteArray, content);
  // The parser itself must reject the content before the editor is tried with it.
  QVERIFY(!textCanvasFromJson(content));
  Tab t;
  // The bad content is written where the editor reads its state.
  t.app.write("Temp/Wobj.w", content);
  TextCanvasState seen;
  t.editText([&](TextWatermarkEditor& e) {
    seen = e.canvasState();
    return QDialog::Rejected;
  });
  TextCanvasState fresh;  // 200 x 50, white, transparent, no boxes
  // Whatever is wrong, the editor opens on the fresh defaults instead of a part of the file.
  QCOMPARE(seen, fresh);
}

void WatermarkTest::withoutTempFolder() {
  Tab t;
  // Without the Temp folder the state has nowhere to go.
  QVERIFY(QDir(t.app.file("Temp")).removeRecursively());
  t.editText([&](TextWatermarkEditor& e) {
    e.loadCanvas(sampleTextCanvas());
    return pressOk(e);
  });
  // OK still renders the loaded 320x90 sample into the tab.
  QCOMPARE(t.tab->watermark().size(), QSize(320, 90));
  // Saving the state doesn't create the missing folder.
  QVERIFY(!QFile::exists(t.app.file("Temp")));
}

void WatermarkTest::renderAngleAndShadow() {
  TextCanvasState c;
  c.width = 300;
  c.height = 300;
  c.boxes = {box(50, 125, "MMMMMM", "DejaVu Sans", 20)};
  // A fixed width of 200 keeps the six letters on one line, so the shape of the ink shows the
  // angle.
  c.boxes[0].width = 200;
  // Alpha of 128 or more counts only solid ink, not the antialiased fringe.
  const QRect flat = coveredArea(renderTextCanvas(c), 128);
  QVERIFY(flat.width() > 2 * flat.height());
  // 900 tenths is 90°.
  c.boxes[0].angleTenths = 900;
  const QRect upright = coveredArea(renderTextCanvas(c), 128);
  QVERIFY(upright.height() > 2 * upright.width());
  // Counter-clockwise: the start of the text ends up at the bottom.
  c.boxes[0].text = "M";
  // The single M sits at the left end of the 200-pixel box. Turning counter-clockwise about the
  // box's centre carries that end downward, so the ink starts below y = 150.
  QVERIFY(coveredArea(renderTextCanvas(c), 128).top() > 150);

  c.boxes[0].angleTenths = 0;
  c.boxes[0].text = "MMMMMM";
  // Alpha 1 counts every touched pixel, so the faint edge of the shadow is included.
  const QRect plain = coveredArea(renderTextCanvas(c), 1);
  c.boxes[0].shadow = true;
  const QImage shadowed = renderTextCanvas(c);
  const QRect soft = coveredArea(shadowed, 1);
  // The shadow reaches further right and further down than the text alone.
  QVERIFY(soft.right() > plain.right() && soft.bottom() > plain.bottom());
  // The shadow is soft: partly transparent, under text that stays black.
  QVERIFY(qAlpha(shadowed.pixel(soft.right(), soft.bottom())) < 255);
  // The text above the shadow is still solid black.
  QVERIFY(hasOpaqueBlack(shadowed));
}

void WatermarkTest::stateJsonRoundTrip() {
  TextCanvasState s = sampleTextCanvas();
  // The sample is varied with a newline, quotes, a non-ASCII letter and a negative position, so
  // that escaping and signed values go through the JSON.
  s.boxes[1].underline = true;
  s.boxes[1].text = "two\nlines \"quoted\" ü";
  s.boxes[0].left = -20;
  QCOMPARE(textCanvasFromJson(textCanvasToJson(s)), std::optional<TextCanvasState>(s));
  // The file carries version 1. unusableStateFile shows that version 2 is refused.
  QVERIFY(textCanvasToJson(s).contains("\"version\": 1"));
  // Written in one step: no temporary file is left beside it.
  QTemporaryDir dir;
  const std::filesystem::path file = dir.filePath("Wobj.w").toStdString();
  writeTextCanvas(file, s);
  // The second write replaces an existing file.
  writeTextCanvas(file, s);
  QCOMPARE(readTextCanvas(file), std::optional<TextCanvasState>(s));
  // No temporary file is left beside it after either write.
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Wobj.w"});
  // A file that doesn't exist gives no state, and no exception.
  QVERIFY(!readTextCanvas(dir.filePath("missing.w").toStdString()));
}

void WatermarkTest::dialogTexts() {
  // The same checks run once for each shipped language, each with its own Tab and fixture folder.
  for (const QString language : {"Chinese", "English"}) {
    Tab t(language);
    QString title, ok;
    QSize size;
    t.editText([&](TextWatermarkEditor& e) {
      title = child<QLabel>(e, "LabelTitle")->text();
      ok = child<QAbstractButton>(e, "BtnOk")->text();
      size = e.size();
      return QDialog::Rejected;
    });
    // The editor's title is the same text as the tool tip of the button that opens it.
    QCOMPARE(title, child<QAbstractButton>(*t.tab, "BtnWriteText")->toolTip());
    QCOMPARE(ok, language == "Chinese" ? QString("确 定") : QString("OK"));
    // The editor opens at the same fixed size in both languages.
    QCOMPARE(size, QSize(722, 475));
  }
}

// A new box takes the toolbar's font; typing into it lays it out.
TextBoxItem* typeBox(TextWatermarkEditor& e, QPointF at, int fontSize, const QString& text) {
  // A known font and size make the text metrics predictable. place takes these attributes for the
  // new box.
  child<QFontComboBox>(e, "FontComboBoxName")->setCurrentFont(QFont("DejaVu Sans"));
  child<QSpinBox>(e, "SpinEditFontSize")->setValue(fontSize);
  TextBoxItem* b = place(e, at);
  // Keys go to the view, which passes them to the new box; the typing checks in these tests rely
  // on that box receiving them.
  e.view()->setFocus();
  const QStringList lines = text.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Return inside the text starts a new line instead of accepting the dialog, as enterAndEscape
    // checks.
    if (i > 0) QTest::keyClick(e.view(), Qt::Key_Return);
    QTest::keyClicks(e.view(), lines[i]);
  }
  // Clearing the focus item ends editing, so the box is laid out in its final form.
  e.view()->scene()->setFocusItem(nullptr);
  return b;
}

// The window must be active before typing, and the canvas is replaced only after the editor is up.
void showEditor(TextWatermarkEditor& e, int canvasWidth, int canvasHeight) {
  e.show();
  if (!QTest::qWaitForWindowActive(&e)) qFatal("the editor did not come up");
  e.newCanvas(canvasWidth, canvasHeight);
}

void WatermarkTest::boxFollowsItsText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("fontSize");
  QTest::addColumn<int>("canvasWidth");
  QTest::addColumn<bool>("wraps");
  // Each row gives the text, the font size, the canvas width and whether the text should wrap.
  // Only the last canvas, 160 wide, is too narrow for its text.
  QTest::newRow("one word") << "Pelmora" << 24 << 400 << false;
  QTest::newRow("two words") << "Pelmora watermark" << 16 << 400 << false;
  QTest::newRow("two lines") << "Pelmora\n2026 edition" << 14 << 400 << false;
  QTest::newRow("wider than the canvas") << "Pelmora watermark text here" << 16 << 160 << true;
}

void WatermarkTest::boxFollowsItsText() {
  QFETCH(QString, text);
  QFETCH(int, fontSize);
  QFETCH(int, canvasWidth);
  QFETCH(bool, wraps);
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  showEditor(e, canvasWidth, 200);
  TextBoxItem* b = typeBox(e, QPointF(0, 0), fontSize, text);
  QCOMPARE(b->toPlainText(), text);
  const QStringList lines = laidOutLines(b);
  // The words of the text, with line breaks taken as spaces.
  const QStringList words = QString(text).replace('\n', ' ').split(' ');
  // Whole words only, in their order, on every line.
  QCOMPARE(lines.join(' ').split(' '), words);
  // Lines joined with spaces give the same words in the same order, so no word is split across
  // lines.
  const QFontMetricsF metrics(b->font());
  // The document margin lies on both sides of the text.
  const double margin = 2 * b->document()->documentMargin();
  double widestWord = 0;
  for (const QString& w : words) widestWord = std::max(widestWord, metrics.horizontalAdvance(w));
  // In every row the box is at least as wide as its widest word plus the margins.
  QVERIFY(b->boxSize().width() >= widestWord + margin);
  const TextBoxState s = b->state();
  // A box sized by its text stores no width or height.
  QCOMPARE(std::pair(s.width, s.height), std::pair(0, 0));
  if (!wraps) {
    // As wide as the longest line, as tall as the lines: not 100 pixels, not wrapped.
    QCOMPARE(lines, text.split('\n'));
    double longest = 0;
    for (const QString& l : lines) longest = std::max(longest, metrics.horizontalAdvance(l));
    // Within 2 px of the longest line plus the margins.
    QVERIFY2(std::abs(b->boxSize().width() - (longest + margin)) <= 2,
             qPrintable(QString("%1 for %2").arg(b->boxSize().width()).arg(longest + margin)));
    // The height is the line count times the line spacing plus the margins, within 3 px.
    QVERIFY(std::abs(b->boxSize().height() - (lines.size() * metrics.lineSpacing() + margin)) <= 3);
  } else {
    QVERIFY(lines.size() > 1);
    QVERIFY(b->boxSize().width() <= canvasWidth);
  }
}

void WatermarkTest::dragHandles_data() {
  // grab is a point inside the box in fractions of its size: (1, 0.5) is the middle of the right
  // edge. edges holds how far each of the left, top, right and bottom edges should move.
  QTest::addColumn<QPointF>("grab");  // where in the box, as fractions of its size
  QTest::addColumn<QPoint>("by");
  QTest::addColumn<QMargins>("edges");  // how far each edge moves
  QTest::addColumn<bool>("widthGiven");
  QTest::addColumn<bool>("heightGiven");
  // Dragging a vertical edge fixes the width, so state().width becomes non-zero while the height
  // stays automatic.
  QTest::newRow("right edge") << QPointF(1, 0.5) << QPoint(40, 0) << QMargins(0, 0, 40, 0) << true
                              << false;
  QTest::newRow("left edge") << QPointF(0, 0.5) << QPoint(-30, 0) << QMargins(-30, 0, 0, 0) << true
                             << false;
  QTest::newRow("bottom edge") << QPointF(0.5, 1) << QPoint(0, 20) << QMargins(0, 0, 0, 20) << false
                               << true;
  QTest::newRow("top edge") << QPointF(0.5, 0) << QPoint(0, -15) << QMargins(0, -15, 0, 0) << false
                            << true;
  QTest::newRow("top left corner")
      << QPointF(0, 0) << QPoint(-20, -10) << QMargins(-20, -10, 0, 0) << true << true;
  QTest::newRow("bottom right corner")
      << QPointF(1, 1) << QPoint(30, 25) << QMargins(0, 0, 30, 25) << true << true;
  // A drag from the centre moves all four edges by the same amount and fixes neither size.
  QTest::newRow("inside moves") << QPointF(0.5, 0.5) << QPoint(25, 15) << QMargins(25, 15, 25, 15)
                                << false << false;
}

void WatermarkTest::dragHandles() {
  QFETCH(QPointF, grab);
  QFETCH(QPoint, by);
  QFETCH(QMargins, edges);
  QFETCH(bool, widthGiven);
  QFETCH(bool, heightGiven);
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  showEditor(e, 400, 300);
  TextBoxItem* b = typeBox(e, QPointF(100, 100), 16, "Pelmora text");
  const QRect before = sceneBox(b);
  // For the right-edge row: x = left + 1·width and y = top + 0.5·height.
  const QPointF at(before.x() + grab.x() * before.width(), before.y() + grab.y() * before.height());
  drag(e, at, at + by);
  const QRect after = sceneBox(b);
  QCOMPARE(QMargins(after.left() - before.left(), after.top() - before.top(),
                    after.right() - before.right(), after.bottom() - before.bottom()),
           edges);
  QCOMPARE(b->state().width != 0, widthGiven);
  QCOMPARE(b->state().height != 0, heightGiven);
  // After any of these drags the text still fits on one line.
  QCOMPARE(laidOutLines(b), QStringList{"Pelmora text"});
  QVERIFY(b->isSelected());

  // Narrower than the text: it wraps between the words and stops at the widest one.
  const QPointF right(after.right() + 1, after.center().y());
  // QRect::right is left + width - 1, so +1 grabs the right edge exactly. Dragging it left by the
  // whole width asks for a zero width.
  drag(e, right, right - QPointF(after.width(), 0));
  QCOMPARE(laidOutLines(b), (QStringList{"Pelmora", "text"}));
  // Narrowing from the right keeps the left edge where it was.
  QCOMPARE(sceneBox(b).left(), after.left());
  const double widest =
      QFontMetricsF(b->font()).horizontalAdvance("Pelmora") + 2 * b->document()->documentMargin();
  // The box stops at the widest word plus the margins instead of going narrower.
  QVERIFY(std::abs(sceneBox(b).width() - widest) <= 1);
}

using EditorStep = std::function<void(TextWatermarkEditor&, TextBoxItem*)>;

void WatermarkTest::boxesStayOnTheCanvas_data() {
  QTest::addColumn<EditorStep>("step");
  // The expected left, top, right and bottom of the box as drawn on the 300x120 canvas.
  QTest::addColumn<QList<int>>("edges");  // left, top, right, bottom expected; -1 any
  // The centre of the box: grabbing there moves the box instead of resizing it.
  const auto inside = [](TextBoxItem* b) { return QRectF(sceneBox(b)).center(); };
  QTest::newRow("moved past the bottom right")
      << EditorStep([=](TextWatermarkEditor& e, TextBoxItem* b) {
           drag(e, inside(b), inside(b) + QPointF(400, 300));
         })
      << QList<int>{-1, -1, 300, 120};
  QTest::newRow("moved past the top left")
      << EditorStep([=](TextWatermarkEditor& e, TextBoxItem* b) {
           drag(e, inside(b), inside(b) - QPointF(400, 300));
         })
      << QList<int>{0, 0, -1, -1};
  // Only the right edge moves, and it stops at the canvas width. The left and top stay at 100 and
  // 40.
  QTest::newRow("right edge past the canvas") << EditorStep([](TextWatermarkEditor& e,
                                                               TextBoxItem* b) {
    const QRect r = sceneBox(b);
    drag(e, QPointF(r.right() + 1, r.center().y()), QPointF(r.right() + 400, r.center().y()));
  }) << QList<int>{100, 40, 300, -1};
  QTest::newRow("corner past the canvas") << EditorStep([](TextWatermarkEditor& e, TextBoxItem* b) {
    const QRect r = sceneBox(b);
    drag(e, QPointF(r.right() + 1, r.bottom() + 1), QPointF(r.right() + 400, r.bottom() + 400));
  }) << QList<int>{100, 40, 300, 120};
  QTest::newRow("turned, then moved into the corner")
      << EditorStep([=](TextWatermarkEditor& e, TextBoxItem* b) {
           child<QSpinBox>(e, "SpinEditAngle")->setValue(30);
           drag(e, inside(b), inside(b) + QPointF(400, 300));
         })
      << QList<int>{-1, -1, 300, 120};
  QTest::newRow("text typed past the edge")
      << EditorStep([](TextWatermarkEditor& e, TextBoxItem* b) {
           b->startEditing();
           QTest::keyClicks(e.view(), " and a long tail of words");
           e.view()->scene()->setFocusItem(nullptr);
         })
      << QList<int>{-1, -1, -1, -1};
  QTest::newRow("canvas made smaller") << EditorStep([](TextWatermarkEditor& e, TextBoxItem*) {
    child<QSpinBox>(e, "SpinEditWidth")->setValue(120);
    child<QSpinBox>(e, "SpinEditHeight")->setValue(50);
  }) << QList<int>{-1, -1, 120, 50};
  QTest::newRow("font made larger") << EditorStep([](TextWatermarkEditor& e, TextBoxItem*) {
    child<QSpinBox>(e, "SpinEditFontSize")->setValue(48);
  }) << QList<int>{-1, -1, -1, 120};
}

void WatermarkTest::boxesStayOnTheCanvas() {
  QFETCH(EditorStep, step);
  QFETCH(QList<int>, edges);
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  // Every row starts from one box typed at (100, 40) on a 300x120 canvas.
  showEditor(e, 300, 120);
  TextBoxItem* b = typeBox(e, QPointF(100, 40), 16, "Pelmora");
  step(e, b);
  const QRectF canvas(0, 0, e.canvasState().width, e.canvasState().height);
  // The box as drawn, turned about its centre.
  const QRectF drawn = b->mapRectToScene(QRectF(QPointF(0, 0), QSizeF(b->boxSize())));
  // Whatever the step did, the drawn box lies wholly on the canvas.
  QVERIFY2(canvas.contains(drawn), qPrintable(QString("%1,%2 %3x%4")
                                                  .arg(drawn.x())
                                                  .arg(drawn.y())
                                                  .arg(drawn.width())
                                                  .arg(drawn.height())));
  const double seen[] = {drawn.left(), drawn.top(), drawn.right(), drawn.bottom()};
  // Each edge that is given must match within 1 px.
  for (int i = 0; i < 4; ++i)
    if (edges[i] >= 0)
      QVERIFY2(std::abs(seen[i] - edges[i]) <= 1,
               qPrintable(QString("edge %1 at %2, not %3").arg(i).arg(seen[i]).arg(edges[i])));
  // What is kept is what the next use opens with.
  TextWatermarkEditor again(nullptr, services, {});
  // A new editor loads the clamped state, and its state must equal that of the first editor. So
  // the clamped position is what is kept, not the one the drag asked for.
  again.loadCanvas(e.canvasState());
  QCOMPARE(again.canvasState(), e.canvasState());
}

void WatermarkTest::shownIsStamped() {
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  showEditor(e, 320, 120);
  TextBoxItem* title = typeBox(e, QPointF(10, 10), 24, "Pelmora");
  // Dragged far past the top left, so the clamping leaves the title against that corner.
  drag(e, QRectF(sceneBox(title)).center(), QRectF(sceneBox(title)).center() - QPointF(50, 50));
  e.view()->scene()->clearSelection();
  // No box is selected, so the angle reaches only the box placed next.
  child<QSpinBox>(e, "SpinEditAngle")->setValue(20);  // for the next box only
  TextBoxItem* note = typeBox(e, QPointF(150, 50), 18, "2026 edition");
  // The turned note is dragged into the bottom-right corner, so the ink spans the canvas.
  drag(e, QRectF(sceneBox(note)).center(), QRectF(sceneBox(note)).center() + QPointF(300, 300));
  // With nothing selected, no outline or handle is drawn into the grab below.
  e.view()->scene()->clearSelection();
  // Lets the view repaint after the selection change before it is grabbed.
  QCoreApplication::processEvents();
  // What the editor shows, in canvas pixels.
  const QImage shown = e.view()->viewport()->grab().toImage();
  // The grab is in viewport pixels. Shifting it by the viewport position of scene (0, 0) puts it
  // in canvas pixels.
  const QRect shownInk = inkArea(shown).translated(-e.view()->mapFromScene(QPointF(0, 0)));
  // What a conversion stamps: the watermark put at the top left of a white page its size.
  QImage mark;
  // Renders the watermark the way OK does.
  QVERIFY(e.renderTextWatermark(mark));
  // A white page exactly the canvas's size, with the watermark at the top left without margin,
  // full opacity and scale 100, maps the watermark one to one onto the page.
  QImage white(320, 120, QImage::Format_RGB32);
  white.fill(Qt::white);
  ImageBuffer page(*imageBufferFromQImage(white));
  ApplyWatermark(page, *imageBufferFromQImage(mark),
                 {.position = WatermarkPlace::TopLeft,
                  .marginX = 0,
                  .marginY = 0,
                  .opacity = 255,
                  .scale = 100},
                 false, 1.0);
  const QRect stampedInk = inkArea(toQImage(page));
  // Both boxes sit against the canvas's edges, whole.
  QVERIFY(stampedInk.left() <= 8 && stampedInk.top() <= 14);
  QVERIFY(stampedInk.right() >= 300 && stampedInk.bottom() >= 100);
  const QMargins apart(stampedInk.left() - shownInk.left(), stampedInk.top() - shownInk.top(),
                       stampedInk.right() - shownInk.right(),
                       stampedInk.bottom() - shownInk.bottom());
  // Shown and stamped ink agree on every edge within one pixel.
  QVERIFY2(std::max({std::abs(apart.left()), std::abs(apart.top()), std::abs(apart.right()),
                     std::abs(apart.bottom())}) <= 1,
           qPrintable(QString("shown %1,%2 to %3,%4; stamped %5,%6 to %7,%8")
                          .arg(shownInk.left())
                          .arg(shownInk.top())
                          .arg(shownInk.right())
                          .arg(shownInk.bottom())
                          .arg(stampedInk.left())
                          .arg(stampedInk.top())
                          .arg(stampedInk.right())
                          .arg(stampedInk.bottom())));
}

void WatermarkTest::enterAndEscape() {
  Services services;
  {
    // A first editor, in its own scope, so that its Escape can't affect the second one.
    TextWatermarkEditor e(nullptr, services, {});
    showEditor(e, 200, 80);
    e.view()->setFocus();
    // Escape with no text being edited rejects and closes the editor.
    QTest::keyClick(e.view(), Qt::Key_Escape);
    QCOMPARE(e.result(), int(QDialog::Rejected));
    QVERIFY(!e.isVisible());
  }
  TextWatermarkEditor e(nullptr, services, {});
  showEditor(e, 200, 80);
  // The box just placed takes the keys typed next, so no explicit startEditing is needed.
  TextBoxItem* b = place(e, QPointF(5, 5));
  e.view()->setFocus();
  // While a text is edited, Enter starts a new line and Escape ends the editing.
  QTest::keyClicks(e.view(), "ab");
  // While editing, Return starts a new line instead of accepting.
  QTest::keyClick(e.view(), Qt::Key_Return);
  QTest::keyClicks(e.view(), "cd");
  // Escape while editing only ends the editing, so the editor stays open.
  QTest::keyClick(e.view(), Qt::Key_Escape);
  QVERIFY(e.isVisible());
  QVERIFY(!b->isEditing());
  QCOMPARE(b->toPlainText(), QString("ab\ncd"));
  // Once editing has ended, Return accepts and closes the dialog.
  QTest::keyClick(e.view(), Qt::Key_Return);
  QCOMPARE(e.result(), int(QDialog::Accepted));
  QVERIFY(!e.isVisible());
}

void WatermarkTest::editorGrows() {
  Services services;
  TextWatermarkEditor e(nullptr, services, {});
  showEditor(e, 200, 80);
  // Layouts are settled first, so the size recorded is the laid-out one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QSize before = e.view()->size();
  e.resize(e.width() + 300, e.height() + 200);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  // Nearly all the added width and height goes to the view: up to 10 px may go elsewhere.
  QVERIFY(e.view()->width() >= before.width() + 290);
  QVERIFY(e.view()->height() >= before.height() + 190);
  // The buttons stay at the bottom right corner.
  const QRect ok = child<QWidget>(e, "BtnCancel")->geometry();
  // The Cancel button stays within 40 px of the body's bottom-right corner after the resize.
  QVERIFY(e.body()->width() - ok.right() < 40);
  QVERIFY(e.body()->height() - ok.bottom() < 40);
}

QTEST_MAIN(WatermarkTest)
#include "watermark_test.moc"

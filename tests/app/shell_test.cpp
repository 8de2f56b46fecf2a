// The shell pieces on their own: language list and files, the message table, the generic
// property loader, the output-folder history file, the drop shadow, the single-instance lock.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

#include "app/options/radio_group.h"
#include "app/shell/drop_shadow.h"
#include "app/shell/language.h"
#include "app/shell/message_table.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/single_instance.h"
#include "app_test_support.h"

using namespace pelmora;
using pelmora::test::AppFolderFixture;

namespace {

// A window shaped like the main window's parts the language files address.
struct SampleWindow {
  // Root widget whose object name, FrmConvert, is the section that the test language files fill;
  // its children are reached through the object names that the entries put before the dot, such as
  // BtnAdd or ComboBoxView.
  QWidget window;
  QPushButton* btnAdd;
  QComboBox* view;
  QTreeWidget* list;
  QLabel* title;
  QSpinBox* spin;
  RadioGroup* group;
  // Each control starts with a value that the form-language tests check afterwards: a button width
  // of 100, view index 1, DPI 72, radio index 2, and Chinese texts that must be replaced or kept.
  SampleWindow() {
    window.setObjectName("FrmConvert");
    btnAdd = new QPushButton("添加源图", &window);
    btnAdd->setObjectName("BtnAdd");
    btnAdd->resize(100, 30);
    view = new QComboBox(&window);
    view->setObjectName("ComboBoxView");
    view->addItems({"源图", "转换后效果", "无"});
    // A non-zero selection shows that replacing a combo's Items keeps the current index instead of
    // resetting it to 0.
    view->setCurrentIndex(1);
    list = new QTreeWidget(&window);
    list->setObjectName("ListViewFiles");
    list->setHeaderLabels({"文件", "尺寸", "路径"});
    title = new QLabel("t", &window);
    title->setObjectName("LabelTitle");
    spin = new QSpinBox(&window);
    spin->setObjectName("SpinEditDPI");
    spin->setRange(0, 1000);
    spin->setValue(72);
    group = new RadioGroup("亮度", {"增大", "减小", "无变化"}, 3, &window);
    group->setObjectName("RadioGroupBright");
    group->setItemIndex(2);
  }
};

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT
 private slots:
  void languageListSkipsBadLines();
  void messagesFallBackToBuiltInTexts();
  void shippedLanguagesCoverEveryMessage();
  void engineMessages_data();
  void engineMessages();
  void shippedEngineMessages();
  void formLanguageSetsDocumentedProperties();
  void formLanguageStopsAtBadEntry_data();
  void formLanguageStopsAtBadEntry();
  void splitString_data();
  void splitString();
  void historyFile_data();
  void historyFile();
  void updaterArgumentsFollowLanguage();
  void shadowBitmap();
  void singleInstance();
};

// Only lines naming a language with a file and a valid name are kept, in file order; English and
// Chinese resolve to files the fixture already holds, so tags run 0 and 1 with no gaps left by the
// skipped lines.
void ShellTest::languageListSkipsBadLines() {
  AppFolderFixture app;
  // French has no file; "Bad-Name" cannot follow "PM_"; "english" repeats English; spaces trim.
  app.write("Languages/Lug.idx", "  English  \n\nChinese\nFrench\nBad-Name\nenglish\n");
  app.write("Languages/Bad-Name.isl", "[Messages]\n");
  app.write("Languages/english.isl", "[Messages]\n");
  const auto list = BuildLanguageList(app.path() / "Languages");
  QCOMPARE(list.size(), 2u);
  QCOMPARE(list[0].name, QString("English"));
  QCOMPARE(list[0].tag, 0);
  QCOMPARE(list[1].name, QString("Chinese"));
  QCOMPARE(list[1].tag, 1);
  // A missing folder gives an empty list rather than an error.
  QVERIFY(BuildLanguageList(app.path() / "Missing").empty());
}

// A file with no Messages section leaves every message at the Chinese text built into messageKeys.
void ShellTest::messagesFallBackToBuiltInTexts() {
  AppFolderFixture app;
  app.write("Languages/Bare.isl", "[FrmConvert]\nCaption=x\n");
  const MessageTable none = LoadMessages(app.path() / "Languages" / "Bare.isl");
  for (int i = 0; i < kMessageCount; ++i)
    QCOMPARE(none[static_cast<Msg>(i)],
             QString::fromUtf8(messageKeys()[i].chineseText.data(),
                               static_cast<int>(messageKeys()[i].chineseText.size())));
  // The section header must still be found after a leading byte-order mark; only MS_Error is
  // overridden, and the rest keep their built-in texts.
  app.write("Languages/Part.isl", "\xEF\xBB\xBF[Messages]\nMS_Error=Oops\n");
  const MessageTable part = LoadMessages(app.path() / "Languages" / "Part.isl");
  QCOMPARE(part[Msg::Error], QString("Oops"));
  QCOMPARE(part[Msg::Warning], QString("警告"));
  // An unreadable file behaves like an empty one and gives the built-in texts.
  QCOMPARE(LoadMessages(app.path() / "nothing.isl")[Msg::ListInfo],
           QString("共 %1 个，选择 %2 个"));
}

// The shipped files must supply exactly one line per message, and no window entry may be one that
// would stop the form loader early.
void ShellTest::shippedLanguagesCoverEveryMessage() {
  AppFolderFixture app;
  for (const char* lang : {"English", "Chinese"}) {
    const QString text = readLanguageText(app.path() / "Languages" / (std::string(lang) + ".isl"));
    const QStringList lines = sectionLines(text, "Messages");
    QCOMPARE(lines.size(), kMessageCount);
    // No window entry may end its section early: every line has a value after "=".
    for (const char* window :
         {"FrmConvert", "FrmSaveMsg", "FrmEndMsg", "FrmMultiSel", "FrmTextWatermark"}) {
      const QStringList entries = sectionLines(text, window);
      QVERIFY2(!entries.isEmpty(), window);
      // SplitString drops a trailing empty piece, so "Key=" gives one part, as does a line with no
      // "=", and either fails this check.
      for (const QString& e : entries) QVERIFY2(SplitString(e, "=").size() == 2, qPrintable(e));
    }
  }
}

// Rows are traced against the table below: "page 3 of x.tif" fills %1=3 and %2=x.tif into "%2 第 %1
// 页", and "JPEG: " has an empty second part, so "%1: %2" does not match and the text is returned
// unchanged.
void ShellTest::engineMessages_data() {
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("shown");
  QTest::newRow("whole text") << "the file is truncated"
                              << "截断";
  QTest::newRow("longer text is another") << "the file is truncated!"
                                          << "the file is truncated!";
  QTest::newRow("parts in place") << "cannot create the folder /a: Permission denied"
                                  << "建 /a 夹 无权";
  QTest::newRow("parts swapped") << "page 3 of x.tif"
                                 << "x.tif 第 3 页";
  QTest::newRow("a quoted reason") << "JPEG: the file is truncated"
                                   << "JPEG：截断";
  QTest::newRow("untranslated part") << "JPEG: bad marker"
                                     << "JPEG：bad marker";
  QTest::newRow("no line matches") << "something else"
                                   << "something else";
  QTest::newRow("placeholder needs a part") << "JPEG: "
                                            << "JPEG: ";
}

// A section of English shapes and their translations; the first whole match wins, each part
// translated in turn, and lines that could not match reliably are left out.
void ShellTest::engineMessages() {
  QFETCH(QString, reason);
  QFETCH(QString, shown);
  // The folder line comes before "%1: %2", which would also match its reason, so the earlier line
  // wins; its %2, "Permission denied", is then translated on its own. The lines "%1%2", "lost %1"
  // and "=nothing" are dropped, and the Other section is ignored.
  const EngineMessages table = EngineMessages::fromText(
      "[Messages]\nMS_Error=x\n[EngineMessages]\n; a comment\n"
      "the file is truncated=截断\n"
      "cannot create the folder %1: %2=建 %1 夹 %2\n"
      "page %1 of %2=%2 第 %1 页\n"
      "Permission denied=无权\n"
      "%1%2=side by side\n"
      "lost %1=no placeholder\n"
      "=nothing\n"
      "%1: %2=%1：%2\n"
      "[Other]\nthe file is truncated=other\n");
  QCOMPARE(table.translate(reason), shown);
}

// The shipped Chinese file translates the common reasons; English has nothing to translate.
void ShellTest::shippedEngineMessages() {
  AppFolderFixture app;
  const EngineMessages chinese = LoadEngineMessages(app.path() / "Languages" / "Chinese.isl");
  // The reason matches the general "%1: %2" shape, so only the quoted part after the colon is
  // translated.
  QCOMPARE(chinese.translate("JPEG: the file is truncated"), QString("JPEG：文件不完整（被截断）"));
  QCOMPARE(chinese.translate("cannot read \"/x/a.png\": No such file or directory"),
           QString("无法读取“/x/a.png”：文件或文件夹不存在"));
  QCOMPARE(chinese.translate("unknown or unsupported image format"),
           QString("未知或不受支持的图像格式"));
  const EngineMessages english = LoadEngineMessages(app.path() / "Languages" / "English.isl");
  // English defines no engine messages, so reasons pass through untranslated.
  QVERIFY(english.empty());
}

void ShellTest::formLanguageSetsDocumentedProperties() {
  AppFolderFixture app;
  app.write("Languages/T.isl",
            "[FrmConvert]\n"
            "Caption=My window\n"
            "BtnAdd.Caption=Add\n"
            "BtnAdd.Hint=Add files\n"
            "ComboBoxView.Items=Source||Result||None\n"
            "ListViewFiles.Columns=File||Size\n"
            "LabelTitle.Font.Name=Arial\n"
            "SpinEditDPI.Value=300\n"
            "NoSuchControl.Caption=x\n"
            "RadioGroupBright.Items=Up||Down||Same\n"
            "BtnAdd.Width=140\n");
  SampleWindow w;
  const QFont before = w.title->font();
  QVERIFY(LoadFormLanguage(&w.window, app.path() / "Languages" / "T.isl"));
  QCOMPARE(w.window.windowTitle(), QString("My window"));
  QCOMPARE(w.btnAdd->text(), QString("Add"));
  QCOMPARE(w.btnAdd->toolTip(), QString("Add files"));
  QCOMPARE(w.view->count(), 3);
  QCOMPARE(w.view->itemText(2), QString("None"));
  QCOMPARE(w.view->currentIndex(), 1);
  QCOMPARE(w.list->headerItem()->text(0), QString("File"));
  QCOMPARE(w.list->headerItem()->text(1), QString("Size"));
  QCOMPARE(w.list->headerItem()->text(2), QString("路径"));
  QCOMPARE(w.title->font(), before);  // three levels are not addressed
  QCOMPARE(w.spin->value(), 72);      // a spin value is not a text property
  QCOMPARE(w.group->items(), QStringList({"Up", "Down", "Same"}));
  QCOMPARE(w.group->itemIndex(), 2);
  QCOMPARE(w.btnAdd->width(), 140);
}

void ShellTest::formLanguageStopsAtBadEntry_data() {
  QTest::addColumn<QByteArray>("badLine");
  QTest::newRow("word for an integer") << QByteArray("BtnAdd.Width=wide");
  QTest::newRow("nothing after =") << QByteArray("BtnAdd.Hint=");
  QTest::newRow("no = at all") << QByteArray("BtnAdd.Hint");
}

// Entries before the bad line apply and everything after it is dropped, so Caption=After never
// reaches the title; the loader's result is not checked here.
void ShellTest::formLanguageStopsAtBadEntry() {
  QFETCH(QByteArray, badLine);
  AppFolderFixture app;
  app.write("Languages/T.isl",
            "[FrmConvert]\nBtnAdd.Caption=Before\n" + badLine + "\nCaption=After\n[Other]\nx=y\n");
  SampleWindow w;
  w.window.setWindowTitle("unchanged");
  LoadFormLanguage(&w.window, app.path() / "Languages" / "T.isl");
  QCOMPARE(w.btnAdd->text(), QString("Before"));
  // For the integer row, the rejected width leaves the button at its starting 100.
  QCOMPARE(w.btnAdd->width(), 100);
  QCOMPARE(w.window.windowTitle(), QString("unchanged"));
}

// A trailing separator adds no empty piece, but a leading or doubled one does, and an empty text
// gives no pieces at all.
void ShellTest::splitString_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("parts");
  QTest::newRow("three") << "a||b||c" << QStringList{"a", "b", "c"};
  QTest::newRow("empty middle") << "a||||c" << QStringList{"a", "", "c"};
  QTest::newRow("trailing separator") << "a||" << QStringList{"a"};
  QTest::newRow("leading separator") << "||a" << QStringList{"", "a"};
  QTest::newRow("empty") << "" << QStringList{};
}

void ShellTest::splitString() {
  QFETCH(QString, text);
  QFETCH(QStringList, parts);
  QCOMPARE(SplitString(text, "||"), parts);
}

// CRLF and LF both end a line; an empty file or an empty first line gives the default in first
// place, and later lines are kept.
void ShellTest::historyFile_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("lines") << QByteArray("/a\r\n/b\n") << QStringList{"/a", "/b"};
  QTest::newRow("empty file") << QByteArray("") << QStringList{"/def"};
  QTest::newRow("empty first line") << QByteArray("\n/b\n") << QStringList{"/def", "/b"};
}

void ShellTest::historyFile() {
  QFETCH(QByteArray, content);
  QFETCH(QStringList, expected);
  AppFolderFixture app;
  app.write("DPath.his", content);
  const auto history = LoadOutputFolderHistory(app.path() / "DPath.his", "/def");
  QVERIFY(history.has_value());
  QStringList got;
  for (const auto& s : *history) got << QString::fromStdString(s);
  QCOMPARE(got, expected);
  // A missing history file gives no value rather than a list holding only the default.
  QVERIFY(!LoadOutputFolderHistory(app.path() / "none.his", "/def").has_value());
  QVERIFY(SaveOutputFolderHistory(app.path() / "DPath.his", *history));
  // Because the saved first line is not empty, reloading with a different default gives back the
  // same list.
  QCOMPARE(*LoadOutputFolderHistory(app.path() / "DPath.his", "/other"), *history);
}

// The first four arguments are the number passed in, two fixed texts and the language name
// unchanged; the last two depend on the language, and lowercase "chinese" gets the English ones,
// so the match is case-sensitive.
void ShellTest::updaterArgumentsFollowLanguage() {
  const QStringList zh = UpdaterArguments(42, "Chinese");
  const QStringList en = UpdaterArguments(42, "English");
  const QStringList lower = UpdaterArguments(42, "chinese");
  QCOMPARE(zh.size(), 6);
  QCOMPARE(zh.mid(0, 4), QStringList({"42", "Pelmora", "2.0", "Chinese"}));
  QVERIFY(zh[4] != en[4]);
  QVERIFY(zh[5] != en[5]);
  QCOMPARE(lower.mid(4), en.mid(4));
}

void ShellTest::shadowBitmap() {
  // A 962 x 555 window gives 994 x 587, a 16-pixel margin on each side, so the window itself
  // covers columns 16 to 977 and rows 16 to 570.
  ShadowBitmap b = computeShadowBitmap(962, 555, 0x000000);
  QCOMPARE(b.width, 994);
  QCOMPARE(b.height, 587);
  // Nothing under the window itself; a soft edge just outside it; nothing in the far corner.
  for (int y = 16; y < 16 + 555; y += 37)
    for (int x = 16; x < 16 + 962; x += 41) QCOMPARE(int(b.alphaAt(x, y)), 0);
  QVERIFY(b.alphaAt(15, 300) > 0);
  // Alpha rises towards the window edge: column 15 is darker than column 12.
  QVERIFY(b.alphaAt(15, 300) > b.alphaAt(12, 300));
  QCOMPARE(int(b.alphaAt(0, 0)), 0);
  // Black premultiplied: colour bytes zero wherever alpha is set.
  const std::size_t edge = (300u * b.width + 15) * 4;
  QCOMPARE(int(b.bgra[edge + 2]), 0);
  // Recolouring keeps every alpha and premultiplies red by it.
  const ShadowBitmap before = b;
  recolourShadowBitmap(b, 0xFF0000);
  for (std::size_t i = 3; i < b.bgra.size(); i += 4) QCOMPARE(b.bgra[i], before.bgra[i]);
  // With red at 255, the premultiplied red byte is alpha * 255 / 255, which equals the alpha byte,
  // while blue stays 0.
  QCOMPARE(int(b.bgra[edge + 2]), int(b.bgra[edge + 3]) * 255 / 255);
  QCOMPARE(int(b.bgra[edge]), 0);
}

// A second guard on the same folder is refused while the first holds it; destroying the refused
// guard must not release the lock, so the holder can still acquire it again.
void ShellTest::singleInstance() {
  QTemporaryDir dir;
  SingleInstanceGuard first(dir.path().toStdString());
  QVERIFY(first.acquire());
  {
    SingleInstanceGuard second(dir.path().toStdString());
    QVERIFY(!second.acquire());
  }
  QVERIFY(first.acquire());  // the refused copy did not disturb the running one
}

QTEST_MAIN(ShellTest)
#include "shell_test.moc"

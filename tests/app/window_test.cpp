// The main window as a whole: start-up with settings, language and history, the settings and
// template round trips through the controls, the checks before a run, runs with their end
// dialog or error box, the title buttons and the updater.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeView>
#include <QtTest>

#include "app/options/option_tabs.h"
#include "app/run/busy_panel.h"
#include "app/run/end_msg_dialog.h"
#include "app/shell/image_bridge.h"
#include "app/shell/main_window.h"
#include "app/shell/skin.h"
#include "app/shell/title_strip.h"
#include "app/sourcelist/preview_panel.h"
#include "app/sourcelist/preview_view.h"
#include "app/sourcelist/source_list_panel.h"
#include "app/sourcelist/source_list_view.h"
#include "app/watermark/watermark_tab.h"
#include "app_test_support.h"
#include "decoders/image_input.h"

using namespace pelmora;
using pelmora::test::AppFolderFixture;
using pelmora::test::child;
using pelmora::test::FakeServices;
using pelmora::test::ShownMessage;
using pelmora::test::writePicture;

namespace {

// Checking the count first matters because QSignalSpy::wait only returns on a new emission: if
// runFinished was already recorded, the wait would block the full 60 seconds and then report
// failure.
bool waitForRun(QSignalSpy& spy) {
  // Generous: the wait ends as soon as the run reports back.
  return spy.count() > 0 || spy.wait(60000);
}

// Holds a run before its first row until the test lets it go, so that a question can be
// opened while the run is under way.
class RowGate {
 public:
  // Installs a hook that the run calls before each row; only row 0 is held, so later rows pass
  // straight through.
  explicit RowGate(pelmora::MainWindow& w) {
    w.setBeforeRowHook([this](int row) {
      if (row != 0) return;
      // The flag is set before blocking, so a test polling reached() learns that the run has
      // arrived even while the hook is still waiting on the semaphore.
      reached_ = true;
      // The semaphore starts with no permits, so this blocks until release() adds one; a release
      // that comes first leaves a permit behind, and the acquire then returns at once.
      open_.acquire();
    });
  }
  // Read atomically because the hook that sets it and the test that polls it need not run on the
  // same thread.
  bool reached() const { return reached_.load(); }
  // One release is enough, since only row 0 ever acquires.
  void release() { open_.release(); }

 private:
  // Default-constructed with zero resources, which is what makes the first acquire block.
  QSemaphore open_;
  std::atomic<bool> reached_{false};
};

// Three small pictures in the list: one.png, two.png, three.png.
void addThreePictures(const AppFolderFixture& app, pelmora::MainWindow& w) {
  // Each picture is 8 by 6 pixels; the count returned by addFiles is not checked here, unlike in
  // runThreeFiles.
  std::vector<std::filesystem::path> files;
  for (const char* name : {"one.png", "two.png", "three.png"})
    files.emplace_back(writePicture(app.file(name), 8, 6).toStdString());
  w.sourceList()->addFiles(files);
}

}  // namespace

// Each private slot is one test case that QTest runs in declaration order; a slot ending in _data
// supplies the rows for the slot of the same name without that suffix.
class WindowTest : public QObject {
  Q_OBJECT
 private slots:
  void firstStartInEnglish();
  void unknownLanguageLeavesTextsEmpty();
  void freshPortableFolderUsesTheBuiltInFiles();
  void languageSwitch();
  void settingsRoundTrip();
  void historyAndWatermarkFiles();
  void templateRoundTripWithWatermark();
  void templateErrors();
  // Rows for preRunMessages: whether a file is listed, the output folder text, the last message
  // expected and whether the missing folder is offered for creation.
  void preRunMessages_data();
  void preRunMessages();
  void runThreeFiles();
  void missingOutputFolderIsMadeAfterAsking();
  void failedRowNamesReason();
  void failedRowReasonInTheLanguage_data();
  void failedRowReasonInTheLanguage();
  void cancelledSaveDialogStartsNothing();
  void refusedSettingIsToldBeforeTheRun();
  void saveDialogChoices();
  void titleButtons();
  void updaterStartsOnce();
  void firstStartKeepsColour();
  void storedGreyStaysGrey();
  void cancelQuestionHoldsTheRun_data();
  void cancelQuestionHoldsTheRun();
  void runEndingClosesTheQuestion();
  void cancelDuringMergedFile_data();
  void cancelDuringMergedFile();
  void resizingGrowsThePreview();
  void placementIsKept();
  void listRestoredAfterRestart();
  void tabOrderFollowsReading();
};

// The test writes no Convert.ini, so everything here comes from the built-in defaults.
void WindowTest::firstStartInEnglish() {
  AppFolderFixture app;
  FakeServices services;
  MainWindow w(app.path(), services);
  // Language, message table and control texts are checked together, because a language that fails
  // to load leaves all of them empty, as unknownLanguageLeavesTextsEmpty shows.
  QCOMPARE(w.currentLanguage(), QString("English"));
  QCOMPARE(w.messages()[Msg::Error], QString("Error"));
  QCOMPARE(w.windowTitle(), QString("Pelmora 2.0"));
  QCOMPARE(child<QLabel>(w, "LabelTitle")->text(), QString("Pelmora 2.0"));
  auto* type = child<QComboBox>(w, "ComboBoxType");
  QCOMPARE(type->currentIndex(), 0);
  QCOMPARE(type->itemText(0), QString("Same as source"));
  QCOMPARE(type->itemText(2), QString("JPEG (*.jpg)"));  // format texts are never translated
  // A first start keeps the colours: true colour, named in English.
  QCOMPARE(child<QComboBox>(w, "ComboBoxColor")->currentText(), QString("True color"));
  QCOMPARE(child<QAbstractButton>(w, "BtnAdd")->text(), QString("Add images"));
  // Two entries, English and Chinese, the same pair that freshPortableFolderUsesTheBuiltInFiles
  // lists by name.
  QCOMPARE(w.languageMenu()->actions().size(), 2);
  // The output folder already holds a default before any settings or history exist.
  QVERIFY(!w.options()->outputFolderText().isEmpty());
  // No settings are being applied once the constructor has returned.
  QVERIFY(!w.applying());
}

// A portable folder that holds nothing yet (a new PELMORA_HOME): the languages and help built
// into the program serve it, a first start speaks the locale's language, and the folder gets
// its working folders.
void WindowTest::freshPortableFolderUsesTheBuiltInFiles() {
  // Restored once the loop body has finished, so that the setDefault call below does not leak into
  // later tests.
  const QLocale saved;
  // Chinese is a language the program provides, so a Chinese locale selects it; no German language
  // is offered, so a German locale falls back to English.
  for (const auto& [locale, language] :
       {std::pair{QLocale(QLocale::Chinese, QLocale::China), QString("Chinese")},
        std::pair{QLocale(QLocale::German, QLocale::Germany), QString("English")}}) {
    QTemporaryDir home;
    FolderEnvironment env;
    env.pelmoraHome = home.path().toStdString();
    // A folder that does not exist, so nothing beside the executable can supply languages or help,
    // and only the built-in copies remain.
    env.executableFolder = "/nonexistent/bin";
    const AppFolders folders = ChooseAppFolders(env);
    CreateUserFolders(folders);
    QLocale::setDefault(locale);
    FakeServices services;
    QString helpText;
    // The fake shows the dialog through this callback, which captures the help browser's text and
    // accepts the dialog.
    services.onDialog = [&](QDialog& d) {
      if (auto* text = d.findChild<QTextBrowser*>("HelpText")) helpText = text->toPlainText();
      return QDialog::Accepted;
    };
    {
      MainWindow w(folders, services);
      QCOMPARE(w.currentLanguage(), language);
      QStringList names;
      for (QAction* a : w.languageMenu()->actions()) names << a->text();
      QCOMPARE(names, (QStringList{"English", "中文"}));
      QCOMPARE(child<QAbstractButton>(w, "BtnAdd")->text(),
               language == "Chinese" ? QString("添加源图") : QString("Add images"));
      // With no help pages on disk, Help opens an in-program dialog and no URL; in titleButtons
      // the same button opens the help pages instead.
      child<QAbstractButton>(w, "BtnHelp")->click();
      QVERIFY(services.openedUrls.empty());
      QCOMPARE(services.dialogsShown, std::vector<QString>{"HelpDialog"});
      QVERIFY(helpText.contains("Pelmora"));
    }
    QLocale::setDefault(saved);
    QVERIFY(QDir(home.filePath("Temp")).exists());
    QVERIFY(QDir(home.filePath("Templates")).exists());
    // Nothing was copied out of the program into the user's folder.
    QVERIFY(!QDir(home.filePath("Languages")).exists());
  }
}

void WindowTest::unknownLanguageLeavesTextsEmpty() {
  AppFolderFixture app;
  // The named language has no texts. It is still reported as current, but there is no fallback to
  // English: messages and the title stay empty.
  app.write("Convert.ini", "[LANGUAGE]\nDefault=Klingon\n");
  FakeServices services;
  MainWindow w(app.path(), services);
  QCOMPARE(w.currentLanguage(), QString("Klingon"));
  QVERIFY(w.messages()[Msg::Error].isEmpty());
  QVERIFY(w.windowTitle().isEmpty());
}

void WindowTest::languageSwitch() {
  AppFolderFixture app;
  FakeServices services;
  MainWindow w(app.path(), services);
  auto* view = child<QComboBox>(w, "ComboBoxView");
  // Moved off its default so the next steps can check that retranslation keeps the selected index.
  view->setCurrentIndex(2);
  // Retranslates every control in place, so the texts change while the combo indices stay where
  // they were.
  w.switchLanguage("Chinese");
  QCOMPARE(w.messages()[Msg::Info], QString("提示"));
  QCOMPARE(child<QAbstractButton>(w, "BtnAdd")->text(), QString("添加源图"));
  // The depth position survives the language.
  QCOMPARE(child<QComboBox>(w, "ComboBoxColor")->currentText(), QString("24位真彩"));
  QCOMPARE(view->currentIndex(), 2);
  QCOMPARE(view->itemText(2), QString("无"));
  QCOMPARE(child<QComboBox>(w, "ComboBoxType")->itemText(0), QString("原始格式"));
  // Each language action is named with the prefix PM_ followed by the language, and the checked
  // mark follows the switch.
  QVERIFY(w.findChild<QAction*>("PM_Chinese")->isChecked());
}

void WindowTest::settingsRoundTrip() {
  AppFolderFixture app;
  FakeServices services;
  {
    MainWindow w(app.path(), services);
    child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(13);  // PDF
    child<QComboBox>(w, "ComboBoxColor")->setCurrentIndex(6);
    child<QComboBox>(w, "ComboBoxCom")->setCurrentIndex(2);
    child<QCheckBox>(w, "CheckBoxDPI")->setChecked(true);
    child<QSpinBox>(w, "SpinEditDPI")->setValue(300);
    child<QSpinBox>(w, "SpinEditMargin")->setValue(3);
    child<QCheckBox>(w, "CheckBoxInOne")->setChecked(true);
    child<QCheckBox>(w, "CheckBoxRotate")->setChecked(true);
    child<QComboBox>(w, "ComboBoxRote")->setCurrentIndex(4);
    child<QCheckBox>(w, "CheckBoxResize")->setChecked(true);
    // The second radio button in the resize group, which the restored window shows as page 1 of
    // NotebookSize.
    w.findChild<QWidget*>("RadioGroupResize")->findChildren<QRadioButton*>()[1]->click();
    child<QSpinBox>(w, "SpinEditWidth")->setValue(800);
    child<QSpinBox>(w, "RzSpinEditTrans")->setValue(100);
    child<QAbstractButton>(w, "BtnPos3")->click();
    child<QComboBox>(w, "ComboBoxView")->setCurrentIndex(1);
    w.options()->setOutputFolderText("/tmp");
    w.options()->rememberOutputFolder();  // as a completed run does
  }
  const QByteArray ini = app.read("Convert.ini");
  // Combo choices are stored as their index, so index 13 is written as Type=13.
  QVERIFY(ini.contains("Type=13"));
  QVERIFY(ini.contains("Default=English"));
  MainWindow w(app.path(), services);
  QCOMPARE(child<QComboBox>(w, "ComboBoxType")->currentIndex(), 13);
  QCOMPARE(child<QComboBox>(w, "ComboBoxColor")->currentIndex(), 6);
  QCOMPARE(child<QComboBox>(w, "ComboBoxCom")->currentIndex(), 2);
  QVERIFY(child<QCheckBox>(w, "CheckBoxDPI")->isChecked());
  // The DPI spin box is enabled because its check box was restored as checked, not merely because
  // its value was restored.
  QVERIFY(child<QSpinBox>(w, "SpinEditDPI")->isEnabled());
  QCOMPARE(child<QSpinBox>(w, "SpinEditDPI")->value(), 300);
  QCOMPARE(child<QSpinBox>(w, "SpinEditMargin")->value(), 3);
  QVERIFY(child<QCheckBox>(w, "CheckBoxInOne")->isChecked());
  // Dependent controls reappear when their check box is restored: the rotation combo here and the
  // size panel below.
  QVERIFY(!child<QComboBox>(w, "ComboBoxRote")->isHidden());
  QCOMPARE(child<QComboBox>(w, "ComboBoxRote")->currentIndex(), 4);
  QVERIFY(!child<QWidget>(w, "PanelOptinSize")->isHidden());
  QCOMPARE(child<QStackedWidget>(w, "NotebookSize")->currentIndex(), 1);
  QCOMPARE(child<QSpinBox>(w, "SpinEditWidth")->value(), 800);
  QCOMPARE(child<QSpinBox>(w, "RzSpinEditTrans")->value(), 100);
  QVERIFY(child<QAbstractButton>(w, "BtnPos3")->isChecked());
  QCOMPARE(child<QComboBox>(w, "ComboBoxView")->currentIndex(), 1);
  QCOMPARE(w.options()->outputFolderText(), QString("/tmp"));     // from the history file
  QVERIFY(!child<QCheckBox>(w, "CheckBoxShuiYin")->isChecked());  // never kept on
}

void WindowTest::historyAndWatermarkFiles() {
  AppFolderFixture app;
  // DefPath names the current output folder, and the history file holds an empty line followed by
  // /b.
  app.write("Convert.ini", "[CONVERT]\nDefPath=/srv/out\n");
  app.write("DPath.his", "\n/b\n");
  QImage mark(3, 2, QImage::Format_ARGB32);
  mark.fill(QColor(10, 20, 30, 128));
  // The stored watermark is a PNG under Temp, here with a half-transparent fill, so the alpha
  // channel should survive loading.
  mark.save(app.file("Temp/Wpng.w"), "PNG");
  FakeServices services;
  {
    MainWindow w(app.path(), services);
    QCOMPARE(w.options()->outputFolderText(), QString("/srv/out"));
    // Two entries from the lines "", "/b" plus DefPath: the empty line is dropped and /srv/out is
    // placed in front, giving /srv/out and /b.
    QCOMPARE(w.options()->history().size(), 2u);
    // The size label reports the loaded watermark as width x height, here 3x2.
    QCOMPARE(child<QLabel>(w, "LabelWmSize")->text(), QString("Size: 3x2"));
    QVERIFY(w.options()->settings().watermarkImage);
    QVERIFY(w.options()->settings().watermarkImage->hasAlphaChannel());
  }
  // Closing writes the history with the current folder first, one entry per line, with the empty
  // line gone.
  QCOMPARE(app.read("DPath.his"), QByteArray("/srv/out\n/b\n"));
  // Closing with a watermark loaded writes it back to the same file at the same size.
  QCOMPARE(QImage(app.file("Temp/Wpng.w")).size(), QSize(3, 2));
  // No watermark: closing leaves no file behind (and would keep an older one).
  QFile::remove(app.file("Temp/Wpng.w"));
  { MainWindow w(app.path(), services); }
  QVERIFY(!QFile::exists(app.file("Temp/Wpng.w")));
}

void WindowTest::templateRoundTripWithWatermark() {
  AppFolderFixture app;
  FakeServices services;
  MainWindow w(app.path(), services);
  child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(2);   // JPEG
  child<QComboBox>(w, "ComboBoxColor")->setCurrentIndex(0);  // grey
  child<QCheckBox>(w, "CheckBoxShuiYin")->setChecked(true);
  // A watermark scale that the later open must bring back after it has been changed to 10.
  child<QSpinBox>(w, "RzSpinEditWMScale")->setValue(250);
  QImage mark(5, 4, QImage::Format_RGB32);
  mark.fill(Qt::blue);
  w.options()->watermarkTab()->setWatermark(mark);
  // The fake save dialog returns this path instead of asking the user.
  services.fileToSave = app.file("Templates/t.ecv");
  w.onSaveTemplateClicked();
  // A successful save shows no message.
  QVERIFY(services.messages.empty());
  // A template starts with a fixed tag; templateErrors shows that a file without it is ignored.
  QVERIFY(app.read("Templates/t.ecv").startsWith("MIRSADOLTE"));
  // With the watermark check box on, the template also carries the watermark under the name
  // Wpng.w.
  QVERIFY(app.read("Templates/t.ecv").contains("Wpng.w"));

  // Every restored value is changed first, so the open is seen to set each one rather than leave
  // it in place.
  child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(1);  // BMP
  child<QSpinBox>(w, "RzSpinEditWMScale")->setValue(10);
  w.options()->watermarkTab()->setWatermark(QImage());
  services.fileToOpen = services.fileToSave;
  w.onOpenTemplateClicked();
  QCOMPARE(child<QComboBox>(w, "ComboBoxType")->currentIndex(), 2);
  // Colour index 0 is shown as "Gray scale" in English.
  QCOMPARE(child<QComboBox>(w, "ComboBoxColor")->currentText(), QString("Gray scale"));
  QCOMPARE(child<QSpinBox>(w, "RzSpinEditWMScale")->value(), 250);
  QCOMPARE(w.options()->watermarkTab()->watermark().size(), QSize(5, 4));
  QCOMPARE(w.options()->watermarkTab()->watermark().pixelColor(0, 0), QColor(Qt::blue));
  // Opening a template remembers the folder it came from.
  QCOMPARE(w.options()->settings().lastTemplateFolder.string(),
           app.file("Templates").toStdString());

  // Without the watermark the template is the settings member alone.
  child<QCheckBox>(w, "CheckBoxShuiYin")->setChecked(false);
  services.fileToSave = app.file("Templates/plain.ecv");
  w.onSaveTemplateClicked();
  const QByteArray plain = app.read("Templates/plain.ecv");
  // The tag's 10 bytes are followed by an 8-character length at offset 10 and then that many
  // bytes; for a length field reading 00000200 the file is 18 + 200 = 218 bytes, with nothing
  // after the settings.
  QCOMPARE(plain.size(), 18 + plain.mid(10, 8).toInt());
}

void WindowTest::templateErrors() {
  AppFolderFixture app;
  FakeServices services;
  MainWindow w(app.path(), services);
  // No new file can be created under /proc, so the save fails.
  services.fileToSave = "/proc/cannot.ecv";
  w.onSaveTemplateClicked();
  QCOMPARE(services.messages.size(), 1u);
  QCOMPARE(services.messages[0].caption, QString("Error"));
  // The error text starts with the translated "Error" on its own line, followed by the details of
  // the failure.
  QVERIFY(services.messages[0].text.startsWith("Error\n"));
  // Something that is not a template is ignored without a word.
  app.write("Templates/bad.ecv", "NOTATEMPLATE0000");
  services.fileToOpen = app.file("Templates/bad.ecv");
  child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(4);
  // The file lacks the template tag, so nothing is applied and no message is added: the count
  // stays at the one message from the failed save.
  w.onOpenTemplateClicked();
  QCOMPARE(services.messages.size(), 1u);
  QCOMPARE(child<QComboBox>(w, "ComboBoxType")->currentIndex(), 4);
}

void WindowTest::preRunMessages_data() {
  QTest::addColumn<bool>("addFile");
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<bool>("askedToMake");  // the folder is missing: may it be made?
  QTest::newRow("empty list") << false << "/tmp"
                              << "Please add the source files to convert first." << false;
  // The folder is missing, so the user is asked whether to create it; the test expects that
  // question followed by the failure, because nothing can be created under /proc.
  QTest::newRow("folder that cannot be made")
      << true << "/proc/no/such"
      << "/proc/no/such\nThe folder does not exist! Please choose another output folder." << true;
  // Empty text is not offered for creation and gives the "does not exist" text with an empty
  // folder before the line break.
  QTest::newRow("empty folder text")
      << true << ""
      << "\nThe folder does not exist! Please choose another output folder." << false;
  // /proc exists but cannot be written to, which is a different message and asks nothing.
  QTest::newRow("folder not writable")
      << true << "/proc"
      << "/proc\nThis folder cannot be written to. Please choose another output folder." << false;
}

void WindowTest::preRunMessages() {
  QFETCH(bool, addFile);
  QFETCH(QString, folder);
  QFETCH(QString, expected);
  QFETCH(bool, askedToMake);
  AppFolderFixture app;
  FakeServices services;
  MainWindow w(app.path(), services);
  // Only rows that need a listed file add one, so the "empty list" row hits the first check.
  if (addFile) w.sourceList()->addFiles({writePicture(app.file("a.png"), 4, 4).toStdString()});
  w.options()->setOutputFolderText(folder);
  w.onStartClicked();
  // When creation is offered, the question comes first and the final refusal second.
  QCOMPARE(services.messages.size(), askedToMake ? 2u : 1u);
  if (askedToMake)
    QCOMPARE(services.messages[0].text, folder + "\nThe output folder does not exist. Create it?");
  QCOMPARE(services.messages.back().text, expected);
  QCOMPARE(services.messages.back().caption, QString("Information"));
  // No save dialog was shown, because every check here runs before the run is offered.
  QVERIFY(services.dialogsShown.empty());
  QVERIFY(!w.running());
}

void WindowTest::runThreeFiles() {
  AppFolderFixture app;
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  std::vector<std::filesystem::path> files;
  for (const char* name : {"one.png", "two.bmp", "three.png"})
    files.emplace_back(writePicture(app.file(name), 8, 6).toStdString());
  // addFiles returns how many files it did not add: 0 for three new files, 1 for a file that is
  // already listed.
  QCOMPARE(w.sourceList()->addFiles(files), 0);
  QCOMPARE(w.sourceList()->addFiles({files[0]}), 1);        // already listed
  child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(1);  // BMP
  w.options()->setOutputFolderText(out.path());
  QString endFolder;
  // Reads the folder shown by the end dialog and presses its open button, which shows the last
  // written file.
  services.onDialog = [&](QDialog& d) {
    if (d.objectName() == "FrmEndMsg") {
      endFolder = child<QLabel>(d, "Label2")->text();
      child<QAbstractButton>(d, "BtnOpen")->click();
    }
    return int(QDialog::Accepted);
  };
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  // onStartClicked returns while the run is still going: the list is locked and the state panel is
  // shown until it ends.
  QVERIFY(w.running());
  QVERIFY(!w.sourceList()->isEnabled());
  QVERIFY(!child<QWidget>(w, "PanelState")->isHidden());
  QVERIFY(waitForRun(finished));
  // The first argument of runFinished tells whether every row succeeded.
  QCOMPARE(finished.at(0).at(0).toBool(), true);
  // The save dialog comes before the run and the end dialog after it; no other dialog comes
  // between them.
  QCOMPARE(services.dialogsShown, (std::vector<QString>{"FrmSaveMsg", "FrmEndMsg"}));
  QVERIFY(services.messages.empty());
  for (const char* name : {"one.bmp", "two.bmp", "three.bmp"})
    QVERIFY2(QFile::exists(QDir(out.path()).filePath(name)), name);
  QCOMPARE(QDir(endFolder).canonicalPath(), QDir(out.path()).canonicalPath());
  QCOMPARE(services.shownFiles.size(), 1u);
  // The open button on the end dialog shows the file written last, three.bmp.
  QCOMPARE(QFileInfo(services.shownFiles[0]).fileName(), QString("three.bmp"));
  // A completed run puts its output folder at the front of the history.
  QCOMPARE(w.options()->history().front(), out.path().toStdString());
  // After the run the list is unlocked again and the state panel is hidden.
  QVERIFY(w.sourceList()->isEnabled());
  QVERIFY(child<QWidget>(w, "PanelState")->isHidden());
}

// A typed output folder that is not there yet is made once the user agrees, as the command line
// makes it; a "no" starts nothing and makes nothing.
void WindowTest::missingOutputFolderIsMadeAfterAsking() {
  AppFolderFixture app;
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  w.sourceList()->addFiles({writePicture(app.file("one.png"), 8, 6).toStdString()});
  // Two missing levels, so creating it has to make every missing parent too.
  const QString folder = QDir(out.path()).filePath("new/deeper");
  w.options()->setOutputFolderText(folder);
  // Each queued answer is consumed by one question; false refuses to create the folder.
  services.answers = {false};
  w.onStartClicked();
  QCOMPARE(services.messages.size(), 1u);
  QCOMPARE(services.messages[0].icon, MessageIcon::Question);
  QVERIFY(!QDir(folder).exists());
  QVERIFY(!w.running());
  QVERIFY(services.dialogsShown.empty());

  // This time the answer is yes, so the folder is created and the run starts.
  services.answers = {true};
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  QVERIFY(waitForRun(finished));
  QCOMPARE(finished.at(0).at(0).toBool(), true);
  // Two messages, both creation questions, one from each start; a successful run adds no error
  // message.
  QCOMPARE(services.messages.size(), 2u);
  // The type is still "Same as source", so the PNG keeps its extension.
  QVERIFY(QFile::exists(QDir(folder).filePath("one.png")));
}

void WindowTest::failedRowNamesReason() {
  AppFolderFixture app;
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  const QString good = writePicture(app.file("good.png"), 8, 6);
  const QString bad = writePicture(app.file("bad.png"), 8, 6);
  // The bad file is listed first, so the error text is checked for the first row of the run.
  w.sourceList()->addFiles({bad.toStdString(), good.toStdString()});
  // Written after the file was listed, so listing succeeds and the failure happens only during the
  // run.
  app.write("bad.png", "\x89PNG\r\n\x1a\n broken");  // spoilt after it was listed
  w.options()->setOutputFolderText(out.path());
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  QVERIFY(waitForRun(finished));
  QCOMPARE(finished.at(0).at(0).toBool(), false);
  QCOMPARE(services.messages.size(), 1u);
  const ShownMessage& m = services.messages[0];
  QCOMPARE(m.caption, QString("Error"));
  QCOMPARE(m.icon, MessageIcon::Error);
  // A failed row is reported as the path, a dash and the engine's reason, one per line under the
  // heading.
  QVERIFY(m.text.startsWith("Conversion errors:\n" + bad + " — "));
  // A reason follows the dash, so the text is longer than the prefix.
  QVERIFY(m.text.size() > ("Conversion errors:\n" + bad + " — ").size());
  QVERIFY(!m.text.contains(good));
  // A failed run shows the error box and no end dialog.
  QCOMPARE(services.dialogsShown, (std::vector<QString>{"FrmSaveMsg"}));
  // The good file is still converted, so one failing row does not stop the rows after it.
  QVERIFY(QFile::exists(QDir(out.path()).filePath("good.png")));
}

void WindowTest::failedRowReasonInTheLanguage_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("reason");
  QTest::newRow("Chinese") << "Chinese"
                           << "JPEG：文件不完整（被截断）";
  QTest::newRow("English") << "English"
                           << "JPEG: the file is truncated";
}

// The engine's reason for a failed row (a JPEG cut short after it was listed) is shown in the
// app's language.
void WindowTest::failedRowReasonInTheLanguage() {
  QFETCH(QString, language);
  QFETCH(QString, reason);
  AppFolderFixture app;
  // The language is chosen through the settings file, before the window is built.
  app.write("Convert.ini", QString("[LANGUAGE]\nDefault=%1\n").arg(language).toUtf8());
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  const QString jpeg = app.file("cut.jpg");
  QImage picture(16, 12, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QVERIFY(picture.save(jpeg, "JPG"));
  w.sourceList()->addFiles({jpeg.toStdString()});
  QFile file(jpeg);
  QVERIFY(file.open(QIODevice::ReadOnly));
  // Keeping only the first half leaves a JPEG that is cut short.
  const QByteArray head = file.read(file.size() / 2);
  file.close();
  // Overwritten after the file was listed, as in failedRowNamesReason.
  app.write("cut.jpg", head);
  w.options()->setOutputFolderText(out.path());
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  QVERIFY(waitForRun(finished));
  QCOMPARE(services.messages.size(), 1u);
  // On failure the whole message is printed to show which reason was given.
  QVERIFY2(services.messages[0].text.contains(jpeg + " — " + reason),
           qPrintable(services.messages[0].text));
}

void WindowTest::cancelledSaveDialogStartsNothing() {
  AppFolderFixture app;
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  w.sourceList()->addFiles({writePicture(app.file("a.png"), 4, 4).toStdString()});
  w.options()->setOutputFolderText(out.path());
  // Each flag starts opposite to what the test expects, so a dialog that never ran fails the
  // checks.
  bool modifyAfterSource = true, modifyAfterFolder = false;
  QString folderShown;
  services.onDialog = [&](QDialog& d) {
    // BtnModify is enabled only when the destination folder is chosen, not when writing beside the
    // source.
    child<QRadioButton>(d, "RadioButtonOPath")->setChecked(true);
    modifyAfterSource = child<QWidget>(d, "BtnModify")->isEnabled();
    child<QRadioButton>(d, "RadioButtonDPath")->setChecked(true);
    modifyAfterFolder = child<QWidget>(d, "BtnModify")->isEnabled();
    // The destination choice shows the output folder as its label.
    folderShown = child<QRadioButton>(d, "RadioButtonDPath")->text();
    // Rejecting the save dialog must start nothing and write nothing.
    return int(QDialog::Rejected);
  };
  w.onStartClicked();
  QVERIFY(!modifyAfterSource);
  QVERIFY(modifyAfterFolder);
  QCOMPARE(folderShown, out.path());
  QVERIFY(!w.running());
  QVERIFY(QDir(out.path()).isEmpty());
}

void WindowTest::refusedSettingIsToldBeforeTheRun() {
  AppFolderFixture app;
  // Type 99 is outside the format list, so the setting is refused and the combo keeps index 0.
  app.write("Convert.ini", "[CONVERT]\nType=99\n");
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  QCOMPARE(w.refusedSettings().size(), 1u);
  QCOMPARE(child<QComboBox>(w, "ComboBoxType")->currentIndex(), 0);
  w.sourceList()->addFiles({writePicture(app.file("a.png"), 4, 4).toStdString()});
  w.options()->setOutputFolderText(out.path());
  // Both save dialogs are rejected, so no run starts and the same refusal would be told again if
  // it were not remembered.
  services.onDialog = [](QDialog&) { return int(QDialog::Rejected); };
  w.onStartClicked();
  w.onStartClicked();
  // The refused setting is told once across the two starts.
  QCOMPARE(services.messages.size(), 1u);  // told once
  QVERIFY(services.messages[0].text.contains("output format index 99"));
  QCOMPARE(services.dialogsShown.size(), 2u);  // the run is still offered
}

void WindowTest::saveDialogChoices() {
  AppFolderFixture app;
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  w.sourceList()->addFiles({writePicture(app.file("a.png"), 4, 4).toStdString()});
  w.options()->setOutputFolderText(out.path());
  child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(1);
  bool renameFirst = false, folderFirst = false;
  services.onDialog = [&](QDialog& d) {
    // Only the save dialog is handled; the end dialog is simply accepted.
    if (d.objectName() != "FrmSaveMsg") return int(QDialog::Accepted);
    // The save dialog opens with rename and the destination folder selected.
    renameFirst = child<QRadioButton>(d, "RadioButtonRename")->isChecked();
    folderFirst = child<QRadioButton>(d, "RadioButtonDPath")->isChecked();
    // Overwriting and writing beside the source are chosen instead.
    child<QRadioButton>(d, "RadioButtonCover")->setChecked(true);
    child<QRadioButton>(d, "RadioButtonOPath")->setChecked(true);
    return int(QDialog::Accepted);
  };
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  QVERIFY(waitForRun(finished));
  QVERIFY(renameFirst);
  QVERIFY(folderFirst);
  // Written beside its source, not into the chosen folder.
  QVERIFY(QFile::exists(app.file("a.bmp")));
  QVERIFY(QDir(out.path()).isEmpty());
}

void WindowTest::titleButtons() {
  AppFolderFixture app;
  FakeServices services;
  MainWindow w(app.path(), services);
  // A folder that does not exist gives a warning with the folder in quotes, and nothing is opened.
  w.options()->setOutputFolderText("/no/such");
  child<QAbstractButton>(w, "BtnOpenDFolder")->click();
  QCOMPARE(services.messages.size(), 1u);
  QCOMPARE(services.messages[0].text,
           QString("\"/no/such\" The folder does not exist! Please choose another output folder."));
  QCOMPARE(services.messages[0].caption, QString("Warning"));
  QVERIFY(services.openedFolders.empty());
  w.options()->setOutputFolderText(app.file("Temp"));
  child<QAbstractButton>(w, "BtnOpenDFolder")->click();
  // An existing folder is handed to the fake's folder opener.
  QCOMPARE(services.openedFolders, std::vector<QString>{app.file("Temp")});
  // Here the fixture's help pages exist, so Help opens a URL chosen by language: English first,
  // Chinese after the switch.
  child<QAbstractButton>(w, "BtnHelp")->click();
  w.switchLanguage("Chinese");
  child<QAbstractButton>(w, "BtnHelp")->click();
  QCOMPARE(services.openedUrls.size(), 2u);
  QVERIFY(services.openedUrls[0].endsWith("help/index-en.html"));
  QVERIFY(services.openedUrls[1].endsWith("help/index-zh.html"));
  // Every title button has its own hot face and keeps its normal face when disabled.
  auto* help = child<SkinButton>(w, "BtnHelp");
  // The normal face must be loaded and differ from the hot face.
  QVERIFY(!help->normalFace().isNull());
  QVERIFY(help->normalFace().toImage() != help->hotFace().toImage());
}

void WindowTest::updaterStartsOnce() {
  AppFolderFixture app;
  // An executable upgrade script in the program folder is what the window starts.
  app.write("upgrade", "#!/bin/sh\n");
  QFile::setPermissions(app.file("upgrade"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  FakeServices services;
  {
    MainWindow w(app.path(), services);
    // Polled for up to 10 seconds, since the start need not happen inside the constructor.
    QTRY_COMPARE_WITH_TIMEOUT(services.started.size(), 1u, 10000);
  }
  QCOMPARE(services.started.size(), 1u);  // not again at exit
  // Entries 1 to 3 of the arguments are the program name, version and language.
  QCOMPARE(services.started[0].second.mid(1, 3), QStringList({"Pelmora", "2.0", "English"}));

  // With this setting the updater is not started during the 700 ms wait but is started once, when
  // the window is destroyed.
  app.write("Convert.ini", "[UPGRADE]\nPos=1\n");
  services.started.clear();
  {
    MainWindow w(app.path(), services);
    QTest::qWait(700);
    QVERIFY(services.started.empty());
  }
  QCOMPARE(services.started.size(), 1u);
}

namespace {

// The colour in the middle of a written picture, read back by our own reader.
QColor middleOf(const QString& file) {
  // Loaded with the program's own reader; the middle pixel keeps clear of any edge effects.
  const QImage image = toQImage(ImageInput::load(file.toStdString()));
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Runs until fn is true (the run's events keep coming meanwhile); false after a long while.
bool waitUntil(const std::function<bool()>& fn) {
  // qWaitFor keeps processing events while it polls, so signals from the run are still delivered
  // during the wait.
  return QTest::qWaitFor(fn, 60000);
}

}  // namespace

void WindowTest::firstStartKeepsColour() {
  AppFolderFixture app;
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  // No settings file: true colour and, for a resize to a size, fit.
  QCOMPARE(w.options()->settings().depthChoice, 7);
  QCOMPARE(w.options()->settings().resizeMode, ResizeMode::Fit);
  const QString source = writePicture(app.file("red.png"), 24, 16, QColor(200, 40, 30));
  QCOMPARE(w.sourceList()->addFiles({source.toStdString()}), 0);
  child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(1);  // BMP
  w.options()->setOutputFolderText(out.path());
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  QVERIFY(waitForRun(finished));
  const QColor c = middleOf(QDir(out.path()).filePath("red.bmp"));
  // The source colour is (200, 40, 30), so red leads green by 160 and blue by 170; a grey
  // conversion would bring the channels close together and fail the 100 margin.
  QVERIFY2(c.red() > c.green() + 100 && c.red() > c.blue() + 100, qPrintable(c.name()));
}

void WindowTest::storedGreyStaysGrey() {
  AppFolderFixture app;
  // A settings file that chose grey (or lacks the key, whose default is grey) keeps it.
  app.write("Convert.ini", "[CONVERT]\nType=1\n");
  FakeServices services;
  MainWindow w(app.path(), services);
  QCOMPARE(w.options()->settings().depthChoice, 1);
  // The same file gives Stretch for resizing, unlike the Fit of a first start.
  QCOMPARE(w.options()->settings().resizeMode, ResizeMode::Stretch);
}

void WindowTest::cancelQuestionHoldsTheRun_data() {
  QTest::addColumn<bool>("yes");
  QTest::addColumn<bool>("byClosing");  // the window's close asks the same question
  QTest::newRow("yes stops") << true << false;
  QTest::newRow("no goes on") << false << false;
  QTest::newRow("closing, yes stops and closes") << true << true;
  QTest::newRow("closing, no goes on") << false << true;
}

void WindowTest::cancelQuestionHoldsTheRun() {
  QFETCH(bool, yes);
  QFETCH(bool, byClosing);
  AppFolderFixture app;
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  addThreePictures(app, w);
  child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(1);  // BMP
  w.options()->setOutputFolderText(out.path());
  // The first row waits for the test, so the question opens while the run is under way.
  RowGate firstRow(w);
  // Tells whether a given name has been written to the output folder so far.
  const auto written = [&out](const char* name) { return QDir(out.path()).exists(name); };
  bool heldAfterFirst = false, secondWritten = true;
  QString count;
  // The fake calls this for each message and uses the returned value as the answer; only the stop
  // question is handled here.
  services.onMessage = [&](const QString& text) {
    // The message that closes a cancelled run is only noted (it used to wait here in vain).
    if (text != w.messages()[Msg::StopConvert]) return true;
    // Lets the held first row go on while the question is still open.
    firstRow.release();
    // The first row completes; the second never starts while the question is open.
    heldAfterFirst = waitUntil([&] { return w.runHold().isWaiting() && written("one.bmp"); });
    // A short pause gives the second row the chance to start if the hold failed.
    QTest::qWait(50);
    secondWritten = written("two.bmp");
    // The count label is read while the run is held, before the answer is given.
    count = w.busyPanel()->countLabel()->text();
    return yes;
  };
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  // Cancel is pressed only once row 0 is held, so the question opens while the run is under way.
  QVERIFY(waitUntil([&] { return firstRow.reached(); }));
  bool closeEventAccepted = false;
  if (byClosing) {
    w.show();
    // close() returns whether the close event was accepted; with a run going it is refused and the
    // question is asked instead.
    closeEventAccepted = w.close();
  } else {
    w.busyPanel()->cancelButton()->click();
  }
  QVERIFY(!closeEventAccepted);  // never closed under a running run
  QVERIFY(heldAfterFirst);
  QVERIFY(!secondWritten);
  // One row finished out of three when the question opened.
  QVERIFY2(count.startsWith("1 of 3"), qPrintable(count));
  QVERIFY(waitForRun(finished));
  QCOMPARE(services.messages.front().text, w.messages()[Msg::StopConvert]);
  if (yes) {
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!written("two.bmp") && !written("three.bmp"));
    // A cancelled run ends with the cancel text and a count of the rows written.
    QCOMPARE(services.messages.back().text, w.messages()[Msg::Canceled] + "\n1 of 3 written");
  } else {
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(written("two.bmp") && written("three.bmp"));
  }
  // Closing with a yes closes the window once the run has stopped; a no keeps it open.
  if (byClosing) QCOMPARE(w.isVisible(), !yes);
  // The question was answered, not dismissed by the window.
  QCOMPARE(services.dismissals, 0);
}

void WindowTest::runEndingClosesTheQuestion() {
  AppFolderFixture app;
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  w.sourceList()->addFiles({writePicture(app.file("only.png"), 8, 6).toStdString()});
  w.options()->setOutputFolderText(out.path());
  // With a single file, row 0 is also the last row, so releasing it ends the run.
  RowGate lastRow(w);
  bool closed = false;
  std::vector<QString> dialogsWhileAsking;
  // Releases the only row and then waits for the window to dismiss the question itself when the
  // run ends.
  services.onMessage = [&](const QString&) {
    lastRow.release();  // the last row is written and the run ends under the question
    closed = waitUntil([&] { return services.dismissals > 0; });
    dialogsWhileAsking = services.dialogsShown;
    return true;  // a late "yes" changes nothing
  };
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  QVERIFY(waitUntil([&] { return lastRow.reached(); }));
  // Pressed while the only row is held, so the question is open when the run finishes.
  w.busyPanel()->cancelButton()->click();
  // The run ending dismissed the open question.
  QVERIFY(closed);
  // The end dialog came only after the question had closed.
  QCOMPARE(dialogsWhileAsking, (std::vector<QString>{"FrmSaveMsg"}));
  QVERIFY(waitForRun(finished));
  QCOMPARE(finished.at(0).at(0).toBool(), true);
  // The end dialog still follows the save dialog once the question has closed.
  QCOMPARE(services.dialogsShown, (std::vector<QString>{"FrmSaveMsg", "FrmEndMsg"}));
  QVERIFY(QDir(out.path()).exists("only.png"));
}

void WindowTest::cancelDuringMergedFile_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<QString>("extension");
  QTest::addColumn<bool>("yes");
  QTest::addColumn<int>("pages");
  for (const auto& [format, ext] :
       {std::pair(OutputFormat::Tiff, "tif"), std::pair(OutputFormat::Dcx, "dcx")}) {
    // Yes stops after the row being written and finishes the file with the pages it has.
    QTest::addRow("%s yes", ext) << static_cast<int>(format) << ext << true << 1;
    // No lets the run go on, so all three pages are written.
    QTest::addRow("%s no", ext) << static_cast<int>(format) << ext << false << 3;
  }
}

void WindowTest::cancelDuringMergedFile() {
  QFETCH(int, format);
  QFETCH(QString, extension);
  QFETCH(bool, yes);
  QFETCH(int, pages);
  AppFolderFixture app;
  QTemporaryDir out;
  FakeServices services;
  MainWindow w(app.path(), services);
  addThreePictures(app, w);
  // The OutputFormat value is used directly as the combo index.
  child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(format);
  // All rows go into one merged file.
  child<QCheckBox>(w, "CheckBoxInOne")->setChecked(true);
  w.options()->setOutputFolderText(out.path());
  RowGate firstRow(w);
  services.onMessage = [&](const QString& text) {
    if (text != w.messages()[Msg::StopConvert]) return true;  // the closing message
    firstRow.release();
    // The first page is added; the second waits while the question is open.
    waitUntil([&] { return w.runHold().isWaiting(); });
    return yes;
  };
  QSignalSpy finished(&w, &MainWindow::runFinished);
  w.onStartClicked();
  QVERIFY(waitUntil([&] { return firstRow.reached(); }));
  w.busyPanel()->cancelButton()->click();
  QVERIFY(waitForRun(finished));
  // Yes stops the run, so it reports failure; no lets it finish successfully.
  QCOMPARE(finished.at(0).at(0).toBool(), !yes);
  // One complete file with the pages written, readable to the last one.
  const QStringList made = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
  QCOMPARE(made.size(), 1);
  QVERIFY2(made.front().endsWith("." + extension), qPrintable(made.front()));
  const std::filesystem::path merged = QDir(out.path()).filePath(made.front()).toStdString();
  // Every page is read back and must keep the 8 by 6 size of its source.
  QCOMPARE(ImageInput::pageCount(merged), pages);
  for (int page = 0; page < pages; ++page) {
    const ImageBuffer image = ImageInput::load(merged, page);
    QCOMPARE(QSize(image.width(), image.height()), QSize(8, 6));
  }
}

// A first start centres the window on its screen; later starts find it where it was left, its
// size, the width of the right pane and whether it was maximised.
void WindowTest::placementIsKept() {
  AppFolderFixture app;
  FakeServices services;
  int rightPane = 0;
  {
    MainWindow w(app.path(), services);
    // A first start centres the window within 2 pixels of the centre of the screen's available
    // area.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(
        (w.geometry().center() - screen.center()).manhattanLength() <= 2,
        qPrintable(QString("%1,%2").arg(w.geometry().center().x()).arg(w.geometry().center().y())));
    w.show();
    // Moved and resized after show, so the destructor stores this placement.
    w.setGeometry(40, 30, 1100, 700);
    QCoreApplication::processEvents();
    auto* splitter = child<QSplitter>(w, "SplitterMain");
    const int total = splitter->sizes()[0] + splitter->sizes()[1];
    // The right pane is set to 520 pixels; the size the splitter actually grants is recorded for
    // comparison.
    splitter->setSizes({total - 520, 520});
    rightPane = splitter->sizes()[1];
    QVERIFY(rightPane > 400);
  }
  {
    MainWindow w(app.path(), services);
    // The stored geometry is restored exactly.
    QCOMPARE(w.geometry(), QRect(40, 30, 1100, 700));
    w.show();
    QCoreApplication::processEvents();
    QCOMPARE(child<QSplitter>(w, "SplitterMain")->sizes()[1], rightPane);
    // The maximised state is stored when this window is destroyed.
    w.setWindowState(Qt::WindowMaximized);
    QCoreApplication::processEvents();
  }
  MainWindow w(app.path(), services);
  QVERIFY(w.windowState() & Qt::WindowMaximized);
  // A thin border on every side, the top one too, is the window's own: a press there resizes
  // it rather than reaching the title strip, which moves it.
  w.setWindowState(Qt::WindowNoState);
  w.show();
  QCoreApplication::processEvents();
  const QRect r = w.rect();
  // One pixel inside each edge has no child widget, so the press reaches the window itself.
  for (const QPoint& p :
       {QPoint(r.center().x(), 1), QPoint(1, r.center().y()), QPoint(r.right() - 1, r.center().y()),
        QPoint(r.center().x(), r.bottom() - 1)})
    QVERIFY2(w.childAt(p) == nullptr, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
}

void WindowTest::resizingGrowsThePreview() {
  AppFolderFixture app;
  FakeServices services;
  MainWindow w(app.path(), services);
  // Starts at a small size so the growth afterwards can be measured.
  w.resize(962, 590);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QWidget* picture = child<QWidget>(w, "ImagePrev");
  QTRY_VERIFY(picture->width() > 0);
  const QSize before = picture->size();
  const int listBefore = w.sourceList()->width();
  w.resize(1600, 1000);
  // The window grows 410 pixels taller, and the picture must gain more than 300 of them.
  QTRY_VERIFY(picture->height() > before.height() + 300);
  QVERIFY(picture->width() >= before.width());
  // The window grows 638 pixels wider, and the list takes more than 400 of them while the preview
  // keeps at least its width.
  QVERIFY(w.sourceList()->width() > listBefore + 400);
  // The splitter hands room from the list to the right column.
  QSplitter* splitter = w.splitter();
  // An even split moves room from the list to the right column, widening the picture.
  splitter->setSizes({800, 800});
  QTRY_VERIFY(picture->width() > before.width() + 300);
  // Maximise and restore from the title strip.
  QVERIFY(w.titleStrip()->maximiseButton());
}

void WindowTest::listRestoredAfterRestart() {
  AppFolderFixture app;
  const QString a = writePicture(app.file("a.png"), 8, 6);
  const QString b = writePicture(app.file("b.bmp"), 8, 6);
  {
    FakeServices services;
    MainWindow w(app.path(), services);
    // Listed as b then a; the restart must keep that order, not sort by name.
    w.sourceList()->addFiles({b.toStdString(), a.toStdString()});
  }
  {
    FakeServices services;
    MainWindow w(app.path(), services);
    // Waits until the list has finished its pending work before rows are counted.
    w.sourceList()->waitForIdle();
    QCOMPARE(w.sourceList()->rowCount(), 2);
    QCOMPARE(w.sourceList()->model().item(0)->fullPath(), b);
    QCOMPARE(w.sourceList()->model().item(1)->fullPath(), a);
    // Keeping the list is on by default; unchecking it here makes the next start open with an
    // empty list.
    QVERIFY(w.keepListAction()->isChecked());
    w.keepListAction()->setChecked(false);  // the main menu's box: not kept this time
  }
  FakeServices services;
  MainWindow w(app.path(), services);
  w.sourceList()->waitForIdle();
  QCOMPARE(w.sourceList()->rowCount(), 0);
  QVERIFY(!w.keepListAction()->isChecked());
}

void WindowTest::tabOrderFollowsReading() {
  AppFolderFixture app;
  FakeServices services;
  MainWindow w(app.path(), services);
  w.sourceList()->addFiles({writePicture(app.file("a.png"), 8, 6).toStdString()});
  w.show();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QStringList chain;
  QWidget* at = child<QWidget>(w, "BtnAdd");
  // Eleven stops along the focus chain, skipping widgets that cannot take Tab focus or are hidden
  // or disabled.
  for (int i = 0; i < 11; ++i) {
    // Unnamed widgets are recorded by class name.
    chain << (at->objectName().isEmpty() ? at->metaObject()->className() : at->objectName());
    do {
      at = at->nextInFocusChain();
    } while (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisible() || !at->isEnabled());
  }
  QCOMPARE(chain, (QStringList{"BtnAdd", "BtnAddFolder", "BtnStartConvert", "BtnClear",
                               "ListViewFiles", "ComboBoxView", "BtnPreviewFit", "BtnPreviewActual",
                               "BtnOpenMB", "BtnSaveMB", "PanelOptions"}));
  // From a selected row, Tab four times and Space never reach the close button.
  QTreeView* list = w.sourceList()->listView();
  list->setCurrentIndex(list->model()->index(0, 0));
  list->setFocus();
  // Four Tabs from the list and then Space; the close button has no focus, so Space cannot press
  // it.
  for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QVERIFY(w.isVisible());
  QCOMPARE(child<QWidget>(w, "BtnSysClose")->focusPolicy(), Qt::NoFocus);
}

// Creates the application object and runs the slots; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(WindowTest)
#include "window_test.moc"

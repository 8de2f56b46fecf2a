// The app as installed: its folders are the XDG user folders and the installed data folder,
// two starts share their settings there, and files named on the command line are taken.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/options/option_tabs.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_helpers.h"
#include "app/sourcelist/source_list_panel.h"
#include "app_test_support.h"

using namespace pelmora;
using pelmora::test::child;
using pelmora::test::FakeServices;
using pelmora::test::writePicture;

namespace {

// A prefix laid out like an installation (bin/, share/pelmora/Languages) and an empty home,
// with the XDG variables pointing into it while the object lives.
class InstalledLayout {
 public:
  InstalledLayout() {
    QDir root(dir_.path());
    root.mkpath("usr/bin");
    root.mkpath("usr/share/pelmora/Languages");
    root.mkpath("home");
    for (const char* f : {"Lug.idx", "English.isl", "Chinese.isl"})
      QFile::copy(QString(PELMORA_RESOURCES "/Languages/") + f,
                  root.filePath(QString("usr/share/pelmora/Languages/") + f));
    for (const char* name : kVariables) saved_ << qgetenv(name);
    qunsetenv("PELMORA_HOME");
    qputenv("HOME", path("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    qputenv("XDG_DATA_HOME", path("data").toUtf8());
    qputenv("XDG_CACHE_HOME", path("cache").toUtf8());
  }
  ~InstalledLayout() {
    for (int i = 0; i < saved_.size(); ++i) {
      if (saved_[i].isNull())
        qunsetenv(kVariables[i]);
      else
        qputenv(kVariables[i], saved_[i]);
    }
  }
  QString path(const QString& relative) const { return QDir(dir_.path()).filePath(relative); }
  // What the program in usr/bin chooses, with its folders made as at start-up.
  AppFolders folders() const {
    const AppFolders f = ChooseAppFolders(ProcessFolderEnvironment(path("usr/bin").toStdString()));
    CreateUserFolders(f);
    return f;
  }

 private:
  static constexpr const char* kVariables[] = {"PELMORA_HOME", "HOME", "XDG_CONFIG_HOME",
                                               "XDG_DATA_HOME", "XDG_CACHE_HOME"};
  QTemporaryDir dir_;
  QList<QByteArray> saved_;
};

}  // namespace

class InstallTest : public QObject {
  Q_OBJECT
 private slots:
  void secondStartShowsTheFirstStartsSettings();
  void commandLineFiles();
};

void InstallTest::secondStartShowsTheFirstStartsSettings() {
  InstalledLayout layout;
  const AppFolders folders = layout.folders();
  QCOMPARE(folders.mode, FolderMode::Installed);
  FakeServices services;
  const QString output = layout.path("home");
  {
    MainWindow first(folders, services);
    QCOMPARE(first.currentLanguage(), QString("English"));  // the shipped files were found
    QCOMPARE(first.languages().size(), std::size_t{2});
    child<QComboBox>(first, "ComboBoxType")->setCurrentIndex(3);  // PNG
    first.options()->setOutputFolderText(output);
    first.switchLanguage("Chinese");
    first.saveState();
  }
  // Everything went to the XDG configuration folder; nothing beside the program.
  QVERIFY(QFile::exists(layout.path("config/pelmora/Convert.ini")));
  QVERIFY(QFile::exists(layout.path("config/pelmora/DPath.his")));
  QVERIFY(QDir(layout.path("data/pelmora/Templates")).exists());
  QVERIFY(QDir(layout.path("cache/pelmora")).exists());
  QCOMPARE(QDir(layout.path("usr/bin")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           QStringList());

  MainWindow second(layout.folders(), services);
  QCOMPARE(second.currentLanguage(), QString("Chinese"));
  QCOMPARE(child<QComboBox>(second, "ComboBoxType")->currentIndex(), 3);
  QCOMPARE(second.options()->outputFolderText(), output);
  QCOMPARE(second.messages()[Msg::Info], QString("提示"));
}

void InstallTest::commandLineFiles() {
  QTemporaryDir dir;
  const QString work = dir.path();
  QCOMPARE(
      CommandLineFiles({"a.png", "sub/../b.jpg", "/abs/c.tif", "file:///x/d%20e.bmp", ""}, work),
      QStringList({work + "/a.png", work + "/b.jpg", "/abs/c.tif", "/x/d e.bmp"}));

  // Taken like a drop: readable types are added, the rest is left out.
  const QString png = writePicture(QDir(work).filePath("one.png"), 8, 6);
  QFile text(QDir(work).filePath("notes.txt"));
  QVERIFY(text.open(QIODevice::WriteOnly));
  text.close();
  FakeServices services;
  MainWindow w(std::filesystem::path(work.toStdString()), services);
  QCOMPARE(w.sourceList()->filesDropped(CommandLineFiles({"one.png", "notes.txt"}, work)), 1);
  w.sourceList()->waitForIdle();
  QCOMPARE(w.sourceList()->rowCount(), 1);
}

QTEST_MAIN(InstallTest)
#include "install_test.moc"

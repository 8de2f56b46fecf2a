// The source list on its own: adding through the open dialog and by dropping, the duplicate
// rule, the multi-page prompt, adds queued behind a running one, the count label and hint,
// sorting, the selection commands, removal with its confirmation, and the open dialog's
// page preview.

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include "app/run/busy_panel.h"
#include "app/shell/language.h"
#include "app/shell/main_window.h"
#include "app/sourcelist/multi_sel_dialog.h"
#include "app/sourcelist/open_image_dialog.h"
#include "app/sourcelist/source_list_panel.h"
#include "app/sourcelist/source_list_view.h"
#include "app_test_support.h"
#include "codecs/image_io.h"
#include "support/animated_gif.h"

using namespace pelmora;
using pelmora::test::child;
using pelmora::test::FakeServices;
using pelmora::test::writePicture;

namespace {

// A TIFF of count pages, page i being 10 + i pixels wide, written by our own writer.
QString writeTiff(const QString& path, int count) {
  ImageIO io;
  for (int i = 0; i < count; ++i) {
    // One writer serves every page; each pass attaches a fresh bitmap of 10 + i by 8 pixels in
    // 24-bit RGB. For example, five pages are 10, 11, 12, 13 and 14 pixels wide, which lets later
    // checks tell the pages apart by width alone.
    ImageBuffer page(10 + i, 8, pf24RGB);
    io.attachedBitmap(&page);
    // The first page creates the file. Every later page is inserted into that same file at index
    // i, so the TIFF grows one page per pass.
    if (i == 0) {
      io.SaveTiffFile(path.toStdString());
    } else {
      io.Params().SetImageIndex(i);
      io.InsertTiffPage(path.toStdString());
    }
    // The writer's state is checked after every page, and the run stops at once, because each test
    // that calls this depends on the file being complete.
    if (io.Aborting) qFatal("TIFF not written: %s", io.LastError().c_str());
  }
  return path;
}

// What the multi-page prompt saw and how it was answered.
struct PromptAnswer {
  // Returned from the dialog handler as the dialog's result, so Rejected stands for a cancelled
  // prompt.
  int result = QDialog::Accepted;
  // When set, the handler checks the radio button that adds every page; otherwise the single page
  // in the spin box is added.
  bool all = false;
  int spin = 0;  // 0: leave the proposed page
  // Filled in by the handler so that tests can check the prompt's texts after the add.
  QString caption, title;
  // Read before the handler changes anything. spinMax is the number of pages, and spinValue is the
  // page the prompt proposed, counted from 1.
  int spinValue = 0, spinMax = 0;
};

// Builds one shown panel over a fresh temporary folder. The message table is loaded from a path
// that does not exist, so the expected texts are the ones the table holds when no language file is
// read.
class Fixture {
 public:
  Fixture()
      : messages(LoadMessages("/nonexistent/none.isl")),
        panel(messages, services, settings, nullptr) {
    // The panel is sized and shown so that its children have real geometry, which childAt in
    // dropOnList and the header widths rely on.
    panel.resize(560, 480);
    panel.show();
  }
  // Every file lives in the temporary folder, which is removed when the fixture goes away.
  QString file(const QString& name) const { return QDir(dir.path()).filePath(name); }
  QString picture(const QString& name, int w = 8, int h = 6) {
    return writePicture(file(name), w, h);
  }
  // Answers the next multi-page prompts with answer, recording what they showed.
  void answerPrompt(PromptAnswer& answer) {
    // This replaces any earlier handler. answer is captured by reference, so it must outlive the
    // add, and a test may change answer.spin between adds and have the next prompt use the new
    // value.
    services.onDialog = [&answer](QDialog& d) {
      answer.caption = child<QLabel>(d, "LabelCaption")->text();
      answer.title = d.windowTitle();
      // The value and maximum are read before the spin is set, so they record what the prompt
      // proposed and not what the test answered.
      auto* spin = child<QSpinBox>(d, "RzSpinEdit1");
      answer.spinValue = spin->value();
      answer.spinMax = spin->maximum();
      if (answer.spin > 0) spin->setValue(answer.spin);
      if (answer.all) child<QRadioButton>(d, "RzRadioButton2")->setChecked(true);
      return answer.result;
    };
  }
  // Queues the paths and blocks until the add has finished, so the rows, signals and messages are
  // final when the caller checks them.
  void add(const QStringList& paths, int initialPage = 0) {
    panel.queueFiles(paths, initialPage);
    panel.waitForIdle();
  }
  QStringList names() const {
    QStringList n;
    // Names follow the model's order, which is the order shown after any sort.
    for (const SourceItemPtr& it : panel.model().items()) n << it->name;
    return n;
  }
  QList<int> pages() const {
    QList<int> p;
    // PageIndex counts from 0, so the second page of a file is 1.
    for (const SourceItemPtr& it : panel.model().items()) p << it->PageIndex;
    return p;
  }
  QList<int> selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& i : panel.listView()->selectionModel()->selectedRows()) rows << i.row();
    // The selection model lists rows in the order they were selected, not in row order, so they
    // are sorted before being compared.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  void selectRows(const QList<int>& rows) {
    auto* sm = panel.listView()->selectionModel();
    // The old selection is cleared first, so the given rows become the whole selection; an empty
    // list leaves nothing selected.
    sm->clearSelection();
    for (int r : rows)
      sm->select(panel.model().index(r, 0),
                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QString countLabel() { return child<QLabel>(panel, "LabelItems")->text(); }
  // isHidden reflects the label's own hidden flag, independent of whether its parents are shown.
  bool hintShown() { return !child<QLabel>(panel, "PanelListInfo")->isHidden(); }
  QAction* action(const char* name) { return child<QAction>(panel, name); }

  // The panel receives messages, services and settings in its constructor, so they are declared
  // before it. Members are built in declaration order and destroyed in reverse, so these objects
  // exist for the panel's whole life.
  QTemporaryDir dir;
  MessageTable messages;
  FakeServices services;
  ConvertSettings settings;
  SourceListPanel panel;
};

QMimeData* urlsOf(const QStringList& paths) {
  // The caller owns the returned object; dropOnList hands it to a unique_ptr.
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  mime->setUrls(urls);
  return mime;
}

// Drops paths on the middle of the list the way the window system delivers a drop: to the
// topmost widget there that takes drops. True when the drop was taken; target tells which
// widget took it.
bool dropOnList(SourceListPanel& panel, const QStringList& paths, QString* target = nullptr) {
  // childAt returns the deepest child at the centre of the list area. The loop then climbs to the
  // first ancestor that accepts drops. On an empty list that is the hint label, as dropFilter
  // checks.
  QWidget* w = panel.childAt(panel.listArea()->geometry().center());
  while (w && !w->acceptDrops()) w = w->parentWidget();
  if (!w) return false;
  if (target) *target = w->objectName();
  std::unique_ptr<QMimeData> mime(urlsOf(paths));
  // A real drag is dropped only if its enter event is accepted first, so the drop is not sent
  // otherwise. The point (5, 5) is in the target's own coordinates.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &enter);
  if (!enter.isAccepted()) return false;
  // The same mime data serves both events. The events do not take ownership of it, and the
  // unique_ptr deletes it once both have been handled.
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &drop);
  return drop.isAccepted();
}

}  // namespace

// Each private slot is one test. A slot ending in _data supplies the rows for the test of the same
// name, which reads them with QFETCH.
class SourceListTest : public QObject {
  Q_OBJECT
 private slots:
  void animatedFileIsOneRowOfFrames();
  void rowShowsNameSizeAndFolder();
  void duplicateRuleIsExactAndCaseSensitive();
  void pagesOfOneFileAreSeparateRows();
  void multiPagePrompt_data();
  void multiPagePrompt();
  void promptFollowsTheLanguage();
  void severalMultiPageFilesAskOnce_data();
  void severalMultiPageFilesAskOnce();
  void unreadableFileIsToldOnlyFromTheDialog();
  void dropFilter_data();
  void dropFilter();
  void dropKeepsLongPaths();
  void folderAddsItsPictures_data();
  void folderAddsItsPictures();
  void dropsDuringAnAddAreQueued();
  void cancelStopsAfterTheRowsSoFar();
  void countLabelAndHint();
  void sorting();
  void menuEnabling_data();
  void menuEnabling();
  void invertSelection();
  void deleteKeyAsksAndRemovesSelected();
  void nothingIsRemovedWhilePreviewBusy();
  void clearReleasesEveryRow();
  void windowShowsTheOpeningState();
  void columnCaptionsFollowTheLanguage();
  void previewStepsThroughPages();
  void openDialogGrowsAndTakesKeys();
};

void SourceListTest::rowShowsNameSizeAndFolder() {
  {
    // The size column is as wide as its text from the first show.
    Fixture f;
    // A 12000-pixel width gives a long size text, in the "WxH  bits" form shown below, which the
    // column has to fit.
    f.add({f.picture("wide.png", 12000, 9)});
    const QString size = f.panel.model().item(0)->sizeText;
    // Pending events are handled first so the header has taken its size before it is measured.
    QCoreApplication::processEvents();
    QVERIFY2(f.panel.listView()->header()->sectionSize(SourceListModel::SizeColumn) >
                 f.panel.listView()->fontMetrics().horizontalAdvance(size),
             qPrintable(size));
  }
  Fixture f;
  const QString a = f.picture("a.png", 8, 6);
  // The spy is created before the add so it records the signal sent during it. The signal's first
  // argument counts the files the add refused, 0 here.
  QSignalSpy finished(&f.panel, &SourceListPanel::addFinished);
  f.add({a});
  QCOMPARE(finished.count(), 1);
  QCOMPARE(finished.at(0).at(0).toInt(), 0);
  QCOMPARE(f.panel.rowCount(), 1);
  const SourceListModel& m = f.panel.model();
  QCOMPARE(m.data(m.index(0, 0)).toString(), QString("a.png"));
  // The columns are the name, the size as "width x height, two spaces, bit depth", and the folder
  // with a trailing separator.
  QCOMPARE(m.data(m.index(0, 1)).toString(), QString("8x6  24bit"));
  QCOMPARE(m.data(m.index(0, 2)).toString(), QDir(f.dir.path()).path() + "/");
  const SourceItemPtr& it = m.item(0);
  QCOMPARE(it->fullPath(), a);
  QCOMPARE(it->OriginalWidth, 8);
  QCOMPARE(it->OriginalHeight, 6);
  QCOMPARE(it->PageIndex, 0);
  // A new row carries no preview image; adding does not make one.
  QVERIFY(!it->PreviewImage);
  QCOMPARE(f.panel.rows().front().path, std::filesystem::path(a.toStdString()));
}

void SourceListTest::duplicateRuleIsExactAndCaseSensitive() {
  Fixture f;
  const QString upper = f.picture("Case.png");
  const QString lower = f.picture("case.png");
  // addFiles returns how many paths it refused. The new file gives 0.
  QCOMPARE(f.panel.addFiles({upper.toStdString()}), 0);
  // The duplicate check is on path and page together, so the same path on page 1 is not a
  // duplicate.
  QVERIFY(f.panel.isDuplicateSource(upper, 0));
  QVERIFY(!f.panel.isDuplicateSource(upper, 1));
  QVERIFY(!f.panel.isDuplicateSource(lower, 0));
  // A different letter case is a different file, not a duplicate.
  QCOMPARE(f.panel.addFiles({lower.toStdString()}), 0);
  QCOMPARE(f.panel.rowCount(), 2);
  // The same file again, also twice within one add: one row, one refusal per copy.
  QCOMPARE(f.panel.addFiles({upper.toStdString()}), 1);
  const QString other = f.picture("other.png");
  // Two copies in one call: the first is added and the second is refused against it, giving 1.
  QCOMPARE(f.panel.addFiles({other.toStdString(), other.toStdString()}), 1);
  QCOMPARE(f.names(), (QStringList{"Case.png", "case.png", "other.png"}));
}

void SourceListTest::pagesOfOneFileAreSeparateRows() {
  Fixture f;
  const QString tiff = writeTiff(f.file("pages.tif"), 3);
  PromptAnswer answer;
  f.answerPrompt(answer);
  QSignalSpy finished(&f.panel, &SourceListPanel::addFinished);
  // The spin counts from 1, so 1 picks page index 0 and 2 picks page index 1.
  answer.spin = 1;
  f.add({tiff});
  answer.spin = 2;
  f.add({tiff});
  answer.spin = 1;
  // Page index 0 again, so this third add is refused and reported as 1 by its addFinished.
  f.add({tiff});  // already listed
  QCOMPARE(f.pages(), (QList<int>{0, 1}));
  // The second row is page index 1, which writeTiff made 10 + 1 = 11 pixels wide.
  QCOMPARE(f.panel.model().item(1)->OriginalWidth, 11);
  QCOMPARE(finished.count(), 3);
  QCOMPARE(finished.at(2).at(0).toInt(), 1);
  QVERIFY(f.services.messages.empty());  // not from the dialog: nothing told
}

// With animations kept (the default) an animated GIF is one row for all its frames and no
// page is asked for; with them off its frames are pages to choose from again.
void SourceListTest::animatedFileIsOneRowOfFrames() {
  // Each pass builds a fresh fixture, so rows from one setting never meet the other.
  for (const bool keep : {true, false}) {
    Fixture f;
    // The setting is changed after the panel exists and still takes effect, so it is read when
    // files are added.
    f.settings.keepAnimation = keep;
    const QString gif = f.file("anim.gif");
    {
      const std::vector<std::uint8_t> bytes = test::animatedGif(5);
      QFile out(gif);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    PromptAnswer answer;
    answer.all = true;
    int prompts = 0;
    f.answerPrompt(answer);
    // The answering handler is copied first, because the assignment below replaces onDialog. The
    // wrapper counts each prompt and then answers through the copy.
    const auto answered = f.services.onDialog;
    f.services.onDialog = [&](QDialog& d) {
      ++prompts;
      return answered(d);
    };
    f.add({gif});
    const SourceListModel& model = f.panel.model();
    if (keep) {
      QCOMPARE(prompts, 0);
      QCOMPARE(f.pages(), (QList<int>{0}));
      // With animations kept, the row's name carries the frame count, 5 here, instead of a page
      // number.
      QCOMPARE(model.nameText(*model.item(0)), "anim.gif · " + f.messages[Msg::Frames].arg(5));
    } else {
      QCOMPARE(prompts, 1);
      QCOMPARE(f.pages(), (QList<int>{0, 1, 2, 3, 4}));
      // Row 1 is page index 1, shown to the user as page 2 of 5.
      QCOMPARE(model.nameText(*model.item(1)),
               "anim.gif · " + f.messages[Msg::PageOf].arg(2).arg(5));
    }
  }
}

void SourceListTest::multiPagePrompt_data() {
  QTest::addColumn<int>("result");
  QTest::addColumn<bool>("all");
  QTest::addColumn<int>("spin");
  QTest::addColumn<QList<int>>("pages");
  // With every page chosen, all five TIFF pages become rows 0 to 4.
  QTest::newRow("all pages") << int(QDialog::Accepted) << true << 0 << QList<int>{0, 1, 2, 3, 4};
  // Spin 3 counts from 1, so it selects page index 2.
  QTest::newRow("page 3") << int(QDialog::Accepted) << false << 3 << QList<int>{2};
  // Spin 0 leaves the prompt's proposal. The preview was left on index 3, which the prompt
  // proposes as 4, and that adds index 3.
  QTest::newRow("proposed page") << int(QDialog::Accepted) << false << 0 << QList<int>{3};
  // A cancel adds nothing, even with the all-pages answer set.
  QTest::newRow("cancel") << int(QDialog::Rejected) << true << 0 << QList<int>{};
}

void SourceListTest::multiPagePrompt() {
  QFETCH(int, result);
  QFETCH(bool, all);
  QFETCH(int, spin);
  QFETCH(QList<int>, pages);
  Fixture f;
  const QString tiff = writeTiff(f.file("five.tif"), 5);
  PromptAnswer answer;
  answer.result = result;
  answer.all = all;
  answer.spin = spin;
  f.answerPrompt(answer);
  // Through the open dialog, whose preview was left on the fourth page.
  f.services.imagesToOpen = {{tiff}, 3};
  f.panel.onAddClicked();
  f.panel.waitForIdle();
  // The prompt is shown exactly once, and it is the only dialog.
  QCOMPARE(f.services.dialogsShown, (std::vector<QString>{"FrmMultiSel"}));
  QCOMPARE(answer.caption, QString("文件中包含 5 张图片"));
  QCOMPARE(answer.title, QString("提示"));
  // The spin's maximum equals the page count, and its value 4 is preview index 3 plus one.
  QCOMPARE(answer.spinMax, 5);
  QCOMPARE(answer.spinValue, 4);
  QCOMPARE(f.pages(), pages);
  QVERIFY(f.services.messages.empty());  // a cancel tells nothing either
}

void SourceListTest::promptFollowsTheLanguage() {
  pelmora::test::AppFolderFixture app;
  FakeServices services;
  QString caption, title, allText;
  services.onDialog = [&](QDialog& d) {
    caption = child<QLabel>(d, "LabelCaption")->text();
    title = d.windowTitle();
    allText = child<QLabel>(d, "LabelSelAll")->text();
    // Answering 7 in the spin comes back as page 6, because the spin counts from 1 and pages from
    // 0. The all-pages radio button is left unchecked, so all turns false.
    child<QSpinBox>(d, "RzSpinEdit1")->setValue(7);
    return int(QDialog::Accepted);
  };
  int page = -1;
  bool all = true;
  // AskPages returns true for an accepted prompt. The texts it shows come from the English
  // language file in the app folder.
  QVERIFY(AskPages(nullptr, services, "English", app.path(), 2, 12, page, all));
  QCOMPARE(caption, QString("The file holds 12 images"));
  QCOMPARE(title, QString("Information"));
  QCOMPARE(allText, QString("Add all images"));
  QCOMPARE(page, 6);
  QVERIFY(!all);
}

void SourceListTest::severalMultiPageFilesAskOnce_data() {
  QTest::addColumn<int>("choice");
  QTest::addColumn<QStringList>("names");
  // Choice 0 adds every page of both TIFFs, listed in the order the dialog returned the files.
  // Each page's name shows its number and the page count.
  QTest::newRow("all pages") << 0
                             << QStringList{
                                    "one.tif · 第 1 页，共 3 页", "one.tif · 第 2 页，共 3 页",
                                    "one.tif · 第 3 页，共 3 页", "plain.png",
                                    "two.tif · 第 1 页，共 2 页", "two.tif · 第 2 页，共 2 页"};
  // Choice 1 keeps only the first page of each multi-page file. Those rows still show that the
  // file has more pages, while plain.png has no page text.
  QTest::newRow("first page only")
      << 1 << QStringList{"one.tif · 第 1 页，共 3 页", "plain.png", "two.tif · 第 1 页，共 2 页"};
  // A cancelled question adds nothing at all, not even the single-page file.
  QTest::newRow("cancelled") << -1 << QStringList{};
}

void SourceListTest::severalMultiPageFilesAskOnce() {
  QFETCH(int, choice);
  QFETCH(QStringList, names);
  Fixture f;
  // The stored folder is passed to the open dialog, and it is written back after the dialog, as
  // the last check shows.
  f.settings.lastSourceFolder = f.dir.path().toStdString();
  const QString one = writeTiff(f.file("one.tif"), 3);
  const QString plain = f.picture("plain.png");
  const QString two = writeTiff(f.file("two.tif"), 2);
  f.services.imagesToOpen = {{one, plain, two}, 2};
  // The fake service answers the choice question with this index; -1 stands for a cancel.
  f.services.choice = choice;
  f.panel.onAddClicked();
  f.panel.waitForIdle();
  // One question for both multi-page files, and no page prompt of its own for either.
  QVERIFY(f.services.dialogsShown.empty());
  // A single question is asked, offering the all-pages and first-page answers in that order.
  QCOMPARE(f.services.choicesOffered.size(), 1u);
  QCOMPARE(f.services.choicesOffered[0],
           (QStringList{f.messages[Msg::AllPages], f.messages[Msg::FirstPage]}));
  // The question's text includes the number of multi-page files, two here.
  QVERIFY(f.services.messages[0].text.contains("2"));
  QStringList shown;
  for (int row = 0; row < f.panel.rowCount(); ++row)
    shown << f.panel.model().data(f.panel.model().index(row, 0)).toString();
  QCOMPARE(shown, names);
  QCOMPARE(f.services.openImagesCalls.size(), 1u);
  QCOMPARE(f.services.openImagesCalls[0].title, QString("打开"));
  // The open dialog starts in the stored source folder, and its filter includes TIFF files.
  QCOMPARE(f.services.openImagesCalls[0].folder, f.dir.path());
  QVERIFY(f.services.openImagesCalls[0].filter.contains("*.tif"));
  QCOMPARE(f.settings.lastSourceFolder, std::filesystem::path(f.dir.path().toStdString()));
}

void SourceListTest::unreadableFileIsToldOnlyFromTheDialog() {
  Fixture f;
  const QString good = f.picture("good.png");
  const QString bad = f.file("bad.png");
  QFile b(bad);
  b.open(QIODevice::WriteOnly);
  // The file has a picture's name, but its content cannot be read as a picture, so adding it
  // fails.
  b.write("\x89PNG\r\n\x1a\n not really");
  b.close();
  // The bad file comes first, yet the good one is still added after it.
  f.services.imagesToOpen = {{bad, good}, 0};
  f.panel.onAddClicked();
  f.panel.waitForIdle();
  QCOMPARE(f.names(), QStringList{"good.png"});
  QCOMPARE(f.services.messages.size(), 1u);
  // The message names the file that was not added.
  QCOMPARE(f.services.messages[0].text, f.messages[Msg::NotAdded] + "\n" + bad);
  QCOMPARE(f.services.messages[0].caption, f.messages[Msg::Info]);
  QCOMPARE(f.services.messages[0].icon, MessageIcon::Information);
  // Dropped: refused in silence.
  QCOMPARE(f.panel.filesDropped({bad}), 1);
  f.panel.waitForIdle();
  QCOMPARE(f.panel.rowCount(), 1);
  QCOMPARE(f.services.messages.size(), 1u);
  // A cancelled dialog adds and tells nothing.
  f.services.imagesToOpen = {};
  f.panel.onAddClicked();
  f.panel.waitForIdle();
  QCOMPARE(f.services.messages.size(), 1u);
}

void SourceListTest::dropFilter_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("queued");
  QTest::newRow("text") << "notes.txt" << false;
  QTest::newRow("video") << "clip.avi" << false;
  // The extension is matched regardless of case, so MPEG in capitals is still left out.
  QTest::newRow("mpeg") << "clip.MPEG" << false;
  QTest::newRow("avif in capitals") << "photo.AVIF" << true;
  QTest::newRow("jpeg") << "photo.JPG" << true;
}

void SourceListTest::dropFilter() {
  QFETCH(QString, name);
  QFETCH(bool, queued);
  Fixture f;
  const QString path = f.file(name);
  // Every file here holds a real picture whatever its extension, so whether it is queued depends
  // on the name alone.
  f.picture(name);
  QString target;
  // The drop is accepted even when nothing in it is queued.
  QVERIFY(dropOnList(f.panel, {path}, &target));
  QCOMPARE(target, QString("PanelListInfo"));  // the hint of the empty list
  // Accepted files wait in pendingFiles until the add runs; after waitForIdle the queue is empty.
  QCOMPARE(f.panel.pendingFiles(), queued ? QStringList{path} : QStringList{});
  f.panel.waitForIdle();
  QVERIFY(f.panel.pendingFiles().isEmpty());
  QVERIFY(f.services.messages.empty());
  QVERIFY(f.services.dialogsShown.empty());
  if (!queued) QCOMPARE(f.panel.rowCount(), 0);
}

void SourceListTest::folderAddsItsPictures_data() {
  QTest::addColumn<bool>("byButton");  // Add folder, or a folder dropped on the list
  QTest::addColumn<bool>("withSubfolders");
  QTest::newRow("dropped, with sub-folders") << false << true;
  QTest::newRow("dropped, folder alone") << false << false;
  QTest::newRow("add folder, with sub-folders") << true << true;
}

// A folder adds the pictures a reader takes, in path order (hidden ones and other files left
// out); with sub-folders its tree too, each row keeping the sub-folder it goes to. A folder
// with nothing to add says so.
void SourceListTest::folderAddsItsPictures() {
  QFETCH(bool, byButton);
  QFETCH(bool, withSubfolders);
  Fixture f;
  QDir root(f.dir.path());
  // .hidden is a hidden folder and empty holds nothing, so both test the files left out and the
  // "nothing to add" message.
  for (const char* folder : {"shots/sub/deeper", "shots/.hidden", "empty"}) root.mkpath(folder);
  // b is written before a, yet the expected rows put a first, which shows the rows follow path
  // order and not creation order.
  for (const char* name : {"shots/b.png", "shots/a.jpg", "shots/sub/c.png",
                           "shots/sub/deeper/d.bmp", "shots/.hidden/e.png"})
    f.picture(name);
  QFile notes(f.file("shots/notes.txt"));
  QVERIFY(notes.open(QIODevice::WriteOnly));
  notes.write("not a picture");
  notes.close();
  // One checkbox decides whether sub-folders are included, for the Add folder button and for drops
  // alike.
  child<QCheckBox>(f.panel, "CheckBoxSubfolders")->setChecked(withSubfolders);
  if (byButton) {
    // The fake service returns this folder as the one the user picked.
    f.services.folderToPick = f.file("shots");
    child<QAbstractButton>(f.panel, "BtnAddFolder")->click();
  } else {
    QVERIFY(dropOnList(f.panel, {f.file("shots")}));
  }
  f.panel.waitForIdle();
  QStringList rows;
  // Each row becomes "relative path > sub-folder". A file directly in the folder has an empty
  // sub-folder.
  for (const SourceRow& r : f.panel.rows())
    rows << QDir(f.dir.path()).relativeFilePath(QString::fromStdString(r.path.string())) + " > " +
                QString::fromStdString(r.outputSubfolder.string());
  const QStringList expected =
      withSubfolders ? QStringList{"shots/a.jpg > ", "shots/b.png > ", "shots/sub/c.png > sub",
                                   "shots/sub/deeper/d.bmp > sub/deeper"}
                     : QStringList{"shots/a.jpg > ", "shots/b.png > "};
  QCOMPARE(rows, expected);
  QVERIFY(f.services.messages.empty());

  // The empty folder adds no rows. It produces one message naming the folder in the platform's own
  // separators.
  QVERIFY(dropOnList(f.panel, {f.file("empty")}));
  f.panel.waitForIdle();
  QCOMPARE(f.panel.rowCount(), rows.size());
  QCOMPARE(f.services.messages.size(), 1u);
  QVERIFY(f.services.messages[0].text.contains(QDir::toNativeSeparators(f.file("empty"))));
}

void SourceListTest::dropKeepsLongPaths() {
  Fixture f;
  QString folder = f.dir.path();
  // Four levels of 70 characters each ("aaa…", "bbb…", "ccc…", "ddd…") add 284 characters to the
  // temporary folder's path. Together with the file name, the path passes 300 characters.
  for (int i = 0; i < 4; ++i) folder += "/" + QString(70, QChar('a' + i));
  QVERIFY(QDir().mkpath(folder));
  const QString path = writePicture(folder + "/deep.png", 4, 4);
  QVERIFY(path.size() > 300);
  QVERIFY(dropOnList(f.panel, {path}));
  f.panel.waitForIdle();
  QCOMPARE(f.panel.rowCount(), 1);
  // The row keeps the full long path unchanged.
  QCOMPARE(f.panel.model().item(0)->fullPath(), path);
}

void SourceListTest::dropsDuringAnAddAreQueued() {
  Fixture f;
  QStringList first;
  // The zero padding makes the names first00 to first39; i = 3, for example, gives first03.png.
  for (int i = 0; i < 40; ++i) first << f.picture(QString("first%1.png").arg(i, 2, 10, QChar('0')));
  const QString late1 = f.picture("late1.png");
  const QString late2 = f.picture("late2.png");
  bool listDisabledAtDrop = false, dropTaken = false;
  int rowsAtDrop = -1;
  int shown = 0, hidden = 0;
  // The handler runs when the opening state appears. Only its first call checks and drops; later
  // calls just count.
  connect(&f.panel, &SourceListPanel::openingShown, &f.panel, [&](const QString& text, int n) {
    ++shown;
    if (shown > 1) return;
    QCOMPARE(text, QString("正在打开..."));
    QCOMPARE(n, 40);
    // The add is running: its pages are being read and the list is disabled.
    listDisabledAtDrop = !f.panel.listArea()->isEnabled();
    rowsAtDrop = f.panel.rowCount();
    // One dropped file, first[3], is already among the files being added, so it becomes a
    // duplicate.
    dropTaken = dropOnList(f.panel, {late2, first[3], late1});
  });
  connect(&f.panel, &SourceListPanel::openingHidden, &f.panel, [&] { ++hidden; });
  QSignalSpy finished(&f.panel, &SourceListPanel::addFinished);
  f.add(first);
  QVERIFY(listDisabledAtDrop);
  QVERIFY(dropTaken);
  QCOMPARE(rowsAtDrop, 0);
  // The drop becomes a second add after the first one. It refuses first[3], which the first add
  // listed.
  QCOMPARE(finished.count(), 2);
  QCOMPARE(finished.at(0).at(0).toInt(), 0);
  QCOMPARE(finished.at(1).at(0).toInt(), 1);  // first[3] was listed by the first add
  // Each add shows and hides the opening state once, so both counts are 2.
  QCOMPARE(shown, 2);
  QCOMPARE(hidden, 2);
  QStringList expected;
  for (const QString& p : first) expected << QFileInfo(p).fileName();
  // The dropped files follow the first forty in the order they were dropped, late2 before late1.
  expected << "late2.png"
           << "late1.png";
  QCOMPARE(f.names(), expected);
  QVERIFY(f.panel.listArea()->isEnabled());
  QVERIFY(f.panel.buttonPanel()->isEnabled());
}

void SourceListTest::cancelStopsAfterTheRowsSoFar() {
  Fixture f;
  QStringList files;
  // 300 small files make the add long enough for progress to be reported before it ends.
  for (int i = 0; i < 300; ++i) files << f.picture(QString("p%1.png").arg(i), 2, 2);
  int rowsAtCancel = -1;
  connect(&f.panel, &SourceListPanel::openingProgress, &f.panel, [&] {
    // This guard makes the rows be recorded and the cancel be sent only at the first progress
    // report.
    if (rowsAtCancel >= 0) return;
    rowsAtCancel = f.panel.rowCount();
    f.panel.cancelAdding();
  });
  QSignalSpy finished(&f.panel, &SourceListPanel::addFinished);
  f.add(files);
  // A cancelled add still finishes once, keeping the rows it had already made.
  QCOMPARE(finished.count(), 1);
  QVERIFY(rowsAtCancel > 0);
  QCOMPARE(f.panel.rowCount(), rowsAtCancel);
  // The next add runs as usual.
  QCOMPARE(f.panel.addFiles({files.back().toStdString()}),
           rowsAtCancel == static_cast<int>(files.size()) ? 1 : 0);
  QVERIFY(f.panel.listArea()->isEnabled());
}

void SourceListTest::countLabelAndHint() {
  Fixture f;
  // The label shows the total and the selected count. With no rows, the hint is shown in place of
  // the list.
  QCOMPARE(f.countLabel(), QString("共 0 个，选择 0 个"));
  QVERIFY(f.hintShown());
  f.add({f.picture("a.png"), f.picture("b.png"), f.picture("c.png")});
  QVERIFY(!f.hintShown());
  f.selectRows({1});
  QCOMPARE(f.countLabel(), QString("共 3 个，选择 1 个"));
  // answers holds the replies to the next confirmations in turn; true confirms removing every row.
  f.services.answers = {true};
  f.action("PM_TopDelAll")->trigger();
  QCOMPARE(f.panel.rowCount(), 0);
  QCOMPARE(f.countLabel(), QString("共 0 个，选择 0 个"));
  QVERIFY(f.hintShown());
}

void SourceListTest::sorting() {
  Fixture f;
  // Files without sizes use the default 8 by 6 pixels.
  f.add({f.picture("b.png", 800, 600), f.picture("X.png"), f.picture("A.png", 1024, 768),
         f.picture("x.png"), f.picture("c.png")});
  // -1 means no sort, so rows keep the order they were added.
  QCOMPARE(f.panel.sortColumn(), -1);
  f.selectRows({2});  // A.png
  QHeaderView* header = f.panel.listView()->header();
  // Emitting the signal directly acts as a click on the name header. The first click sorts
  // ascending.
  header->sectionClicked(0);
  QCOMPARE(f.panel.sortColumn(), 0);
  QVERIFY(f.panel.sortAscending());
  // Names differing only in case are equal and keep their order.
  QCOMPARE(f.names(), (QStringList{"A.png", "b.png", "c.png", "X.png", "x.png"}));
  // The selection follows the item, so A.png stays selected after the rows move.
  QCOMPARE(f.panel.selectedItems().front()->name, QString("A.png"));
  header->sectionClicked(0);
  QVERIFY(!f.panel.sortAscending());
  // Descending order reverses the names, but X and x keep their added order, because names
  // differing only in case count as equal. A.png, now at row 4, is still selected.
  QCOMPARE(f.names(), (QStringList{"X.png", "x.png", "c.png", "b.png", "A.png"}));
  QCOMPARE(f.selectedRows(), QList<int>{4});
  // Sizes sort by pixel count: "8x6" before "800x600" before "1024x768" (as text, the large
  // ones came first).
  header->sectionClicked(1);
  QVERIFY(f.panel.sortAscending());
  // 8x6 is 48 pixels, 800x600 is 480000 and 1024x768 is 786432. The three small pictures come
  // first, then b at row 3 and A at row 4.
  QCOMPARE(f.names().mid(3, 2), (QStringList{"b.png", "A.png"}));
  // Later rows go to the end until the next click.
  f.add({f.picture("0.png")});
  QCOMPARE(f.names().back(), QString("0.png"));
  QCOMPARE(f.panel.selectedItems().size(), 1u);
  QCOMPARE(f.panel.selectedItems().front()->name, QString("A.png"));
  header->sectionClicked(1);
  QVERIFY(!f.panel.sortAscending());
  // Clicking the same column again turns it descending, which also places the appended 0.png among
  // the small pictures.
  QCOMPARE(f.names().mid(0, 2), (QStringList{"A.png", "b.png"}));
}

void SourceListTest::menuEnabling_data() {
  QTest::addColumn<int>("rows");
  QTest::addColumn<QList<int>>("selected");
  // PM_SelAll, PM_SelNone, PM_SelD, PM_DelAll, PM_DelSel, PM_TopDelAll, PM_TopDelSel
  QTest::addColumn<QList<bool>>("enabled");
  QTest::newRow("empty") << 0 << QList<int>{}
                         << QList<bool>{false, false, false, false, false, false, false};
  QTest::newRow("none selected") << 2 << QList<int>{}
                                 << QList<bool>{true, false, true, true, false, true, false};
  QTest::newRow("some selected") << 2 << QList<int>{1}
                                 << QList<bool>{true, true, true, true, true, true, true};
  QTest::newRow("all selected") << 2 << QList<int>{0, 1}
                                << QList<bool>{false, true, true, true, true, true, true};
}

void SourceListTest::menuEnabling() {
  QFETCH(int, rows);
  QFETCH(QList<int>, selected);
  QFETCH(QList<bool>, enabled);
  Fixture f;
  QStringList files;
  for (int i = 0; i < rows; ++i) files << f.picture(QString("%1.png").arg(i));
  f.add(files);
  f.selectRows(selected);
  // The list menu's actions are refreshed for the current rows and selection.
  f.panel.updateListMenu();
  f.panel.onClearClicked();
  // onClearClicked brings up the delete menu that holds the PM_Top actions; it is hidden at once
  // so no popup stays open.
  f.panel.deleteMenu()->hide();
  QList<bool> actual;
  for (const char* name : {"PM_SelAll", "PM_SelNone", "PM_SelD", "PM_DelAll", "PM_DelSel",
                           "PM_TopDelAll", "PM_TopDelSel"})
    actual << f.action(name)->isEnabled();
  QCOMPARE(actual, enabled);
  QCOMPARE(f.panel.listMenu()->objectName(), QString("PopupMenuList"));
  QCOMPARE(f.panel.deleteMenu()->objectName(), QString("PopupMenuDel"));
}

void SourceListTest::invertSelection() {
  Fixture f;
  f.add({f.picture("1.png"), f.picture("2.png"), f.picture("3.png"), f.picture("4.png")});
  f.selectRows({0, 2});
  // Inverting rows 0 and 2 of four selects rows 1 and 3.
  f.action("PM_SelD")->trigger();
  QCOMPARE(f.selectedRows(), (QList<int>{1, 3}));
  QCOMPARE(f.countLabel(), QString("共 4 个，选择 2 个"));
  f.action("PM_SelAll")->trigger();
  QCOMPARE(f.panel.selectedCount(), 4);
  // Inverting a full selection empties it, and inverting again selects all four.
  f.action("PM_SelD")->trigger();
  QCOMPARE(f.panel.selectedCount(), 0);
  f.action("PM_SelD")->trigger();
  QCOMPARE(f.panel.selectedCount(), 4);
  f.action("PM_SelNone")->trigger();
  QCOMPARE(f.selectedRows(), QList<int>{});
}

void SourceListTest::deleteKeyAsksAndRemovesSelected() {
  Fixture f;
  f.add({f.picture("1.png"), f.picture("2.png"), f.picture("3.png"), f.picture("4.png")});
  f.selectRows({1, 3});
  const std::vector<SourceItemPtr> chosen = f.panel.selectedItems();
  QSignalSpy removed(&f.panel, &SourceListPanel::rowsRemoved);
  QSignalSpy selection(&f.panel, &SourceListPanel::selectionChanged);
  // The confirmation is declined. The question is still recorded as a message, but no row is
  // removed and no signal is sent.
  f.services.answers = {false};
  QTest::keyClick(f.panel.listView(), Qt::Key_Delete);
  QCOMPARE(f.services.messages.size(), 1u);
  QCOMPARE(f.services.messages[0].text, QString("从列表中移除选择的源文件，确定吗？"));
  QCOMPARE(f.services.messages[0].caption, QString("确认"));
  QCOMPARE(f.services.messages[0].icon, MessageIcon::Question);
  QCOMPARE(f.panel.rowCount(), 4);
  QCOMPARE(removed.count(), 0);

  f.services.answers = {true};
  QTest::keyClick(f.panel.listView(), Qt::Key_Delete);
  QCOMPARE(f.names(), (QStringList{"1.png", "3.png"}));
  QCOMPARE(removed.count(), 1);
  // The signal carries the removed items, in the same order they were selected.
  const auto gone = removed.at(0).at(0).value<std::vector<SourceItemPtr>>();
  QVERIFY(gone == chosen);
  QCOMPARE(selection.count(), 1);
  QCOMPARE(f.countLabel(), QString("共 2 个，选择 0 个"));
  QVERIFY(!f.hintShown());
  // Once removed, a path is no longer a duplicate and may be added again.
  QVERIFY(!f.panel.isDuplicateSource(chosen[0]->fullPath(), 0));

  // Nothing selected: the key does nothing and asks nothing.
  QTest::keyClick(f.panel.listView(), Qt::Key_Delete);
  // Still two messages: with nothing selected, the key asked no new question.
  QCOMPARE(f.services.messages.size(), 2u);

  f.services.answers = {true};
  f.action("PM_DelAll")->trigger();
  // Removing every row asks its own question before it clears the list.
  QCOMPARE(f.services.messages.back().text, QString("从列表中移除所有源文件，确定吗？"));
  QCOMPARE(f.panel.rowCount(), 0);
  QCOMPARE(removed.count(), 2);
  QCOMPARE(removed.at(1).at(0).value<std::vector<SourceItemPtr>>().size(), 2u);
  QVERIFY(f.hintShown());

  // Insert opens the dialog.
  QTest::keyClick(f.panel.listView(), Qt::Key_Insert);
  QCOMPARE(f.services.openImagesCalls.size(), 1u);
}

void SourceListTest::nothingIsRemovedWhilePreviewBusy() {
  Fixture f;
  f.add({f.picture("1.png"), f.picture("2.png")});
  f.selectRows({0});
  // While the preview is busy, the remove actions and select-all are turned off.
  f.panel.setPreviewBusy(true);
  f.panel.updateListMenu();
  QVERIFY(!f.action("PM_DelAll")->isEnabled());
  QVERIFY(!f.action("PM_DelSel")->isEnabled());
  QVERIFY(!f.action("PM_SelAll")->isEnabled());
  // The key and both remove slots, called directly, each do nothing and ask nothing while the
  // preview is busy.
  QTest::keyClick(f.panel.listView(), Qt::Key_Delete);
  f.panel.onRemoveSelectedClicked();
  f.panel.onRemoveAllClicked();
  QVERIFY(f.services.messages.empty());
  QCOMPARE(f.panel.rowCount(), 2);
  // The key follows the state at the moment it is pressed.
  f.panel.setPreviewBusy(false);
  f.services.answers = {true};
  // Row 0 is still selected, so once the preview is idle the key removes 1.png after the
  // confirmation.
  QTest::keyClick(f.panel.listView(), Qt::Key_Delete);
  QCOMPARE(f.names(), QStringList{"2.png"});
}

void SourceListTest::clearReleasesEveryRow() {
  Fixture f;
  f.add({f.picture("1.png"), f.picture("2.png")});
  // A weak_ptr does not keep the item alive, so it shows whether the panel released the item.
  std::weak_ptr<SourceItem> first = f.panel.model().item(0);
  QSignalSpy removed(&f.panel, &SourceListPanel::rowsRemoved);
  // clear removes every row without asking for confirmation and sends rowsRemoved once.
  f.panel.clear();
  QCOMPARE(removed.count(), 1);
  // The spy's recorded arguments hold the removed items and would keep them alive. They are
  // cleared before checking that the item expired.
  removed.clear();
  QVERIFY(first.expired());
  QCOMPARE(f.panel.rowCount(), 0);
  QVERIFY(f.hintShown());
  QVERIFY(f.services.messages.empty());
}

void SourceListTest::windowShowsTheOpeningState() {
  pelmora::test::AppFolderFixture app;
  FakeServices services;
  // A whole window built over the app folder, whose texts here are English.
  MainWindow w(app.path(), services);
  SourceListPanel* list = w.sourceList();
  QStringList files;
  for (int i = 0; i < 3; ++i) files << writePicture(app.file(QString("%1.png").arg(i)), 4, 4);
  bool busyShown = false, rightDisabled = false, barShown = false;
  QString text;
  // The state is sampled while the add runs: the busy panel and its progress bar are shown, and
  // the right-hand panel is disabled.
  connect(list, &SourceListPanel::openingShown, &w, [&] {
    busyShown = !w.busyPanel()->isHidden();
    rightDisabled = !child<QWidget>(w, "PanelRight")->isEnabled();
    barShown = !w.busyPanel()->progressBar()->isHidden();
    text = w.busyPanel()->stateLabel()->text();
  });
  list->queueFiles(files, 0);
  list->waitForIdle();
  QVERIFY(busyShown);
  QVERIFY(rightDisabled);
  QVERIFY(barShown);
  QCOMPARE(text, QString("Opening..."));
  // After the add, the busy panel is hidden again and the right-hand panel is enabled.
  QVERIFY(w.busyPanel()->isHidden());
  QVERIFY(child<QWidget>(w, "PanelRight")->isEnabled());
  QCOMPARE(list->rowCount(), 3);
  QCOMPARE(child<QLabel>(w, "LabelItems")->text(), QString("3 files, 0 selected"));
}

void SourceListTest::columnCaptionsFollowTheLanguage() {
  QWidget window;
  window.setObjectName("FrmConvert");
  MessageTable messages = LoadMessages("/nonexistent/none.isl");
  FakeServices services;
  ConvertSettings settings;
  // The window owns the panel as its parent and deletes it when the window is destroyed.
  auto* panel = new SourceListPanel(messages, services, settings, &window);
  const QAbstractItemModel* m = panel->listView()->model();
  // With no language file loaded, the header shows the table's default text.
  QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QString("文件"));
  QCOMPARE(panel->listView()->objectName(), QString("ListViewFiles"));
  // Loading the English file into the window named FrmConvert changes the panel's column captions
  // and hint text too.
  LoadFormLanguage(&window, PELMORA_RESOURCES "/Languages/English.isl");
  QCOMPARE(panel->listView()->columns(), (QStringList{"File", "Size", "Folder"}));
  QCOMPARE(child<QLabel>(window, "PanelListInfo")->text(),
           QString("Click \"Add images\" or drag image files here"));
}

void SourceListTest::previewStepsThroughPages() {
  QTemporaryDir dir;
  const QString tiff = writeTiff(QDir(dir.path()).filePath("five.tif"), 5);
  // Page index 3 is 10 + 3 = 13 pixels wide, hence "13x8". The picture is shrunk to fit within 64
  // by 64.
  const PagePreview::Picture p = PagePreview::decode(tiff, 3, 0, 64, nullptr);
  QCOMPARE(p.pageCount, 5);
  QCOMPARE(p.sizeText, QString("13x8  24bit"));
  QVERIFY(!p.image.isNull());
  QVERIFY(p.image.width() <= 64 && p.image.height() <= 64);
  // A file that does not exist reports 0 pages.
  QCOMPARE(PagePreview::decode(QDir(dir.path()).filePath("none.tif"), 0, 0, 64, nullptr).pageCount,
           0);

  OpenImageDialog dialog(nullptr, "打开", dir.path(), "TIFF Image (*.tif)");
  QCOMPARE(dialog.objectName(), QString("OpenImageDialog1"));
  QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
  QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
  PagePreview* preview = dialog.preview();
  auto* next = child<QToolButton>(*preview, "BtnNextPage");
  auto* prev = child<QToolButton>(*preview, "BtnPrevPage");
  preview->showFile(tiff);
  preview->waitForPicture();
  // The page label counts from 1. The previous-page button is off on the first page.
  QCOMPARE(child<QLabel>(*preview, "LabelPage")->text(), QString("1 / 5"));
  QVERIFY(!prev->isEnabled());
  next->click();
  // Two clicks before one wait: the preview shows page index 2, labelled 3 / 5 and 12 pixels wide.
  next->click();
  preview->waitForPicture();
  QCOMPARE(preview->page(), 2);
  QCOMPARE(child<QLabel>(*preview, "LabelPage")->text(), QString("3 / 5"));
  QCOMPARE(child<QLabel>(*preview, "LabelPreviewSize")->text(), QString("12x8  24bit"));
  dialog.selectFile(tiff);
  QCOMPARE(dialog.selectedFiles(), QStringList{tiff});
  // shownPage reports the page index the preview was on, which is the index the add uses to
  // propose a page.
  QCOMPARE(dialog.shownPage(), 2);
  // Five more clicks from index 2 stop at the last index, 4, and next-page is then turned off.
  for (int i = 0; i < 5; ++i) next->click();
  preview->waitForPicture();
  QCOMPARE(preview->page(), 4);
  QVERIFY(!next->isEnabled());
}

void SourceListTest::openDialogGrowsAndTakesKeys() {
  QTemporaryDir dir;
  const QString big = writePicture(QDir(dir.path()).filePath("big.png"), 800, 600);
  const auto shownWidth = [](OpenImageDialog& d) {
    d.preview()->waitForPicture();
    // Waits for the preview's reading to finish, then returns the width of the picture it shows.
    return child<QLabel>(*d.preview(), "ImagePreview")->pixmap().width();
  };
  int smallWidth = 0;
  {
    OpenImageDialog d(nullptr, "Open", dir.path(), "Images (*.png)");
    d.resize(700, 420);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.preview()->showFile(big);
    smallWidth = shownWidth(d);
    QVERIFY(smallWidth > 0);
    // A larger dialog: a larger picture, the same file read again at the new size.
    d.resize(1400, 900);
    // The posted layout requests are handled first, so the preview has its new size when the
    // events that read the file again are processed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    QVERIFY(shownWidth(d) > smallWidth);
  }
  const QList<std::pair<Qt::Key, int>> keys{{Qt::Key_Return, QDialog::Accepted},
                                            {Qt::Key_Escape, QDialog::Rejected}};
  for (const auto& [key, result] : keys) {
    OpenImageDialog d(nullptr, "Open", dir.path(), "Images (*.png)");
    d.show();
    // Waiting for the dialog to become active ensures the keys go to its focused field.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // The name typed, as a person does, then the key.
    QTest::keyClicks(QApplication::focusWidget(), "big.png");
    QTest::keyClick(QApplication::focusWidget(), key);
    QCOMPARE(d.result(), result);
    QVERIFY(!d.isVisible());
    // Return accepts the dialog with the typed file selected; Escape rejects it.
    if (result == QDialog::Accepted) QCOMPARE(d.selectedFiles(), QStringList{big});
  }
}

// Creates the application object and runs every test slot. The moc include supplies the
// meta-object code for the Q_OBJECT class in this file.
QTEST_MAIN(SourceListTest)
#include "sourcelist_test.moc"

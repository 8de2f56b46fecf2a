// The preview pane: loading a page reduced for the preview, the source and converted views
// with their size label, and how selections, view changes, option changes and removed rows
// reach the pane while pages are decoded on a worker thread.

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "app/sourcelist/load_source_image.h"
#include "app/sourcelist/preview_panel.h"
#include "app/sourcelist/preview_view.h"
#include "app_test_support.h"
#include "codecs/image_io.h"

using namespace pelmora;
using pelmora::test::rowFor;
using pelmora::test::writePicture;

namespace {

const QColor kOrange(200, 80, 40);
const QColor kBlue(30, 60, 220);
const QColor kGreen(40, 190, 60);

bool near(QRgb pixel, const QColor& c, int tolerance = 6) {
  return std::abs(qRed(pixel) - c.red()) <= tolerance &&
         std::abs(qGreen(pixel) - c.green()) <= tolerance &&
         std::abs(qBlue(pixel) - c.blue()) <= tolerance;
}

bool grey(QRgb pixel) {
  return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel);
}

ImageBuffer solid(int w, int h, QColor c) {
  ImageBuffer image(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = image.scanLine(y) + x * 3;
      p[0] = static_cast<std::uint8_t>(c.blue());
      p[1] = static_cast<std::uint8_t>(c.green());
      p[2] = static_cast<std::uint8_t>(c.red());
    }
  return image;
}

// A multi-page LZW TIFF through our own writer, one page per (size, colour).
void writeTiff(const QString& file, const std::vector<std::pair<QSize, QColor>>& pages) {
  ImageIO io;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    ImageBuffer page = solid(pages[i].first.width(), pages[i].first.height(), pages[i].second);
    io.attachedBitmap(&page);
    io.Params().TiffCompressionKind = TiffCompression::Lzw;
    io.Params().SetImageIndex(static_cast<int>(i));
    if (i == 0)
      io.SaveTiffFile(file.toStdString());
    else
      io.InsertTiffPage(file.toStdString());
    QVERIFY2(!io.Aborting, io.LastError().c_str());
  }
}

// The pane with what the tests look at.
struct Pane : pelmora::test::PreviewPane {
  QString label() const { return panel->outputSizeLabel()->text(); }
  const QImage& shown() const { return panel->imageView()->image(); }
  QRgb centre() const { return shown().pixel(shown().width() / 2, shown().height() / 2); }
  void view(int index) { panel->viewCombo()->setCurrentIndex(index); }
  // Selects rows and waits until every page asked for has been read.
  bool select(const std::vector<SourceItemPtr>& rows) {
    panel->showSelection(rows);
    return settle();
  }
  bool settle() {
    return QTest::qWaitFor([this] { return !panel->isBusy(); }, 20000);
  }
};

}  // namespace

class PreviewTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void loaderReducesToPreviewBox_data();
  void loaderReducesToPreviewBox();
  void loaderKeepsFullSizeWithoutPreview();
  void loaderFailureChangesNothing();
  void loaderReadsTheRowsPage();
  void progressBar();
  void selectionOfOneOrMany();
  void convertedSizeLabel_data();
  void convertedSizeLabel();
  void viewNoneKeepsLastPreview();
  void optionChanges();
  void removedRowIsNotShown();
  void quickSelectionsEndOnTheLast();
  void failedLoadIsNotRetried();
  void labelFollowsLanguage();

 private:
  QTemporaryDir dir_;
  QString big_;   // 4000 x 3000 orange JPEG
  QString tiff_;  // three pages: 300 x 200 orange, 1200 x 900 blue, 80 x 600 green
  QString file(const QString& name) const { return dir_.filePath(name); }
};

void PreviewTest::initTestCase() {
  QVERIFY(dir_.isValid());
  big_ = writePicture(file("big.jpg"), 4000, 3000, kOrange);
  tiff_ = file("pages.tif");
  writeTiff(tiff_,
            {{QSize(300, 200), kOrange}, {QSize(1200, 900), kBlue}, {QSize(80, 600), kGreen}});
}

void PreviewTest::loaderReducesToPreviewBox_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QSize>("stored");
  QTest::addColumn<QSize>("preview");
  // Halves round to the even neighbour: 601 / 2 = 300.5 gives 300, 603 / 2 = 301.5 gives 302.
  QTest::newRow("wide, half down") << "w1.png" << QSize(1000, 601) << QSize(500, 300);
  QTest::newRow("wide, half up") << "w2.png" << QSize(1000, 603) << QSize(500, 302);
  QTest::newRow("tall") << "t.png" << QSize(601, 1000) << QSize(300, 500);
  QTest::newRow("square") << "s.png" << QSize(900, 900) << QSize(500, 500);
  QTest::newRow("fits already") << "f.png" << QSize(400, 300) << QSize(400, 300);
  QTest::newRow("decoder reduction") << "big.jpg" << QSize(4000, 3000) << QSize(500, 375);
  QTest::newRow("reduced, then resampled") << "r.jpg" << QSize(6000, 4000) << QSize(500, 333);
}

void PreviewTest::loaderReducesToPreviewBox() {
  QFETCH(QString, name);
  QFETCH(QSize, stored);
  QFETCH(QSize, preview);
  const QString path = file(name);
  if (!QFile::exists(path)) writePicture(path, stored.width(), stored.height());
  ImageBuffer image;
  int w = 1, h = 1;
  QVERIFY(LoadSourceImage(path.toStdString(), image, 0, true, w, h));
  QCOMPARE(QSize(w, h), stored);
  QCOMPARE(QSize(image.width(), image.height()), preview);
}

void PreviewTest::loaderKeepsFullSizeWithoutPreview() {
  const QString path = writePicture(file("full.png"), 1000, 601);
  ImageBuffer image;
  int w = 0, h = 0;
  QVERIFY(LoadSourceImage(path.toStdString(), image, 0, false, w, h));
  QCOMPARE(QSize(image.width(), image.height()), QSize(1000, 601));
  QCOMPARE(QSize(w, h), QSize(1000, 601));
  // A sliver keeps at least one pixel across instead of rounding to an image of no height.
  QCOMPARE(PreviewFitSize(10000, 1), std::make_pair(500, 1));
  QCOMPARE(PreviewFitSize(1, 10000), std::make_pair(1, 500));
}

void PreviewTest::loaderFailureChangesNothing() {
  QFile bad(file("bad.jpg"));
  QVERIFY(bad.open(QIODevice::WriteOnly));
  bad.write("\xFF\xD8\xFF\xE0 this is not a JPEG at all");
  bad.close();
  const QString truncated = file("cut.jpg");
  QFile::copy(big_, truncated);
  QFile cut(truncated);
  QVERIFY(cut.resize(600));
  for (const QString& path : {file("missing.png"), file("bad.jpg"), truncated}) {
    ImageBuffer image(3, 2, pf8g);
    int w = 640, h = 480;
    QVERIFY2(!LoadSourceImage(path.toStdString(), image, 0, true, w, h), qPrintable(path));
    QCOMPARE(QSize(w, h), QSize(640, 480));
    QCOMPARE(QSize(image.width(), image.height()), QSize(3, 2));
  }
  // A page past the end is a failure too.
  ImageBuffer image;
  int w = 7, h = 9;
  QVERIFY(!LoadSourceImage(tiff_.toStdString(), image, 3, true, w, h));
  QCOMPARE(QSize(w, h), QSize(7, 9));
  // The extension is only the first guess: a PNG named .jpg still loads.
  const QString misnamed = file("misnamed.jpg");
  QImage(64, 48, QImage::Format_RGB32).save(misnamed, "PNG");
  QVERIFY(LoadSourceImage(misnamed.toStdString(), image, 0, true, w, h));
  QCOMPARE(QSize(w, h), QSize(64, 48));
}

void PreviewTest::loaderReadsTheRowsPage() {
  ImageBuffer image;
  int w = 0, h = 0;
  QVERIFY(LoadSourceImage(tiff_.toStdString(), image, 1, true, w, h));
  QCOMPARE(QSize(w, h), QSize(1200, 900));
  QCOMPARE(QSize(image.width(), image.height()), QSize(500, 375));
  QVERIFY(near(toQImage(image).pixel(10, 10), kBlue, 0));
  // The same page reaches the pane through its row.
  Pane pane;
  QVERIFY(pane.select({rowFor(tiff_, 300, 200, 2)}));
  QCOMPARE(pane.label(), QString("尺寸: 80x600"));
  QCOMPARE(pane.shown().size(), QSize(67, 500));
  QVERIFY(near(pane.centre(), kGreen, 0));
}

void PreviewTest::progressBar() {
  Pane pane;
  QProgressBar* bar = pane.panel->progressBar();
  QWidget* holder = pane.panel->findChild<QWidget*>("PanelProgress");
  QVERIFY(holder);
  QCOMPARE(bar->objectName(), QString("ProgressBarPreview"));
  QCOMPARE(bar->size(), QSize(250, 7));
  QCOMPARE(bar->minimum(), 0);
  QCOMPARE(bar->maximum(), 100);
  QVERIFY(!bar->isTextVisible());
  QVERIFY(holder->isHidden());
  // The result of a load arrives through the event loop, so the bar is up until then.
  pane.panel->showSelection({rowFor(big_, 4000, 3000)});
  QVERIFY(!holder->isHidden());
  QCOMPARE(holder->geometry().center(), pane.panel->rect().center());
  QVERIFY(pane.settle());
  QVERIFY(holder->isHidden());
}

void PreviewTest::selectionOfOneOrMany() {
  Pane pane;
  const SourceItemPtr a = rowFor(big_, 4000, 3000);
  const SourceItemPtr b = rowFor(tiff_, 300, 200);
  QCOMPARE(pane.label(), QString("N/A"));
  QVERIFY(pane.select({a}));
  QCOMPARE(pane.label(), QString("尺寸: 4000x3000"));
  QVERIFY(a->PreviewImage);
  QCOMPARE(QSize(a->PreviewImage->width(), a->PreviewImage->height()), QSize(500, 375));
  QCOMPARE(pane.shown().size(), QSize(500, 375));
  QVERIFY(near(pane.centre(), kOrange));
  // The view shrinks the picture to fit.
  const QRect area = pane.panel->imageView()->rect();
  QVERIFY(area.contains(pane.panel->imageView()->imageRect()));

  QVERIFY(pane.select({a, b}));
  QCOMPARE(pane.label(), QString("尺寸: N/A"));
  QVERIFY(pane.panel->imageView()->isEmpty());
  QVERIFY(!b->PreviewImage);

  QVERIFY(pane.select({a}));
  QCOMPARE(pane.label(), QString("尺寸: 4000x3000"));
  QVERIFY(near(pane.centre(), kOrange));
  // A small picture is shown at its own size.
  QVERIFY(pane.select({b}));
  QCOMPARE(pane.panel->imageView()->imageRect().size(), QSize(300, 200));
}

void PreviewTest::convertedSizeLabel_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("rotate");
  QTest::addColumn<int>("rotateIdx");
  QTest::addColumn<QString>("label");
  QTest::newRow("no rotation") << 0 << false << 0 << "尺寸: 4000x3000";
  QTest::newRow("90 counter-clockwise") << 0 << true << 0 << "尺寸: 3000x4000";
  QTest::newRow("90 clockwise") << 0 << true << 1 << "尺寸: 3000x4000";
  QTest::newRow("180") << 0 << true << 2 << "尺寸: 4000x3000";
  QTest::newRow("flip") << 0 << true << 3 << "尺寸: 4000x3000";
  QTest::newRow("unticked 90") << 0 << false << 1 << "尺寸: 4000x3000";
  QTest::newRow("icon 48") << static_cast<int>(OutputFormat::Icon) << false << 0 << "尺寸: 48x48";
  QTest::newRow("icon 48 rotated")
      << static_cast<int>(OutputFormat::Icon) << true << 1 << "尺寸: 48x48";
}

void PreviewTest::convertedSizeLabel() {
  QFETCH(int, type);
  QFETCH(bool, rotate);
  QFETCH(int, rotateIdx);
  QFETCH(QString, label);
  Pane pane;
  pane.settings.outputFormat = static_cast<OutputFormat>(type);
  pane.settings.iconSizeChoice = 5;  // "48 x 48"
  pane.settings.rotate = rotate;
  pane.settings.rotation = static_cast<Rotation>(rotateIdx);
  pane.view(1);
  QVERIFY(pane.select({rowFor(big_, 4000, 3000)}));
  QCOMPARE(pane.label(), label);
  QVERIFY(!pane.panel->imageView()->isEmpty());
  const QSize shown = pane.shown().size();
  if (type == static_cast<int>(OutputFormat::Icon))
    QCOMPARE(shown, QSize(48, 48));
  else if (rotate && rotateIdx < 2)
    QCOMPARE(shown, QSize(375, 500));
  else
    QCOMPARE(shown, QSize(500, 375));
}

void PreviewTest::viewNoneKeepsLastPreview() {
  Pane pane;
  const SourceItemPtr a = rowFor(big_, 4000, 3000);
  const SourceItemPtr b = rowFor(tiff_, 300, 200);
  QVERIFY(pane.select({a}));
  pane.view(2);
  QCOMPARE(pane.label(), QString("尺寸: N/A"));
  QVERIFY(pane.panel->imageView()->isEmpty());
  QVERIFY(pane.select({b}));
  QVERIFY(!b->PreviewImage);  // nothing is read while the view is "none"
  QCOMPARE(pane.label(), QString("尺寸: N/A"));
  pane.view(0);
  QCOMPARE(pane.label(), QString("尺寸: 4000x3000"));
  QVERIFY(near(pane.centre(), kOrange));
  pane.view(1);
  QCOMPARE(pane.label(), QString("尺寸: 4000x3000"));
  QVERIFY(near(pane.centre(), kOrange));
}

void PreviewTest::optionChanges() {
  Pane pane;
  QVERIFY(pane.select({rowFor(big_, 4000, 3000)}));
  const QImage before = pane.shown();
  // The source view neither reloads nor reprocesses: grey output changes nothing here.
  pane.settings.depthChoice = 1;
  pane.settings.resize = true;
  pane.settings.resizeByScale = true;
  pane.settings.scalePercent = 10;
  pane.panel->refresh();
  QCOMPARE(pane.shown(), before);
  QCOMPARE(pane.label(), QString("尺寸: 4000x3000"));

  // The converted view shows the options as they are now and follows every change.
  pane.view(1);
  QCOMPARE(pane.label(), QString("尺寸: 400x300"));
  QVERIFY(grey(pane.centre()));
  pane.settings.depthChoice = 7;
  pane.settings.scalePercent = 50;
  pane.panel->refresh();
  QCOMPARE(pane.label(), QString("尺寸: 2000x1500"));
  QVERIFY(!grey(pane.centre()));
  QVERIFY(near(pane.centre(), kOrange));

  // The watermark is drawn only while it is switched on.
  auto mark = std::make_shared<ImageBuffer>(solid(4000, 3000, kBlue));
  pane.settings.watermarkImage = mark;
  pane.settings.watermark = false;
  pane.panel->refresh();
  QVERIFY(near(pane.centre(), kOrange));
  pane.settings.watermark = true;
  pane.panel->refresh();
  QVERIFY(near(pane.centre(), kBlue));
}

void PreviewTest::removedRowIsNotShown() {
  Pane pane;
  const SourceItemPtr a = rowFor(big_, 4000, 3000);
  const SourceItemPtr b = rowFor(tiff_, 300, 200);
  QVERIFY(pane.select({a}));
  pane.panel->rowsRemoved({b});
  QCOMPARE(pane.label(), QString("尺寸: 4000x3000"));
  pane.panel->rowsRemoved({b, a});
  QCOMPARE(pane.label(), QString("尺寸: N/A"));
  QVERIFY(pane.panel->imageView()->isEmpty());
  pane.view(1);
  pane.panel->refresh();
  QCOMPARE(pane.label(), QString("尺寸: N/A"));
  QVERIFY(pane.panel->imageView()->isEmpty());

  // A row removed while its page is being read is not shown when the read ends.
  pane.view(0);
  const SourceItemPtr c = rowFor(tiff_, 1200, 900, 1);
  pane.panel->showSelection({c});
  pane.panel->rowsRemoved({c});
  QVERIFY(pane.settle());
  QCOMPARE(pane.label(), QString("尺寸: N/A"));
  QVERIFY(pane.panel->imageView()->isEmpty());
}

void PreviewTest::quickSelectionsEndOnTheLast() {
  Pane pane;
  QSignalSpy busy(pane.panel, &PreviewPanel::busyChanged);
  const SourceItemPtr rows[] = {rowFor(big_, 4000, 3000), rowFor(tiff_, 300, 200, 1),
                                rowFor(tiff_, 300, 200, 2), rowFor(tiff_, 300, 200, 0)};
  for (const SourceItemPtr& row : rows) pane.panel->showSelection({row});
  QVERIFY(pane.panel->isBusy());
  // Every selection but the last is already out of date: none of them may appear.
  std::vector<QImage> appeared;
  const QMetaObject::Connection watch = connect(pane.panel->imageView(), &PreviewView::imageChanged,
                                                [&] { appeared.push_back(pane.shown()); });
  const bool settled = pane.settle();
  disconnect(watch);
  QVERIFY(settled);
  QCOMPARE(appeared.size(), std::size_t{1});
  QCOMPARE(appeared.front().size(), QSize(300, 200));
  QCOMPARE(pane.label(), QString("尺寸: 300x200"));
  QVERIFY(near(pane.centre(), kOrange, 0));
  QCOMPARE(pane.shown().size(), QSize(300, 200));
  // One busy spell around the whole burst.
  QCOMPARE(busy.count(), 2);
  QCOMPARE(busy.at(0).at(0).toBool(), true);
  QCOMPARE(busy.at(1).at(0).toBool(), false);

  // A row read before is shown at once, still between busy and not busy.
  busy.clear();
  pane.panel->showSelection({rows[3]});
  QVERIFY(!pane.panel->isBusy());
  QCOMPARE(pane.label(), QString("尺寸: 300x200"));
  QCOMPARE(busy.count(), 2);
  QCOMPARE(busy.at(0).at(0).toBool(), true);
  QCOMPARE(busy.at(1).at(0).toBool(), false);

  // A burst that ends on several rows ends with an empty pane.
  pane.panel->showSelection({rows[0]});
  pane.panel->showSelection({rows[1], rows[2]});
  QVERIFY(pane.settle());
  QCOMPARE(pane.label(), QString("尺寸: N/A"));
  QVERIFY(pane.panel->imageView()->isEmpty());
}

void PreviewTest::failedLoadIsNotRetried() {
  Pane pane;
  const QString path = file("broken.png");
  QFile broken(path);
  QVERIFY(broken.open(QIODevice::WriteOnly));
  broken.write("\x89PNG\r\n\x1a\n garbage");
  broken.close();
  const SourceItemPtr row = rowFor(path, 640, 480);
  const SourceItemPtr other = rowFor(tiff_, 300, 200);
  QVERIFY(pane.select({row}));
  QVERIFY(row->PreviewImage);
  QVERIFY(row->PreviewImage->empty());
  QCOMPARE(pane.label(), QString("尺寸: 640x480"));
  QVERIFY(pane.panel->imageView()->isEmpty());
  pane.view(1);
  QCOMPARE(pane.label(), QString("尺寸: 640x480"));
  QVERIFY(pane.panel->imageView()->isEmpty());
  pane.view(0);

  // Even once the file is readable, the row keeps its empty preview.
  QVERIFY(QFile::remove(path));
  writePicture(path, 100, 50);
  QVERIFY(pane.select({other}));
  QVERIFY(pane.select({row}));
  QVERIFY(row->PreviewImage->empty());
  QCOMPARE(QSize(row->OriginalWidth, row->OriginalHeight), QSize(640, 480));
  QCOMPARE(pane.label(), QString("尺寸: 640x480"));
}

void PreviewTest::labelFollowsLanguage() {
  Pane pane;
  QVERIFY(pane.select({rowFor(big_, 4000, 3000)}));
  QCOMPARE(pane.label(), QString("尺寸: 4000x3000"));
  pane.messages = LoadMessages(PELMORA_RESOURCES "/Languages/English.isl");
  pane.view(1);
  QCOMPARE(pane.label(), QString("Size: 4000x3000"));
  pane.panel->resetPreview();
  QCOMPARE(pane.label(), QString("Size: N/A"));
  // English names the views at more length than the narrow list the Chinese names fit: the
  // list widens to show them whole, and the size label moves along instead of covering it.
  QComboBox* combo = pane.panel->viewCombo();
  QCOMPARE(combo->width(), 110);
  const QString longName = "Converted result of every option";
  combo->setItemText(0, "Source");
  combo->setItemText(1, longName);
  combo->setItemText(2, "None");
  // The layouts take the new width once events run.
  QTRY_VERIFY(combo->width() > combo->fontMetrics().horizontalAdvance(longName));
  QTRY_VERIFY(pane.panel->outputSizeLabel()->x() > combo->geometry().right());
  // Short names give the narrow list back.
  combo->setItemText(1, "Result");
  QTRY_COMPARE(combo->width(), 110);
}

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"

// What the preview says of the file a conversion writes: the size label of the converted view
// is the size of the written page for every resize mode and the edits that change the size, the
// estimated file size is near the bytes written for JPEG, WebP and PNG (a large page sampled
// too), an estimate of an older selection never shows, and the template buttons say what they
// do in either language.

#include "app/sourcelist/output_estimate.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "app/shell/main_window.h"
#include "app/shell/skin.h"
#include "app/sourcelist/preview_panel.h"
#include "app_test_support.h"
#include "decoders/image_input.h"
#include "engine/batch_run.h"
#include "settings/edit_texts.h"

using namespace pelmora;
using pelmora::test::AppFolderFixture;
using pelmora::test::FakeServices;
using pelmora::test::rowFor;

namespace {

// Smooth shading, edges and grain, as a photo has: what makes encoders work as they do on one.
QImage photoLike(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  std::uint32_t seed = 12345;
  const auto grain = [&seed] {
    // A fixed linear congruential step from the same seed on every call, so each image is drawn
    // with the same grain on every run; `(seed >> 16) % 17 - 8` keeps each grain value in -8..8.
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 17) - 8;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double sky = 120 + 60 * std::sin(x / 47.0) * std::cos(y / 31.0);
      // Pixels below a sine curve around half the height take the flat hill colours, and those
      // above it take the shaded sky.
      const bool hill = y > h / 2 + 40 * std::sin(x / 60.0);
      // Each channel is clamped to 0..255, because sky plus 70 plus grain can pass 255.
      const int r = std::clamp(static_cast<int>(hill ? 70 + x % 40 : sky) + grain(), 0, 255);
      const int g =
          std::clamp(static_cast<int>(hill ? 110 + (x * y) % 30 : sky + 20) + grain(), 0, 255);
      const int b = std::clamp(static_cast<int>(hill ? 50 : sky + 70) + grain(), 0, 255);
      image.setPixel(x, y, qRgb(r, g, b));
    }
  return image;
}

// The converted view of the pane.
struct Pane : pelmora::test::PreviewPane {
  // Index 1 of the view combo is the converted page; index 0 is the source view, which shows no
  // estimate.
  Pane() { panel->viewCombo()->setCurrentIndex(1); }
  // Shows the row and waits for its page and its estimate.
  bool show(const SourceItemPtr& row) {
    panel->showSelection({row});
    return settle();
  }
  bool settle() {
    // Waits up to 20 s until both the page and its estimate are done; a timeout returns false, so
    // a `QVERIFY` on it fails instead of reading a half-made label.
    return QTest::qWaitFor([this] { return !panel->isBusy() && !panel->isEstimating(); }, 20000);
  }
  QString size() const { return panel->outputSizeLabel()->text(); }
  QString estimate() const { return panel->estimateLabel()->text(); }
};

// The one file a conversion of source with settings writes.
std::filesystem::path convert(const QString& source, const ConvertSettings& settings,
                              const QString& folder) {
  // `mkpath` runs first, and each caller passes its own folder, so files from different data rows
  // or tests never share a folder.
  QDir().mkpath(folder);
  RunOptions options;
  options.settings = settings;
  options.outputFolder = folder.toStdString();
  const RunReport report = BatchRun::run({SourceRow(source.toStdString(), 0)}, options);
  // An empty path means the run failed or wrote other than exactly one file; every caller checks
  // for it with `!file.empty()`.
  if (!report.ok() || report.written.size() != 1) return {};
  return report.written[0];
}

}  // namespace

class OutputEstimateTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void sizeLabelIsTheWrittenSize_data();
  void sizeLabelIsTheWrittenSize();
  void trimIsMeasuredOnTheFullPage();
  void estimateIsNearTheWrittenFile_data();
  void estimateIsNearTheWrittenFile();
  void olderEstimateNeverShows();
  void templateButtonsSayWhatTheyDo_data();
  void templateButtonsSayWhatTheyDo();

 private:
  // Holds every source image and output folder, and is removed when the test object is destroyed.
  QTemporaryDir dir_;
  QString photo_;   // 600 x 400
  QString framed_;  // 300 x 200, a white border of 40 pixels round a photo
  QString other_;   // 200 x 300
};

void OutputEstimateTest::initTestCase() {
  QVERIFY(dir_.isValid());
  photo_ = dir_.filePath("photo.png");
  QVERIFY(photoLike(600, 400).save(photo_));
  // The photo is 220x120 at (40,40) on a 300x200 white page, leaving 40 px on each side (40+220+40
  // = 300, 40+120+40 = 200), so trimming the border should give exactly 220x120.
  QImage framed(300, 200, QImage::Format_RGB32);
  framed.fill(Qt::white);
  {
    QPainter painter(&framed);
    painter.drawImage(40, 40, photoLike(220, 120));
  }
  framed_ = dir_.filePath("framed.png");
  QVERIFY(framed.save(framed_));
  other_ = dir_.filePath("other.png");
  QVERIFY(photoLike(200, 300).save(other_));
}

void OutputEstimateTest::sizeLabelIsTheWrittenSize_data() {
  QTest::addColumn<QString>("resize");  // "scale N", "MODE WxH", "" for none
  QTest::addColumn<bool>("pad");        // Fit fills the blank
  QTest::addColumn<bool>("shrinkOnly");
  QTest::addColumn<QString>("crop");
  QTest::addColumn<QString>("padTo");
  QTest::addColumn<QSize>("written");
  // Expected sizes traced from the 600x400 photo: fit 320x320 scales by min(320/600, 320/400) =
  // 0.533, giving 320x213; fit 500x100 scales by 0.25, giving 150x100; scale 35 gives 210x140;
  // shrink only keeps 600x400 rather than enlarging into 800x800; a 1:1 crop gives 400x400, which
  // fits 200x100 as 100x100; padding 320x213 to 400x100 widens it to 400, and the height stays
  // 213.
  QTest::newRow("none") << "" << false << false << ""
                        << "" << QSize(600, 400);
  QTest::newRow("fit") << "fit 320x320" << false << false << ""
                       << "" << QSize(320, 213);
  QTest::newRow("fit, tall box") << "fit 500x100" << false << false << ""
                                 << "" << QSize(150, 100);
  QTest::newRow("stretch") << "stretch 320x320" << false << false << ""
                           << "" << QSize(320, 320);
  QTest::newRow("cover") << "cover 320x320" << false << false << ""
                         << "" << QSize(320, 320);
  QTest::newRow("fit and fill") << "fit 320x320" << true << false << ""
                                << "" << QSize(320, 320);
  QTest::newRow("scale") << "scale 35" << false << false << ""
                         << "" << QSize(210, 140);
  QTest::newRow("shrink only, larger box") << "fit 800x800" << false << true << ""
                                           << "" << QSize(600, 400);
  QTest::newRow("shrink only, smaller box") << "fit 300x300" << false << true << ""
                                            << "" << QSize(300, 200);
  QTest::newRow("crop aspect, then fit") << "fit 200x100" << false << false << "1:1"
                                         << "" << QSize(100, 100);
  QTest::newRow("crop box") << "" << false << false << "10,20,333,111"
                            << "" << QSize(333, 111);
  QTest::newRow("pad aspect") << "" << false << false << ""
                              << "1:1" << QSize(600, 600);
  QTest::newRow("fit, then pad size") << "fit 320x320" << false << false << ""
                                      << "400x100" << QSize(400, 213);
}

void OutputEstimateTest::sizeLabelIsTheWrittenSize() {
  QFETCH(QString, resize);
  QFETCH(bool, pad);
  QFETCH(bool, shrinkOnly);
  QFETCH(QString, crop);
  QFETCH(QString, padTo);
  QFETCH(QSize, written);
  Pane pane;
  ConvertSettings& s = pane.settings;
  s.outputFormat = OutputFormat::Png;
  // The resize column is split into words: an optional leading "turned", then either "scale N" or
  // "MODE WxH"; an empty string leaves resize off.
  QStringList words = resize.split(' ', Qt::SkipEmptyParts);
  s.rotate = !words.isEmpty() && words[0] == "turned";
  s.rotation = Rotation::Clockwise;
  if (s.rotate) words.removeFirst();
  s.resize = !words.isEmpty();
  if (s.resize && words[0] == "scale") {
    s.resizeByScale = true;
    s.scalePercent = words[1].toInt();
  } else if (s.resize) {
    s.resizeByScale = false;
    s.resizeMode = words[0] == "fit"     ? ResizeMode::Fit
                   : words[0] == "cover" ? ResizeMode::Cover
                                         : ResizeMode::Stretch;
    // `section` splits "WxH" at the x, so "320x320" gives a width of 320 and a height of 320.
    s.resizeWidth = words[1].section('x', 0, 0).toInt();
    s.resizeHeight = words[1].section('x', 1, 1).toInt();
  }
  s.padWithFill = pad;
  s.shrinkOnly = shrinkOnly;
  if (!crop.isEmpty()) s.crop = parseCropText(crop.toStdString());
  if (!padTo.isEmpty()) s.pad = parsePadText(padTo.toStdString());
  // The label is checked against the expected size first, then the file written with the same
  // settings is checked against it, so label and file must agree with each other.
  QVERIFY(pane.show(rowFor(photo_, 600, 400)));
  // The pane's default messages write the size label in this form.
  const QString label = QString("尺寸: %1x%2").arg(written.width()).arg(written.height());
  QCOMPARE(pane.size(), label);
  const std::filesystem::path file = convert(photo_, s, dir_.filePath(QTest::currentDataTag()));
  QVERIFY(!file.empty());
  // Only the header of the written file is read to get its dimensions.
  const ImageInfo info = ImageInput::readInfo(file);
  QCOMPARE(QSize(info.width, info.height), written);
}

void OutputEstimateTest::trimIsMeasuredOnTheFullPage() {
  Pane pane;
  pane.settings.outputFormat = OutputFormat::Png;
  // With a trim tolerance of 10 the white border counts as blank, so the conversion trims it.
  pane.settings.trimTolerance = 10;
  const SourceItemPtr row = rowFor(framed_, 300, 200);
  pane.panel->showSelection({row});
  // Waits only for the page, not for the estimate, so the label is read before the full-page
  // measurement replaces the approximate one.
  QVERIFY(QTest::qWaitFor([&] { return !pane.panel->isBusy(); }, 20000));
  // Measured on the reduced copy first: said to be about that size.
  QVERIFY2(pane.size().startsWith("尺寸: ≈"), qPrintable(pane.size()));
  QVERIFY(pane.settle());
  const std::filesystem::path file = convert(framed_, pane.settings, dir_.filePath("trim"));
  QVERIFY(!file.empty());
  const ImageInfo info = ImageInput::readInfo(file);
  // The written file is the inner photo with its 40 px border trimmed on all four sides.
  QCOMPARE(QSize(info.width, info.height), QSize(220, 120));
  // Once settled, the label matches the written file exactly, with no ≈ mark.
  QCOMPARE(pane.size(), QString("尺寸: 220x120"));
}

void OutputEstimateTest::estimateIsNearTheWrittenFile_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<int>("qualityChoice");
  // The same choice number is stored for both JPEG and WebP quality; only the one for the row's
  // format applies.
  QTest::newRow("JPEG 80") << static_cast<int>(OutputFormat::Jpeg) << 14;
  QTest::newRow("JPEG 30") << static_cast<int>(OutputFormat::Jpeg) << 4;
  QTest::newRow("WebP") << static_cast<int>(OutputFormat::Webp) << 14;
  QTest::newRow("PNG") << static_cast<int>(OutputFormat::Png) << 0;
}

void OutputEstimateTest::estimateIsNearTheWrittenFile() {
  QFETCH(int, format);
  QFETCH(int, qualityChoice);
  Pane pane;
  ConvertSettings& s = pane.settings;
  s.outputFormat = static_cast<OutputFormat>(format);
  s.jpegQualityChoice = qualityChoice;
  s.webpQualityChoice = qualityChoice;
  const std::filesystem::path file = convert(photo_, s, dir_.filePath(QTest::currentDataTag()));
  QVERIFY(!file.empty());
  const auto written = static_cast<std::int64_t>(std::filesystem::file_size(file));
  const auto source = static_cast<std::int64_t>(std::filesystem::file_size(photo_.toStdString()));
  // Accepts an estimate within 15 % of the bytes written; for example, 40000 written allows
  // 34000..46000.
  const auto near = [written](std::int64_t bytes) {
    return std::abs(static_cast<double>(bytes - written)) <= 0.15 * written;
  };
  // The page encoded whole, and a sample of bands of it scaled up to the page.
  const OutputEstimate whole = estimateOutput(photo_.toStdString(), 0, s, nullptr);
  QVERIFY(whole.ok);
  QVERIFY(!whole.sampled);
  QVERIFY2(near(whole.bytes), qPrintable(QString("%1 for %2").arg(whole.bytes).arg(written)));
  QCOMPARE(whole.sourceBytes, source);
  // With a limit of 80000 the estimate comes from sampled bands, yet its width and height still
  // report the full 600x400 page.
  const OutputEstimate sampled = estimateOutput(photo_.toStdString(), 0, s, nullptr, 80000);
  QVERIFY(sampled.ok);
  QVERIFY(sampled.sampled);
  QVERIFY2(near(sampled.bytes), qPrintable(QString("%1 for %2").arg(sampled.bytes).arg(written)));
  QCOMPARE(QSize(sampled.width, sampled.height), QSize(600, 400));
  // The pane says it beside the size, with the share of the source file.
  QVERIFY(pane.show(rowFor(photo_, 600, 400)));
  // The share is rounded half up by adding `source / 2` before dividing. For example, 31000 bytes
  // of a 200000-byte source gives (3100000 + 100000) / 200000 = 16. `max` with 1 keeps a tiny
  // output from showing 0 %.
  const QString expected =
      QString("约 %1，源文件的 %2%")
          .arg(byteCountText(whole.bytes))
          .arg(std::max<std::int64_t>(1, (whole.bytes * 100 + source / 2) / source));
  QCOMPARE(pane.estimate(), expected);
  // Swapping the messages and calling `retranslate` rewrites the labels in English without making
  // the estimate again, so the same byte text must appear.
  pane.messages = LoadMessages(PELMORA_RESOURCES "/Languages/English.isl");
  pane.panel->retranslate();
  QVERIFY2(pane.estimate().startsWith("≈ " + byteCountText(whole.bytes) + ", "),
           qPrintable(pane.estimate()));
  QVERIFY(pane.estimate().endsWith(" % of the source"));
  QVERIFY(pane.size().startsWith("Size: 600x400"));
}

void OutputEstimateTest::olderEstimateNeverShows() {
  Pane pane;
  pane.settings.outputFormat = OutputFormat::Png;
  const SourceItemPtr photo = rowFor(photo_, 600, 400);
  const SourceItemPtr other = rowFor(other_, 200, 300);
  // Each row is first shown on its own, to record its settled estimate and to prove the two texts
  // differ.
  QVERIFY(pane.show(photo));
  QVERIFY(pane.show(other));
  const QString ofOther = pane.estimate();
  QVERIFY(pane.show(photo));
  const QString ofPhoto = pane.estimate();
  QVERIFY(ofOther != ofPhoto);
  // Both asked for at once, and a setting changed under them: only the last shows.
  pane.panel->showSelection({photo});
  pane.panel->showSelection({other});
  QVERIFY(pane.settle());
  QCOMPARE(pane.estimate(), ofOther);
  QCOMPARE(pane.size(), QString("尺寸: 200x300"));
  pane.settings.outputFormat = OutputFormat::Jpeg;
  pane.panel->refresh();
  // Straight after the refresh the label must already have dropped the PNG estimate, before the
  // new one is ready.
  QVERIFY(pane.estimate() != ofOther);  // being made again, not the PNG's any more
  QVERIFY(pane.settle());
  // A direct JPEG estimate of the same source gives the expected byte text; only the prefix is
  // compared, because the share part is not checked here.
  const OutputEstimate jpeg = estimateOutput(other_.toStdString(), 0, pane.settings, nullptr);
  QVERIFY(pane.estimate().startsWith("约 " + byteCountText(jpeg.bytes)));
  // The source view has no estimate.
  pane.panel->viewCombo()->setCurrentIndex(0);
  // Switching to the source view must clear the estimate at once, with no wait.
  QVERIFY(pane.estimate().isEmpty());
}

void OutputEstimateTest::templateButtonsSayWhatTheyDo_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("open");
  QTest::addColumn<QString>("save");
  QTest::newRow("English") << "English"
                           << "Open template…"
                           << "Save as template…";
  QTest::newRow("Chinese") << "Chinese"
                           << "打开模板…"
                           << "保存为模板…";
}

void OutputEstimateTest::templateButtonsSayWhatTheyDo() {
  QFETCH(QString, language);
  QFETCH(QString, open);
  QFETCH(QString, save);
  AppFolderFixture app;
  // The language under `[LANGUAGE]` `Default` in Convert.ini picks the window's language for this
  // row.
  app.write("Convert.ini", QString("[LANGUAGE]\nDefault=%1\n").arg(language).toUtf8());
  FakeServices services;
  MainWindow w(app.path(), services);
  // A fixed window size, so the width checks below test room at this size.
  w.resize(962, 590);
  w.show();
  // Posted layout requests are delivered first, so button widths are final before they are
  // measured.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (auto [button, caption] : {std::pair{w.preview()->openTemplateButton(), open},
                                 std::pair{w.preview()->saveTemplateButton(), save}}) {
    QCOMPARE(button->text(), caption);
    QVERIFY(!button->toolTip().isEmpty());
    // A button narrower than its caption's advance would clip the text.
    QVERIFY2(button->width() >= button->fontMetrics().horizontalAdvance(caption),
             qPrintable(QString("%1 px for %2").arg(button->width()).arg(caption)));
  }
  // The bar of a converted page at 1:1 with its estimate: every text has its room, in the
  // window's language.
  PreviewPanel* preview = w.preview();
  preview->viewCombo()->setCurrentIndex(1);
  // 1:1 zoom with an estimate shown puts the bar's texts in the layout checked below.
  preview->setZoom(PreviewView::Zoom::Actual);
  preview->showSelection({rowFor(photo_, 600, 400)});
  QVERIFY(QTest::qWaitFor([&] { return !preview->isBusy() && !preview->isEstimating(); }, 20000));
  // Layout is flushed again after the estimate arrives, because the label texts have changed
  // length.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const bool english = language == "English";
  QVERIFY(preview->estimateLabel()->text().startsWith(english ? "≈ " : "约 "));
  QVERIFY(preview->splitButton()->isEnabled());
  // The split button's tooltip starts with "Before" only in English.
  QCOMPARE(preview->splitButton()->toolTip().startsWith("Before"), english);
  for (QLabel* label : {preview->outputSizeLabel(), preview->estimateLabel()})
    QVERIFY2(label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text()),
             qPrintable(label->text()));
  QToolButton* split = preview->splitButton();
  // The split button must get at least its size hint, or its text would be cut.
  QVERIFY2(split->width() >= split->sizeHint().width(), qPrintable(split->text()));
}

// Creates the application and runs the private slots in order, with `initTestCase` first, so the
// image paths are set before any test uses them.
QTEST_MAIN(OutputEstimateTest)
#include "output_estimate_test.moc"

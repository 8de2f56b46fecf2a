// The 1:1 converted view: only the region in sight (and a margin) is written with the chosen
// writer and read back; that region looks as the whole written file does there, quality 10
// and 90 differ, and a pan brings a new region. Split, the view shows the source left of a
// divider and the converted page right of it, at one place and scale.

#include <QComboBox>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <cmath>
#include <cstdlib>

#include "app/shell/image_bridge.h"
#include "app/shell/main_window.h"
#include "app/sourcelist/actual_size_view.h"
#include "app/sourcelist/preview_panel.h"
#include "app/sourcelist/preview_view.h"
#include "app/sourcelist/source_list_panel.h"
#include "app/sourcelist/source_list_view.h"
#include "app_test_support.h"

using namespace pelmora;
using pelmora::test::AppFolderFixture;
using pelmora::test::child;
using pelmora::test::FakeServices;

namespace {

// Rings and ramps of colour: detail a low JPEG quality loses, a high one keeps.
QImage detailed(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double r = std::hypot(x - w / 2, y - h / 2);
      const int ring = static_cast<int>(127.5 + 127.5 * std::sin(r / 6.0));
      image.setPixel(x, y, qRgb(ring, (x / 2 + ring / 2) % 256, (y / 3) % 256));
    }
  return image;
}

std::shared_ptr<const ActualPage> page(const QImage& image) {
  auto p = std::make_shared<ActualPage>();
  p->image = *imageBufferFromQImage(image);
  p->path = "page.png";
  p->converted = true;
  return p;
}

ConvertSettings jpeg(int quality) {
  ConvertSettings s;
  s.outputFormat = OutputFormat::Jpeg;
  s.jpegQualityChoice = (quality - 10) / 5;
  return s;
}

// The mean difference of a channel between two pictures of one size.
double meanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      sum += std::abs(qGreen(a.pixel(x, y)) - qGreen(b.pixel(x, y)));
  return sum / (a.width() * a.height());
}

// A picture whose red channel tells the column and whose other channels tell which it is.
QImage columns(int w, int h, int green, int blue) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x % 256, green, blue));
  return image;
}

// What the view shows, as a picture of its own pixels.
QImage shownBy(QWidget* view) {
  return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void sendMouse(QWidget* w, QEvent::Type type, QPoint at) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &event);
}

}  // namespace

class ActualSizeTest : public QObject {
  Q_OBJECT
 private slots:
  void regionFor_data();
  void regionFor();
  void regionAsWritten();
  void panEncodesTheNewRegion();
  void splitShowsSourceLeftAndConvertedRight();
  void splitOfTheConvertedView();
};

void ActualSizeTest::regionFor_data() {
  QTest::addColumn<QRect>("visible");
  QTest::addColumn<QSize>("page");
  QTest::addColumn<QRect>("region");
  QTest::newRow("inside, on blocks")
      << QRect(400, 320, 320, 160) << QSize(2000, 1500) << QRect(336, 256, 448, 288);
  QTest::newRow("inside, off blocks")
      << QRect(403, 321, 300, 150) << QSize(2000, 1500) << QRect(336, 256, 432, 288);
  QTest::newRow("at the top left")
      << QRect(0, 0, 300, 200) << QSize(2000, 1500) << QRect(0, 0, 368, 272);
  QTest::newRow("at the bottom right")
      << QRect(1700, 1300, 300, 200) << QSize(2000, 1500) << QRect(1632, 1232, 368, 268);
  QTest::newRow("page smaller than the view")
      << QRect(0, 0, 90, 70) << QSize(90, 70) << QRect(0, 0, 90, 70);
  QTest::newRow("off the page") << QRect(3000, 0, 100, 100) << QSize(2000, 1500) << QRect();
}

void ActualSizeTest::regionFor() {
  QFETCH(QRect, visible);
  QFETCH(QSize, page);
  QFETCH(QRect, region);
  QCOMPARE(actualRegionFor(visible, page), region);
}

void ActualSizeTest::regionAsWritten() {
  const QImage source = detailed(1200, 900);
  const auto p = page(source);
  const QRect visible(400, 300, 320, 240);
  const ActualRegion low = encodeActualRegion(*p, visible, jpeg(10));
  const ActualRegion high = encodeActualRegion(*p, visible, jpeg(90));
  // Only the region in sight and its margin, not the page.
  QCOMPARE(low.rect, actualRegionFor(visible, source.size()));
  QCOMPARE(low.image.size(), low.rect.size());
  QVERIFY(low.rect.contains(visible));
  QVERIFY(low.rect.width() < source.width() && low.rect.height() < source.height());
  QCOMPARE(high.rect, low.rect);
  // Quality 10 is far from the page, 90 close to it.
  const QImage original = source.copy(low.rect);
  const double lowError = meanDifference(low.image, original);
  const double highError = meanDifference(high.image, original);
  QVERIFY2(lowError > 2 * highError && highError < 4,
           qPrintable(QString("q10 %1, q90 %2").arg(lowError).arg(highError)));
  // Inside the region it looks as the whole page written does there: the region starts on
  // the writer's blocks.
  const ActualRegion whole = encodeActualRegion(*p, QRect(QPoint(0, 0), source.size()), jpeg(10));
  QCOMPARE(whole.rect, QRect(QPoint(0, 0), source.size()));
  const QRect inner = low.rect.adjusted(16, 16, -16, -16);
  QVERIFY(meanDifference(low.image.copy(inner.translated(-low.rect.topLeft())),
                         whole.image.copy(inner)) < 1.0);
  // The source view is not written: the region is the page's own pixels.
  auto plain = std::make_shared<ActualPage>(*p);
  plain->converted = false;
  const ActualRegion untouched = encodeActualRegion(*plain, visible, jpeg(10));
  QCOMPARE(untouched.image.convertToFormat(QImage::Format_RGB32), original);
}

void ActualSizeTest::panEncodesTheNewRegion() {
  AppFolderFixture app;
  const QString file = app.file("big.png");
  QVERIFY(detailed(1600, 1200).save(file));
  FakeServices services;
  MainWindow w(app.path(), services);
  w.resize(962, 590);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  w.sourceList()->addFiles({file.toStdString()});
  w.sourceList()->listView()->selectAll();
  child<QComboBox>(w, "ComboBoxType")->setCurrentIndex(static_cast<int>(OutputFormat::Jpeg));
  PreviewPanel* preview = w.preview();
  preview->viewCombo()->setCurrentIndex(1);  // converted
  preview->setZoom(PreviewView::Zoom::Actual);
  PreviewView* view = preview->imageView();
  const auto settled = [&] {
    return !preview->isBusy() && !preview->isActualLoading() && !view->actualImage().isNull() &&
           !view->actualRegion().isNull();
  };
  QVERIFY(QTest::qWaitFor(settled, 60000));
  QCOMPARE(view->actualImage().size(), QSize(1600, 1200));
  const QRect first = view->actualRegionRect();
  QVERIFY(first.contains(view->visibleRegion()));
  QVERIFY(first.width() * first.height() < 1600 * 1200 / 2);
  // Dragged to the far corner: the region there is encoded, not the one before.
  view->pan(QPoint(-2000, -2000));
  QVERIFY(QTest::qWaitFor([&] { return settled() && view->actualRegionRect() != first; }, 60000));
  QVERIFY(view->actualRegionRect().contains(view->visibleRegion()));
  QCOMPARE(view->actualRegionRect().bottomRight(), QPoint(1599, 1199));
}

void ActualSizeTest::splitShowsSourceLeftAndConvertedRight() {
  QWidget window;
  auto* view = new PreviewView(&window);
  view->setGeometry(0, 0, 300, 200);
  window.resize(300, 200);
  window.show();
  const QImage source = columns(500, 400, 0, 200);
  const QImage converted = columns(500, 400, 200, 0);
  view->setZoom(PreviewView::Zoom::Actual);
  view->setActualImage(converted);
  view->setSplitSource(source);
  QVERIFY(!view->showsSplit());  // off until asked for
  view->setSplit(true);
  QVERIFY(view->showsSplit());
  view->setSplitPosition(120);
  // Each side shows its own picture at the same place: the column under a view pixel is the
  // one the offset of the 1:1 view puts there.
  const auto check = [&](int divider) {
    const QImage shown = shownBy(view);
    const QPoint offset = view->visibleRegion().topLeft();
    for (const int x : {5, divider - 10, divider + 10, 290}) {
      const QPoint at(x, 100);
      const QImage& expected = x < divider ? source : converted;
      if (shown.pixel(at) != expected.pixel(at + offset))
        return QString("view x %1: %2, expected %3")
            .arg(x)
            .arg(shown.pixel(at), 0, 16)
            .arg(expected.pixel(at + offset), 0, 16);
    }
    return QString();
  };
  QString problem = check(120);
  QVERIFY2(problem.isEmpty(), qPrintable(problem));
  // The divider is dragged; a drag elsewhere pans both pictures together.
  sendMouse(view, QEvent::MouseButtonPress, QPoint(121, 80));
  sendMouse(view, QEvent::MouseMove, QPoint(200, 80));
  sendMouse(view, QEvent::MouseButtonRelease, QPoint(200, 80));
  QCOMPARE(view->splitPosition(), 200);
  problem = check(200);
  QVERIFY2(problem.isEmpty(), qPrintable(problem));
  const QRect before = view->visibleRegion();
  sendMouse(view, QEvent::MouseButtonPress, QPoint(60, 80));
  sendMouse(view, QEvent::MouseMove, QPoint(20, 50));
  sendMouse(view, QEvent::MouseButtonRelease, QPoint(20, 50));
  QCOMPARE(view->visibleRegion().topLeft(), before.topLeft() + QPoint(40, 30));
  QCOMPARE(view->splitPosition(), 200);
  problem = check(200);
  QVERIFY2(problem.isEmpty(), qPrintable(problem));
  // Off, the converted page fills the view again.
  view->setSplit(false);
  QCOMPARE(shownBy(view).pixel(5, 100),
           converted.pixel(view->visibleRegion().topLeft() + QPoint(5, 100)));
}

void ActualSizeTest::splitOfTheConvertedView() {
  QTemporaryDir dir;
  const QString file = dir.filePath("orange.png");
  QImage orange(600, 400, QImage::Format_RGB32);
  orange.fill(QColor(200, 80, 40));
  QVERIFY(orange.save(file));
  pelmora::test::PreviewPane pane;
  pane.settings.outputFormat = OutputFormat::Png;
  pane.settings.depthChoice = 1;  // grey: the converted side is told from the source at a look
  PreviewPanel* panel = pane.panel;
  QToolButton* split = panel->splitButton();
  QVERIFY(!split->toolTip().isEmpty());
  QVERIFY(!split->isEnabled());  // only for the converted page at 1:1
  panel->viewCombo()->setCurrentIndex(1);
  panel->showSelection({pelmora::test::rowFor(file, 600, 400)});
  panel->setZoom(PreviewView::Zoom::Actual);
  QVERIFY(split->isEnabled());
  split->click();
  PreviewView* view = panel->imageView();
  QVERIFY(QTest::qWaitFor(
      [&] { return !panel->isBusy() && !panel->isActualLoading() && view->showsSplit(); }, 20000));
  const QImage shown = shownBy(view);
  const int divider = view->splitPosition();
  const QRgb left = shown.pixel(divider - 20, view->height() / 2);
  const QRgb right = shown.pixel(divider + 20, view->height() / 2);
  QCOMPARE(left, qRgb(200, 80, 40));
  QVERIFY(qRed(right) == qGreen(right) && qGreen(right) == qBlue(right));
  // The fitted view has no split.
  panel->setZoom(PreviewView::Zoom::Fit);
  QVERIFY(!split->isEnabled());
  QVERIFY(!view->showsSplit());
}

QTEST_MAIN(ActualSizeTest)
#include "actual_size_test.moc"

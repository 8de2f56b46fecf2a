// WebP, AVIF, HEIC and JPEG XL in the desktop app, in English and Chinese: the format list
// names them, choosing one fills the quality and colour lists with the format's own choices and
// remembered default, the choice is kept in Convert.ini, and the converted preview treats them
// as it treats JPEG (the same fitted picture; at 1:1 the page as the chosen quality writes it).

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTreeView>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "app/options/option_tabs.h"
#include "app/shell/main_window.h"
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

constexpr int kJpegType = 2;
constexpr int kQualityCount = 19;  // 10, 15, ... 100

struct ModernFormat {
  const char* name;
  int type;
  const char* listText;
  const char* key;  // the remembered quality in Convert.ini
  int defaultIndex;
  const char* defaultText;
  bool lossless;
};

const ModernFormat kFormats[] = {
    {"WebP", 16, "WEBP (*.webp)", "WEBP_Com", 14, "80", true},
    {"AVIF", 17, "AVIF (*.avif)", "AVIF_Com", 10, "60", true},
    {"HEIC", 18, "HEIC (*.heic)", "HEIC_Com", 10, "60", false},
    {"JPEG XL", 19, "JPEG XL (*.jxl)", "JXL_Com", 16, "90", true},
};

struct Language {
  const char* name;
  const char* quality;
  const char* lossless;
  const char* grey;
  const char* trueColour;
  const char* sameKind;
};

const Language kLanguages[] = {
    {"English", "Quality", "Lossless", "Gray scale", "True color", "Same as source"},
    {"Chinese", "品质", "无损", "灰度渐变", "24位真彩", "与源相同"},
};

const ModernFormat& formatOfType(int type) {
  for (const ModernFormat& f : kFormats)
    if (f.type == type) return f;
  qFatal("no modern format %d", type);
}

const Language& languageNamed(const QString& name) {
  for (const Language& l : kLanguages)
    if (name == l.name) return l;
  qFatal("no language %s", qPrintable(name));
}

// A photo-like page: smooth gradients under fine, fixed noise, so that a lossy coder has work
// to do and its quality shows.
QString writePhoto(const QString& path, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      image.setPixel(x, y,
                     qRgb(std::clamp(40 + x * 180 / w + noise, 0, 255),
                          std::clamp(200 - y * 150 / h + noise, 0, 255),
                          std::clamp(90 + (x + y) % 64 + noise, 0, 255)));
    }
  image.save(path, "PNG");
  return path;
}

// Peak signal-to-noise ratio of b against a over the colour samples; infinity when equal.
double psnr(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
        sum += d * d;
    }
  if (sum == 0) return INFINITY;
  const double mse = sum / (3.0 * x.width() * x.height());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// The largest difference between the colour samples of any one pixel.
int greySpread(const QImage& image) {
  const QImage x = image.convertToFormat(QImage::Format_RGB32);
  int spread = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row);
      spread = std::max({spread, std::abs(qRed(p) - qGreen(p)), std::abs(qGreen(p) - qBlue(p)),
                         std::abs(qRed(p) - qBlue(p))});
    }
  return spread;
}

// The main window in a program folder that starts in language.
struct Window {
  AppFolderFixture app;
  FakeServices services;
  std::unique_ptr<MainWindow> w;
  explicit Window(const QString& language) {
    // True colour, as the full depth list of the first format numbers it.
    app.write("Convert.ini",
              QString("[LANGUAGE]\nDefault=%1\n[CONVERT]\nColor=7\n").arg(language).toUtf8());
    open();
  }
  void open() { w = std::make_unique<MainWindow>(app.path(), services); }
  void close() { w.reset(); }  // saves the settings as the window goes
  QComboBox* combo(const char* name) { return child<QComboBox>(*w, name); }
  bool shown(const char* name) { return !child<QWidget>(*w, name)->isHidden(); }
  QStringList items(const char* name) {
    QStringList texts;
    for (int i = 0; i < combo(name)->count(); ++i) texts << combo(name)->itemText(i);
    return texts;
  }
};

}  // namespace

class ModernFormatsTest : public QObject {
  Q_OBJECT
 private slots:
  void listsOfTheFormat_data();
  void listsOfTheFormat();
  void choiceIsStored_data();
  void choiceIsStored();
  void previewLikeJpeg_data();
  void previewLikeJpeg();

 private:
  void formatRows();
};

void ModernFormatsTest::formatRows() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("language");
  for (const Language& l : kLanguages)
    for (const ModernFormat& f : kFormats)
      QTest::addRow("%s, %s", f.name, l.name) << f.type << QString(l.name);
}

void ModernFormatsTest::listsOfTheFormat_data() {
  formatRows();
}

void ModernFormatsTest::listsOfTheFormat() {
  QFETCH(int, type);
  QFETCH(QString, language);
  const ModernFormat& f = formatOfType(type);
  const Language& l = languageNamed(language);
  Window win(language);
  QComboBox* formats = win.combo("ComboBoxType");
  QCOMPARE(formats->count(), 20);
  QCOMPARE(formats->itemText(type), QString(f.listText));
  formats->setCurrentIndex(type);
  QCOMPARE(storedNumber(win.w->options()->settings().outputFormat), type);

  // The quality list: 10..100 in steps of 5, then "Lossless" where the format has it.
  QVERIFY(win.shown("ComboBoxCom"));
  QVERIFY(win.shown("LabelQuality"));
  QVERIFY(!win.shown("LabelCompression"));
  QCOMPARE(child<QLabel>(*win.w, "LabelQuality")->text(), QString(l.quality));
  QStringList expected;
  for (int q = 10; q <= 100; q += 5) expected << QString::number(q);
  if (f.lossless) expected << l.lossless;
  QCOMPARE(win.items("ComboBoxCom"), expected);
  QCOMPARE(win.combo("ComboBoxCom")->currentIndex(), f.defaultIndex);
  QCOMPARE(win.combo("ComboBoxCom")->currentText(), QString(f.defaultText));

  // The colour list of JPEG; the true colour chosen for the first format stays chosen.
  QCOMPARE(win.items("ComboBoxColor"), QStringList({l.grey, l.trueColour, l.sameKind}));
  QCOMPARE(win.combo("ComboBoxColor")->currentText(), QString(l.trueColour));

  // Metadata and alpha go along; there is nothing to merge or to lay out on paper.
  QVERIFY(win.shown("CheckBoxExif"));
  QVERIFY(win.shown("CheckBoxDelAP"));
  QVERIFY(win.shown("CheckBoxResize"));
  QVERIFY(!win.shown("CheckBoxInOne"));
  QVERIFY(!win.shown("ComboBoxPaper"));

  // The other language names the same items after a switch.
  const Language& other = languageNamed(language == "English" ? "Chinese" : "English");
  win.w->switchLanguage(other.name);
  QCOMPARE(formats->itemText(type), QString(f.listText));
  QCOMPARE(win.combo("ComboBoxCom")->currentText(), QString(f.defaultText));
  QCOMPARE(win.combo("ComboBoxCom")->count(), kQualityCount + (f.lossless ? 1 : 0));
  if (f.lossless) QCOMPARE(win.items("ComboBoxCom").last(), QString(other.lossless));
  QCOMPARE(win.items("ComboBoxColor"),
           QStringList({other.grey, other.trueColour, other.sameKind}));
}

void ModernFormatsTest::choiceIsStored_data() {
  formatRows();
}

void ModernFormatsTest::choiceIsStored() {
  QFETCH(int, type);
  QFETCH(QString, language);
  const ModernFormat& f = formatOfType(type);
  const Language& l = languageNamed(language);
  // The last item: lossless where there is one, else quality 100.
  const int chosen = kQualityCount - (f.lossless ? 0 : 1);
  const QString chosenText = f.lossless ? l.lossless : "100";
  Window win(language);
  win.combo("ComboBoxType")->setCurrentIndex(type);
  win.combo("ComboBoxCom")->setCurrentIndex(chosen);
  win.combo("ComboBoxColor")->setCurrentIndex(0);
  // Each format remembers its own quality: another one still shows its default, and coming
  // back shows the choice.
  const ModernFormat& next = formatOfType(type == 19 ? 16 : type + 1);
  win.combo("ComboBoxType")->setCurrentIndex(next.type);
  QCOMPARE(win.combo("ComboBoxCom")->currentText(), QString(next.defaultText));
  win.combo("ComboBoxType")->setCurrentIndex(kJpegType);
  QCOMPARE(win.combo("ComboBoxCom")->currentText(), QString("90"));
  win.combo("ComboBoxType")->setCurrentIndex(type);
  QCOMPARE(win.combo("ComboBoxCom")->currentText(), chosenText);
  QCOMPARE(win.combo("ComboBoxColor")->currentText(), QString(l.grey));
  win.close();

  const QString ini = QString::fromUtf8(win.app.read("Convert.ini"));
  const auto stored = [&ini](const QString& key) {
    const QRegularExpression line("^" + key + "=(\\d+)\\r?$", QRegularExpression::MultilineOption);
    const auto match = line.match(ini);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  };
  QCOMPARE(stored("Type"), type);
  QCOMPARE(stored("Color"), 0);
  for (const ModernFormat& g : kFormats)
    QCOMPARE(stored(g.key), g.type == type ? chosen : g.defaultIndex);
  QCOMPARE(stored("JPEG_Com"), 16);  // "90", untouched

  win.open();
  QCOMPARE(win.combo("ComboBoxType")->currentIndex(), type);
  QCOMPARE(win.combo("ComboBoxCom")->currentIndex(), chosen);
  QCOMPARE(win.combo("ComboBoxCom")->currentText(), chosenText);
  QCOMPARE(win.combo("ComboBoxColor")->currentText(), QString(l.grey));
}

void ModernFormatsTest::previewLikeJpeg_data() {
  QTest::addColumn<int>("type");
  for (const ModernFormat& f : kFormats) QTest::addRow("%s", f.name) << f.type;
}

void ModernFormatsTest::previewLikeJpeg() {
  QFETCH(int, type);
  const ModernFormat& f = formatOfType(type);
  Window win("Chinese");
  // Small enough to be shown whole at 1:1, so the view's picture is the whole page.
  const QString photo = writePhoto(win.app.file("photo.png"), 240, 160);
  win.w->resize(1280, 800);
  win.w->show();
  QVERIFY(QTest::qWaitForWindowExposed(win.w.get()));
  win.w->sourceList()->addFiles({photo.toStdString()});
  win.w->sourceList()->waitForIdle();
  QTreeView* list = win.w->sourceList()->listView();
  list->setCurrentIndex(list->model()->index(0, 0));
  PreviewPanel* preview = win.w->preview();
  QTRY_VERIFY_WITH_TIMEOUT(!preview->isBusy() && !preview->imageView()->isEmpty(), 20000);
  preview->viewCombo()->setCurrentIndex(1);  // the converted view
  QComboBox* formats = win.combo("ComboBoxType");
  QComboBox* colour = win.combo("ComboBoxColor");
  QLabel* size = preview->outputSizeLabel();

  // Fitted: the picture and its size are JPEG's, in grey and in true colour.
  for (const int depth : {0, 1}) {
    formats->setCurrentIndex(kJpegType);
    colour->setCurrentIndex(depth);
    const QImage jpeg = preview->imageView()->image();
    const QString jpegSize = size->text();
    formats->setCurrentIndex(type);
    colour->setCurrentIndex(depth);
    QVERIFY(!preview->imageView()->isEmpty());
    QCOMPARE(preview->imageView()->image(), jpeg);
    QCOMPARE(size->text(), jpegSize);
    QCOMPARE(greySpread(preview->imageView()->image()) == 0, depth == 0);
  }

  // 1:1: the page as the chosen quality writes it, read back. The converted view shows the
  // processed page first and then lays the part in sight, as written, over it: what is shown is
  // the two together.
  const auto actual = [&](const std::function<void()>& change) {
    PreviewView* view = preview->imageView();
    view->setActualImage(QImage());
    change();
    const bool converted = preview->viewCombo()->currentIndex() == 1;
    if (!QTest::qWaitFor(
            [&] {
              return !preview->isActualLoading() && !view->actualImage().isNull() &&
                     (!converted || !view->actualRegion().isNull());
            },
            60000))
      return QImage();
    QImage shown = view->actualImage().convertToFormat(QImage::Format_RGB32);
    if (converted) {
      QPainter painter(&shown);
      painter.drawImage(view->actualRegionRect().topLeft(), view->actualRegion());
    }
    return shown;
  };
  preview->viewCombo()->setCurrentIndex(0);
  const QImage source = actual([&] { preview->setZoom(PreviewView::Zoom::Actual); });
  QCOMPARE(source.size(), QSize(240, 160));
  const auto atQuality = [&](int index) {
    return actual([&] {
      if (preview->viewCombo()->currentIndex() != 1)
        preview->viewCombo()->setCurrentIndex(1);
      else
        win.combo("ComboBoxCom")->setCurrentIndex(index);
    });
  };
  QComboBox* quality = win.combo("ComboBoxCom");
  quality->setCurrentIndex(f.defaultIndex);
  const QImage byDefault = atQuality(f.defaultIndex);
  const QImage lowest = atQuality(0);
  const QImage highest = atQuality(kQualityCount - 1);
  for (const QImage* shown : {&byDefault, &lowest, &highest})
    QCOMPARE(shown->size(), source.size());
  const double low = psnr(source, lowest), mid = psnr(source, byDefault),
               high = psnr(source, highest);
  QVERIFY2(low < mid && mid < high,
           qPrintable(QString("PSNR at 10: %1, default: %2, 100: %3").arg(low).arg(mid).arg(high)));
  QVERIFY2(mid >= 28, qPrintable(QString("PSNR at the default quality: %1").arg(mid)));
  if (f.lossless) QCOMPARE(atQuality(kQualityCount), source);

  // Grey at 1:1 too.
  quality->setCurrentIndex(f.defaultIndex);
  const QImage grey = actual([&] { colour->setCurrentIndex(0); });
  QCOMPARE(grey.size(), source.size());
  QVERIFY2(greySpread(grey) <= 2, qPrintable(QString::number(greySpread(grey))));
}

QTEST_MAIN(ModernFormatsTest)
#include "modern_formats_test.moc"

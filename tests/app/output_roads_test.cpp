// One page, three roads: the converted preview, the converted 1:1 view and the written file
// must show the same pixels, for a photo that is turned by its EXIF orientation and carries a
// wide-gamut profile, whatever the turning and profile choices say.

#include <QtTest>
#include <filesystem>

#include "app/shell/image_bridge.h"
#include "app/sourcelist/actual_size_view.h"
#include "app/sourcelist/load_source_image.h"
#include "decoders/image_input.h"
#include "engine/batch_run.h"

using namespace pelmora;

class OutputRoadsTest : public QObject {
  Q_OBJECT
 private slots:
  void previewViewAndFileAgree_data();
  void previewViewAndFileAgree();
};

void OutputRoadsTest::previewViewAndFileAgree_data() {
  QTest::addColumn<int>("profile");
  QTest::addColumn<bool>("autoRotate");
  QTest::addColumn<QSize>("writtenSize");
  const int keep = static_cast<int>(ColourProfileMode::Keep);
  const int toSrgb = static_cast<int>(ColourProfileMode::ConvertToSrgb);
  // The fixture is stored 32 x 24 and asks for a quarter turn.
  QTest::newRow("keep profile, upright") << keep << true << QSize(24, 32);
  QTest::newRow("to sRGB, upright") << toSrgb << true << QSize(24, 32);
  QTest::newRow("keep profile, as stored") << keep << false << QSize(32, 24);
  QTest::newRow("to sRGB, as stored") << toSrgb << false << QSize(32, 24);
}

void OutputRoadsTest::previewViewAndFileAgree() {
  QFETCH(int, profile);
  QFETCH(bool, autoRotate);
  QFETCH(QSize, writtenSize);
  const std::filesystem::path source = PELMORA_FIXTURES "/jpeg_adobergb_orient6.jpg";
  QTemporaryDir out;
  RunOptions options;
  options.settings.outputFormat = OutputFormat::Png;
  options.settings.depthChoice = 7;  // true colour
  options.settings.colourProfile = static_cast<ColourProfileMode>(profile);
  options.settings.autoRotate = autoRotate;
  options.outputFolder = out.path().toStdString();
  const ConvertSettings& settings = options.settings;

  const RunReport report = BatchRun::run({SourceRow(source, 0)}, options);
  QVERIFY(report.ok());
  QCOMPARE(report.written.size(), std::size_t{1});
  const ImageInfo writtenInfo = ImageInput::readInfo(report.written[0]);
  const QImage written =
      toQImage(ImageInput::load(report.written[0])).convertToFormat(QImage::Format_RGB32);
  QCOMPARE(written.size(), writtenSize);
  // Kept, the profile travels with the unconverted pixels; converted, no profile is left.
  QCOMPARE(writtenInfo.iccProfile.empty(),
           static_cast<ColourProfileMode>(profile) != ColourProfileMode::Keep);

  // The preview, from the page read at full quality (its usual reduced read differs only in
  // the decoder's speed settings).
  ImageBuffer stored;
  ImageInfo storedInfo;
  int width = 0, height = 0;
  QVERIFY(LoadSourceImage(source, stored, 0, false, width, height, {}, nullptr, &storedInfo));
  QCOMPARE(QSize(width, height), QSize(24, 32));  // the list shows the upright size
  const QImage preview = toQImage(ConvertedPreview(stored, storedInfo, source, 0, settings))
                             .convertToFormat(QImage::Format_RGB32);

  const auto page = loadActualPage(source, 0, true, settings, nullptr);
  QVERIFY(page);
  const ActualRegion region = encodeActualRegion(*page, QRect(QPoint(0, 0), writtenSize), settings);
  QCOMPARE(region.rect, QRect(QPoint(0, 0), writtenSize));
  const QImage actual = region.image.convertToFormat(QImage::Format_RGB32);

  QCOMPARE(preview, written);
  QCOMPARE(actual, written);
}

QTEST_MAIN(OutputRoadsTest)
#include "output_roads_test.moc"

// Time from selecting a row to its preview on the screen, on the offscreen platform: a
// 24-megapixel JPEG (6000 x 4000) and page 3 of a five-page 12-megapixel LZW TIFF
// (4000 x 3000 per page). Every run starts from a row that has never been previewed, so the
// page is decoded each time; the result is wall time, since decoding runs on a worker.
//
//   QT_QPA_PLATFORM=offscreen preview_bench --benchmark_repetitions=9

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "app/shell/message_table.h"
#include "app/sourcelist/preview_panel.h"
#include "app/sourcelist/preview_view.h"
#include "codecs/image_io.h"

namespace pelmora {
namespace {

// A photo-like picture: a soft colour field with ripples and fine grain, so that neither the
// JPEG nor the LZW coder meets a trivially flat image.
ImageBuffer photo(int width, int height, std::uint32_t seed) {
  ImageBuffer b(width, height, pf24RGB);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = b.scanLine(y);
    const double fy = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x, p += 3) {
      seed = seed * 1103515245u + 12345u;
      const double fx = static_cast<double>(x) / width;
      const double ripple = std::sin(17.0 * fx + 9.0 * fy) * std::cos(6.0 * fy - 4.0 * fx);
      const int grain = static_cast<int>((seed >> 27) & 7) - 3;
      const auto level = [&](double v) {
        const int c = static_cast<int>(255.0 * v) + grain;
        return static_cast<std::uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
      };
      p[0] = level(0.3 + 0.3 * fx + 0.2 * ripple);
      p[1] = level(0.5 + 0.25 * ripple);
      p[2] = level(0.8 - 0.4 * fy + 0.15 * ripple);
    }
  }
  return b;
}

void save(ImageIO& io, ImageBuffer& image, const QString& file, bool insert) {
  io.attachedBitmap(&image);
  if (insert)
    io.InsertTiffPage(file.toStdString());
  else if (file.endsWith(".tif"))
    io.SaveTiffFile(file.toStdString());
  else
    io.SaveFile(file.toStdString());
  if (io.Aborting) throw std::runtime_error("cannot write " + file.toStdString());
}

struct Inputs {
  QTemporaryDir dir;
  QString jpeg = dir.filePath("photo.jpg");
  QString tiff = dir.filePath("pages.tif");
  Inputs() {
    ImageIO jpegIo;
    ImageBuffer big = photo(6000, 4000, 1);
    save(jpegIo, big, jpeg, false);
    ImageIO tiffIo;
    tiffIo.Params().TiffCompressionKind = TiffCompression::Lzw;
    for (int page = 0; page < 5; ++page) {
      ImageBuffer image = photo(4000, 3000, 100 + page);
      tiffIo.Params().SetImageIndex(page);
      save(tiffIo, image, tiff, page > 0);
    }
  }
};

Inputs* inputs = nullptr;

void selectToShown(benchmark::State& state, const QString& file, int page) {
  MessageTable messages;
  ConvertSettings settings;
  PreviewPanel panel(messages, settings, nullptr);
  panel.resize(380, 254);
  panel.show();
  // Woken by the panel itself rather than by polling, which would add its own interval.
  QEventLoop loop;
  QObject::connect(&panel, &PreviewPanel::busyChanged, &loop, [&loop](bool busy) {
    if (!busy) loop.quit();
  });
  for (auto _ : state) {
    auto row = std::make_shared<SourceItem>();
    row->name = file.section('/', -1);
    row->folder = file.section('/', 0, -2) + "/";
    row->PageIndex = page;
    panel.showSelection({row});
    if (panel.isBusy()) loop.exec();
    panel.imageView()->repaint();  // on the screen, not merely handed to the view
    if (!row->PreviewImage || row->PreviewImage->empty()) {
      state.SkipWithError("the preview was not shown");
      break;
    }
  }
}

void BM_PreviewJpeg24MP(benchmark::State& state) {
  selectToShown(state, inputs->jpeg, 0);
}
void BM_PreviewTiffPage3(benchmark::State& state) {
  selectToShown(state, inputs->tiff, 2);
}

BENCHMARK(BM_PreviewJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewTiffPage3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelmora

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  pelmora::Inputs made;
  pelmora::inputs = &made;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

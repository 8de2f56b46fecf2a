// Source list benchmarks: adding 10 000 small PNG files (64 x 64, made here once) through
// AddFiles until the add has finished, with the header reads on worker threads; and the list
// model at 100 000 rows: appending them, sorting by name and by folder, and counting the
// selected rows of a scattered selection (50 000 ranges) as the count label does. (Counting
// the same selection through QItemSelectionModel::selectedRows() took over a minute.)
//
//   QT_QPA_PLATFORM=offscreen sourcelist_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <random>

#include "app/shell/message_table.h"
#include "app/shell/ui_services.h"
#include "app/sourcelist/source_list_model.h"
#include "app/sourcelist/source_list_panel.h"

namespace {

using namespace pelmora;

constexpr int kFiles = 10000;
constexpr int kRows = 100000;

// The folder of the 10 000 pictures, written on first use.
const QStringList& pictures() {
  static QTemporaryDir dir;
  static const QStringList paths = [] {
    QStringList list;
    QImage image(64, 64, QImage::Format_RGB32);
    for (int i = 0; i < kFiles; ++i) {
      image.fill(QColor::fromRgb(i % 256, (i / 256) % 256, 128));
      const QString path =
          QDir(dir.path()).filePath(QString("pic%1.png").arg(i, 5, 10, QChar('0')));
      image.save(path, "PNG");
      list << path;
    }
    return list;
  }();
  return paths;
}

void BM_AddFiles10000(benchmark::State& state) {
  const QStringList& paths = pictures();
  const MessageTable messages = LoadMessages("/nonexistent/none.isl");
  DesktopServices services;
  for (auto _ : state) {
    ConvertSettings settings;
    SourceListPanel panel(messages, services, settings, nullptr);
    panel.AddFiles(paths, 0);
    panel.waitForIdle();
    if (panel.rowCount() != kFiles) state.SkipWithError("not every file was added");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_AddFiles10000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

std::vector<SourceItemPtr> manyRows() {
  std::vector<SourceItemPtr> rows;
  rows.reserve(kRows);
  std::mt19937 random(7);
  const QStringList folders{"/home/user/Pictures/", "/home/user/Pictures/2023/",
                            "/media/camera/DCIM/100CANON/", "/tmp/scans/"};
  for (int i = 0; i < kRows; ++i) {
    auto it = std::make_shared<SourceItem>();
    it->name = QString("%1Photo_%2.jpg").arg(QChar(i % 2 ? 'i' : 'I')).arg(random() % 1000000);
    it->folder = folders[static_cast<int>(random() % 4)];
    it->sizeText = QString("%1x%2  24bit").arg(random() % 6000).arg(random() % 4000);
    rows.push_back(std::move(it));
  }
  return rows;
}

void BM_Model100000AppendAndSort(benchmark::State& state) {
  const std::vector<SourceItemPtr> rows = manyRows();
  const int column = static_cast<int>(state.range(0));
  for (auto _ : state) {
    SourceListModel model;
    model.append(rows);
    model.sort(column, Qt::AscendingOrder);
    benchmark::DoNotOptimize(model.rowCount());
  }
}
BENCHMARK(BM_Model100000AppendAndSort)
    ->Arg(SourceListModel::NameColumn)
    ->Arg(SourceListModel::FolderColumn)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);

// Every other row selected: 50 000 selection ranges.
void scatteredSelection(QTreeView& view, SourceListModel& model) {
  QItemSelection selection;
  for (int r = 0; r < kRows; r += 2)
    selection.select(model.index(r, 0), model.index(r, SourceListModel::ColumnCount - 1));
  view.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void BM_CountSelected100000(benchmark::State& state) {
  SourceListModel model;
  model.append(manyRows());
  QTreeView view;
  view.setModel(&model);
  scatteredSelection(view, model);
  for (auto _ : state) {
    if (RowsInSpans(SelectedRowSpans(view.selectionModel()->selection())) != kRows / 2)
      state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_CountSelected100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

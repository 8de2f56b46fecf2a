#include "app/sourcelist/preview_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPromise>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <utility>

#include "app/shell/image_bridge.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/skin.h"
#include "app/sourcelist/actual_size_view.h"
#include "app/sourcelist/load_source_image.h"
#include "app/sourcelist/preview_view.h"
#include "engine/pipeline.h"
#include "engine/written_size.h"

namespace pelmora {

namespace {
constexpr int kViewSource = 0;
constexpr int kViewConverted = 1;
}  // namespace

// What the worker hands back: the page and its full stored size, or why there is none.
struct PreviewPanel::PageRead {
  bool ok = false;
  bool cancelled = false;  // stopped because nobody wants the page any more: not a failure
  ImageBuffer image;       // as stored, reduced
  ImageInfo info;
  int width = 0;  // the full size of the upright page
  int height = 0;
};

PreviewPanel::PreviewPanel(const MessageTable& messages, const ConvertSettings& settings,
                           QWidget* parent)
    : QWidget(parent), messages_(messages), settings_(settings) {
  setObjectName("PanelPreview");
  top_ = new QWidget(this);
  top_->setObjectName("PanelPreviewTop");
  comboView_ = new QComboBox(top_);
  comboView_->setObjectName("ComboBoxView");
  comboView_->addItems({"源图", "转换后效果", "无"});
  // The view names come from the language file; the list is as wide as the longest of them.
  comboView_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(comboView_->model(), &QAbstractItemModel::rowsInserted, this, [this] { fitViewCombo(); });
  connect(comboView_->model(), &QAbstractItemModel::dataChanged, this, [this] { fitViewCombo(); });
  fitViewCombo();
  labelOutputSize_ = new QLabel("N/A", top_);
  labelOutputSize_->setObjectName("LabelOutputSize");
  const auto zoomButton = [this](const char* name, const QString& text, const QString& hint) {
    auto* b = new QToolButton(top_);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(hint);
    b->setCheckable(true);
    b->setAutoExclusive(true);
    return b;
  };
  btnFit_ = zoomButton("BtnPreviewFit", "适合", "适合窗口");
  btnFit_->setChecked(true);
  btnActual_ = zoomButton("BtnPreviewActual", "1:1", "实际大小");
  btnSplit_ = new QToolButton(top_);
  btnSplit_->setObjectName("BtnPreviewSplit");
  btnSplit_->setText("对比");
  btnSplit_->setToolTip("1:1 前后对比：分隔线左侧为源图，右侧为转换后效果（可拖动分隔线）");
  btnSplit_->setCheckable(true);
  const auto templateButton = [this](const char* name, const QString& text, const QString& hint) {
    auto* b = new SkinButton(top_);
    b->setObjectName(name);
    b->setFaces("Btn70", "Btn70H");
    b->setText(text);
    b->setToolTip(hint);
    // As wide as its caption in the language shown, and never narrower than the face.
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return b;
  };
  btnOpenMB_ = templateButton("BtnOpenMB", "打开模板…", "打开模板文件");
  btnSaveMB_ = templateButton("BtnSaveMB", "保存为模板…", "当前设置保存为模板");
  labelEstimate_ = new QLabel(this);
  labelEstimate_->setObjectName("LabelOutputEstimate");
  auto* bar = new QHBoxLayout;
  bar->setSpacing(4);
  bar->addWidget(comboView_);
  // The size text takes the room the bar has left and never asks for more, so a longer text
  // cannot move the splitter beside the pane.
  labelOutputSize_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  labelOutputSize_->setMinimumWidth(labelOutputSize_->sizeHint().width());
  bar->addWidget(labelOutputSize_, 1);
  bar->addWidget(btnFit_);
  bar->addWidget(btnActual_);
  bar->addWidget(btnSplit_);
  // The second row: the template buttons.
  auto* files = new QHBoxLayout;
  files->setSpacing(4);
  files->addStretch(1);
  files->addWidget(btnOpenMB_);
  files->addWidget(btnSaveMB_);
  auto* rows = new QVBoxLayout(top_);
  rows->setContentsMargins(6, 4, 6, 4);
  rows->setSpacing(4);
  rows->addLayout(bar);
  rows->addLayout(files);
  imagePrev_ = new PreviewView(this);
  imagePrev_->setObjectName("ImagePrev");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(top_);
  column->addWidget(imagePrev_, 1);
  // Under the picture, the whole width: the estimated file size of the converted page. It
  // keeps its line when empty, so the picture does not jump when an estimate arrives.
  labelEstimate_->setContentsMargins(6, 2, 6, 2);
  labelEstimate_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  labelEstimate_->setFixedHeight(labelEstimate_->fontMetrics().height() + 4);
  column->addWidget(labelEstimate_);

  panelProgress_ = new QWidget(this);
  panelProgress_->setObjectName("PanelProgress");
  panelProgress_->setFixedSize(250, 7);
  progressBar_ = new QProgressBar(panelProgress_);
  progressBar_->setObjectName("ProgressBarPreview");
  progressBar_->setGeometry(0, 0, 250, 7);
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  progressBar_->setStyleSheet(
      "QProgressBar { border: none; background: #d8dde3; }"
      "QProgressBar::chunk { background-color: rgb(70, 134, 193); }");
  panelProgress_->hide();

  watcher_ = new QFutureWatcher<PageRead>(this);
  connect(watcher_, &QFutureWatcher<PageRead>::progressValueChanged, progressBar_,
          &QProgressBar::setValue);
  connect(watcher_, &QFutureWatcher<PageRead>::finished, this, &PreviewPanel::loadFinished);
  connect(comboView_, &QComboBox::currentIndexChanged, this, &PreviewPanel::onViewChanged);
  actualWatcher_ = new QFutureWatcher<ActualPagePtr>(this);
  connect(actualWatcher_, &QFutureWatcher<ActualPagePtr>::finished, this,
          &PreviewPanel::actualFinished);
  regionWatcher_ = new QFutureWatcher<ActualRegion>(this);
  connect(regionWatcher_, &QFutureWatcher<ActualRegion>::finished, this,
          &PreviewPanel::regionFinished);
  connect(imagePrev_, &PreviewView::visibleRegionChanged, this, &PreviewPanel::requestRegion);
  connect(btnFit_, &QToolButton::clicked, this, [this] { setZoom(PreviewView::Zoom::Fit); });
  connect(btnActual_, &QToolButton::clicked, this, [this] { setZoom(PreviewView::Zoom::Actual); });
  connect(btnSplit_, &QToolButton::toggled, this, &PreviewPanel::setSplit);
  estimateWatcher_ = new QFutureWatcher<OutputEstimate>(this);
  connect(estimateWatcher_, &QFutureWatcher<OutputEstimate>::finished, this,
          &PreviewPanel::estimateFinished);
  updateSplitButton();
}

PreviewPanel::~PreviewPanel() {
  // The workers own nothing of ours, but their results must not arrive after we are gone.
  if (estimateCancel_) {
    *estimateCancel_ = true;
    estimateWatcher_->waitForFinished();
  }
  if (actualLoading_) {
    *actualLoading_ = true;
    actualWatcher_->waitForFinished();
  }
  regionWatcher_->waitForFinished();
  if (!loading_) return;
  *loadCancel_ = true;
  watcher_->waitForFinished();
}

void PreviewPanel::setZoom(PreviewView::Zoom zoom) {
  btnFit_->setChecked(zoom == PreviewView::Zoom::Fit);
  btnActual_->setChecked(zoom == PreviewView::Zoom::Actual);
  imagePrev_->setZoom(zoom);
  updateSplitButton();
  requestActual();
}

void PreviewPanel::setSplit(bool on) {
  imagePrev_->setSplit(on);
  // The source beside the converted page is read with it: the page is read again.
  if (on && !imagePrev_->showsSplit()) requestActual();
}

void PreviewPanel::updateSplitButton() {
  btnSplit_->setEnabled(imagePrev_->zoom() == PreviewView::Zoom::Actual &&
                        comboView_->currentIndex() == kViewConverted);
}

void PreviewPanel::requestActual() {
  const int view = comboView_->currentIndex();
  if (imagePrev_->zoom() != PreviewView::Zoom::Actual || !current_ ||
      (view != kViewSource && view != kViewConverted)) {
    actualWanted_ = false;
    return;
  }
  if (actualLoading_) {
    // One at a time: the running one stops, and this one starts when it has.
    *actualLoading_ = true;
    actualWanted_ = true;
    return;
  }
  actualWanted_ = false;
  actualRow_ = current_;
  actualPage_.reset();  // a pan meanwhile has nothing to encode
  actualLoading_ = std::make_shared<std::atomic<bool>>(false);
  actualWatcher_->setFuture(QtConcurrent::run(
      [path = current_->path(), page = current_->PageIndex, converted = view == kViewConverted,
       split = btnSplit_->isChecked(), settings = settings_, cancel = actualLoading_] {
        return loadActualPage(path, page, converted, settings, cancel.get(), split && converted);
      }));
}

void PreviewPanel::actualFinished() {
  const bool stopped = actualLoading_ && actualLoading_->load();
  actualLoading_.reset();
  const QFuture<ActualPagePtr> future = actualWatcher_->future();
  const ActualPagePtr page = future.resultCount() > 0 ? future.result() : nullptr;
  const SourceItemPtr row = std::exchange(actualRow_, nullptr);
  if (!stopped && !actualWanted_ && row == current_ &&
      imagePrev_->zoom() == PreviewView::Zoom::Actual) {
    actualPage_ = page;
    // The processed page at once; the part in sight follows as the writer writes it.
    imagePrev_->setActualImage(page ? toQImage(page->image) : QImage());
    imagePrev_->setSplitSource(page && !page->sourceImage.empty() ? toQImage(page->sourceImage)
                                                                  : QImage());
  }
  if (actualWanted_) requestActual();
}

void PreviewPanel::requestRegion() {
  if (!actualPage_ || !actualPage_->converted || imagePrev_->zoom() != PreviewView::Zoom::Actual)
    return;
  const QRect visible = imagePrev_->visibleRegion();
  if (visible.isEmpty() || imagePrev_->actualRegionRect().contains(visible)) return;
  if (regionBusy_) {
    regionWanted_ = true;  // started when the running one is done, for the view as it is then
    return;
  }
  regionBusy_ = true;
  regionWanted_ = false;
  regionPage_ = actualPage_;
  regionWatcher_->setFuture(QtConcurrent::run([page = actualPage_, visible, settings = settings_] {
    return encodeActualRegion(*page, visible, settings);
  }));
}

void PreviewPanel::regionFinished() {
  regionBusy_ = false;
  const QFuture<ActualRegion> future = regionWatcher_->future();
  const ActualRegion region = future.resultCount() > 0 ? future.result() : ActualRegion();
  if (std::exchange(regionPage_, nullptr) == actualPage_ && actualPage_)
    imagePrev_->setActualRegion(region.image, region.rect);
  if (std::exchange(regionWanted_, false)) requestRegion();
}

void PreviewPanel::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit busyChanged(busy);
}

void PreviewPanel::fitViewCombo() {
  constexpr int kNarrowest = 110;
  fitComboToItems(comboView_, kNarrowest);
  comboView_->setFixedWidth(comboView_->minimumWidth());
}

void PreviewPanel::setSizeText(const QString& size) {
  sizeText_ = size;
  showLabels();
}

void PreviewPanel::showLabels() {
  labelOutputSize_->setText(messages_[Msg::Size] + " " + sizeText_);
  if ((isEstimating() && estimateRow_) || estimateWanted_) {
    labelEstimate_->setText(messages_[Msg::Estimating]);
  } else if (estimateShown_) {
    const QString share =
        estimate_.sourceBytes > 0
            ? QString::number(std::max<std::int64_t>(
                  1, (estimate_.bytes * 100 + estimate_.sourceBytes / 2) / estimate_.sourceBytes))
            : QString("?");
    labelEstimate_->setText(messages_[Msg::Estimate].arg(byteCountText(estimate_.bytes), share));
  } else {
    labelEstimate_->clear();
  }
}

void PreviewPanel::retranslate() {
  showLabels();
}

void PreviewPanel::clearEstimate() {
  estimateShown_ = false;
  estimateRow_ = nullptr;
  estimateWanted_ = false;
  if (estimateCancel_) *estimateCancel_ = true;  // its result is dropped when it arrives
  showLabels();
}

void PreviewPanel::requestEstimate() {
  estimateShown_ = false;
  if (estimateCancel_) {
    // One at a time: the running one stops, and this one starts when it has.
    *estimateCancel_ = true;
    estimateWanted_ = true;
    showLabels();
    return;
  }
  estimateWanted_ = false;
  estimateRow_ = current_;
  estimateCancel_ = std::make_shared<std::atomic<bool>>(false);
  estimateWatcher_->setFuture(QtConcurrent::run(
      [path = current_->path(), page = current_->PageIndex, settings = settings_,
       cancel = estimateCancel_] { return estimateOutput(path, page, settings, cancel.get()); }));
  showLabels();
}

void PreviewPanel::estimateFinished() {
  const bool stopped = estimateCancel_ && estimateCancel_->load();
  estimateCancel_.reset();
  const QFuture<OutputEstimate> future = estimateWatcher_->future();
  const OutputEstimate estimate = future.resultCount() > 0 ? future.result() : OutputEstimate();
  const SourceItemPtr row = std::exchange(estimateRow_, nullptr);
  if (std::exchange(estimateWanted_, false) && current_ &&
      comboView_->currentIndex() == kViewConverted) {
    requestEstimate();
    return;
  }
  if (!stopped && estimate.ok && row == current_ && comboView_->currentIndex() == kViewConverted) {
    estimate_ = estimate;
    estimateShown_ = true;
    // The full-size page tells the size exactly, a trim's border included.
    sizeText_ = QString("%1x%2").arg(estimate.width).arg(estimate.height);
  }
  showLabels();
}

void PreviewPanel::showSelection(const std::vector<SourceItemPtr>& selected) {
  setBusy(true);
  const int view = comboView_->currentIndex();
  if (view == kViewSource || view == kViewConverted) {
    resetPreview();
    current_ = nullptr;
    wanted_ = selected.size() == 1 ? selected.front() : nullptr;
    // The page being read belongs to an older selection: stop it rather than wait for it.
    if (loading_ && loading_ != wanted_) *loadCancel_ = true;
    if (wanted_ && wanted_->PreviewImage)
      showRow(std::exchange(wanted_, nullptr));
    else if (wanted_ && !loading_)
      startLoad(wanted_);
  }
  if (!loading_) setBusy(false);
}

void PreviewPanel::showRow(const SourceItemPtr& row) {
  current_ = row;
  currentWidth_ = row->OriginalWidth;
  currentHeight_ = row->OriginalHeight;
  showPreview(row, comboView_->currentIndex());
  requestActual();
}

void PreviewPanel::startLoad(const SourceItemPtr& row) {
  loading_ = row;
  loadCancel_ = std::make_shared<std::atomic<bool>>(false);
  progressBar_->setValue(0);
  panelProgress_->move((width() - panelProgress_->width()) / 2,
                       (height() - panelProgress_->height()) / 2);
  panelProgress_->show();
  panelProgress_->raise();
  // The worker gets copies only: the row itself is read and written on this thread alone.
  watcher_->setFuture(
      QtConcurrent::run([path = row->path(), page = row->PageIndex, width = row->OriginalWidth,
                         height = row->OriginalHeight, density = settings_.density,
                         cancel = loadCancel_](QPromise<PageRead>& promise) {
        promise.setProgressRange(0, 100);
        PageRead read;
        read.width = width;
        read.height = height;
        read.ok = LoadSourceImage(
            path, read.image, page, true, read.width, read.height,
            [&promise](int percent) { promise.setProgressValue(percent); }, cancel.get(),
            &read.info, density);
        read.cancelled = !read.ok && cancel->load();
        promise.addResult(std::move(read));
      }));
}

void PreviewPanel::loadFinished() {
  const SourceItemPtr row = std::exchange(loading_, nullptr);
  loadCancel_.reset();
  panelProgress_->hide();
  // Not takeResult(): it resets the shared future state, and a later wait on it would hang.
  const QFuture<PageRead> future = watcher_->future();
  const PageRead read = future.resultCount() > 0 ? future.result() : PageRead();
  if (row && !read.cancelled) {
    // A page that cannot be read keeps an empty image, so it is not tried again, and the size
    // the row was added with.
    row->PreviewImage = std::make_shared<ImageBuffer>(read.image);
    row->PreviewInfo = std::make_shared<const ImageInfo>(read.info);
    row->previewTried = true;
    if (read.ok) {
      row->OriginalWidth = read.width;
      row->OriginalHeight = read.height;
    }
  }
  if (wanted_ && wanted_->PreviewImage)
    showRow(std::exchange(wanted_, nullptr));
  else if (wanted_)
    startLoad(wanted_);
  if (!loading_) setBusy(false);
}

void PreviewPanel::rowsRemoved(const std::vector<SourceItemPtr>& removed) {
  const auto gone = [&removed](const SourceItemPtr& row) {
    return row && std::find(removed.begin(), removed.end(), row) != removed.end();
  };
  if (gone(current_)) {
    resetPreview();
    current_ = nullptr;
  }
  if (gone(wanted_)) wanted_ = nullptr;
  if (gone(loading_)) *loadCancel_ = true;
}

void PreviewPanel::showPreview(const SourceItemPtr& row, int view) {
  const ImageBuffer* source = row ? row->PreviewImage.get() : nullptr;
  if (!source) return;
  const ImageInfo info = row->PreviewInfo ? *row->PreviewInfo : ImageInfo{};
  if (view == kViewSource) {
    clearEstimate();
    imagePrev_->setImage(source->empty() ? *source : UprightForView(*source, info));
    setSizeText(QString("%1x%2").arg(currentWidth_).arg(currentHeight_));
  } else if (view == kViewConverted) {
    // A page that could not be read, or a pipeline step that failed, has no converted view.
    OutputSize out{currentWidth_, currentHeight_};
    const ImageBuffer converted =
        source->empty()
            ? ImageBuffer()
            : ConvertedPreview(*source, info, row->path(), row->PageIndex, settings_, &out);
    if (!converted.empty())
      imagePrev_->setImage(converted);
    else
      imagePrev_->clear();
    const bool measured = !converted.empty() && writtenSizeIsMeasured(settings_);
    setSizeText(QString("%1%2x%3").arg(measured ? "≈" : "").arg(out.width).arg(out.height));
    if (converted.empty())
      clearEstimate();
    else
      requestEstimate();
  } else {
    clearEstimate();
    imagePrev_->clear();
    setSizeText("N/A");
  }
}

void PreviewPanel::resetPreview() {
  clearEstimate();
  imagePrev_->clear();
  setSizeText("N/A");
}

void PreviewPanel::onViewChanged(int index) {
  updateSplitButton();
  if (current_)
    showPreview(current_, index);
  else
    resetPreview();
  requestActual();
}

void PreviewPanel::refresh() {
  if (current_ && comboView_->currentIndex() == kViewConverted) {
    showPreview(current_, kViewConverted);
    requestActual();
  }
}

void PreviewPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  panelProgress_->move((width() - panelProgress_->width()) / 2,
                       (height() - panelProgress_->height()) / 2);
}

}  // namespace pelmora

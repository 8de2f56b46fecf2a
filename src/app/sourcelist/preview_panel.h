#pragma once
// The preview area on the right (PanelPreview): the top bar with the view choice
// (ComboBoxView), the output size label, the zoom choice (fit or 1:1) and the split of the 1:1
// view, a second row with the two template buttons, the picture (ImagePrev), the estimated file
// size under it and the progress bar shown while a page is being read. At 1:1 the page is read at
// its full size on a worker, and the converted view shows the region in sight as the chosen
// format and quality write it (encoded again when a pan or a resize brings other pixels in
// sight); split, the source is shown left of a divider and the converted page right of it.
//
// The converted view's size label is the size the page is written at (writtenPageSize, "≈"
// while a trim or a size budget leaves it to the full-size page), and under the picture the
// estimated file size follows: the full-size page made and encoded on a worker
// (estimateOutput), one at a time, a newer request stopping the one in flight.
//
// Pages are decoded on a worker thread, one at a time. Only the latest selection is wanted: a
// newer one cancels the read in flight and replaces any that had not started, so the pane
// never shows an older selection after a newer one. Until nothing is left to read the panel
// reports itself busy, which keeps the list from removing rows under it.

#include <QFutureWatcher>
#include <QWidget>
#include <atomic>
#include <memory>
#include <vector>

#include "app/shell/message_table.h"
#include "app/sourcelist/actual_size_view.h"
#include "app/sourcelist/output_estimate.h"
#include "app/sourcelist/preview_view.h"
#include "app/sourcelist/source_item.h"
#include "settings/convert_settings.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QToolButton;

namespace pelmora {

class SkinButton;

class PreviewPanel : public QWidget {
  Q_OBJECT
 public:
  // settings are the options the converted view shows (the watermark image included).
  PreviewPanel(const MessageTable& messages, const ConvertSettings& settings, QWidget* parent);
  ~PreviewPanel() override;
  // The selection of the source list changed: previews its row when exactly one is selected.
  void showSelection(const std::vector<SourceItemPtr>& selected);
  // Rows left the list: resets the pane when it shows one of them.
  void rowsRemoved(const std::vector<SourceItemPtr>& removed);
  void resetPreview();
  // Fills the picture and the size label for view 0 (source), 1 (converted) or 2 (none).
  // width x height is the full stored size of the page source was reduced from. Does nothing
  // without a source.
  void showPreview(const SourceItemPtr& row, int view);
  QComboBox* viewCombo() const { return comboView_; }
  QLabel* outputSizeLabel() const { return labelOutputSize_; }
  // The estimated file size of the converted page ("约 412 KB，源文件的 18%").
  QLabel* estimateLabel() const { return labelEstimate_; }
  QToolButton* splitButton() const { return btnSplit_; }
  SkinButton* openTemplateButton() const { return btnOpenMB_; }
  SkinButton* saveTemplateButton() const { return btnSaveMB_; }
  PreviewView* imageView() const { return imagePrev_; }
  QProgressBar* progressBar() const { return progressBar_; }
  bool isBusy() const { return busy_; }
  QToolButton* fitButton() const { return btnFit_; }
  QToolButton* actualButton() const { return btnActual_; }
  // Fit or 1:1; 1:1 reads the shown row at full size.
  void setZoom(PreviewView::Zoom zoom);
  // The full-size picture of the 1:1 view, or the region in sight as written, is being made.
  bool isActualLoading() const { return actualLoading_ != nullptr || regionBusy_; }
  // The estimate of the converted page's file is being made.
  bool isEstimating() const { return estimateCancel_ != nullptr; }
  // Rebuilds the converted preview after an option changed.
  void refresh();
  // Writes the labels again in the language of the message table.
  void retranslate();

 signals:
  // True while a row's page is being loaded for the preview.
  void busyChanged(bool busy);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct PageRead;

  void onViewChanged(int index);
  void showRow(const SourceItemPtr& row);
  void startLoad(const SourceItemPtr& row);
  void loadFinished();
  void setBusy(bool busy);
  void setSizeText(const QString& size);
  void showLabels();
  // Starts the estimate of the converted page shown, stopping one in flight.
  void requestEstimate();
  void estimateFinished();
  void clearEstimate();
  void setSplit(bool on);
  void updateSplitButton();
  void fitViewCombo();
  void requestActual();
  void actualFinished();
  // Encodes the region in sight of the converted page at 1:1 unless it is encoded already.
  void requestRegion();
  void regionFinished();

  const MessageTable& messages_;
  const ConvertSettings& settings_;
  QWidget* top_;
  QComboBox* comboView_;
  QLabel* labelOutputSize_;
  SkinButton* btnOpenMB_;
  SkinButton* btnSaveMB_;
  PreviewView* imagePrev_;
  QWidget* panelProgress_;
  QProgressBar* progressBar_;
  QToolButton* btnFit_;
  QToolButton* btnActual_;
  QToolButton* btnSplit_;
  QLabel* labelEstimate_;
  QString sizeText_ = "N/A";

  // The row whose preview image the pane shows or would show, and the size it had then.
  SourceItemPtr current_;
  int currentWidth_ = 0;
  int currentHeight_ = 0;
  // The row the latest selection asks for while its page still has to be read.
  SourceItemPtr wanted_;
  // The row being read on the worker, and the flag that stops that read.
  SourceItemPtr loading_;
  std::shared_ptr<std::atomic<bool>> loadCancel_;
  QFutureWatcher<PageRead>* watcher_;
  bool busy_ = false;
  // The 1:1 picture being made, and the flag that stops it when a newer one is wanted.
  std::shared_ptr<std::atomic<bool>> actualLoading_;
  bool actualWanted_ = false;
  SourceItemPtr actualRow_;
  using ActualPagePtr = std::shared_ptr<const ActualPage>;
  QFutureWatcher<ActualPagePtr>* actualWatcher_;
  // The page the 1:1 view shows, and the encoding of its region in sight: one at a time, the
  // page it was started for, and whether the view moved on meanwhile.
  ActualPagePtr actualPage_;
  QFutureWatcher<ActualRegion>* regionWatcher_;
  ActualPagePtr regionPage_;
  bool regionBusy_ = false;
  bool regionWanted_ = false;
  // The estimate being made (its stop flag, the row it is for, whether a newer one waits) and
  // the one shown.
  QFutureWatcher<OutputEstimate>* estimateWatcher_;
  std::shared_ptr<std::atomic<bool>> estimateCancel_;
  SourceItemPtr estimateRow_;
  bool estimateWanted_ = false;
  bool estimateShown_ = false;
  OutputEstimate estimate_;
};

}  // namespace pelmora

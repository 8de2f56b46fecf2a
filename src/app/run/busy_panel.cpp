/*
 * Builds the busy panel's widgets once, hidden, and drives them through showProgress,
 * updateProgress, setCountText and hideProgress. showProgress resets the bar to 0, sizes the panel
 * and centres it on its parent before showing it on top. updateProgress keeps the bar value inside
 * that range. The state label shows a middle-elided text, with the full text as its tooltip.
 */
#include "app/run/busy_panel.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/shell/skin.h"

namespace pelmora {

BusyPanel::BusyPanel(QWidget* parent) : QFrame(parent) {
  setObjectName("PanelState");
  setFixedWidth(320);
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  setStyleSheet(
      "#PanelState { background: #f4f6f8; border: 1px solid #8a96a3; } QLabel { color: #222; }");
  label_ = new QLabel(this);
  label_->setObjectName("LabelState");
  // Long file names are shortened in the middle; the label never asks for more room.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  count_ = new QLabel(this);
  count_->setObjectName("LabelCount");
  count_->hide();
  bar_ = new QProgressBar(this);
  bar_->setObjectName("ProgressBarDo");
  bar_->setFixedHeight(14);
  bar_->setTextVisible(false);
  cancel_ = new SkinButton(this);
  cancel_->setObjectName("BtnCancel");
  cancel_->setFaces("Btn70", "Btn70H");
  cancel_->setText("取消");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(6);
  column->addWidget(label_);
  column->addWidget(count_);
  column->addWidget(bar_);
  column->addWidget(cancel_, 0, Qt::AlignHCenter);
  hide();
}

void BusyPanel::setStateText(const QString& text) {
  // The panel is 320 wide with 12 on either side.
  constexpr int kTextWidth = 320 - 24;
  label_->setText(label_->fontMetrics().elidedText(text, Qt::ElideMiddle, kTextWidth));
  label_->setToolTip(text);
}

void BusyPanel::showProgress(const QString& text, int total) {
  setStateText(text);
  // A total of 0 or less still gives a range of 0 to 1, so the bar shows empty rather than busy.
  bar_->setRange(0, std::max(1, total));
  bar_->setValue(0);
  adjustSize();
  if (parentWidget())
    move((parentWidget()->width() - width()) / 2, (parentWidget()->height() - height()) / 2);
  show();
  raise();
}

void BusyPanel::updateProgress(const QString& text, int position) {
  if (!text.isEmpty()) setStateText(text);
  bar_->setValue(std::clamp(position, bar_->minimum(), bar_->maximum()));
}

void BusyPanel::setCountText(const QString& text) {
  count_->setText(text);
  count_->setVisible(!text.isEmpty());
  adjustSize();
}

void BusyPanel::hideProgress() {
  // Clearing the count text also hides its line, so the next run starts without it.
  setCountText({});
  label_->clear();
  bar_->setValue(0);
  hide();
}

}  // namespace pelmora

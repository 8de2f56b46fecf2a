#include "app/run/busy_panel.h"

#include <QLabel>
#include <QProgressBar>

#include "app/shell/skin.h"

namespace pelmora {

BusyPanel::BusyPanel(QWidget* parent) : QFrame(parent) {
  setObjectName("PanelState");
  setFixedSize(280, 84);
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  setStyleSheet(
      "#PanelState { background: #f4f6f8; border: 1px solid #8a96a3; } QLabel { color: #222; }");
  label_ = new QLabel(this);
  label_->setObjectName("LabelState");
  label_->setGeometry(12, 8, 256, 20);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("ProgressBarDo");
  bar_->setGeometry(12, 32, 256, 14);
  bar_->setTextVisible(false);
  cancel_ = new SkinButton(this);
  cancel_->setObjectName("BtnCancel");
  cancel_->setFaces("Btn70", "Btn70H");
  cancel_->setText("取消");
  cancel_->move(105, 52);
  hide();
}

void BusyPanel::ShowConvertState(const QString& text, int total) {
  label_->setText(text);
  bar_->setRange(0, std::max(1, total));
  bar_->setValue(0);
  if (parentWidget())
    move((parentWidget()->width() - width()) / 2, (parentWidget()->height() - height()) / 2);
  show();
  raise();
}

void BusyPanel::UpdateConvertState(const QString& text, int position) {
  if (!text.isEmpty())
    label_->setText(label_->fontMetrics().elidedText(text, Qt::ElideMiddle, label_->width()));
  bar_->setValue(std::clamp(position, bar_->minimum(), bar_->maximum()));
}

void BusyPanel::HideConvertState() {
  label_->clear();
  bar_->setValue(0);
  hide();
}

}  // namespace pelmora

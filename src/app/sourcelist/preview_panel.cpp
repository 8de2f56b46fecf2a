#include "app/sourcelist/preview_panel.h"

#include <QComboBox>
#include <QLabel>

#include "app/shell/shell_helpers.h"
#include "app/shell/skin.h"

namespace pelmora {

namespace {
constexpr int kTopHeight = 34;
}

PreviewPanel::PreviewPanel(const MessageTable& messages, const ConvertSettings& settings,
                           QWidget* parent)
    : QWidget(parent), messages_(messages), settings_(settings) {
  setObjectName("PanelPreview");
  top_ = new QWidget(this);
  top_->setObjectName("PanelPreviewTop");
  comboView_ = new QComboBox(top_);
  comboView_->setObjectName("ComboBoxView");
  comboView_->addItems({"源图", "转换后效果", "无"});
  comboView_->setGeometry(6, 5, 110, 24);
  labelOutputSize_ = new QLabel("N/A", top_);
  labelOutputSize_->setObjectName("LabelOutputSize");
  labelOutputSize_->setGeometry(124, 0, 150, 18);
  btnOpenMB_ = new SkinButton(top_);
  btnOpenMB_->setObjectName("BtnOpenMB");
  btnOpenMB_->setFaces("Btn70", "Btn70H");
  btnOpenMB_->setFixedSize(46, 25);
  btnOpenMB_->setText("↥");
  btnOpenMB_->setToolTip("打开模板文件");
  btnSaveMB_ = new SkinButton(top_);
  btnSaveMB_->setObjectName("BtnSaveMB");
  btnSaveMB_->setFaces("Btn70", "Btn70H");
  btnSaveMB_->setFixedSize(46, 25);
  btnSaveMB_->setText("↧");
  btnSaveMB_->setToolTip("当前设置保存为模板");
  CenterOn(comboView_, labelOutputSize_);
  imagePrev_ = new QLabel(this);
  imagePrev_->setObjectName("ImagePrev");
  imagePrev_->setAlignment(Qt::AlignCenter);
  imagePrev_->setStyleSheet("background: #2f3742;");
}

void PreviewPanel::refresh() {}

void PreviewPanel::showSelection(const std::vector<SourceItemPtr>&) {}

void PreviewPanel::rowsRemoved(const std::vector<SourceItemPtr>&) {}

void PreviewPanel::ResetPreview() {}

void PreviewPanel::resizeEvent(QResizeEvent*) {
  top_->setGeometry(0, 0, width(), kTopHeight);
  btnSaveMB_->move(width() - btnSaveMB_->width() - 6, 5);
  btnOpenMB_->move(btnSaveMB_->x() - btnOpenMB_->width() - 4, 5);
  imagePrev_->setGeometry(0, kTopHeight, width(), height() - kTopHeight);
}

}  // namespace pelmora

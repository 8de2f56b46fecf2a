/*
 * Shows the watermark settings of a ConvertSettings model and writes each control change straight
 * back into it, emitting changed after the write. showSettings copies the model into the controls
 * with updating_ raised, so those writes are not taken as user edits. A watermark image, whether
 * loaded from a file or made in the text editor, goes through setWatermark into both the model and
 * the 110-pixel preview. The file, edit and save actions do nothing until setDesktop has supplied
 * the services.
 */
#include "app/watermark/watermark_tab.h"

#include <QBuffer>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/image_bridge.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/ui_services.h"
#include "app/watermark/named_spin_box.h"
#include "app/watermark/text_watermark_editor.h"
#include "decoders/image_input.h"
#include "settings/temp_file.h"

namespace pelmora {

namespace {
// The pictures a watermark can be made of, after the language's name for them.
constexpr const char* kOpenPatterns = " (*.gif *.jpg *.jpeg *.bmp *.png)";

// Converts a std::filesystem path to a QString through its narrow string() form.
QString qpath(const std::filesystem::path& p) {
  return QString::fromStdString(p.string());
}

}  // namespace

WatermarkTab::WatermarkTab(ConvertSettings& model, const MessageTable& messages, QWidget* parent)
    : QWidget(parent), model_(model), messages_(messages) {
  setObjectName("PanelWatermark");  // the page around it is "TabSheetWatermark"
  checkShuiYin_ = new QCheckBox("水印", this);
  checkShuiYin_->setObjectName("CheckBoxShuiYin");
  btnSelFile_ = new QPushButton("...", this);
  btnSelFile_->setObjectName("BtnSelFile");
  btnSelFile_->setToolTip("打开水印文件");
  btnWriteText_ = new QPushButton("编辑文字水印", this);
  btnWriteText_->setObjectName("BtnWriteText");
  btnWriteText_->setToolTip("编辑文字水印");
  btnSaveWM_ = new QPushButton("保存为PNG", this);
  btnSaveWM_->setObjectName("BtnSaveWM");
  btnSaveWM_->setToolTip("保存为PNG");

  // The fixed grey panel frames the preview; applyVisibility reaches it as the preview's parent
  // widget.
  auto* panelWM = new QLabel(this);
  panelWM->setObjectName("PanelWM");
  panelWM->setFixedSize(110, 110);
  panelWM->setStyleSheet("QLabel#PanelWM { background: #d8dce0; }");
  imageWM_ = new QLabel(panelWM);
  imageWM_->setObjectName("ImageWM");
  imageWM_->setGeometry(0, 0, 110, 110);
  imageWM_->setAlignment(Qt::AlignCenter);
  labelWmSize_ = new QLabel(this);
  labelWmSize_->setObjectName("LabelWmSize");

  auto* groupPos = new QGroupBox("位置", this);
  groupPos->setObjectName("GroupBoxPos");
  groupPos_ = groupPos;
  auto* posGrid = new QGridLayout(groupPos);
  posGrid->setSpacing(2);
  // Nine buttons fill a 3 x 3 grid row by row, and each button's tag is its index plus one.
  // Example: i = 5 goes to row 1, column 2 and sends 6. Auto-exclusivity among siblings keeps at
  // most one button checked.
  for (int i = 0; i < 9; ++i) {
    auto* b = new QToolButton(groupPos);
    b->setObjectName(QString("BtnPos%1").arg(i + 1));
    b->setCheckable(true);
    b->setAutoExclusive(true);
    b->setFixedSize(28, 22);
    posGrid->addWidget(b, i / 3, i % 3);
    connect(b, &QToolButton::clicked, this, [this, i] { onPositionClicked(i + 1); });
    pos_[static_cast<std::size_t>(i)] = b;
  }
  auto* groupMargin = new QGroupBox("边距", this);
  groupMargin->setObjectName("GroupBoxMargin");
  groupMargin_ = groupMargin;
  auto* lx = new QLabel("X", groupMargin);
  lx->setObjectName("LabelLR");
  spinLR_ = namedSpinBox(groupMargin, "RzSpinEditLR", 0, 500, 5);
  auto* ly = new QLabel("Y", groupMargin);
  ly->setObjectName("LabelTB");
  spinTB_ = namedSpinBox(groupMargin, "RzSpinEditTB", 0, 500, 5);
  auto* marginGrid = new QGridLayout(groupMargin);
  marginGrid->addWidget(lx, 0, 0);
  marginGrid->addWidget(spinLR_, 0, 1);
  marginGrid->addWidget(ly, 1, 0);
  marginGrid->addWidget(spinTB_, 1, 1);
  labelTrans_ = new QLabel("不透明度", this);
  labelTrans_->setObjectName("LabelWMTrans");
  spinTrans_ = namedPercentSpinBox(this, "RzSpinEditTrans", 5);
  spinTrans_->setToolTip("0 - 100 %");
  labelScale_ = new QLabel("比例 (%)", this);
  labelScale_->setObjectName("LabelWMScale");
  spinScale_ = namedSpinBox(this, "RzSpinEditWMScale", 10, 1000, 10);

  // The row never squeezes a caption: the tab grows instead.
  for (QWidget* w :
       std::initializer_list<QWidget*>{checkShuiYin_, btnSelFile_, btnWriteText_, btnSaveWM_})
    w->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  buttons->addWidget(checkShuiYin_);
  buttons->addWidget(btnSelFile_);
  buttons->addWidget(btnWriteText_);
  buttons->addStretch(1);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(labelWmSize_);
  sizeRow->addStretch(1);
  sizeRow->addWidget(btnSaveWM_);
  auto* values = new QGridLayout;
  values->addWidget(labelTrans_, 0, 0);
  values->addWidget(spinTrans_, 0, 1);
  values->addWidget(labelScale_, 1, 0);
  values->addWidget(spinScale_, 1, 1);
  values->setColumnStretch(2, 1);
  auto* right = new QGridLayout;
  right->addWidget(groupPos, 0, 0);
  right->addWidget(groupMargin, 0, 1);
  right->addLayout(values, 1, 0, 1, 2);
  right->setColumnStretch(2, 1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(panelWM, 0, Qt::AlignTop);
  middle->addLayout(right, 1);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 6, 8, 6);
  column->addLayout(buttons);
  column->addLayout(sizeRow);
  column->addLayout(middle);
  column->addStretch(1);

  // The checkbox writes the model before the visibility changes, so changed is emitted with the
  // new value already stored.
  connect(checkShuiYin_, &QCheckBox::toggled, this, [this](bool on) {
    if (updating_) return;
    model_.watermark = on;
    onWatermarkToggled();
  });
  // The pointer to member lets one lambda write any int field of the model.
  auto bindSpin = [this](QSpinBox* s, int ConvertSettings::*field) {
    connect(s, &QSpinBox::valueChanged, this, [this, field](int v) {
      if (updating_) return;
      model_.*field = v;
      emit changed();
    });
  };
  bindSpin(spinLR_, &ConvertSettings::watermarkOffsetX);
  bindSpin(spinTB_, &ConvertSettings::watermarkOffsetY);
  // The opacity is shown in percent and stored as alpha.
  connect(spinTrans_, &QSpinBox::valueChanged, this, [this](int percent) {
    if (updating_) return;
    model_.watermarkOpacity = alphaOfPercent(percent);
    emit changed();
  });
  bindSpin(spinScale_, &ConvertSettings::watermarkScale);
  connect(btnSelFile_, &QPushButton::clicked, this, &WatermarkTab::onChooseWatermarkFileClicked);
  connect(btnWriteText_, &QPushButton::clicked, this, &WatermarkTab::onWriteTextClicked);
  connect(btnSaveWM_, &QPushButton::clicked, this, &WatermarkTab::onSaveWatermarkClicked);
  // Loads the model into the controls once everything is connected; updating_ keeps this from
  // emitting changed.
  showSettings();
}

// A place value of 1 to 9 indexes the button at place - 1. The checked button shows a dot and the
// others are blanked. Each margin spin box is enabled only for places that take that margin.
void WatermarkTab::showSettings() {
  updating_ = true;
  checkShuiYin_->setChecked(model_.watermark);
  spinLR_->setValue(model_.watermarkOffsetX);
  spinTB_->setValue(model_.watermarkOffsetY);
  spinTrans_->setValue(percentOfAlpha(model_.watermarkOpacity));
  spinScale_->setValue(model_.watermarkScale);
  const WatermarkPlace place = model_.watermarkPlace;
  // The buttons are in the order of the places, from the top left.
  pos_[static_cast<std::size_t>(static_cast<int>(place) - 1)]->setChecked(true);
  for (QToolButton* b : pos_) b->setText(b->isChecked() ? QStringLiteral("●") : QString());
  spinTB_->setEnabled(takesVerticalMargin(place));
  spinLR_->setEnabled(takesHorizontalMargin(place));
  updating_ = false;
  applyVisibility();
}

// The checkbox itself stays visible, so the rest can be shown again.
void WatermarkTab::applyVisibility() {
  const bool on = checkShuiYin_->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{
           btnSelFile_, btnWriteText_, btnSaveWM_, imageWM_->parentWidget(), groupPos_,
           groupMargin_, spinTrans_, labelTrans_, spinScale_, labelScale_, labelWmSize_})
    w->setVisible(on);
}

void WatermarkTab::onWatermarkToggled() {
  applyVisibility();
  emit changed();
}

// A margin that the new place does not take is reset to 0, and showSettings then shows that value
// and moves the dot without emitting changes of its own.
void WatermarkTab::onPositionClicked(int tag) {
  const auto place = static_cast<WatermarkPlace>(tag);  // a button's tag is its place
  model_.watermarkPlace = place;
  if (!takesVerticalMargin(place)) model_.watermarkOffsetY = 0;
  if (!takesHorizontalMargin(place)) model_.watermarkOffsetX = 0;
  showSettings();
  emit changed();
}

// The preview keeps the aspect ratio inside 110 x 110, so a 200 x 50 watermark is shown 110 pixels
// wide. A null image clears both the preview and the model's image.
void WatermarkTab::setWatermark(const QImage& image) {
  image_ = image;
  model_.watermarkImage = imageBufferFromQImage(image);
  imageWM_->setPixmap(image.isNull()
                          ? QPixmap()
                          : QPixmap::fromImage(image.scaled(imageWM_->size(), Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation)));
  refreshSizeLabel();
}

// Shows the unscaled size, for example 200x50, or N/A when there is no image.
void WatermarkTab::refreshSizeLabel() {
  labelWmSize_->setText(
      image_.isNull()
          ? messages_[Msg::Size] + " N/A"
          : QString("%1 %2x%3").arg(messages_[Msg::Size]).arg(image_.width()).arg(image_.height()));
}

// Returns the checked button's place from 1 to 9, or -1 when none is checked.
int WatermarkTab::SelectedPosition() const {
  for (std::size_t i = 0; i < pos_.size(); ++i)
    if (pos_[i]->isChecked()) return static_cast<int>(i) + 1;
  return -1;
}

// The folder is remembered even when loading fails. A failed load stores a null image, shows the
// error box and still emits changed.
void WatermarkTab::onChooseWatermarkFileClicked() {
  if (!services_) return;
  const QString file =
      services_->openFile(this, messages_[Msg::ChoosePicture], qpath(model_.lastWatermarkFolder),
                          messages_[Msg::AllImages] + kOpenPatterns);
  if (file.isEmpty()) return;
  const std::filesystem::path path = file.toStdString();
  model_.lastWatermarkFolder = path.parent_path();
  QImage image;
  try {
    image = toQImage(ImageInput::load(path));
  } catch (const std::exception&) {
    // Any reader failure, unknown format or lack of memory ends in the same box below.
  }
  setWatermark(image);
  if (image.isNull())
    services_->message(this, messages_[Msg::OpenError], messages_[Msg::Error], MessageIcon::None);
  emit changed();
}

// Encoding into memory first means a PNG encoding failure never touches the disk. The temporary
// file is made in the target's own folder before it replaces the target.
void WatermarkTab::onSaveWatermarkClicked() {
  if (image_.isNull() || !services_) return;
  const QString file = services_->saveFile(this, btnSaveWM_->toolTip(), QString(),
                                           messages_[Msg::PngImages] + " (*.png)", "png");
  if (file.isEmpty()) return;
  QString problem;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image_.save(&buffer, "PNG")) {
    problem = "The watermark could not be encoded as PNG.";
  } else {
    // Written beside the target and renamed over it, so a failed write never leaves a
    // truncated picture (nor destroys the one it was to replace).
    try {
      const std::filesystem::path target = QFileInfo(file).absoluteFilePath().toStdString();
      TempFile temp = TempFile::create(target.parent_path(), ".tmp");
      temp.write(png.constData(), static_cast<std::size_t>(png.size()));
      temp.replace(target);
    } catch (const std::exception& e) {
      problem = QString::fromStdString(e.what());
    }
  }
  if (!problem.isEmpty())
    services_->message(this, problem, messages_[Msg::Error], MessageIcon::Error);
}

// The editor works on a copy, so a cancel or an invisible canvas leaves the current watermark as
// it was. The button's tooltip serves as the dialog title, and 200 x 50 is the canvas used when no
// saved state can be read.
void WatermarkTab::onWriteTextClicked() {
  if (!services_) return;
  QImage image = image_;
  if (!editTextWatermark(window(), *services_, language_, folders_, btnWriteText_->toolTip(), 200,
                         50, image))
    return;
  setWatermark(image);
  emit changed();
}

// Until this is called, services_ is null and the file, edit and save buttons return at once.
void WatermarkTab::setDesktop(UiServices* services, AppFolders folders) {
  services_ = services;
  folders_ = std::move(folders);
}

}  // namespace pelmora

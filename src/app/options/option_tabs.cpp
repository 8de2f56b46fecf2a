#include "app/options/option_tabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>

#include "app/options/radio_group.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/skin.h"
#include "app/watermark/watermark_tab.h"
#include "image/error.h"
#include "image/file_helpers.h"

namespace pelmora {

namespace {

// Rows of the general tab: two columns, rows 32 pixels apart.
constexpr int kLeft = 8;
constexpr int kRight = 200;
constexpr int kRow0 = 8, kRow1 = 40, kRow2 = 72, kRow3 = 104, kRow4 = 136;
constexpr int kComboHeight = 24;
constexpr int kCheckHeight = 20;

template <class T>
T* make(QWidget* parent, const char* name) {
  auto* w = new T(parent);
  w->setObjectName(name);
  return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int w = 60) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(x, y, w, 20);
  return l;
}

QCheckBox* check(QWidget* parent, const char* name, const QString& text, int x, int y,
                 int w = 150) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  c->setGeometry(x, y, w, kCheckHeight);
  return c;
}

QSpinBox* spin(QWidget* parent, const char* name, int lo, int hi, int step) {
  auto* s = make<QSpinBox>(parent, name);
  s->setRange(lo, hi);
  s->setSingleStep(step);
  return s;
}

QColor qcolorOf(Color c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
Color colorOf(const QColor& c) {
  return static_cast<Color>(c.red()) | (static_cast<Color>(c.green()) << 8) |
         (static_cast<Color>(c.blue()) << 16);
}

void setComboItems(QComboBox* combo, const std::vector<std::string>& items) {
  combo->clear();
  for (const auto& s : items) combo->addItem(QString::fromStdString(s));
}

}  // namespace

OptionTabs::OptionTabs(UiServices& services, const MessageTable& messages, QWidget* parent)
    : QTabWidget(parent),
      services_(services),
      messages_(messages),
      depthNames_(chineseDepthNames()) {
  setObjectName("PageControlOptions");
  addTab(buildGeneral(), "常规");
  addTab(buildSize(), "尺寸");
  addTab(buildEffect(), "效果");
  watermark_ = new WatermarkTab(model_, messages_, this);
  addTab(watermark_, "水印");
  connect(watermark_, &WatermarkTab::changed, this, &OptionTabs::changed);
  for (int i = 0; i < count(); ++i) KeepTextsFitted(widget(i));
  KeepTextsFitted(panelOptinSize_);
  for (int i = 0; i < notebookSize_->count(); ++i) KeepTextsFitted(notebookSize_->widget(i));
  showSettings();
}

QWidget* OptionTabs::buildGeneral() {
  auto* page = new QWidget(this);
  page->setObjectName("TabSheetGeneral");
  label(page, "LabelPath", "输出到", kLeft, kRow0 + 2);
  comboPath_ = make<QComboBox>(page, "ComboBoxPath");
  comboPath_->setEditable(true);
  comboPath_->setMaxCount(static_cast<int>(kOutputFolderHistorySize));
  comboPath_->setInsertPolicy(QComboBox::NoInsert);
  comboPath_->setGeometry(72, kRow0, 205, kComboHeight);
  btnSelPath_ = make<SkinButton>(page, "BtnSelPath");
  btnSelPath_->setFaces("Btn70", "Btn70H");
  btnSelPath_->setText("更改");
  btnSelPath_->move(284, kRow0);

  label(page, "LabelType", "输出格式", kLeft, kRow1 + 2);
  comboType_ = make<QComboBox>(page, "ComboBoxType");
  comboType_->setGeometry(72, kRow1, 120, kComboHeight);
  comboType_->addItem("原始格式");
  for (int i = 1; i < kOutputFormatCount; ++i)
    comboType_->addItem(QString::fromUtf8(outputFormatText(static_cast<OutputFormat>(i)).data()));
  comboType_->setMaxVisibleItems(kOutputFormatCount);
  label(page, "LabelColor", "颜色", kRight, kRow1 + 2, 45);
  comboColor_ = make<QComboBox>(page, "ComboBoxColor");
  comboColor_->setGeometry(248, kRow1, 106, kComboHeight);

  labelQuality_ = label(page, "LabelQuality", "品质", kLeft, kRow2 + 2);
  labelCompression_ = label(page, "LabelCompression", "压缩", kLeft, kRow2 + 2);
  labelMaxSize_ = label(page, "LabelMaxSize", "最大尺寸", kLeft, kRow2 + 2);
  comboCom_ = make<QComboBox>(page, "ComboBoxCom");
  comboCom_->setGeometry(72, kRow2, 120, kComboHeight);
  checkDPI_ = check(page, "CheckBoxDPI", "DPI", kRight, kRow2 + 2, 55);
  spinDPI_ = spin(page, "SpinEditDPI", 10, 500, 1);
  spinDPI_->setGeometry(258, kRow2, 70, kComboHeight);

  checkExif_ = check(page, "CheckBoxExif", "保留EXIF", kLeft, kRow3 + 2, 180);
  labelPaper_ = label(page, "LabelPaper", "纸张", kLeft, kRow3 + 2);
  comboPaper_ = make<QComboBox>(page, "ComboBoxPaper");
  comboPaper_->setGeometry(72, kRow3, 120, kComboHeight);
  for (const PaperEntry& e : paperTable())
    comboPaper_->addItem(QString::fromUtf8(e.name.data(), static_cast<int>(e.name.size())));
  labelMargin_ = label(page, "LabelMargin", "边距", kRight, kRow3 + 2, 45);
  spinMargin_ = spin(page, "SpinEditMargin", 0, 5, 1);
  spinMargin_->setGeometry(248, kRow3, 55, kComboHeight);
  labelCM_ = label(page, "LabelCM", "cm", 308, kRow3 + 2, 30);
  checkIcoTran_ = check(page, "CheckBoxIcoTran", "透明处理", kRight, kRow3 + 2);
  checkInOne_ = check(page, "CheckBoxInOne", "合并输出", kLeft, kRow4 + 2);
  checkDelAP_ = check(page, "CheckBoxDelAP", "移除透明通道", kLeft, kRow4 + 2);

  connect(comboPath_, &QComboBox::editTextChanged, this,
          [this](const QString& t) { model_.OutputFolder = t.toStdString(); });
  connect(btnSelPath_, &QAbstractButton::clicked, this, &OptionTabs::BtnSelPathClick);
  connect(comboType_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!updating_) ComboBoxTypeChange(i);
  });
  connect(comboColor_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (updating_ || i < 0) return;
    model_.Color = i;
    changed();
  });
  connect(comboCom_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!updating_) ComboBoxComChange(i);
  });
  connect(checkDPI_, &QCheckBox::toggled, this, [this](bool on) {
    if (updating_) return;
    model_.DPI = on;
    applyControlRules();  // the DPI value changes nothing the preview shows
  });
  connect(spinDPI_, &QSpinBox::valueChanged, this, [this](int v) {
    if (!updating_) model_.DPIvalue = v;
  });
  auto bindCheck = [this](QCheckBox* c, bool ConvertSettings::*field, bool refresh) {
    connect(c, &QCheckBox::toggled, this, [this, field, refresh](bool on) {
      if (updating_) return;
      model_.*field = on;
      if (refresh) changed();
    });
  };
  bindCheck(checkExif_, &ConvertSettings::Exif, false);
  bindCheck(checkInOne_, &ConvertSettings::InOne, false);
  bindCheck(checkIcoTran_, &ConvertSettings::IcoTran, false);
  bindCheck(checkDelAP_, &ConvertSettings::RemoveAlpha, true);
  connect(comboPaper_, &QComboBox::currentIndexChanged, this, [this](int) {
    if (updating_) return;
    model_.Paper = comboPaper_->currentText().toStdString();
    changed();
  });
  connect(spinMargin_, &QSpinBox::valueChanged, this, [this](int v) {
    if (updating_) return;
    model_.PDFMargin = v;
    changed();
  });
  return page;
}

QWidget* OptionTabs::buildSize() {
  auto* page = new QWidget(this);
  page->setObjectName("TabSheetSize");
  checkRotate_ = check(page, "CheckBoxRotate", "旋转", kLeft, 6);
  comboRote_ = make<QComboBox>(page, "ComboBoxRote");
  comboRote_->addItems({"逆时针90度", "顺时针90度", "180度", "垂直翻转", "水平翻转"});
  comboRote_->setGeometry(kLeft, 30, 160, kComboHeight);
  checkResize_ = check(page, "CheckBoxResize", "调整大小", kLeft, 30);
  checkResize_->setFixedHeight(17);
  panelOptinSize_ = make<QWidget>(page, "PanelOptinSize");
  panelOptinSize_->setGeometry(kLeft, 47, 350, 120);
  radioResize_ = new RadioGroup(QString(), {"按比例  ", "指定尺寸"}, 2, panelOptinSize_);
  radioResize_->setObjectName("RadioGroupResize");
  radioResize_->setGeometry(0, 2, 230, 28);
  notebookSize_ = make<QStackedWidget>(panelOptinSize_, "NotebookSize");
  notebookSize_->setGeometry(0, 32, 350, 88);
  auto* pageScale = new QWidget(notebookSize_);
  spinScale_ = spin(pageScale, "RzSpinEditScale", 5, 10000, 5);
  spinScale_->setGeometry(4, 2, 90, kComboHeight);
  label(pageScale, "LabelPercent", "%", 98, 4, 20);
  auto* pageSize = new QWidget(notebookSize_);
  label(pageSize, "LabelWidth", "宽度", 4, 4, 40);
  spinWidth_ = spin(pageSize, "SpinEditWidth", 5, 30000, 5);
  spinWidth_->setGeometry(46, 2, 80, kComboHeight);
  label(pageSize, "LabelHeight", "高度", 140, 4, 40);
  spinHeight_ = spin(pageSize, "SpinEditHeight", 5, 30000, 5);
  spinHeight_->setGeometry(182, 2, 80, kComboHeight);
  radioSize_ = new RadioGroup(QString(), {"拉伸 ", "拉伸剪切 ", "适合"}, 3, pageSize);
  radioSize_->setObjectName("RadioGroupSize");
  radioSize_->setGeometry(0, 30, 300, 28);
  checkFill_ = check(pageSize, "CheckBoxFill", "填充空白", 4, 62, 100);
  panelColor_ = make<QPushButton>(pageSize, "PanelColor");
  panelColor_->setToolTip("填充颜色");
  panelColor_->setGeometry(108, 62, 40, 20);
  notebookSize_->addWidget(pageScale);
  notebookSize_->addWidget(pageSize);

  connect(checkRotate_, &QCheckBox::toggled, this, [this](bool on) {
    if (updating_) return;
    model_.Rotate90 = on;
    applyControlRules();
    changed();
  });
  connect(comboRote_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (updating_ || i < 0) return;
    model_.RotateIdx = i;
    changed();
  });
  connect(checkResize_, &QCheckBox::toggled, this, [this](bool on) {
    if (updating_) return;
    model_.Resize = on;
    applyControlRules();
    changed();
  });
  connect(radioResize_, &RadioGroup::clicked, this, [this](int i) {
    model_.UseScale = i == 0;
    applyControlRules();
    changed();
  });
  connect(radioSize_, &RadioGroup::clicked, this, [this](int i) {
    model_.ResizeCut = i;
    applyControlRules();
    changed();
  });
  auto bindSpin = [this](QSpinBox* s, int ConvertSettings::*field) {
    connect(s, &QSpinBox::valueChanged, this, [this, field](int v) {
      if (updating_) return;
      model_.*field = v;
      changed();
    });
  };
  bindSpin(spinScale_, &ConvertSettings::Scale);
  bindSpin(spinWidth_, &ConvertSettings::Width);
  bindSpin(spinHeight_, &ConvertSettings::Height);
  connect(checkFill_, &QCheckBox::toggled, this, [this](bool on) {
    if (updating_) return;
    model_.Fill = on;
    changed();
  });
  connect(panelColor_, &QPushButton::clicked, this, &OptionTabs::PanelColorClick);
  return page;
}

QWidget* OptionTabs::buildEffect() {
  auto* page = new QWidget(this);
  page->setObjectName("TabSheetEffect");
  const QStringList choices{"增大", "减小", "无变化"};
  radioBright_ = new RadioGroup("亮度", choices, 3, page);
  radioBright_->setObjectName("RadioGroupBright");
  radioBright_->setGeometry(kLeft, 6, 240, 48);
  labelBrightValue_ = label(page, "LabelBrightValue", "值", 258, 26, 24);
  spinBright_ = spin(page, "SpinEditBrightValue", 0, 100, 5);
  spinBright_->setGeometry(284, 24, 70, kComboHeight);
  radioContrast_ = new RadioGroup("对比度", choices, 3, page);
  radioContrast_->setObjectName("RadioGroupContrast");
  radioContrast_->setGeometry(kLeft, 62, 240, 48);
  labelContrastValue_ = label(page, "LabelContrastValue", "值", 258, 82, 24);
  spinContrast_ = spin(page, "SpinEditContrastValue", 0, 100, 5);
  spinContrast_->setGeometry(284, 80, 70, kComboHeight);
  connect(radioBright_, &RadioGroup::clicked, this, [this](int i) {
    model_.Bright = i;
    applyControlRules();
    changed();
  });
  connect(radioContrast_, &RadioGroup::clicked, this, [this](int i) {
    model_.Contrast = i;
    applyControlRules();
    changed();
  });
  connect(spinBright_, &QSpinBox::valueChanged, this, [this](int v) {
    if (updating_) return;
    model_.BrightValue = v;
    changed();
  });
  connect(spinContrast_, &QSpinBox::valueChanged, this, [this](int v) {
    if (updating_) return;
    model_.ContrastValue = v;
    changed();
  });
  return page;
}

void OptionTabs::changed() {
  if (!updating_) emit ComboBoxColorChange();
}

void OptionTabs::showSettings() {
  updating_ = true;
  comboPath_->setEditText(QString::fromStdString(model_.OutputFolder.string()));
  comboType_->setCurrentIndex(model_.Type);
  checkDPI_->setChecked(model_.DPI);
  spinDPI_->setValue(model_.DPIvalue);
  checkExif_->setChecked(model_.Exif);
  const int paper = comboPaper_->findText(QString::fromStdString(model_.Paper));
  comboPaper_->setCurrentIndex(paper >= 0 ? paper : comboPaper_->findText("A4"));
  spinMargin_->setValue(model_.PDFMargin);
  checkInOne_->setChecked(model_.InOne);
  checkIcoTran_->setChecked(model_.IcoTran);
  checkDelAP_->setChecked(model_.RemoveAlpha);
  checkRotate_->setChecked(model_.Rotate90);
  comboRote_->setCurrentIndex(model_.RotateIdx);
  radioResize_->setItemIndex(model_.UseScale ? 0 : 1);
  spinScale_->setValue(model_.Scale);
  spinWidth_->setValue(model_.Width);
  spinHeight_->setValue(model_.Height);
  radioSize_->setItemIndex(model_.ResizeCut);
  checkFill_->setChecked(model_.Fill);
  showFillColor();
  radioBright_->setItemIndex(model_.Bright);
  spinBright_->setValue(model_.BrightValue);
  radioContrast_->setItemIndex(model_.Contrast);
  spinContrast_->setValue(model_.ContrastValue);
  updating_ = false;
  if (const auto format = outputFormatFromIndex(model_.Type)) {
    applyFormat(formatOptions(*format, model_));
  } else {
    applyControlRules();
  }
  watermark_->showSettings();
}

void OptionTabs::setDepthNames(const DepthNameList& names) {
  depthNames_ = names;
  const auto format = outputFormatFromIndex(model_.Type);
  applyDepthList(depthListKind(format.value_or(OutputFormat::SameAsSource)));
}

void OptionTabs::setOriginalText(const QString& text) {
  const QSignalBlocker block(comboType_);
  comboType_->setItemText(0, text);
  showLosslessText();  // called when the language changes
}

void OptionTabs::showLosslessText() {
  const auto format = outputFormatFromIndex(model_.Type);
  if (!format) return;
  const auto& items = compressionItems(*format);
  if (items.empty() || items.back() != kLosslessItem) return;
  const int last = static_cast<int>(items.size()) - 1;
  if (comboCom_->count() > last) comboCom_->setItemText(last, messages_[Msg::Lossless]);
}

void OptionTabs::applyDepthList(DepthListKind kind) {
  const auto texts = depthListTexts(kind, depthNames_);
  const bool updating = updating_;
  updating_ = true;
  // The items are kept when the list is the same, so the choice is not disturbed.
  const bool same = comboColor_->count() == static_cast<int>(texts.size()) &&
                    comboColor_->itemText(0).toStdString() == texts.front() &&
                    comboColor_->itemText(comboColor_->count() - 1).toStdString() == texts.back();
  if (!same) setComboItems(comboColor_, texts);
  comboColor_->setCurrentIndex(model_.Color < comboColor_->count() ? model_.Color : -1);
  updating_ = updating;
}

void OptionTabs::applyFormat(const FormatOptions& o) {
  updating_ = true;
  applyDepthList(o.depthList);
  checkResize_->setVisible(o.resizeVisible);
  checkResize_->setChecked(model_.Resize);
  checkInOne_->setVisible(o.mergeVisible);
  checkDelAP_->setVisible(o.removeAlphaVisible);
  checkDelAP_->move(o.removeAlphaPlace == RemoveAlphaPlace::IconTransparencyRow
                        ? checkIcoTran_->pos()
                        : checkInOne_->pos());
  labelPaper_->setVisible(o.paperVisible);
  comboPaper_->setVisible(o.paperVisible);
  labelMargin_->setVisible(o.marginVisible);
  spinMargin_->setVisible(o.marginVisible);
  labelCM_->setVisible(o.marginVisible);
  labelMaxSize_->setVisible(o.iconOptionsVisible);
  checkIcoTran_->setVisible(o.iconOptionsVisible);
  labelQuality_->setVisible(o.compressionLabel == CompressionLabel::Quality);
  labelCompression_->setVisible(o.compressionLabel == CompressionLabel::Compression);
  comboCom_->setVisible(o.compressionVisible);
  if (o.compressionVisible) {
    setComboItems(comboCom_, o.compressionItems);
    showLosslessText();
    comboCom_->setCurrentIndex(o.compressionIndex);
  }
  checkExif_->setVisible(o.exifVisible);
  if (o.exifPlace == ExifPlace::BelowCompression) {
    checkExif_->move(kLeft, checkIcoTran_->y());
  } else {
    checkExif_->move(kLeft, comboCom_->y() + (comboCom_->height() - checkExif_->height()) / 2);
  }
  updating_ = false;
  applyControlRules();
  changed();
}

void OptionTabs::applyControlRules() {
  const OptionControls c = optionControls(model_);
  spinDPI_->setEnabled(c.dpiValueEnabled);
  comboRote_->setVisible(c.rotationVisible);
  checkResize_->move(checkResize_->x(), comboRote_->y() + c.resizeBoxOffset);
  panelOptinSize_->move(panelOptinSize_->x(),
                        checkResize_->y() + OptionControls::kResizePanelOffset);
  panelOptinSize_->setVisible(c.resizePanelVisible);
  notebookSize_->setCurrentIndex(c.resizePage);
  checkFill_->setVisible(c.fillVisible);
  panelColor_->setVisible(c.fillVisible);
  labelBrightValue_->setVisible(c.brightValueVisible);
  spinBright_->setVisible(c.brightValueVisible);
  labelContrastValue_->setVisible(c.contrastValueVisible);
  spinContrast_->setVisible(c.contrastValueVisible);
  fitTexts();
}

void OptionTabs::fitTexts() {
  for (int i = 0; i < count(); ++i) FitTextWidths(widget(i));
  FitTextWidths(panelOptinSize_);
  for (int i = 0; i < notebookSize_->count(); ++i) FitTextWidths(notebookSize_->widget(i));
}

void OptionTabs::ComboBoxTypeChange(int index) {
  const auto format = outputFormatFromIndex(index);
  if (!format) return;
  applyFormat(pelmora::ComboBoxTypeChange(model_, *format));
}

void OptionTabs::ComboBoxComChange(int index) {
  const auto format = outputFormatFromIndex(model_.Type);
  if (!format || index < 0) return;
  try {
    if (pelmora::ComboBoxComChange(model_, *format, index)) changed();
  } catch (const Error&) {
    // The list always holds the format's items; an index outside it changes nothing.
  }
}

void OptionTabs::BtnSelPathClick() {
  const QString folder = services_.browseFolder(window(), comboPath_->currentText());
  if (folder.isEmpty() || !QDir(folder).exists()) return;
  if (CanWriteFolder(folder.toStdString())) {
    setOutputFolderText(folder);
  } else {
    services_.message(window(), folder + "\n" + messages_[Msg::NotWrite], messages_[Msg::Info],
                      MessageIcon::Information);
  }
}

void OptionTabs::PanelColorClick() {
  if (const auto c = services_.chooseColor(window(), qcolorOf(model_.FillColor))) {
    model_.FillColor = colorOf(*c);
    showFillColor();
  }
  changed();
}

void OptionTabs::showFillColor() {
  panelColor_->setStyleSheet(QString("background-color: %1; border: 1px solid #888;")
                                 .arg(qcolorOf(model_.FillColor).name()));
}

std::vector<std::string> OptionTabs::history() const {
  std::vector<std::string> items;
  for (int i = 0; i < comboPath_->count(); ++i)
    items.push_back(comboPath_->itemText(i).toStdString());
  return items;
}

void OptionTabs::setHistory(const std::vector<std::string>& history) {
  const QSignalBlocker block(comboPath_);
  comboPath_->clear();
  for (const auto& f : history) comboPath_->addItem(QString::fromStdString(f));
  if (!history.empty()) setOutputFolderText(QString::fromStdString(history.front()));
}

void OptionTabs::RememberOutputFolder() {
  const std::string folder = comboPath_->currentText().toStdString();
  const auto updated = pelmora::RememberOutputFolder(history(), folder);
  setHistory(updated);
}

QString OptionTabs::outputFolderText() const {
  return comboPath_->currentText();
}

void OptionTabs::setOutputFolderText(const QString& folder) {
  comboPath_->setEditText(folder);
  model_.OutputFolder = folder.toStdString();
}

}  // namespace pelmora

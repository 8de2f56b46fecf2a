/*
 * A tab widget edits a shared ConvertSettings model_ through four pages (general, size, effect and
 * watermark), each wrapped in an OptionPage. Each control's slot writes its field into model_ and,
 * where the preview depends on it, calls changed, which emits previewOptionsChanged unless
 * updating_ is set. showSettings does the reverse, filling the controls from model_ with updating_
 * set, and then calls applyFormat. applyFormat shows, hides or moves the controls each output
 * format offers and rebuilds the colour and compression lists. applyControlRules and
 * applyEditRules then enable the controls that depend on others.
 */
#include "app/options/option_tabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/options/option_layout.h"
#include "app/options/option_page.h"
#include "app/options/option_widgets.h"
#include "app/options/radio_group.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/skin.h"
#include "app/watermark/watermark_tab.h"
#include "codecs/writer_registry.h"
#include "engine/photo_steps.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "settings/output_variants.h"

namespace pelmora {

using namespace optionwidgets;

namespace {

// Callers set updating_ first, because clearing and refilling the list emits currentIndexChanged.
void setComboItems(QComboBox* combo, const std::vector<std::string>& items) {
  combo->clear();
  for (const auto& s : items) combo->addItem(QString::fromStdString(s));
  fitComboToItems(combo);
}

// Puts w into the grid's cell, wherever it was before.
void place(QGridLayout* grid, QWidget* w, int row, int column, int columnSpan = 1) {
  grid->removeWidget(w);
  grid->addWidget(w, row, column, 1, columnSpan);
}

// Rows of the general tab. A new option drops in as a row of its own before kRowEnd.
enum GeneralRow { kRowPath, kRowType, kRowCompression, kRowPaper, kRowMerge, kRowKeep, kRowEnd };

// Whether the output format writes animations; the source's own format may.
bool animates(OutputFormat format) {
  if (format == OutputFormat::SameAsSource) return true;
  const WritableType* t = WriterRegistry::instance().forType(outputFormatFileType(format));
  return t && t->capabilities.animation;
}

// Brightness and contrast are stored as a direction and a step; the controls show them as one
// signed value.
void storeSigned(int value, Adjustment& direction, int& step) {
  direction = value > 0 ? Adjustment::Raise : value < 0 ? Adjustment::Lower : Adjustment::Keep;
  step = value < 0 ? -value : value;
}

}  // namespace

// The watermark tab is built after the three pages and shares model_. showSettings runs last, once
// every control it touches exists.
OptionTabs::OptionTabs(UiServices& services, const MessageTable& messages, QWidget* parent)
    : QTabWidget(parent),
      services_(services),
      messages_(messages),
      depthNames_(chineseDepthNames()) {
  setObjectName("PageControlOptions");
  addTab(new OptionPage(buildGeneral(), "TabSheetGeneral", this), "常规");
  addTab(new OptionPage(buildSize(), "TabSheetSize", this), "尺寸");
  addTab(new OptionPage(buildEffect(), "TabSheetEffect", this), "效果");
  watermark_ = new WatermarkTab(model_, messages_, this);
  addTab(new OptionPage(watermark_, "TabSheetWatermark", this), "水印");
  connect(watermark_, &WatermarkTab::changed, this, &OptionTabs::changed);
  showSettings();
}

QWidget* OptionTabs::buildGeneral() {
  auto* page = new QWidget(this);
  page->setObjectName("PanelGeneral");
  generalGrid_ = pageGrid(page);
  QGridLayout* grid = generalGrid_;
  comboPath_ = make<QComboBox>(page, "ComboBoxPath");
  comboPath_->setEditable(true);
  comboPath_->setMaxCount(static_cast<int>(kOutputFolderHistorySize));
  // Typed folders are not added to the list; the history changes only through setHistory.
  comboPath_->setInsertPolicy(QComboBox::NoInsert);
  // A long folder never widens the window; the list shows what fits.
  comboPath_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  comboPath_->setMinimumContentsLength(12);
  btnSelPath_ = make<SkinButton>(page, "BtnSelPath");
  btnSelPath_->setFaces("Btn70", "Btn70H");
  btnSelPath_->setText("更改");
  grid->addWidget(label(page, "LabelPath", "输出到"), kRowPath, 0);
  grid->addWidget(comboPath_, kRowPath, 1, 1, 3);
  grid->addWidget(btnSelPath_, kRowPath, 4);

  comboType_ = make<QComboBox>(page, "ComboBoxType");
  // Item 0 stands for the source's own format and item i for OutputFormat i, which lets
  // showSettings select the item by the stored number; setOriginalText renames item 0.
  comboType_->addItem("原始格式");
  for (int i = 1; i < kOutputFormatCount; ++i)
    comboType_->addItem(QString::fromUtf8(outputFormatText(static_cast<OutputFormat>(i)).data()));
  comboType_->setMaxVisibleItems(kOutputFormatCount);
  fitComboToItems(comboType_);
  comboColor_ = make<QComboBox>(page, "ComboBoxColor");
  grid->addWidget(label(page, "LabelType", "输出格式"), kRowType, 0);
  grid->addWidget(comboType_, kRowType, 1);
  grid->addWidget(label(page, "LabelColor", "颜色"), kRowType, 2);
  grid->addWidget(comboColor_, kRowType, 3, 1, 2);

  // The three labels of the compression row share its cell; one at most shows.
  labelQuality_ = label(page, "LabelQuality", "品质");
  labelCompression_ = label(page, "LabelCompression", "压缩");
  labelMaxSize_ = label(page, "LabelMaxSize", "最大尺寸");
  comboCom_ = make<QComboBox>(page, "ComboBoxCom");
  checkDPI_ = check(page, "CheckBoxDPI", "DPI");
  spinDPI_ = spin(page, "SpinEditDPI", 10, 500, 1);
  for (QWidget* l : {labelQuality_, labelCompression_, labelMaxSize_})
    grid->addWidget(l, kRowCompression, 0);
  grid->addWidget(comboCom_, kRowCompression, 1);
  grid->addWidget(checkDPI_, kRowCompression, 2);
  grid->addWidget(spinDPI_, kRowCompression, 3, 1, 2);

  checkExif_ = check(page, "CheckBoxExif", "保留元数据");
  labelPaper_ = label(page, "LabelPaper", "纸张");
  comboPaper_ = make<QComboBox>(page, "ComboBoxPaper");
  for (const PaperEntry& e : paperTable())
    comboPaper_->addItem(QString::fromUtf8(e.name.data(), static_cast<int>(e.name.size())));
  fitComboToItems(comboPaper_);
  labelMargin_ = label(page, "LabelMargin", "边距");
  spinMargin_ = spin(page, "SpinEditMargin", 0, 5, 1);
  labelCM_ = label(page, "LabelCM", "cm");
  checkIcoTran_ = check(page, "CheckBoxIcoTran", "透明处理");
  grid->addWidget(labelPaper_, kRowPaper, 0);
  grid->addWidget(comboPaper_, kRowPaper, 1);
  grid->addWidget(labelMargin_, kRowPaper, 2);
  grid->addWidget(spinMargin_, kRowPaper, 3);
  grid->addWidget(labelCM_, kRowPaper, 4);
  // The icon transparency box shares the paper row's columns 2-4 with the margin controls;
  // applyFormat shows one or the other.
  grid->addWidget(checkIcoTran_, kRowPaper, 2, 1, 3);
  checkInOne_ = check(page, "CheckBoxInOne", "合并输出");
  checkDelAP_ = check(page, "CheckBoxDelAP", "移除透明通道");
  grid->addWidget(checkInOne_, kRowMerge, 0, 1, 2);
  // The remove-alpha box starts in the merge box's cell; applyFormat moves it to the paper row for
  // the formats that ask for that.
  grid->addWidget(checkDelAP_, kRowMerge, 0, 1, 2);
  grid->addWidget(checkExif_, kRowCompression, 0, 1, 2);
  checkKeepDate_ = check(page, "CheckBoxKeepDate", "保留文件日期");
  checkKeepAnimation_ = check(page, "CheckBoxKeepAnimation", "保留动画");
  grid->addWidget(checkKeepDate_, kRowKeep, 0, 1, 2);
  grid->addWidget(checkKeepAnimation_, kRowKeep, 2, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  // The empty row after the last option takes the spare height, so the rows stay at the top.
  grid->setRowStretch(kRowEnd, 1);

  // The folder is stored without a refresh because the preview does not use it; showSettings' own
  // setEditText stores the same text back.
  connect(comboPath_, &QComboBox::editTextChanged, this,
          [this](const QString& t) { model_.outputFolder = t.toStdString(); });
  connect(btnSelPath_, &QAbstractButton::clicked, this, &OptionTabs::onChooseFolderClicked);
  connect(comboType_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!updating_) onTypeChanged(i);
  });
  connect(comboColor_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (updating_ || i < 0) return;
    // The last item, after the depths of the list, keeps each page's own kind.
    model_.colourKindOfSource = i == comboColor_->count() - 1;
    if (!model_.colourKindOfSource) model_.depthChoice = i;
    changed();
  });
  connect(comboCom_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!updating_) onCompressionChanged(i);
  });
  connect(checkDPI_, &QCheckBox::toggled, this, [this](bool on) {
    if (updating_) return;
    model_.setResolution = on;
    applyControlRules();  // the DPI value changes nothing the preview shows
  });
  connect(spinDPI_, &QSpinBox::valueChanged, this, [this](int v) {
    if (!updating_) model_.resolutionDpi = v;
  });
  bindCheck(checkExif_, &ConvertSettings::keepMetadata, false);
  bindCheck(checkInOne_, &ConvertSettings::mergeIntoOne, false);
  bindCheck(checkIcoTran_, &ConvertSettings::iconTransparency, false);
  bindCheck(checkDelAP_, &ConvertSettings::removeAlpha, true);
  // The preview shows one page and never a file's date.
  bindCheck(checkKeepDate_, &ConvertSettings::keepSourceDate, false);
  bindCheck(checkKeepAnimation_, &ConvertSettings::keepAnimation, false);
  // The paper is stored by name, and showSettings finds it again by name.
  connect(comboPaper_, &QComboBox::currentIndexChanged, this, [this](int) {
    if (updating_) return;
    model_.paper = comboPaper_->currentText().toStdString();
    changed();
  });
  connect(spinMargin_, &QSpinBox::valueChanged, this, [this](int v) {
    if (updating_) return;
    model_.pageMarginCm = v;
    changed();
  });
  return page;
}

QWidget* OptionTabs::buildSize() {
  auto* page = new QWidget(this);
  page->setObjectName("PanelSize");
  checkRotate_ = check(page, "CheckBoxRotate", "旋转");
  comboRote_ = make<QComboBox>(page, "ComboBoxRote");
  // Every list of choices is in the order of its enum (Rotation, ResizeMode, ColourProfileMode,
  // ColourTone, the kinds of crop and pad, Anchor), so an item's position is the choice; the
  // resize filters alone follow kFilterOrder.
  comboRote_->addItems({"逆时针90度", "顺时针90度", "180度", "垂直翻转", "水平翻转"});
  keepFitted(comboRote_);
  checkResize_ = check(page, "CheckBoxResize", "调整大小");
  checkShrinkOnly_ = check(page, "CheckBoxShrinkOnly", "仅缩小");
  checkShrinkOnly_->setToolTip("只缩小大于目标尺寸的图片");
  labelResizeFilter_ = label(page, "LabelResizeFilter", "缩放算法");
  comboResizeFilter_ = make<QComboBox>(page, "ComboBoxResizeFilter");
  // In the order of kFilterOrder.
  comboResizeFilter_->addItems({"Lanczos 3", "双三次", "Mitchell", "双线性", "最近邻"});
  keepFitted(comboResizeFilter_);
  panelOptinSize_ = make<QWidget>(page, "PanelOptinSize");
  // Item 0 resizes by scale and item 1 to a size; the size stack uses the same page order, chosen
  // by applyControlRules.
  radioResize_ = new RadioGroup(QString(), {"按比例  ", "指定尺寸"}, 2, panelOptinSize_);
  radioResize_->setObjectName("RadioGroupResize");
  notebookSize_ = make<QStackedWidget>(panelOptinSize_, "NotebookSize");
  auto* pageScale = new QWidget(notebookSize_);
  spinScale_ = spin(pageScale, "RzSpinEditScale", 5, 10000, 5);
  auto* scaleRow = new QHBoxLayout(pageScale);
  scaleRow->setContentsMargins(4, 2, 4, 2);
  scaleRow->addWidget(spinScale_);
  scaleRow->addWidget(label(pageScale, "LabelPercent", "%"));
  scaleRow->addStretch(1);
  auto* pageSize = new QWidget(notebookSize_);
  spinWidth_ = spin(pageSize, "SpinEditWidth", 5, 30000, 5);
  spinHeight_ = spin(pageSize, "SpinEditHeight", 5, 30000, 5);
  // The item's index is the ResizeMode.
  radioSize_ = new RadioGroup(QString(), {"拉伸 ", "拉伸剪切 ", "适合"}, 3, pageSize);
  radioSize_->setObjectName("RadioGroupSize");
  checkFill_ = check(pageSize, "CheckBoxFill", "填充空白");
  panelColor_ = make<QPushButton>(pageSize, "PanelColor");
  panelColor_->setToolTip("填充颜色");
  panelColor_->setFixedSize(40, 20);
  auto* sizeGrid = new QGridLayout(pageSize);
  sizeGrid->setContentsMargins(4, 2, 4, 2);
  sizeGrid->addWidget(label(pageSize, "LabelWidth", "宽度"), 0, 0);
  sizeGrid->addWidget(spinWidth_, 0, 1);
  sizeGrid->addWidget(label(pageSize, "LabelHeight", "高度"), 0, 2);
  sizeGrid->addWidget(spinHeight_, 0, 3);
  sizeGrid->addWidget(radioSize_, 1, 0, 1, 5);
  auto* fillRow = new QHBoxLayout;
  fillRow->addWidget(checkFill_);
  fillRow->addWidget(panelColor_);
  fillRow->addStretch(1);
  sizeGrid->addLayout(fillRow, 2, 0, 1, 5);
  sizeGrid->setColumnStretch(4, 1);
  notebookSize_->addWidget(pageScale);
  notebookSize_->addWidget(pageSize);
  auto* panelColumn = new QVBoxLayout(panelOptinSize_);
  panelColumn->setContentsMargins(0, 0, 0, 0);
  panelColumn->addWidget(radioResize_, 0, Qt::AlignLeft);
  panelColumn->addWidget(notebookSize_);
  // The rotation list's row and the resize box keep at least the room they always had below
  // them; a hidden list gives its row to the resize box.
  constexpr int kGap = 6;
  // With the 6-pixel gap, the 28-pixel list puts the resize box 34 pixels below the list's top. A
  // hidden list takes no room in the box layout, so the resize box moves up into its place.
  comboRote_->setMinimumHeight(kResizeBoxBelowRotation - kGap);
  checkResize_->setMinimumHeight(kResizePanelBelowResizeBox);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(8, 6, 8, 6);
  column->setSpacing(kGap);
  column->addWidget(checkRotate_);
  column->addWidget(comboRote_, 0, Qt::AlignLeft);
  auto* resizeRow = new QHBoxLayout;
  resizeRow->addWidget(checkResize_);
  resizeRow->addSpacing(8);
  resizeRow->addWidget(checkShrinkOnly_);
  resizeRow->addSpacing(8);
  resizeRow->addWidget(labelResizeFilter_);
  resizeRow->addWidget(comboResizeFilter_);
  resizeRow->addStretch(1);
  column->addLayout(resizeRow);
  column->addWidget(panelOptinSize_);
  column->addWidget(buildCutAndPad(page));
  column->addLayout(buildVariantsRow(page));
  column->addStretch(1);

  connect(checkRotate_, &QCheckBox::toggled, this, [this](bool on) {
    if (updating_) return;
    model_.rotate = on;
    applyControlRules();
    changed();
  });
  connect(comboRote_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (updating_ || i < 0) return;
    model_.rotation = static_cast<Rotation>(i);
    changed();
  });
  connect(checkResize_, &QCheckBox::toggled, this, [this](bool on) {
    if (updating_) return;
    model_.resize = on;
    applyControlRules();
    changed();
  });
  connect(radioResize_, &RadioGroup::clicked, this, [this](int i) {
    model_.resizeByScale = i == 0;
    applyControlRules();
    changed();
  });
  connect(radioSize_, &RadioGroup::clicked, this, [this](int i) {
    model_.resizeMode = static_cast<ResizeMode>(i);
    applyControlRules();
    changed();
  });
  // Binds a spin box to an int member of ConvertSettings; each change refreshes the preview.
  auto bindSpin = [this](QSpinBox* s, int ConvertSettings::*field) {
    connect(s, &QSpinBox::valueChanged, this, [this, field](int v) {
      if (updating_) return;
      model_.*field = v;
      changed();
    });
  };
  bindSpin(spinScale_, &ConvertSettings::scalePercent);
  bindSpin(spinWidth_, &ConvertSettings::resizeWidth);
  bindSpin(spinHeight_, &ConvertSettings::resizeHeight);
  bindCheck(checkFill_, &ConvertSettings::padWithFill, true);
  connect(panelColor_, &QPushButton::clicked, this, &OptionTabs::onColorClicked);
  bindCheck(checkShrinkOnly_, &ConvertSettings::shrinkOnly, true);
  connect(comboResizeFilter_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Positions are mapped through kFilterOrder; -1 or a position beyond it is ignored.
    if (updating_ || i < 0 || i >= static_cast<int>(kFilterOrder.size())) return;
    model_.resizeKernel = kFilterOrder[i];
    changed();
  });
  return page;
}

// Variants: several outputs of every page from one load of it, typed as the command line's
// --variant takes them, ";" between variants. A text that does not read is shown in red with
// the reason and changes nothing.
QHBoxLayout* OptionTabs::buildVariantsRow(QWidget* page) {
  editVariants_ = make<QLineEdit>(page, "EditVariants");
  editVariants_->setPlaceholderText("w=320,f=webp; w=1280,f=jpg");
  editVariants_->setToolTip(
      "每个输出写作以“,”分隔的键值：w（宽度）、h（高度）、f（格式）、q（质量）、max-size（大小）、"
      "suffix（后缀），以“;”分隔多个输出");
  auto* row = new QHBoxLayout;
  row->addWidget(label(page, "LabelVariants", "多个输出"));
  row->addWidget(editVariants_, 1);
  // Runs when editing finishes. A text that parses replaces model_.variants, clears the red style
  // and the "refused" reason, and refreshes the preview. When parsing throws Error,
  // model_.variants is left as it was and the error text is kept in the "refused" property.
  connect(editVariants_, &QLineEdit::editingFinished, this, [this] {
    if (updating_) return;
    try {
      model_.variants = parseVariantList(editVariants_->text().toStdString());
      editVariants_->setStyleSheet({});
      editVariants_->setProperty("refused", QString());
      changed();
    } catch (const Error& e) {
      editVariants_->setStyleSheet("QLineEdit { color: #c00000; }");
      editVariants_->setProperty("refused", QString::fromStdString(e.what()));
    }
  });
  return row;
}

QWidget* OptionTabs::buildEffect() {
  auto* page = new QWidget(this);
  page->setObjectName("PanelEffect");
  // Rows 0-2 hold the signed sliders, rows 3-5 the tone and sharpening, rows 6-7 the photo
  // options, and row 8 takes the spare height.
  QGridLayout* grid = pageGrid(page);
  // Brightness and contrast: raised for a positive value, lowered for a negative one.
  const auto signedRow = [&](int row, const char* labelName, const QString& text,
                             const char* sliderName, const char* spinName, QSlider*& slider,
                             QSpinBox*& box) {
    grid->addWidget(label(page, labelName, text), row, 0);
    slider = signedSlider(page, sliderName);
    // The box runs from -100 to 100; saturation uses the same signed row but stores the value as a
    // percent.
    box = spin(page, spinName, -100, 100, 5);
    linkSliderAndSpin(slider, box);
    grid->addWidget(slider, row, 1, 1, 3);
    grid->addWidget(box, row, 4);
  };
  signedRow(0, "LabelBright", "亮度", "SliderBright", "SpinEditBrightValue", sliderBright_,
            spinBright_);
  signedRow(1, "LabelContrast", "对比度", "SliderContrast", "SpinEditContrastValue",
            sliderContrast_, spinContrast_);
  signedRow(2, "LabelSaturation", "饱和度", "SliderSaturation", "SpinEditSaturation",
            sliderSaturation_, spinSaturation_);
  grid->setColumnStretch(1, 1);
  buildToneRows(page, grid, 3);
  buildPhotoOptions(page, grid, 6);
  grid->setRowStretch(8, 1);
  connect(spinBright_, &QSpinBox::valueChanged, this, [this](int v) {
    if (updating_) return;
    storeSigned(v, model_.brightness, model_.brightnessStep);
    changed();
  });
  connect(spinContrast_, &QSpinBox::valueChanged, this, [this](int v) {
    if (updating_) return;
    storeSigned(v, model_.contrast, model_.contrastStep);
    changed();
  });
  connect(spinSaturation_, &QSpinBox::valueChanged, this, [this](int v) {
    if (updating_) return;
    model_.saturationPercent = v;
    changed();
  });
  return page;
}

// The photo options: turning pages upright and the colour profile.
void OptionTabs::buildPhotoOptions(QWidget* page, QGridLayout* grid, int firstRow) {
  // Fills rows firstRow and firstRow + 1; the profile list follows the order of ColourProfileMode.
  checkAutoRotate_ = check(page, "CheckBoxAutoRotate", "按EXIF方向自动旋转");
  QLabel* profileLabel = label(page, "LabelColorProfile", "颜色配置文件");
  comboColorProfile_ = make<QComboBox>(page, "ComboBoxColorProfile");
  comboColorProfile_->addItems({"保留", "转换为sRGB", "忽略"});
  grid->addWidget(checkAutoRotate_, firstRow, 0, 1, 5);
  auto* profileRow = new QHBoxLayout;
  profileRow->addWidget(profileLabel);
  profileRow->addWidget(comboColorProfile_);
  profileRow->addStretch(1);
  grid->addLayout(profileRow, firstRow + 1, 0, 1, 5);
  bindCheck(checkAutoRotate_, &ConvertSettings::autoRotate, true);
  connect(comboColorProfile_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (updating_ || i < 0) return;
    model_.colourProfile = static_cast<ColourProfileMode>(i);
    changed();
  });
}

// Stores the box's state into field. When refresh is false, the change stays in model_ without
// emitting previewOptionsChanged.
void OptionTabs::bindCheck(QCheckBox* box, bool ConvertSettings::*field, bool refresh) {
  connect(box, &QCheckBox::toggled, this, [this, field, refresh](bool on) {
    if (updating_) return;
    model_.*field = on;
    if (refresh) changed();
  });
}

void OptionTabs::keepFitted(QComboBox* combo) {
  // Item texts come from the language file; the list keeps the width of the longest.
  connect(combo->model(), &QAbstractItemModel::rowsInserted, this,
          [combo] { fitComboToItems(combo); });
}

void OptionTabs::changed() {
  if (!updating_) emit previewOptionsChanged();
}

void OptionTabs::showSettings() {
  // updating_ stays set until every control is filled, so no slot writes a value back into model_.
  // It is cleared before applyFormat, whose applyControlRules and changed must act.
  updating_ = true;
  comboPath_->setEditText(QString::fromStdString(model_.outputFolder.string()));
  comboType_->setCurrentIndex(storedNumber(model_.outputFormat));  // the list is in that order
  editVariants_->setText(QString::fromStdString(variantListText(model_.variants)));
  editVariants_->setStyleSheet({});
  checkDPI_->setChecked(model_.setResolution);
  spinDPI_->setValue(model_.resolutionDpi);
  checkExif_->setChecked(model_.keepMetadata);
  const int paper = comboPaper_->findText(QString::fromStdString(model_.paper));
  // A paper name that is not in the list falls back to A4.
  comboPaper_->setCurrentIndex(paper >= 0 ? paper : comboPaper_->findText("A4"));
  spinMargin_->setValue(model_.pageMarginCm);
  checkInOne_->setChecked(model_.mergeIntoOne);
  checkIcoTran_->setChecked(model_.iconTransparency);
  checkDelAP_->setChecked(model_.removeAlpha);
  checkRotate_->setChecked(model_.rotate);
  comboRote_->setCurrentIndex(static_cast<int>(model_.rotation));
  radioResize_->setItemIndex(model_.resizeByScale ? 0 : 1);
  spinScale_->setValue(model_.scalePercent);
  spinWidth_->setValue(model_.resizeWidth);
  spinHeight_->setValue(model_.resizeHeight);
  radioSize_->setItemIndex(static_cast<int>(model_.resizeMode));
  checkFill_->setChecked(model_.padWithFill);
  showFillColor();
  spinBright_->setValue(adjustmentAmount(model_.brightness, model_.brightnessStep));
  spinContrast_->setValue(adjustmentAmount(model_.contrast, model_.contrastStep));
  spinSaturation_->setValue(model_.saturationPercent);
  checkAutoRotate_->setChecked(model_.autoRotate);
  checkKeepDate_->setChecked(model_.keepSourceDate);
  checkKeepAnimation_->setChecked(model_.keepAnimation);
  checkShrinkOnly_->setChecked(model_.shrinkOnly);
  // The list follows kFilterOrder, so the kernel's position in it is the item.
  comboResizeFilter_->setCurrentIndex(
      static_cast<int>(std::find(kFilterOrder.begin(), kFilterOrder.end(), model_.resizeKernel) -
                       kFilterOrder.begin()));
  showEdits();
  comboColorProfile_->setCurrentIndex(static_cast<int>(model_.colourProfile));
  updating_ = false;
  applyFormat(formatOptions(model_.outputFormat, model_));
  watermark_->showSettings();
}

void OptionTabs::setDepthNames(const DepthNameList& names) {
  depthNames_ = names;
  applyDepthList(depthListKind(model_.outputFormat));
}

void OptionTabs::setOriginalText(const QString& text) {
  // Blocks the list's signals while item 0 is renamed to the current language.
  const QSignalBlocker block(comboType_);
  comboType_->setItemText(0, text);
  fitComboToItems(comboType_);
  showLosslessText();                                  // called when the language changes
  applyDepthList(depthListKind(model_.outputFormat));  // the "same as source" item's text
}

// Acts only when the current format's last compression item is the lossless one. The count check
// skips the rename when the list holds fewer items than that.
void OptionTabs::showLosslessText() {
  const auto& items = compressionItems(model_.outputFormat);
  if (items.empty() || items.back() != kLosslessItem) return;
  const int last = static_cast<int>(items.size()) - 1;
  if (comboCom_->count() > last) comboCom_->setItemText(last, messages_[Msg::Lossless]);
}

// The list is the depth names followed by the same-kind item. Whether the list is the same is
// judged by its count and three of its texts. The caller's updating_ is restored afterwards, so a
// call from applyFormat leaves it set. The selection is the same-kind item, the stored depth if it
// is in range, or none: with three depths and depthChoice 5, none.
void OptionTabs::applyDepthList(DepthListKind kind) {
  auto texts = depthListTexts(kind, depthNames_);
  const int depths = static_cast<int>(texts.size());
  texts.push_back(messages_[Msg::SameKind].toStdString());
  const bool updating = updating_;
  updating_ = true;
  // The items are kept when the list is the same, so the choice is not disturbed.
  const bool same = comboColor_->count() == static_cast<int>(texts.size()) &&
                    comboColor_->itemText(0).toStdString() == texts.front() &&
                    comboColor_->itemText(depths - 1).toStdString() == texts[depths - 1] &&
                    comboColor_->itemText(depths).toStdString() == texts.back();
  if (!same) setComboItems(comboColor_, texts);
  comboColor_->setCurrentIndex(model_.colourKindOfSource     ? depths
                               : model_.depthChoice < depths ? model_.depthChoice
                                                             : -1);
  updating_ = updating;
}

// Sets updating_ while it changes lists and visibility so their signals store nothing. It then
// clears updating_, applies the enable rules and refreshes the preview.
void OptionTabs::applyFormat(const FormatOptions& o) {
  updating_ = true;
  applyDepthList(o.depthList);
  checkResize_->setVisible(o.resizeVisible);
  checkResize_->setChecked(model_.resize);
  checkInOne_->setVisible(o.mergeVisible);
  checkDelAP_->setVisible(o.removeAlphaVisible);
  if (o.removeAlphaPlace == RemoveAlphaPlace::IconTransparencyRow)
    place(generalGrid_, checkDelAP_, kRowPaper, 2, 3);
  else
    place(generalGrid_, checkDelAP_, kRowMerge, 0, 2);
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
    // The items are replaced first, then the lossless text is localised, and the stored index is
    // selected last.
    setComboItems(comboCom_, o.compressionItems);
    showLosslessText();
    comboCom_->setCurrentIndex(o.compressionIndex);
  }
  // Every format whose writer stores metadata offers to keep it.
  checkExif_->setVisible(o.exifVisible ||
                         carriesMetadata(outputFormatFileType(model_.outputFormat)));
  // The animation box is disabled rather than hidden for formats that cannot animate.
  checkKeepAnimation_->setEnabled(animates(model_.outputFormat));
  place(generalGrid_, checkExif_,
        o.exifPlace == ExifPlace::BelowCompression ? kRowPaper : kRowCompression, 0, 2);
  updating_ = false;
  applyControlRules();
  changed();
}

void OptionTabs::applyControlRules() {
  // Visibility and enabled states are derived from model_ alone, except for the resize box's own
  // visibility.
  const OptionControls c = optionControls(model_);
  spinDPI_->setEnabled(c.dpiValueEnabled);
  comboRote_->setVisible(c.rotationVisible);
  panelOptinSize_->setVisible(c.resizePanelVisible);
  notebookSize_->setCurrentIndex(c.resizePage);
  checkFill_->setVisible(c.fillVisible);
  panelColor_->setVisible(c.fillVisible);
  // The filter and "only shrink" belong to the resize.
  checkShrinkOnly_->setVisible(!checkResize_->isHidden());
  labelResizeFilter_->setVisible(!checkResize_->isHidden());
  comboResizeFilter_->setVisible(!checkResize_->isHidden());
  checkShrinkOnly_->setEnabled(model_.resize);
  labelResizeFilter_->setEnabled(model_.resize);
  comboResizeFilter_->setEnabled(model_.resize);
  applyEditRules();
}

void OptionTabs::onTypeChanged(int index) {
  const auto format = outputFormatFromIndex(index);
  if (!format) return;
  // changeOutputFormat updates model_ for the new format and returns the options that applyFormat
  // shows.
  applyFormat(pelmora::changeOutputFormat(model_, *format));
}

void OptionTabs::onCompressionChanged(int index) {
  if (index < 0) return;
  try {
    // Only the icon size changes the fitted picture, but the 1:1 view writes the page with the
    // chosen quality or compression, so every choice refreshes the preview.
    pelmora::changeCompression(model_, model_.outputFormat, index);
    changed();
  } catch (const Error&) {
    // The list always holds the format's items; an index outside it changes nothing.
  }
}

void OptionTabs::onChooseFolderClicked() {
  const QString folder = services_.browseFolder(window(), comboPath_->currentText());
  // A cancelled dialog or a folder that does not exist changes nothing; an unwritable folder shows
  // a message and keeps the old folder.
  if (folder.isEmpty() || !QDir(folder).exists()) return;
  if (CanWriteFolder(folder.toStdString())) {
    setOutputFolderText(folder);
  } else {
    services_.message(window(), folder + "\n" + messages_[Msg::NotWrite], messages_[Msg::Info],
                      MessageIcon::Information);
  }
}

void OptionTabs::onColorClicked() {
  if (const auto c = services_.chooseColor(window(), qcolorOf(model_.fillColour))) {
    model_.fillColour = colorOf(*c);
    showFillColor();
  }
  // The preview is refreshed even when the dialog is cancelled.
  changed();
}

void OptionTabs::showFillColor() {
  showSwatch(panelColor_, model_.fillColour);
}

std::vector<std::string> OptionTabs::history() const {
  std::vector<std::string> items;
  for (int i = 0; i < comboPath_->count(); ++i)
    items.push_back(comboPath_->itemText(i).toStdString());
  return items;
}

void OptionTabs::setHistory(const std::vector<std::string>& history) {
  // With signals blocked, refilling the list does not reach the editTextChanged slot, so
  // setOutputFolderText stores the front folder into model_ itself.
  const QSignalBlocker block(comboPath_);
  comboPath_->clear();
  for (const auto& f : history) comboPath_->addItem(QString::fromStdString(f));
  if (!history.empty()) setOutputFolderText(QString::fromStdString(history.front()));
}

void OptionTabs::rememberOutputFolder() {
  const std::string folder = comboPath_->currentText().toStdString();
  // The current folder and the list pass through RememberOutputFolder, and setHistory then makes
  // the first folder of the result current.
  const auto updated = pelmora::RememberOutputFolder(history(), folder);
  setHistory(updated);
}

QString OptionTabs::outputFolderText() const {
  return comboPath_->currentText();
}

void OptionTabs::setOutputFolderText(const QString& folder) {
  comboPath_->setEditText(folder);
  // The model is set directly, since callers such as setHistory block the signal that would store
  // it.
  model_.outputFolder = folder.toStdString();
}

}  // namespace pelmora

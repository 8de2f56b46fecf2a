// The edit controls of the option tabs: crop, trim and pad on the size tab; saturation, the
// automatic levels and contrast, the tone and sharpening on the effect tab. Each control stores
// its part of the request in the model and refreshes the converted preview; the controls of an
// edit that is off stay in place, disabled.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>

#include "app/options/option_tabs.h"
#include "app/options/option_widgets.h"

namespace pelmora {

using namespace optionwidgets;

namespace {

// The largest side and ratio term the boxes offer (the resize offers the same sides).
constexpr int kMaxSide = 30000;
// Aspect ratio terms run from 1 to 1000, so a ratio is never zero.
constexpr int kMaxRatio = 1000;

// The nine places, in the order of Anchor.
const QStringList kAnchorTexts{"左上", "上", "右上", "左", "居中", "右", "左下", "下", "右下"};

// Items follow kAnchorTexts, so an item's index cast to Anchor is the place; storeCrop and
// storePad read it back through indexOfCombo.
QComboBox* anchorCombo(QWidget* parent, const char* name) {
  auto* c = make<QComboBox>(parent, name);
  c->addItems(kAnchorTexts);
  c->setCurrentIndex(static_cast<int>(Anchor::Centre));  // what a request without a place means
  c->setToolTip("位置");
  return c;
}

using SpinPairs = std::vector<std::pair<QLabel*, QSpinBox*>>;

// A row of labelled spin boxes in a page of its own.
QWidget* spinRow(QWidget* parent, const SpinPairs& pairs) {
  auto* page = new QWidget(parent);
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  for (const auto& [l, s] : pairs) {
    l->setParent(page);
    s->setParent(page);
    if (!l->text().isEmpty()) row->addWidget(l);
    row->addWidget(s);
  }
  row->addStretch(1);
  return page;
}

// A spin box of lo .. hi showing value.
QSpinBox* spinAt(QWidget* parent, const char* name, int lo, int hi, int value) {
  QSpinBox* s = spin(parent, name, lo, hi, 1);
  s->setValue(value);
  return s;
}

// Two rows of spin boxes, one shown at a time: the edit's box or size, and its aspect ratio.
QStackedWidget* sizeOrAspect(QWidget* panel, const char* name, const SpinPairs& size,
                             const SpinPairs& aspect) {
  // Page 0 is the box or size row and page 1 the aspect row; applyEditRules picks the page by this
  // order.
  auto* pages = make<QStackedWidget>(panel, name);
  pages->addWidget(spinRow(pages, size));
  pages->addWidget(spinRow(pages, aspect));
  return pages;
}

// An edit's rows from row on: its caption, the list of its kinds and the list of places, and
// below them its spin boxes.
void placeEditRows(QGridLayout* grid, int row, QLabel* caption, QComboBox* kinds, QComboBox* anchor,
                   QStackedWidget* pages) {
  // Crop takes grid rows 0-1 and pad rows 3-4, with trim in row 2 between them; the spin-box page
  // spans columns 0 to 3.
  grid->addWidget(caption, row, 0);
  grid->addWidget(kinds, row, 1);
  grid->addWidget(anchor, row, 2);
  grid->addWidget(pages, row + 1, 0, 1, 4);
}

// An empty list or a list with no selection reports -1; it is read as item 0, so the casts to a
// kind or an Anchor never see -1.
int indexOfCombo(const QComboBox* c) {
  return c->currentIndex() < 0 ? 0 : c->currentIndex();
}

}  // namespace

// The panel's grid holds crop in rows 0-1, trim in row 2 and pad in rows 3-4, and column 3
// stretches. The slots store into model_, then re-run the enable rules, then refresh the preview.
QWidget* OptionTabs::buildCutAndPad(QWidget* page) {
  auto* panel = make<QWidget>(page, "PanelCutPad");
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);

  // Crop: off, a box in pixels, or an aspect ratio at one of nine places.
  comboCrop_ = make<QComboBox>(panel, "ComboBoxCrop");
  comboCrop_->addItems({"不裁剪", "按区域", "按比例"});  // in the order of CropRequest::Kind
  comboCropAnchor_ = anchorCombo(panel, "ComboBoxCropAnchor");
  // The box starts at 0,0 and is 640 x 480; its width and height are at least 1.
  spinCropX_ = spinAt(panel, "SpinEditCropX", 0, kMaxSide, 0);
  spinCropY_ = spinAt(panel, "SpinEditCropY", 0, kMaxSide, 0);
  spinCropWidth_ = spinAt(panel, "SpinEditCropWidth", 1, kMaxSide, 640);
  spinCropHeight_ = spinAt(panel, "SpinEditCropHeight", 1, kMaxSide, 480);
  spinCropAspectW_ = spinAt(panel, "SpinEditCropAspectW", 1, kMaxRatio, 4);
  spinCropAspectH_ = spinAt(panel, "SpinEditCropAspectH", 1, kMaxRatio, 3);
  notebookCrop_ = sizeOrAspect(panel, "NotebookCrop",
                               {{label(panel, "LabelCropX", "左"), spinCropX_},
                                {label(panel, "LabelCropY", "上"), spinCropY_},
                                {label(panel, "LabelCropW", "宽"), spinCropWidth_},
                                {label(panel, "LabelCropH", "高"), spinCropHeight_}},
                               {{label(panel, "LabelCropRatio", "比例"), spinCropAspectW_},
                                {label(panel, "LabelCropColon", ":"), spinCropAspectH_}});
  placeEditRows(grid, 0, label(panel, "LabelCrop", "裁剪"), comboCrop_, comboCropAnchor_,
                notebookCrop_);

  // Trim: a uniform border within a tolerance.
  checkTrim_ = check(panel, "CheckBoxTrim", "去边");
  checkTrim_->setToolTip("去掉四周颜色一致的边");
  labelTrimTolerance_ = label(panel, "LabelTrimTolerance", "容差");
  // The tolerance runs from 0 to 255 and starts at 10.
  spinTrimTolerance_ = spinAt(panel, "SpinEditTrimTolerance", 0, 255, 10);
  auto* trimRow = new QHBoxLayout;
  trimRow->addWidget(labelTrimTolerance_);
  trimRow->addWidget(spinTrimTolerance_);
  trimRow->addStretch(1);
  grid->addWidget(checkTrim_, 2, 0);
  grid->addLayout(trimRow, 2, 1, 1, 3);

  // Pad: a least size or an aspect ratio, the page at one of nine places on a colour.
  comboPad_ = make<QComboBox>(panel, "ComboBoxPad");
  comboPad_->addItems({"不扩边", "按尺寸", "按比例"});  // in the order of PadRequest::Kind
  comboPadAnchor_ = anchorCombo(panel, "ComboBoxPadAnchor");
  panelPadColor_ = make<QPushButton>(panel, "PanelPadColor");
  panelPadColor_->setToolTip("扩边颜色");
  panelPadColor_->setFixedSize(40, 20);
  spinPadWidth_ = spinAt(panel, "SpinEditPadWidth", 1, kMaxSide, 640);
  spinPadHeight_ = spinAt(panel, "SpinEditPadHeight", 1, kMaxSide, 480);
  spinPadAspectW_ = spinAt(panel, "SpinEditPadAspectW", 1, kMaxRatio, 1);
  spinPadAspectH_ = spinAt(panel, "SpinEditPadAspectH", 1, kMaxRatio, 1);
  notebookPad_ = sizeOrAspect(panel, "NotebookPad",
                              {{label(panel, "LabelPadWidth", "宽"), spinPadWidth_},
                               {label(panel, "LabelPadHeight", "高"), spinPadHeight_}},
                              {{label(panel, "LabelPadRatio", "比例"), spinPadAspectW_},
                               {label(panel, "LabelPadColon", ":"), spinPadAspectH_}});
  placeEditRows(grid, 3, label(panel, "LabelPad", "扩边"), comboPad_, comboPadAnchor_,
                notebookPad_);
  // The colour swatch sits in column 3 of the pad's first row, beside its place list.
  grid->addWidget(panelPadColor_, 3, 3, Qt::AlignLeft);
  grid->setColumnStretch(3, 1);

  // Makes a slot for a given store method. The slot does nothing while updating_ is set
  // (showSettings is filling the controls); otherwise it stores the request, then enables or
  // disables the dependent controls, and emits changed last so the refresh sees the stored model.
  const auto onChange = [this](void (OptionTabs::*store)()) {
    return [this, store] {
      if (updating_) return;
      (this->*store)();
      applyEditRules();
      changed();
    };
  };
  // storeCrop rebuilds the whole request from every crop control, so one change to any of them
  // captures all of them.
  for (QComboBox* c : {comboCrop_, comboCropAnchor_})
    connect(c, &QComboBox::currentIndexChanged, this, onChange(&OptionTabs::storeCrop));
  for (QSpinBox* s : {spinCropX_, spinCropY_, spinCropWidth_, spinCropHeight_, spinCropAspectW_,
                      spinCropAspectH_})
    connect(s, &QSpinBox::valueChanged, this, onChange(&OptionTabs::storeCrop));
  for (QComboBox* c : {comboPad_, comboPadAnchor_})
    connect(c, &QComboBox::currentIndexChanged, this, onChange(&OptionTabs::storePad));
  for (QSpinBox* s : {spinPadWidth_, spinPadHeight_, spinPadAspectW_, spinPadAspectH_})
    connect(s, &QSpinBox::valueChanged, this, onChange(&OptionTabs::storePad));
  // A tolerance of -1 stores trim as off. The spin box keeps its value while trim is off, so
  // checking it again restores the earlier tolerance.
  const auto storeTrim = [this] {
    if (updating_) return;
    model_.trimTolerance = checkTrim_->isChecked() ? spinTrimTolerance_->value() : -1;
    applyEditRules();
    changed();
  };
  connect(checkTrim_, &QCheckBox::toggled, this, storeTrim);
  connect(spinTrimTolerance_, &QSpinBox::valueChanged, this, storeTrim);
  connect(panelPadColor_, &QPushButton::clicked, this, &OptionTabs::onPadColourClicked);
  return panel;
}

// Fills rows firstRow to firstRow + 2 of the effect grid, each row spanning five columns: the
// automatic options and tone, the sharpen row, then the threshold row.
void OptionTabs::buildToneRows(QWidget* page, QGridLayout* grid, int firstRow) {
  checkAutoLevels_ = check(page, "CheckBoxAutoLevels", "自动色阶");
  checkAutoContrast_ = check(page, "CheckBoxAutoContrast", "自动对比度");
  comboTone_ = make<QComboBox>(page, "ComboBoxTone");
  comboTone_->addItems({"自然", "灰度", "怀旧"});  // in the order of ColourTone
  auto* autoRow = new QHBoxLayout;
  autoRow->addWidget(checkAutoLevels_);
  autoRow->addWidget(checkAutoContrast_);
  autoRow->addStretch(1);
  autoRow->addWidget(label(page, "LabelTone", "色调"));
  autoRow->addWidget(comboTone_);
  grid->addLayout(autoRow, firstRow, 0, 1, 5);

  // The unsharp mask: radius (sigma) in pixels, amount in percent, threshold in levels.
  checkSharpen_ = check(page, "CheckBoxSharpen", "锐化");
  spinSharpenRadius_ = make<QDoubleSpinBox>(page, "SpinEditSharpenRadius");
  // The radius runs from 0.1 to 10 pixels in steps of 0.1.
  spinSharpenRadius_->setRange(0.1, 10.0);
  spinSharpenRadius_->setDecimals(1);
  spinSharpenRadius_->setSingleStep(0.1);
  spinSharpenRadius_->setValue(kDefaultSharpen.radius);
  spinSharpenAmount_ = spin(page, "SpinEditSharpenAmount", 0, 1000, 10);
  spinSharpenAmount_->setValue(static_cast<int>(kDefaultSharpen.amount));
  spinSharpenThreshold_ =
      spinAt(page, "SpinEditSharpenThreshold", 0, 255, static_cast<int>(kDefaultSharpen.threshold));
  auto* sharpenRow = new QHBoxLayout;
  sharpenRow->addWidget(checkSharpen_);
  sharpenRow->addWidget(label(page, "LabelSharpenRadius", "半径"));
  sharpenRow->addWidget(spinSharpenRadius_);
  sharpenRow->addWidget(label(page, "LabelSharpenAmount", "数量"));
  sharpenRow->addWidget(spinSharpenAmount_);
  sharpenRow->addWidget(label(page, "LabelSharpenPercent", "%"));
  sharpenRow->addStretch(1);
  grid->addLayout(sharpenRow, firstRow + 1, 0, 1, 5);
  auto* thresholdRow = new QHBoxLayout;
  // The indent is the check box's width, so the threshold row starts past the check box column
  // instead of under it.
  thresholdRow->addSpacing(checkSharpen_->sizeHint().width());
  thresholdRow->addWidget(label(page, "LabelSharpenThreshold", "阈值"));
  thresholdRow->addWidget(spinSharpenThreshold_);
  thresholdRow->addStretch(1);
  grid->addLayout(thresholdRow, firstRow + 2, 0, 1, 5);

  bindCheck(checkAutoLevels_, &ConvertSettings::autoLevels, true);
  bindCheck(checkAutoContrast_, &ConvertSettings::autoContrast, true);
  // Tone has no dependent controls, so this slot skips applyEditRules; an index of -1 from an
  // emptied list is ignored.
  connect(comboTone_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (updating_ || i < 0) return;
    model_.tone = static_cast<ColourTone>(i);
    changed();
  });
  const auto sharpenChanged = [this] {
    if (updating_) return;
    storeSharpen();
    applyEditRules();
    changed();
  };
  connect(checkSharpen_, &QCheckBox::toggled, this, sharpenChanged);
  connect(spinSharpenRadius_, &QDoubleSpinBox::valueChanged, this, sharpenChanged);
  connect(spinSharpenAmount_, &QSpinBox::valueChanged, this, sharpenChanged);
  connect(spinSharpenThreshold_, &QSpinBox::valueChanged, this, sharpenChanged);
}

// A fresh request is built each time, so the fields of the kinds not chosen keep CropRequest's
// defaults. Box stores only the box, and Aspect stores the ratio and the place; the anchor is
// stored for Aspect alone.
void OptionTabs::storeCrop() {
  CropRequest crop;
  crop.kind = static_cast<CropRequest::Kind>(indexOfCombo(comboCrop_));
  if (crop.kind == CropRequest::Kind::Box)
    crop.box = {spinCropX_->value(), spinCropY_->value(), spinCropWidth_->value(),
                spinCropHeight_->value()};
  if (crop.kind == CropRequest::Kind::Aspect) {
    crop.aspect = {spinCropAspectW_->value(), spinCropAspectH_->value()};
    crop.anchor = static_cast<Anchor>(indexOfCombo(comboCropAnchor_));
  }
  model_.crop = crop;
}

// Unlike crop, the place is stored for both Size and Aspect, and it is left at its default for
// None.
void OptionTabs::storePad() {
  PadRequest pad;
  pad.kind = static_cast<PadRequest::Kind>(indexOfCombo(comboPad_));
  if (pad.kind == PadRequest::Kind::Size) {
    pad.width = spinPadWidth_->value();
    pad.height = spinPadHeight_->value();
  }
  if (pad.kind == PadRequest::Kind::Aspect)
    pad.aspect = {spinPadAspectW_->value(), spinPadAspectH_->value()};
  if (pad.kind != PadRequest::Kind::None)
    pad.anchor = static_cast<Anchor>(indexOfCombo(comboPadAnchor_));
  model_.pad = pad;
}

// With the box checked, the integer amount and threshold become doubles in the optional mask;
// unchecked, the mask is cleared.
void OptionTabs::storeSharpen() {
  if (checkSharpen_->isChecked())
    model_.sharpen =
        UnsharpMask{spinSharpenRadius_->value(), static_cast<double>(spinSharpenAmount_->value()),
                    static_cast<double>(spinSharpenThreshold_->value())};
  else
    model_.sharpen.reset();
}

// Called by showSettings while the controls are being filled.
void OptionTabs::showEdits() {
  // The signals from these setters reach slots that return early on updating_, so filling a
  // control never writes back into model_. The boxes of the kinds not chosen keep whatever they
  // last showed.
  const CropRequest& crop = model_.crop;
  comboCrop_->setCurrentIndex(static_cast<int>(crop.kind));
  if (crop.kind == CropRequest::Kind::Box) {
    spinCropX_->setValue(crop.box.x);
    spinCropY_->setValue(crop.box.y);
    spinCropWidth_->setValue(crop.box.width);
    spinCropHeight_->setValue(crop.box.height);
  }
  if (crop.kind == CropRequest::Kind::Aspect) {
    spinCropAspectW_->setValue(crop.aspect.width);
    spinCropAspectH_->setValue(crop.aspect.height);
    comboCropAnchor_->setCurrentIndex(static_cast<int>(crop.anchor));
  }
  // A negative tolerance means trim is off; the spin box is then left as it was.
  checkTrim_->setChecked(model_.trimTolerance >= 0);
  if (model_.trimTolerance >= 0) spinTrimTolerance_->setValue(model_.trimTolerance);
  const PadRequest& pad = model_.pad;
  comboPad_->setCurrentIndex(static_cast<int>(pad.kind));
  if (pad.kind == PadRequest::Kind::Size) {
    spinPadWidth_->setValue(pad.width);
    spinPadHeight_->setValue(pad.height);
  }
  if (pad.kind == PadRequest::Kind::Aspect) {
    spinPadAspectW_->setValue(pad.aspect.width);
    spinPadAspectH_->setValue(pad.aspect.height);
  }
  if (pad.kind != PadRequest::Kind::None)
    comboPadAnchor_->setCurrentIndex(static_cast<int>(pad.anchor));
  showPadColour();
  checkAutoLevels_->setChecked(model_.autoLevels);
  checkAutoContrast_->setChecked(model_.autoContrast);
  comboTone_->setCurrentIndex(static_cast<int>(model_.tone));
  checkSharpen_->setChecked(model_.sharpen.has_value());
  if (model_.sharpen) {
    spinSharpenRadius_->setValue(model_.sharpen->radius);
    // Adding 0.5 before truncating rounds a non-negative value to the nearest integer: an amount
    // of 49.6 shows as 50.
    spinSharpenAmount_->setValue(static_cast<int>(model_.sharpen->amount + 0.5));
    spinSharpenThreshold_->setValue(static_cast<int>(model_.sharpen->threshold + 0.5));
  }
}

// Reads the controls rather than model_, so the rule works the same whether a slot or showEdits
// set them. With kind None the spin-box page is not switched; it stays as it was, disabled. For
// example, Aspect shows page 1 and enables the place list, while Box shows page 0 and disables it.
void OptionTabs::applyEditRules() {
  const auto crop = static_cast<CropRequest::Kind>(indexOfCombo(comboCrop_));
  if (crop != CropRequest::Kind::None)
    notebookCrop_->setCurrentIndex(crop == CropRequest::Kind::Box ? 0 : 1);
  notebookCrop_->setEnabled(crop != CropRequest::Kind::None);
  comboCropAnchor_->setEnabled(crop == CropRequest::Kind::Aspect);
  labelTrimTolerance_->setEnabled(checkTrim_->isChecked());
  spinTrimTolerance_->setEnabled(checkTrim_->isChecked());
  const auto pad = static_cast<PadRequest::Kind>(indexOfCombo(comboPad_));
  if (pad != PadRequest::Kind::None)
    notebookPad_->setCurrentIndex(pad == PadRequest::Kind::Size ? 0 : 1);
  // Any pad kind other than None enables the page, the place list and the colour button, because
  // storePad keeps a place for both Size and Aspect.
  for (QWidget* w : std::initializer_list<QWidget*>{notebookPad_, comboPadAnchor_, panelPadColor_})
    w->setEnabled(pad != PadRequest::Kind::None);
  for (QWidget* w : std::initializer_list<QWidget*>{spinSharpenRadius_, spinSharpenAmount_,
                                                    spinSharpenThreshold_})
    w->setEnabled(checkSharpen_->isChecked());
}

void OptionTabs::showPadColour() {
  showSwatch(panelPadColor_, model_.padColour);
}

// When the dialog returns no colour, the pad colour stays as it was and the preview is not
// refreshed.
void OptionTabs::onPadColourClicked() {
  if (const auto c = services_.chooseColor(window(), qcolorOf(model_.padColour))) {
    model_.padColour = colorOf(*c);
    showPadColour();
    changed();
  }
}

}  // namespace pelmora

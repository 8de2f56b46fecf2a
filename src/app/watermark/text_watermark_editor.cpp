/*
 * Runs the text watermark dialog: a graphics scene holds one background rectangle and the text box
 * items, a CanvasView shows them over a chessboard, and a toolbar plus canvas settings edit them.
 * Every change to the controls reaches the scene through a few handlers, and the shared updating_
 * flag keeps the code's own writes into the controls from being sent back to the boxes or the
 * background. The background item, not the spin boxes, is what canvasState reads, so
 * refillBackground must run after the size, opacity or colour change. On OK the state is saved to
 * the scratch folder when it exists and rendered into the caller's image.
 */
#include "app/watermark/text_watermark_editor.h"

#include <QCheckBox>
#include <QFontComboBox>
#include <QFontInfo>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>

#include "app/shell/language.h"
#include "app/shell/skin.h"
#include "app/shell/ui_services.h"
#include "app/watermark/color_combo_box.h"
#include "app/watermark/named_spin_box.h"
#include "image/error.h"

namespace pelmora {

namespace {

constexpr int kDesignFontSize = 11;  // points: the dialog's 15-pixel design font
constexpr int kDesignCanvasWidth = 100;
constexpr int kDesignCanvasHeight = 50;
constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 32.0;
constexpr int kChessSquare = 8;

// The toolbar attribute each control governs, read by the one shared change handler.
enum Tag { kTagName, kTagSize, kTagColor, kTagStyle, kTagAngle, kTagShadow };

// A 16 x 16 tile, white with two grey 8-pixel squares on one diagonal, which the brush repeats
// into a chessboard.
QBrush chessboard() {
  QPixmap tile(2 * kChessSquare, 2 * kChessSquare);
  tile.fill(Qt::white);
  QPainter p(&tile);
  const QColor grey(204, 204, 204);
  p.fillRect(0, 0, kChessSquare, kChessSquare, grey);
  p.fillRect(kChessSquare, kChessSquare, kChessSquare, kChessSquare, grey);
  return QBrush(tile);
}

QLabel* label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

QToolButton* tool(QWidget* parent, const char* name, const QString& text, const QString& hint) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(text);
  b->setToolTip(hint);
  return b;
}

SkinButton* dialogButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = new SkinButton(parent);
  b->setObjectName(name);
  b->setFaces("Btn100", "Btn100H");
  b->setText(text);
  return b;
}

}  // namespace

// Rubber-band dragging lets several boxes be selected at once, and setPlacing turns it off while a
// box is being placed.
CanvasView::CanvasView(QGraphicsScene* scene, QWidget* parent)
    : QGraphicsView(scene, parent), chess_(chessboard()) {
  setObjectName("textWatermarkCanvas");
  setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  setDragMode(QGraphicsView::RubberBandDrag);
  setAlignment(Qt::AlignCenter);
}

// Drops any cached background so the chessboard is repainted at the new canvas size.
void CanvasView::setCanvasRect(const QRectF& rect) {
  canvas_ = rect;
  resetCachedContent();
  viewport()->update();
}

// NoDrag while placing keeps the placing click from also starting a rubber band, since
// mousePressEvent takes that click itself.
void CanvasView::setPlacing(bool on) {
  placing_ = on;
  viewport()->setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
  setDragMode(on ? QGraphicsView::NoDrag : QGraphicsView::RubberBandDrag);
}

// The painter works in scene coordinates here, so the chessboard squares grow and shrink with the
// zoom and cover only the canvas, with white around it.
void CanvasView::drawBackground(QPainter* painter, const QRectF& rect) {
  painter->fillRect(rect, Qt::white);
  const QRectF under = canvas_.intersected(rect);
  if (!under.isEmpty()) painter->fillRect(under, chess_);
}

// Only a left click while placing is taken; any other press goes to the base view for selecting,
// moving and resizing boxes.
void CanvasView::mousePressEvent(QMouseEvent* event) {
  if (placing_ && event->button() == Qt::LeftButton) {
    event->accept();
    emit placeRequested(mapToScene(event->position().toPoint()));
    return;
  }
  QGraphicsView::mousePressEvent(event);
}

// The order matters: Escape during text editing only drops the focus, and onKey is asked only
// while no text is being edited, so Delete and the arrows act on the text rather than removing or
// moving the box. When onKey is empty or returns false, the base view handles the key.
void CanvasView::keyPressEvent(QKeyEvent* event) {
  const auto* editing = dynamic_cast<TextBoxItem*>(scene() ? scene()->focusItem() : nullptr);
  // Escape ends the editing of a text, not the dialog.
  if (editing && editing->isEditing() && event->key() == Qt::Key_Escape) {
    scene()->setFocusItem(nullptr);
    event->accept();
    return;
  }
  if (!(editing && editing->isEditing()) && onKey && onKey(event->key())) {
    event->accept();
    return;
  }
  QGraphicsView::keyPressEvent(event);
}

// Widgets are built and laid out first, the design state is set with updating_ raised, and the
// signals are connected only at the end, so none of the setup reaches the change handlers.
TextWatermarkEditor::TextWatermarkEditor(QWidget* parent, UiServices& services, AppFolders folders)
    : FramelessDialog(parent, "FrmTextWatermark", QSize(722, 475)),
      services_(services),
      folders_(std::move(folders)) {
  QWidget* b = body();
  auto* info1 =
      label(b, "LabelInfo1",
            "单击“添加文本”，然后在工作区上单击以添加文本对象。 您可以添加多个文本对象。");
  auto* info2 = label(b, "LabelInfo2", "双击工作区中的文本对象以编辑文本。");
  auto* info3 =
      label(b, "LabelInfo3", "选择一个文本对象并设置其参数(字体样式、旋转角度、阴影特效等)。");

  btnAdd_ = tool(b, "BtnAdd", "添加文本", QString());
  btnAdd_->setCheckable(true);
  fontName_ = new QFontComboBox(b);
  fontName_->setObjectName("FontComboBoxName");
  fontName_->setToolTip("字体名称");
  fontName_->setMinimumWidth(170);
  fontSize_ = namedSpinBox(b, "SpinEditFontSize", kMinFontSize, kMaxFontSize);
  fontSize_->setToolTip("字体大小");
  fontColor_ = new ColorComboBox(services_, b);
  fontColor_->setObjectName("ColorComboBoxFont");
  fontColor_->setToolTip("字体颜色");
  btnBold_ = tool(b, "BtnBold", "B", "粗体");
  btnItalic_ = tool(b, "BtnItalic", "I", "斜体");
  btnUnderline_ = tool(b, "BtnfsUnderline", "U", "下划线");
  for (QToolButton* t : {btnBold_, btnItalic_, btnUnderline_}) t->setCheckable(true);
  QFont face = btnBold_->font();
  face.setBold(true);
  btnBold_->setFont(face);
  face.setBold(false);
  face.setItalic(true);
  btnItalic_->setFont(face);
  face.setItalic(false);
  face.setUnderline(true);
  btnUnderline_->setFont(face);
  angle_ = namedSpinBox(b, "SpinEditAngle", -kMaxAngle, kMaxAngle, 5);
  angle_->setToolTip("旋转角度");
  shadow_ = new QCheckBox("阴影", b);
  shadow_->setObjectName("CheckBoxShadow");

  // The tag is stored as a dynamic property and read back by onFontChanged. The three style
  // buttons share kTagStyle, so toggling any one of them copies all three styles.
  const std::pair<QObject*, Tag> tags[] = {{fontName_, kTagName},   {fontSize_, kTagSize},
                                           {fontColor_, kTagColor}, {btnBold_, kTagStyle},
                                           {btnItalic_, kTagStyle}, {btnUnderline_, kTagStyle},
                                           {angle_, kTagAngle},     {shadow_, kTagShadow}};
  for (const auto& [control, tag] : tags) control->setProperty("tag", static_cast<int>(tag));

  scene_ = new QGraphicsScene(this);
  view_ = new CanvasView(scene_, b);
  view_->setMinimumSize(240, 120);
  // A z value of -1 keeps the background under the boxes. Its rect and brush are the canvas size
  // and fill that canvasState reads back.
  background_ = scene_->addRect(QRectF(), Qt::NoPen, Qt::NoBrush);
  background_->setZValue(-1);

  canvasWidth_ = namedSpinBox(b, "SpinEditWidth", kMinCanvasSide, kMaxCanvasSide);
  canvasHeight_ = namedSpinBox(b, "SpinEditHeight", kMinCanvasSide, kMaxCanvasSide);
  canvasWidth_->setValue(kDesignCanvasWidth);
  canvasHeight_->setValue(kDesignCanvasHeight);
  canvasOpacity_ = namedPercentSpinBox(b, "SpinEditTran");
  panelColor_ = tool(b, "PanelColor", QString(), QString());
  panelColor_->setMinimumSize(48, 22);

  QToolButton* fit = tool(b, "BtnFit", "▣", "适合");
  QToolButton* real = tool(b, "BtnReal", "1:1", "实际尺寸");
  QToolButton* zoomIn = tool(b, "BtnZoomIn", "+", "放大");
  QToolButton* zoomOut = tool(b, "BtnZoomOut", "−", "缩小");

  auto* ok = dialogButton(b, "BtnOk", "确 定");
  auto* cancel = dialogButton(b, "BtnCancel", "取 消");
  setDefaultButton(ok);

  // The texts on top, the toolbar, the canvas beside the canvas settings, the buttons below;
  // the canvas takes whatever room the dialog gains.
  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(4);
  for (QWidget* w : std::initializer_list<QWidget*>{btnAdd_, fontName_, fontSize_, fontColor_,
                                                    btnBold_, btnItalic_, btnUnderline_, angle_})
    toolbar->addWidget(w);
  toolbar->addSpacing(8);
  toolbar->addWidget(shadow_);
  toolbar->addStretch(1);
  auto* settings = new QGridLayout;
  const std::tuple<const char*, const char*, QWidget*> rows[] = {
      {"LabelWidth", "宽度", canvasWidth_},
      {"LabelHeight", "高度", canvasHeight_},
      {"LabelTran", "背景不透明度", canvasOpacity_},
      {"LabelColor", "背景颜色", panelColor_}};
  int row = 0;
  for (const auto& [name, text, control] : rows) {
    settings->addWidget(label(b, name, text), row, 0);
    settings->addWidget(control, row++, 1);
  }
  auto* zooms = new QHBoxLayout;
  zooms->setSpacing(2);
  for (QToolButton* z : {fit, real, zoomIn, zoomOut}) zooms->addWidget(z);
  // The zoom buttons span both settings columns, and the stretch row under them keeps the settings
  // at the top.
  settings->addLayout(zooms, row++, 0, 1, 2);
  settings->setRowStretch(row, 1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(view_, 1);
  middle->addLayout(settings);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* column = new QVBoxLayout(b);
  column->setContentsMargins(12, 6, 12, 8);
  column->setSpacing(6);
  column->addWidget(info1);
  column->addWidget(info2);
  column->addWidget(info3);
  column->addSpacing(4);
  column->addLayout(toolbar);
  column->addLayout(middle, 1);
  column->addLayout(buttons);

  // The design state, set quietly: new text comes in the dialog's own font, white, no shadow.
  updating_ = true;
  // The family is taken from QFontInfo, so the combo box gets the family that the language font
  // actually matches rather than the requested name.
  fontName_->setCurrentFont(QFont(QFontInfo(languageFont("Chinese")).family()));
  fontSize_->setValue(kDesignFontSize);
  fontColor_->setColor(Qt::white);
  shadow_->setChecked(false);
  // Sizes the scene and the view to the 100 x 50 design canvas before any box exists.
  refillBackground();
  updating_ = false;
  showPanelColor();

  connect(btnAdd_, &QToolButton::toggled, this, &TextWatermarkEditor::onAddClicked);
  connect(view_, &CanvasView::placeRequested, this, &TextWatermarkEditor::onCanvasPlaceRequested);
  connect(scene_, &QGraphicsScene::selectionChanged, this,
          &TextWatermarkEditor::onCanvasSelectionChanged);
  // Arrow and Delete keys reach onCanvasKey through this callback only while no box text is being
  // edited.
  view_->onKey = [this](int key) { return onCanvasKey(key); };
  connect(fontName_, &QFontComboBox::currentFontChanged, this,
          [this] { onFontChanged(fontName_); });
  for (QSpinBox* s : {fontSize_, angle_})
    connect(s, &QSpinBox::valueChanged, this, [this, s] { onFontChanged(s); });
  connect(fontColor_, &ColorComboBox::colorChanged, this, [this] { onFontChanged(fontColor_); });
  for (QToolButton* t : {btnBold_, btnItalic_, btnUnderline_})
    connect(t, &QToolButton::toggled, this, [this, t] { onFontChanged(t); });
  connect(shadow_, &QCheckBox::toggled, this, [this] { onFontChanged(shadow_); });
  // Width, height and opacity share one handler because refillBackground reads all three spin
  // boxes at once.
  for (QSpinBox* s : {canvasWidth_, canvasHeight_, canvasOpacity_})
    connect(s, &QSpinBox::valueChanged, this, &TextWatermarkEditor::onWidthChanged);
  connect(panelColor_, &QToolButton::clicked, this, &TextWatermarkEditor::onColorClicked);
  connect(fit, &QToolButton::clicked, this, &TextWatermarkEditor::onFitClicked);
  // The zoom steps are not inverses: one step in and one step out from 1.0 gives 1.2 x 0.8 = 0.96.
  connect(real, &QToolButton::clicked, this, [this] { setZoom(1.0); });
  connect(zoomIn, &QToolButton::clicked, this, [this] { setZoom(zoom_ * 1.2); });
  connect(zoomOut, &QToolButton::clicked, this, [this] { setZoom(zoom_ * 0.8); });
  connect(ok, &QAbstractButton::clicked, this, &TextWatermarkEditor::onOkClicked);
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

// Clearing boxes_ only drops the pointers; the scene, a child of the dialog, still owns and
// deletes the items.
TextWatermarkEditor::~TextWatermarkEditor() {
  // The scene goes with the dialog's children, later; its items must not call back into a
  // dialog that is already half gone.
  QObject::disconnect(scene_, nullptr, this, nullptr);
  boxes_.clear();
}

void TextWatermarkEditor::applyLanguage(const QString& language, const QString& title) {
  StyleDialog(this, language, folders_.data);
  // The language section names the dialog in general; this use has its own title.
  titleStrip()->title()->setText(title);
}

// With updating_ raised, the spin box changes do not each refill the background; a single refill
// runs at the end, and showCanvasState then copies the result back into the controls.
void TextWatermarkEditor::newCanvas(int width, int height) {
  updating_ = true;
  clearBoxes();
  canvasWidth_->setValue(width);
  canvasHeight_->setValue(height);
  canvasOpacity_->setValue(0);
  backgroundColor_ = Qt::white;
  fontColor_->setColor(Qt::black);
  refillBackground();
  updating_ = false;
  showCanvasState();
}

// The colour goes through fromRgb(rgb()), which drops its alpha, so the canvas transparency comes
// only from the opacity spin box. Boxes are added after the refill so that addBox gives each one
// the new canvas rect. Selecting the last box fires selectionChanged, which loads its attributes
// into the toolbar.
void TextWatermarkEditor::loadCanvas(const TextCanvasState& canvas) {
  updating_ = true;
  clearBoxes();
  canvasWidth_->setValue(canvas.width);
  canvasHeight_->setValue(canvas.height);
  // The saved opacity passes through the percent spin box, so the canvas alpha is what
  // alphaOfPercent gives for that percent.
  canvasOpacity_->setValue(percentOfAlpha(canvas.opacity));
  backgroundColor_ = QColor::fromRgb(canvas.color.rgb());
  refillBackground();
  for (const TextBoxState& b : canvas.boxes) addBox(b);
  updating_ = false;
  showCanvasState();
  if (!boxes_.empty()) {
    scene_->clearSelection();
    boxes_.back()->setSelected(true);
  }
}

// Reads the background item rather than the spin boxes, so the result matches what was last drawn.
// qRound turns the double rect back into whole pixels.
TextCanvasState TextWatermarkEditor::canvasState() const {
  TextCanvasState s;
  const QRectF r = background_->rect();
  s.width = qRound(r.width());
  s.height = qRound(r.height());
  s.color = backgroundColor_;
  s.opacity = background_->brush().color().alpha();
  for (const TextBoxItem* b : boxes_) s.boxes.push_back(b->state());
  return s;
}

// The copy keeps canvas order, so the first selected box is the lowest one drawn.
std::vector<TextBoxItem*> TextWatermarkEditor::selectedBoxes() const {
  std::vector<TextBoxItem*> selected;
  std::copy_if(boxes_.begin(), boxes_.end(), std::back_inserter(selected),
               [](const TextBoxItem* b) { return b->isSelected(); });
  return selected;
}

// boxes_ is swapped empty before any deletion, so a selection change fired while the items are
// removed sees no stale pointers.
void TextWatermarkEditor::clearBoxes() {
  std::vector<TextBoxItem*> boxes;
  boxes.swap(boxes_);
  for (TextBoxItem* b : boxes) {
    scene_->removeItem(b);
    delete b;
  }
}

// The view scale and the canvas are set before the item joins the scene, so the box is kept inside
// the canvas from the start. Pushing it to the back makes it the topmost box drawn.
TextBoxItem* TextWatermarkEditor::addBox(const TextBoxState& state) {
  auto* box = new TextBoxItem(state, true);
  box->setViewScale(zoom_);
  box->setCanvas(background_->rect());
  scene_->addItem(box);
  boxes_.push_back(box);
  return box;
}

// Position and size stay 0, and a width of 0 makes the box follow its text. The angle spin box
// counts whole degrees, so 15 becomes 150 tenths.
TextBoxState TextWatermarkEditor::toolbarBox() const {
  TextBoxState s;
  s.fontName = fontName_->currentFont().family();
  s.fontSize = fontSize_->value();
  s.color = fontColor_->color();
  s.bold = btnBold_->isChecked();
  s.italic = btnItalic_->isChecked();
  s.underline = btnUnderline_->isChecked();
  s.angleTenths = angle_->value() * 10;
  s.shadow = shadow_->isChecked();
  return s;
}

// Example: width 100 and height 50 give the rect (0, 0, 100, 50) for the background, the scene
// rect and the chessboard. Each box is then kept inside the new canvas.
void TextWatermarkEditor::refillBackground() {
  const QRectF r(0, 0, canvasWidth_->value(), canvasHeight_->value());
  QColor fill = backgroundColor_;
  fill.setAlpha(alphaOfPercent(canvasOpacity_->value()));
  background_->setRect(r);
  background_->setBrush(fill);
  scene_->setSceneRect(r);
  view_->setCanvasRect(r);
  for (TextBoxItem* b : boxes_) b->setCanvas(r);
}

// Writes the background item's size and opacity back into the spin boxes with updating_ raised, so
// nothing is redrawn.
void TextWatermarkEditor::showCanvasState() {
  updating_ = true;
  const TextCanvasState s = canvasState();
  canvasWidth_->setValue(s.width);
  canvasHeight_->setValue(s.height);
  canvasOpacity_->setValue(percentOfAlpha(s.opacity));
  updating_ = false;
  showPanelColor();
}

// HexRgb leaves the alpha out, so the button shows the colour as opaque; the opacity is shown only
// in its own spin box.
void TextWatermarkEditor::showPanelColor() {
  panelColor_->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid #808080; }")
                                 .arg(backgroundColor_.name(QColor::HexRgb)));
  panelColor_->setProperty("color", backgroundColor_);
}

void TextWatermarkEditor::onAddClicked(bool down) {
  view_->setPlacing(down);
}

// The click point, rounded, becomes the box's top left corner, which addBox may move to keep the
// box inside the canvas. Unchecking Add fires toggled(false), which ends placing, so each click of
// Add places one box.
void TextWatermarkEditor::onCanvasPlaceRequested(QPointF scenePos) {
  TextBoxState s = toolbarBox();
  s.left = qRound(scenePos.x());
  s.top = qRound(scenePos.y());
  TextBoxItem* box = addBox(s);
  btnAdd_->setChecked(false);
  scene_->clearSelection();
  box->setSelected(true);
  // A new box is empty, so the text goes in at once.
  box->startEditing();
}

// With several boxes selected, the toolbar shows the first one in canvas order, and an empty
// selection leaves the toolbar as it is. updating_ keeps these writes from being copied onto the
// other selected boxes. The angle is rounded to whole degrees, for example 155 tenths to 16.
void TextWatermarkEditor::onCanvasSelectionChanged() {
  const std::vector<TextBoxItem*> selected = selectedBoxes();
  if (selected.empty()) return;
  const TextBoxState s = selected.front()->state();
  updating_ = true;
  fontName_->setCurrentFont(QFont(s.fontName));
  fontSize_->setValue(s.fontSize);
  fontColor_->setColor(s.color);
  btnBold_->setChecked(s.bold);
  btnItalic_->setChecked(s.italic);
  btnUnderline_->setChecked(s.underline);
  angle_->setValue(qRound(s.angleTenths / 10.0));
  shadow_->setChecked(s.shadow);
  updating_ = false;
}

// Delete consumes the key even when nothing is selected. An arrow moves every selected box by one
// scene unit, which is one pixel of the rendered canvas.
bool TextWatermarkEditor::onCanvasKey(int key) {
  int dx = 0;
  int dy = 0;
  switch (key) {
    case Qt::Key_Delete:
      for (TextBoxItem* b : selectedBoxes()) {
        boxes_.erase(std::find(boxes_.begin(), boxes_.end(), b));
        scene_->removeItem(b);
        delete b;
      }
      return true;
    case Qt::Key_Left:
      dx = -1;
      break;
    case Qt::Key_Right:
      dx = 1;
      break;
    case Qt::Key_Up:
      dy = -1;
      break;
    case Qt::Key_Down:
      dy = 1;
      break;
    default:
      return false;
  }
  const std::vector<TextBoxItem*> selected = selectedBoxes();
  // Without a selection the arrows keep scrolling the view.
  if (selected.empty()) return false;
  for (TextBoxItem* b : selected) b->moveBy(dx, dy);
  return true;
}

// Only the attribute of the control that changed is copied, so the selected boxes keep their other
// attributes. Example: with two boxes selected, one bold and one not, clicking Italic copies bold,
// italic and underline from the toolbar onto both, so both take the toolbar's bold state.
void TextWatermarkEditor::onFontChanged(QObject* sender) {
  if (updating_) return;
  const TextBoxState bar = toolbarBox();
  const int tag = sender->property("tag").toInt();
  for (TextBoxItem* b : selectedBoxes()) {
    TextBoxState s = b->state();
    switch (tag) {
      case kTagName:
        s.fontName = bar.fontName;
        break;
      case kTagSize:
        s.fontSize = bar.fontSize;
        break;
      case kTagColor:
        s.color = bar.color;
        break;
      case kTagStyle:
        s.bold = bar.bold;
        s.italic = bar.italic;
        s.underline = bar.underline;
        break;
      case kTagAngle:
        s.angleTenths = bar.angleTenths;
        break;
      case kTagShadow:
        s.shadow = bar.shadow;
        break;
      default:
        return;
    }
    b->setState(s);
  }
}

void TextWatermarkEditor::onWidthChanged() {
  if (updating_) return;
  refillBackground();
}

// fromRgb drops any alpha from the chosen colour, leaving the transparency to the opacity spin
// box. A cancelled or invalid choice changes nothing.
void TextWatermarkEditor::onColorClicked() {
  if (updating_) return;
  const std::optional<QColor> chosen = services_.chooseColor(this, backgroundColor_);
  if (!chosen || !chosen->isValid()) return;
  backgroundColor_ = QColor::fromRgb(chosen->rgb());
  showPanelColor();
  refillBackground();
}

// The canvas is never enlarged to fit. Example: room 400 x 200 for a 500 x 100 canvas gives
// min(0.8, 2.0) = 0.8.
void TextWatermarkEditor::onFitClicked() {
  const QSize room = view_->maximumViewportSize();
  const QRectF canvas = background_->rect();
  if (room.width() >= canvas.width() && room.height() >= canvas.height()) {
    setZoom(1.0);
  } else {
    setZoom(std::min(room.width() / canvas.width(), room.height() / canvas.height()));
  }
}

// The boxes get the new scale so that their handles keep their size on screen.
void TextWatermarkEditor::setZoom(double zoom) {
  zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
  view_->setTransform(QTransform::fromScale(zoom_, zoom_));
  for (TextBoxItem* b : boxes_) b->setViewScale(zoom_);
}

void TextWatermarkEditor::onOkClicked() {
  // No selection frame and no text cursor is left on the canvas that is rendered.
  scene_->clearSelection();
  scene_->setFocusItem(nullptr);
  accept();
}

// Example: no boxes and opacity 0 return false with target untouched, while an opaque background
// with no text is still accepted. The error_code overload of is_directory reports a missing folder
// without throwing. target is replaced only when rendering succeeds.
bool TextWatermarkEditor::renderTextWatermark(QImage& target) {
  const TextCanvasState canvas = canvasState();
  // Nothing on a transparent canvas would be an invisible watermark.
  if (canvas.boxes.empty() && canvas.opacity == 0) return false;
  std::error_code ec;
  // The program never makes its own folders; without Temp/ the next use starts a new canvas.
  if (std::filesystem::is_directory(folders_.temp, ec)) {
    try {
      writeTextCanvas(folders_.textCanvasFile(), canvas);
    } catch (const Error&) {
      // The watermark is still made; only the starting canvas of the next use is lost, and
      // the state file of the last good save stays as it was.
    }
  }
  QImage image = renderTextCanvas(canvas);
  if (image.isNull()) return false;
  target = std::move(image);
  return true;
}

// The language is applied before the canvas is loaded. Rendering runs only after the dialog was
// accepted, while the stack dialog and its scene still exist.
bool editTextWatermark(QWidget* parent, UiServices& services, const QString& language,
                       const AppFolders& folders, const QString& title, int defaultWidth,
                       int defaultHeight, QImage& target) {
  TextWatermarkEditor dialog(parent, services, folders);
  dialog.applyLanguage(language, title);
  const std::optional<TextCanvasState> saved = readTextCanvas(folders.textCanvasFile());
  if (saved) {
    dialog.loadCanvas(*saved);
  } else {
    dialog.newCanvas(defaultWidth, defaultHeight);
  }
  if (services.execDialog(dialog) != QDialog::Accepted) return false;
  return dialog.renderTextWatermark(target);
}

}  // namespace pelmora

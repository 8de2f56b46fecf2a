/*
 * Saves, loads and renders a text watermark canvas: a background colour with its own alpha and a
 * list of text boxes that can be rotated. It also provides the interactive TextBoxItem used both
 * by the editor and by rendering. TextCanvasState is written as JSON with a format tag and a
 * version. It is read back through strict field readers, where any bad field rejects the whole
 * file. renderTextCanvas builds a short-lived scene of frameless TextBoxItems, so the image is
 * laid out by the same code as the editor. Each TextBoxItem derives its drawn box from width_,
 * height_ and its text in layoutBox. It keeps its position on whole pixels inside canvas_ through
 * itemChange, and it resizes from edge and corner grips captured at the mouse press.
 */
#include "app/watermark/text_canvas.h"

#include <QCursor>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "settings/temp_file.h"

namespace pelmora {

namespace {

using nlohmann::json;

// The version written, and the only one accepted on reading.
constexpr int kStateVersion = 1;
constexpr const char* kStateFormat = "pelmora-text-watermark";
// Far more than a 500 x 500 canvas can show; only a damaged file goes beyond.
constexpr int kMaxBoxCoordinate = 100000;
// Checked against the file size before reading, so a larger file is never loaded.
constexpr qint64 kMaxStateFileBytes = 16 * 1024 * 1024;

// A field that is missing, of the wrong type or out of range makes the whole file unusable:
// a canvas half restored would be more confusing than a new one.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A const json has no operator[] that fills in a missing key, so lookup goes through find. A
// missing key throws Malformed with the key as its message.
const json& field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw Malformed(key);
  return *it;
}

// Both bounds are inclusive, and the check is made on the 64-bit value before narrowing to int.
// For example, an opacity of 256 throws, and so does 3.0, since a float is not an integer.
int intField(const json& object, const char* key, int lo, int hi) {
  const json& v = field(object, key);
  if (!v.is_number_integer()) throw Malformed(key);
  const auto n = v.get<std::int64_t>();
  if (n < lo || n > hi) throw Malformed(key);
  return static_cast<int>(n);
}

bool boolField(const json& object, const char* key) {
  const json& v = field(object, key);
  if (!v.is_boolean()) throw Malformed(key);
  return v.get<bool>();
}

QString stringField(const json& object, const char* key) {
  const json& v = field(object, key);
  if (!v.is_string()) throw Malformed(key);
  return QString::fromStdString(v.get<std::string>());
}

QColor colorField(const json& object, const char* key) {
  const QString text = stringField(object, key);
  // Only the "#rrggbb" form we write; named colours or alpha would widen the format for nothing.
  const QColor c = QColor::fromString(text);
  // "#1e3ca0" passes. "red" and "#f00" parse as valid colours but fail the length check.
  // "#ff1e3ca0" has 9 characters and fails too.
  if (text.size() != 7 || !c.isValid()) throw Malformed(key);
  return c;
}

std::string colorText(const QColor& c) {
  // HexRgb gives lowercase "#rrggbb" without alpha, the one form colorField accepts.
  return c.name(QColor::HexRgb).toStdString();
}

}  // namespace

// The field names must match the ones textCanvasFromJson reads.
QByteArray textCanvasToJson(const TextCanvasState& canvas) {
  json boxes = json::array();
  for (const TextBoxState& b : canvas.boxes) {
    boxes.push_back({{"left", b.left},
                     {"top", b.top},
                     {"width", b.width},
                     {"height", b.height},
                     {"text", b.text.toStdString()},
                     {"font", b.fontName.toStdString()},
                     {"size", b.fontSize},
                     {"color", colorText(b.color)},
                     {"bold", b.bold},
                     {"italic", b.italic},
                     {"underline", b.underline},
                     {"angle", b.angleTenths},
                     {"shadow", b.shadow}});
  }
  const json doc = {{"format", kStateFormat},
                    {"version", kStateVersion},
                    {"canvas",
                     {{"width", canvas.width},
                      {"height", canvas.height},
                      {"color", colorText(canvas.color)},
                      {"opacity", canvas.opacity}}},
                    {"boxes", boxes}};
  const std::string text = doc.dump(1, ' ', false, json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<TextCanvasState> textCanvasFromJson(const QByteArray& bytes) {
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  const json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  try {
    // A missing or non-string format throws Malformed and ends up as nullopt below.
    if (stringField(doc, "format") != QLatin1String(kStateFormat)) return std::nullopt;
    // A newer version may mean something else by the same fields.
    if (intField(doc, "version", 1, kStateVersion) != kStateVersion) return std::nullopt;
    TextCanvasState s;
    const json& c = field(doc, "canvas");
    if (!c.is_object()) return std::nullopt;
    s.width = intField(c, "width", kMinCanvasSide, kMaxCanvasSide);
    s.height = intField(c, "height", kMinCanvasSide, kMaxCanvasSide);
    s.color = colorField(c, "color");
    s.opacity = intField(c, "opacity", 0, 255);
    const json& boxes = field(doc, "boxes");
    if (!boxes.is_array()) return std::nullopt;
    // One bad box rejects the whole canvas; no partial list of boxes is returned.
    for (const json& o : boxes) {
      if (!o.is_object()) return std::nullopt;
      TextBoxState b;
      b.left = intField(o, "left", -kMaxBoxCoordinate, kMaxBoxCoordinate);
      b.top = intField(o, "top", -kMaxBoxCoordinate, kMaxBoxCoordinate);
      // A width or height of 0 is allowed: layoutBox then sizes that side from the text.
      b.width = intField(o, "width", 0, kMaxBoxCoordinate);
      b.height = intField(o, "height", 0, kMaxBoxCoordinate);
      b.text = stringField(o, "text");
      b.fontName = stringField(o, "font");
      b.fontSize = intField(o, "size", kMinFontSize, kMaxFontSize);
      b.color = colorField(o, "color");
      b.bold = boolField(o, "bold");
      b.italic = boolField(o, "italic");
      b.underline = boolField(o, "underline");
      // The angle is stored in tenths of a degree, so 150 means 15.0 degrees.
      b.angleTenths = intField(o, "angle", -kMaxAngle * 10, kMaxAngle * 10);
      b.shadow = boolField(o, "shadow");
      s.boxes.push_back(std::move(b));
    }
    return s;
  } catch (const Malformed&) {
    return std::nullopt;
  }
}

std::optional<TextCanvasState> readTextCanvas(const std::filesystem::path& file) {
  QFile f(QString::fromStdString(file.string()));
  // A file that is missing, unreadable or too large gives nullopt, the same as bad contents.
  if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxStateFileBytes) return std::nullopt;
  return textCanvasFromJson(f.readAll());
}

void writeTextCanvas(const std::filesystem::path& file, const TextCanvasState& canvas) {
  const QByteArray json = textCanvasToJson(canvas);
  // The JSON is written to a temporary file in the target's directory and then put in the target's
  // place by replace, not written into the target directly.
  TempFile temp = TempFile::create(file.parent_path(), ".tmp");
  temp.write(json.constData(), static_cast<std::size_t>(json.size()));
  temp.replace(file);
}

// Fields without an initializer keep their defaults. The note has width and height 0, so it
// follows its text, and it is turned 15 degrees.
TextCanvasState sampleTextCanvas() {
  const TextBoxState title{.left = 12,
                           .top = 10,
                           .width = 200,
                           .height = 50,
                           .text = QStringLiteral("Pelmora 水印"),
                           .fontName = QStringLiteral("Noto Sans CJK SC"),
                           .fontSize = 20,
                           .color = QColor(30, 60, 160),
                           .bold = true,
                           .shadow = true};
  const TextBoxState note{.left = 210,
                          .top = 24,
                          .text = QStringLiteral("© 2024"),
                          .fontName = QStringLiteral("DejaVu Serif"),
                          .fontSize = 12,
                          .color = QColor(180, 20, 20),
                          .italic = true,
                          .angleTenths = 150};
  return TextCanvasState{.width = 320,
                         .height = 90,
                         .color = QColor(255, 250, 205),
                         .opacity = 96,
                         .boxes = {title, note}};
}

QImage renderTextCanvas(const TextCanvasState& canvas) {
  QImage image(canvas.width, canvas.height, QImage::Format_ARGB32_Premultiplied);
  // A null image results from a zero side or a failed allocation. Width and height come from the
  // state unchecked.
  if (image.isNull()) return QImage();
  QColor background = canvas.color;
  // The canvas opacity becomes the background alpha, 0..255.
  background.setAlpha(canvas.opacity);
  image.fill(background);
  if (!canvas.boxes.empty()) {
    QGraphicsScene scene;
    for (const TextBoxState& b : canvas.boxes) {
      // Without a frame, the item is neither selectable nor movable, has no grips and adds no
      // reach to its bounds.
      auto* item = new TextBoxItem(b, false);
      // Setting the canvas lays the box out and keeps it inside the image.
      item->setCanvas(QRectF(image.rect()));
      scene.addItem(item);
    }
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    const QRectF area(image.rect());
    // Source and target are the same rectangle, so one scene unit is one image pixel.
    scene.render(&painter, area, area, Qt::IgnoreAspectRatio);
  }
  // The result is not premultiplied, whatever the painting format was.
  return image.convertToFormat(QImage::Format_ARGB32);
}

namespace {

// How far from an edge, in screen pixels, a press grabs the edge instead of moving the box.
constexpr double kGripReach = 5.0;
// Half the side of a drawn handle, in screen pixels.
constexpr double kHandleHalf = 3.0;

// A corner grip counts for both of its sides, e.g. TopLeft moves the left and the top edge.
bool gripsLeft(TextBoxItem::Grip g) {
  using G = TextBoxItem::Grip;
  return g == G::Left || g == G::TopLeft || g == G::BottomLeft;
}
bool gripsRight(TextBoxItem::Grip g) {
  using G = TextBoxItem::Grip;
  return g == G::Right || g == G::TopRight || g == G::BottomRight;
}
bool gripsTop(TextBoxItem::Grip g) {
  using G = TextBoxItem::Grip;
  return g == G::Top || g == G::TopLeft || g == G::TopRight;
}
bool gripsBottom(TextBoxItem::Grip g) {
  using G = TextBoxItem::Grip;
  return g == G::Bottom || g == G::BottomLeft || g == G::BottomRight;
}

// None falls through to the move cursor.
Qt::CursorShape gripCursor(TextBoxItem::Grip g) {
  using G = TextBoxItem::Grip;
  switch (g) {
    case G::Left:
    case G::Right:
      return Qt::SizeHorCursor;
    case G::Top:
    case G::Bottom:
      return Qt::SizeVerCursor;
    case G::TopLeft:
    case G::BottomRight:
      return Qt::SizeFDiagCursor;
    case G::TopRight:
    case G::BottomLeft:
      return Qt::SizeBDiagCursor;
    case G::None:
      break;
  }
  return Qt::SizeAllCursor;
}

// The rotation of a box about its centre, as a transform of item coordinates.
QTransform rotationAbout(QPointF centre, double degrees) {
  // Moves the centre to the origin, turns, and moves it back, which matches QGraphicsItem's
  // rotation about transformOriginPoint.
  return QTransform::fromTranslate(centre.x(), centre.y())
      .rotate(degrees)
      .translate(-centre.x(), -centre.y());
}

}  // namespace

// Only framed items take the interaction flags and hover events that the editor's dragging,
// selecting and cursor changes rely on.
TextBoxItem::TextBoxItem(const TextBoxState& state, bool withFrame) : withFrame_(withFrame) {
  if (withFrame) {
    setFlags(ItemIsSelectable | ItemIsMovable | ItemIsFocusable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
  }
  // Lines break between words only: a word is never split over two lines.
  QTextOption option = document()->defaultTextOption();
  option.setWrapMode(QTextOption::WordWrap);
  document()->setDefaultTextOption(option);
  setState(state);
  // Typing grows or shrinks a box that follows its text, and keeps it inside the canvas.
  QObject::connect(document(), &QTextDocument::contentsChanged, document(),
                   [this] { layoutBox(); });
}

TextBoxState TextBoxItem::state() const {
  TextBoxState s;
  // Rounded to whole pixels for the state file.
  s.left = qRound(pos().x());
  s.top = qRound(pos().y());
  s.width = width_;
  s.height = height_;
  s.text = toPlainText();
  const QFont f = font();
  s.fontName = f.family();
  s.fontSize = f.pointSize();
  s.color = defaultTextColor();
  s.bold = f.bold();
  s.italic = f.italic();
  s.underline = f.underline();
  s.angleTenths = angleTenths_;
  // Any graphics effect is taken as the shadow.
  s.shadow = graphicsEffect() != nullptr;
  return s;
}

void TextBoxItem::setState(const TextBoxState& s) {
  // While laying_ is set, layoutBox returns at once and keptInside does not clamp, so setPlainText
  // and setPos do not lay out or clamp a half-applied state. One layoutBox then runs at the end.
  laying_ = true;
  width_ = std::max(0, s.width);
  height_ = std::max(0, s.height);
  // The document is replaced only when the text differs.
  if (toPlainText() != s.text) setPlainText(s.text);
  QFont f(s.fontName);
  // Clamped even though the reader checks the same range, because a state can also come from code.
  f.setPointSize(std::clamp(s.fontSize, kMinFontSize, kMaxFontSize));
  f.setBold(s.bold);
  f.setItalic(s.italic);
  f.setUnderline(s.underline);
  setFont(f);
  setDefaultTextColor(s.color);
  angleTenths_ = s.angleTenths;
  // Placed as stored; kept inside the canvas once the box has its new size.
  setPos(s.left, s.top);
  laying_ = false;
  layoutBox();
  // setGraphicsEffect makes the item own the effect and deletes any previous one, so the shadow is
  // created once and removed by passing nullptr.
  if (s.shadow && !graphicsEffect()) {
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(6);
    shadow->setOffset(2, 2);
    shadow->setColor(QColor(0, 0, 0, 160));
    setGraphicsEffect(shadow);
  } else if (!s.shadow && graphicsEffect()) {
    setGraphicsEffect(nullptr);
  }
}

// The box is laid out again so it fits the new canvas.
void TextBoxItem::setCanvas(const QRectF& canvas) {
  canvas_ = canvas;
  layoutBox();
}

void TextBoxItem::setViewScale(double scale) {
  // Non-positive or unchanged scales are ignored. boundingRect depends on reach(), which divides
  // by viewScale_, so geometry must be announced before the change.
  if (scale <= 0 || scale == viewScale_) return;
  prepareGeometryChange();
  viewScale_ = scale;
}

void TextBoxItem::layoutBox() {
  // Guards against re-entry, e.g. from contentsChanged while the text width is being changed.
  if (laying_) return;
  laying_ = true;
  prepareGeometryChange();
  // The widest word: laid out one word to a line, the document (its margins included) is as
  // wide as that word.
  setTextWidth(1);
  const int widestWord = static_cast<int>(std::ceil(document()->idealWidth()));
  int width = width_;
  // A stored width of 0 means the box follows its text unwrapped, capped at the canvas width. For
  // example, a 400-pixel line on a 320-pixel canvas gets width 320 and wraps.
  if (width == 0) {
    setTextWidth(-1);
    width = static_cast<int>(std::ceil(document()->size().width()));
    if (!canvas_.isEmpty() && width > canvas_.width())
      width = static_cast<int>(std::floor(canvas_.width()));
  }
  // The widest word beats both the stored width and the canvas cap. If width_ is 30 and a word
  // needs 55, the box is 55 wide, even if the canvas is narrower.
  width = std::max({width, widestWord, 1});
  setTextWidth(width);
  const int textHeight = static_cast<int>(std::ceil(document()->size().height()));
  // The box is never shorter than its text. A stored height of 0 gives exactly the text height.
  box_ = QSize(width, std::max({height_, textHeight, 1}));
  setTransformOriginPoint(box_.width() / 2.0, box_.height() / 2.0);
  // Screen rotation runs clockwise; the angle counts the other way, as on a protractor.
  setRotation(-angleTenths_ / 10.0);
  // Cleared before keptInside, which does not clamp while laying_ is set.
  laying_ = false;
  const QPointF inside = keptInside(pos());
  if (inside != pos()) setPos(inside);
  update();
}

QPointF TextBoxItem::keptInside(const QPointF& position) const {
  QPointF p(qRound(position.x()), qRound(position.y()));
  // Positions are rounded even when there is no canvas to clamp to.
  if (canvas_.isEmpty() || laying_) return p;
  const QRectF drawn =
      rotationAbout(transformOriginPoint(), rotation()).mapRect(QRectF(QPointF(0, 0), box_));
  const auto keep = [](double at, double lo, double hi) {
    // Larger than the canvas: it starts at the canvas's start.
    return std::max(std::min(at, std::floor(hi)), std::ceil(lo));
  };
  // Each drawn edge must stay within the canvas: p.x + drawn.left >= canvas.left gives the lower
  // bound. For an unrotated 200-wide box on QRectF(0, 0, 320, 90), x is kept in 0..120.
  p.setX(keep(p.x(), canvas_.left() - drawn.left(), canvas_.right() - drawn.right()));
  p.setY(keep(p.y(), canvas_.top() - drawn.top(), canvas_.bottom() - drawn.bottom()));
  return p;
}

double TextBoxItem::reach() const {
  // Turns screen pixels into item units: at a zoom of 2, 5 pixels give a reach of 2.5.
  return kGripReach / viewScale_;
}

TextBoxItem::Grip TextBoxItem::gripAt(const QPointF& point) const {
  if (!withFrame_) return Grip::None;
  const double r = reach();
  // Inside a small box the edges leave its middle third for moving it.
  const double rx = std::min(r, box_.width() / 3.0);
  // For a 12-pixel-wide box with reach 5, rx is 4: x in 0..4 grabs the left edge, 8..12 the right,
  // and 4..8 moves the box.
  const double ry = std::min(r, box_.height() / 3.0);
  const double x = point.x();
  const double y = point.y();
  // A press within r outside the box still grabs an edge, which boundingRect widens to cover.
  if (x < -r || y < -r || x > box_.width() + r || y > box_.height() + r) return Grip::None;
  const bool left = x <= rx;
  const bool right = x >= box_.width() - rx;
  const bool top = y <= ry;
  const bool bottom = y >= box_.height() - ry;
  // Corners are tested first, so they win over single edges.
  if (top && left) return Grip::TopLeft;
  if (top && right) return Grip::TopRight;
  if (bottom && left) return Grip::BottomLeft;
  if (bottom && right) return Grip::BottomRight;
  if (left) return Grip::Left;
  if (right) return Grip::Right;
  if (top) return Grip::Top;
  if (bottom) return Grip::Bottom;
  return Grip::None;
}

void TextBoxItem::resizeTo(const QPointF& scenePoint) {
  QPointF at = scenePoint;
  // Clamping the pointer to the canvas keeps a drag from growing the box past the canvas edge.
  if (!canvas_.isEmpty()) {
    at.setX(std::clamp(at.x(), canvas_.left(), canvas_.right()));
    at.setY(std::clamp(at.y(), canvas_.top(), canvas_.bottom()));
  }
  // In the box's coordinates as they were at the press.
  const QPointF p = pressInverse_.map(at);
  QRectF asked(QPointF(0, 0), QSizeF(pressBox_));
  // The opposite side stays put, with at least 1 pixel between them. Dragging the left grip past
  // the right edge stops at right - 1.
  if (gripsLeft(grip_)) asked.setLeft(std::min(p.x(), asked.right() - 1));
  if (gripsRight(grip_)) asked.setRight(std::max(p.x(), asked.left() + 1));
  if (gripsTop(grip_)) asked.setTop(std::min(p.y(), asked.bottom() - 1));
  if (gripsBottom(grip_)) asked.setBottom(std::max(p.y(), asked.top() + 1));
  // Only the sides the grip moves change the stored size; the other side keeps its old value.
  if (gripsLeft(grip_) || gripsRight(grip_)) width_ = qRound(asked.width());
  if (gripsTop(grip_) || gripsBottom(grip_)) height_ = qRound(asked.height());
  // layoutBox may make the box larger than asked, for the widest word or the text height. The
  // position below uses the resulting box_.
  layoutBox();
  // The side opposite the handle stays where it was, also when the box could not shrink as
  // far as asked.
  const QPointF topLeft(gripsLeft(grip_) ? pressBox_.width() - box_.width() : 0,
                        gripsTop(grip_) ? pressBox_.height() - box_.height() : 0);
  const QPointF oldCentre(pressBox_.width() / 2.0, pressBox_.height() / 2.0);
  const QPointF newCentre(box_.width() / 2.0, box_.height() / 2.0);
  const QTransform turn = QTransform().rotate(rotation());
  // topLeft is where the new box's corner sits in the box's coordinates at the press. The centre
  // terms make up for the rotation origin moving with the size. Unrotated, this reduces to
  // pressPos_ + topLeft: shrinking a 200-wide box to 150 from the left moves x by 50, so the right
  // edge stays.
  setPos(pressPos_ + oldCentre - newCentre + turn.map(topLeft + newCentre - oldCentre));
}

bool TextBoxItem::isEditing() const {
  return textInteractionFlags().testFlag(Qt::TextEditable);
}

void TextBoxItem::startEditing() {
  // Editing lasts until the item loses focus, which resets the flags.
  setTextInteractionFlags(Qt::TextEditorInteraction);
  setFocus(Qt::MouseFocusReason);
  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::End);
  setTextCursor(cursor);
}

QRectF TextBoxItem::boundingRect() const {
  // The box can be larger than the text when width_ or height_ exceed it.
  QRectF r = QGraphicsTextItem::boundingRect().united(QRectF(QPointF(0, 0), QSizeF(box_)));
  // The handles and the reach of the edges lie partly outside the box.
  if (withFrame_) r.adjust(-reach(), -reach(), reach(), reach());
  return r;
}

QPainterPath TextBoxItem::shape() const {
  QPainterPath path;
  // Hits anywhere in the bounding rectangle, including empty parts of the box and the grip margin,
  // reach the item.
  path.addRect(boundingRect());
  return path;
}

bool TextBoxItem::contains(const QPointF& point) const {
  return boundingRect().contains(point);
}

void TextBoxItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
                        QWidget* widget) {
  QGraphicsTextItem::paint(painter, option, widget);
  if (!withFrame_) return;
  painter->save();
  // A pen width of 0 draws one screen pixel at any zoom.
  painter->setPen(QPen(QColor(120, 120, 120, 180), 0, Qt::DotLine));
  painter->setBrush(Qt::NoBrush);
  const QRectF box(QPointF(0, 0), QSizeF(box_));
  painter->drawRect(box);
  if (isSelected()) {
    painter->setPen(QPen(QColor(60, 60, 60), 0));
    painter->setBrush(Qt::white);
    // Dividing by the scale keeps handles 6 screen pixels wide. The loop draws eight handles,
    // skipping the centre.
    const double h = kHandleHalf / viewScale_;
    for (const double x : {box.left(), box.center().x(), box.right()})
      for (const double y : {box.top(), box.center().y(), box.bottom()})
        if (x != box.center().x() || y != box.center().y())
          painter->drawRect(QRectF(x - h, y - h, 2 * h, 2 * h));
  }
  painter->restore();
}

void TextBoxItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // Only a left press on a grip resizes. Other presses go to the text item for selecting, moving
  // or editing.
  const Grip grip = event->button() == Qt::LeftButton ? gripAt(event->pos()) : Grip::None;
  if (grip == Grip::None) {
    QGraphicsTextItem::mousePressEvent(event);
    return;
  }
  if (!isSelected()) {
    // Ctrl adds this box to the selection instead of replacing it.
    if (scene() && !(event->modifiers() & Qt::ControlModifier)) scene()->clearSelection();
    setSelected(true);
  }
  grip_ = grip;
  pressBox_ = box_;
  pressPos_ = pos();
  // pos changes during the drag, so later pointer positions are mapped through the transform saved
  // at the press.
  pressInverse_ = sceneTransform().inverted();
  event->accept();
}

void TextBoxItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  if (grip_ == Grip::None) {
    QGraphicsTextItem::mouseMoveEvent(event);
    return;
  }
  resizeTo(event->scenePos());
  event->accept();
}

void TextBoxItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (grip_ == Grip::None) {
    QGraphicsTextItem::mouseReleaseEvent(event);
    return;
  }
  // The release makes one last resize, then clears grip_ so later moves go back to the base class.
  resizeTo(event->scenePos());
  grip_ = Grip::None;
  event->accept();
}

void TextBoxItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  // Editing starts with the cursor at the end; the click is then handled as an editing click.
  if (!isEditing()) startEditing();
  QGraphicsTextItem::mouseDoubleClickEvent(event);
}

void TextBoxItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
  // A grip's cursor wins, then the text cursor while editing, else the move cursor.
  const Grip grip = gripAt(event->pos());
  if (grip != Grip::None)
    setCursor(gripCursor(grip));
  else if (isEditing())
    setCursor(Qt::IBeamCursor);
  else
    setCursor(Qt::SizeAllCursor);
  QGraphicsTextItem::hoverMoveEvent(event);
}

void TextBoxItem::focusOutEvent(QFocusEvent* event) {
  QGraphicsTextItem::focusOutEvent(event);
  setTextInteractionFlags(Qt::NoTextInteraction);
  // Pasted rich text would show formatting that neither the state file nor the rendered
  // image keeps; the box holds plain text in its own font.
  const QString text = toPlainText();
  // Rebuilding from plain text drops pasted formatting and, through contentsChanged, lays the box
  // out again.
  setPlainText(text);
}

QVariant TextBoxItem::itemChange(GraphicsItemChange change, const QVariant& value) {
  // Boxes sit on whole pixels inside the canvas, also after a drag at a zoom that maps to
  // fractions.
  if (change == ItemPositionChange) return keptInside(value.toPointF());
  // Other changes, including the position while no canvas is set, go to the base class as they
  // are.
  return QGraphicsTextItem::itemChange(change, value);
}

}  // namespace pelmora

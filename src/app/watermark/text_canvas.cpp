#include "app/watermark/text_canvas.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsScene>
#include <QPainter>
#include <QTextCursor>
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "settings/temp_file.h"

namespace pelmora {

namespace {

using nlohmann::json;

constexpr int kStateVersion = 1;
constexpr const char* kStateFormat = "pelmora-text-watermark";
// Far more than a 500 x 500 canvas can show; only a damaged file goes beyond.
constexpr int kMaxBoxCoordinate = 100000;
constexpr qint64 kMaxStateFileBytes = 16 * 1024 * 1024;

// A field that is missing, of the wrong type or out of range makes the whole file unusable:
// a canvas half restored would be more confusing than a new one.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json& field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw Malformed(key);
  return *it;
}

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
  if (text.size() != 7 || !c.isValid()) throw Malformed(key);
  return c;
}

std::string colorText(const QColor& c) {
  return c.name(QColor::HexRgb).toStdString();
}

}  // namespace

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
  const json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  try {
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
    for (const json& o : boxes) {
      if (!o.is_object()) return std::nullopt;
      TextBoxState b;
      b.left = intField(o, "left", -kMaxBoxCoordinate, kMaxBoxCoordinate);
      b.top = intField(o, "top", -kMaxBoxCoordinate, kMaxBoxCoordinate);
      b.width = intField(o, "width", 1, kMaxBoxCoordinate);
      b.height = intField(o, "height", 1, kMaxBoxCoordinate);
      b.text = stringField(o, "text");
      b.fontName = stringField(o, "font");
      b.fontSize = intField(o, "size", kMinFontSize, kMaxFontSize);
      b.color = colorField(o, "color");
      b.bold = boolField(o, "bold");
      b.italic = boolField(o, "italic");
      b.underline = boolField(o, "underline");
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
  if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxStateFileBytes) return std::nullopt;
  return textCanvasFromJson(f.readAll());
}

void writeTextCanvas(const std::filesystem::path& file, const TextCanvasState& canvas) {
  const QByteArray json = textCanvasToJson(canvas);
  TempFile temp = TempFile::create(file.parent_path(), ".tmp");
  temp.write(json.constData(), static_cast<std::size_t>(json.size()));
  temp.replace(file);
}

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
  if (image.isNull()) return QImage();
  QColor background = canvas.color;
  background.setAlpha(canvas.opacity);
  image.fill(background);
  if (!canvas.boxes.empty()) {
    QGraphicsScene scene;
    for (const TextBoxState& b : canvas.boxes) scene.addItem(new TextBoxItem(b, false));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    const QRectF area(image.rect());
    scene.render(&painter, area, area, Qt::IgnoreAspectRatio);
  }
  return image.convertToFormat(QImage::Format_ARGB32);
}

TextBoxItem::TextBoxItem(const TextBoxState& state, bool withFrame) : withFrame_(withFrame) {
  if (withFrame) {
    setFlags(ItemIsSelectable | ItemIsMovable | ItemIsFocusable | ItemSendsGeometryChanges);
  }
  setState(state);
}

TextBoxState TextBoxItem::state() const {
  TextBoxState s;
  s.left = qRound(pos().x());
  s.top = qRound(pos().y());
  s.width = box_.width();
  s.height = box_.height();
  s.text = toPlainText();
  const QFont f = font();
  s.fontName = f.family();
  s.fontSize = f.pointSize();
  s.color = defaultTextColor();
  s.bold = f.bold();
  s.italic = f.italic();
  s.underline = f.underline();
  s.angleTenths = angleTenths_;
  s.shadow = graphicsEffect() != nullptr;
  return s;
}

void TextBoxItem::setState(const TextBoxState& s) {
  prepareGeometryChange();
  box_ = QSize(std::max(1, s.width), std::max(1, s.height));
  setTextWidth(box_.width());
  if (toPlainText() != s.text) setPlainText(s.text);
  QFont f(s.fontName);
  f.setPointSize(std::clamp(s.fontSize, kMinFontSize, kMaxFontSize));
  f.setBold(s.bold);
  f.setItalic(s.italic);
  f.setUnderline(s.underline);
  setFont(f);
  setDefaultTextColor(s.color);
  setPos(s.left, s.top);
  angleTenths_ = s.angleTenths;
  setTransformOriginPoint(box_.width() / 2.0, box_.height() / 2.0);
  // Screen rotation runs clockwise; the angle counts the other way, as on a protractor.
  setRotation(-s.angleTenths / 10.0);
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

bool TextBoxItem::isEditing() const {
  return textInteractionFlags().testFlag(Qt::TextEditable);
}

void TextBoxItem::startEditing() {
  setTextInteractionFlags(Qt::TextEditorInteraction);
  setFocus(Qt::MouseFocusReason);
  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::End);
  setTextCursor(cursor);
}

QRectF TextBoxItem::boundingRect() const {
  return QGraphicsTextItem::boundingRect().united(QRectF(QPointF(0, 0), QSizeF(box_)));
}

QPainterPath TextBoxItem::shape() const {
  QPainterPath path;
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
  painter->setPen(QPen(QColor(120, 120, 120, 180), 0, Qt::DotLine));
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(QRectF(QPointF(0, 0), QSizeF(box_)));
  painter->restore();
}

void TextBoxItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  if (!isEditing()) startEditing();
  QGraphicsTextItem::mouseDoubleClickEvent(event);
}

void TextBoxItem::focusOutEvent(QFocusEvent* event) {
  QGraphicsTextItem::focusOutEvent(event);
  setTextInteractionFlags(Qt::NoTextInteraction);
  // Pasted rich text would show formatting that neither the state file nor the rendered
  // image keeps; the box holds plain text in its own font.
  const QString text = toPlainText();
  setPlainText(text);
}

QVariant TextBoxItem::itemChange(GraphicsItemChange change, const QVariant& value) {
  // Boxes sit on whole pixels, also after a drag at a zoom that maps to fractions.
  if (change == ItemPositionChange) {
    const QPointF p = value.toPointF();
    return QPointF(qRound(p.x()), qRound(p.y()));
  }
  return QGraphicsTextItem::itemChange(change, value);
}

}  // namespace pelmora

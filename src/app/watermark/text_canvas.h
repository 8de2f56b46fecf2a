#pragma once
// The text watermark canvas: a background of one colour and opacity with text boxes on it.
// The editor, its state file and the renderer share these plain records, and the boxes are
// drawn by one graphics item both on screen and into the rendered image, so what the editor
// shows is what the watermark gets.

#include <QColor>
#include <QGraphicsTextItem>
#include <QImage>
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

namespace pelmora {

inline constexpr int kMinCanvasSide = 10;
inline constexpr int kMaxCanvasSide = 500;
inline constexpr int kMinFontSize = 1;
inline constexpr int kMaxFontSize = 500;
inline constexpr int kMaxAngle = 90;  // degrees either way
inline constexpr int kNewBoxWidth = 100;
inline constexpr int kNewBoxHeight = 50;

struct TextBoxState {
  int left = 0;
  int top = 0;
  int width = kNewBoxWidth;
  int height = kNewBoxHeight;
  QString text;
  QString fontName;
  int fontSize = 11;  // points
  QColor color = Qt::black;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int angleTenths = 0;  // counter-clockwise about the box centre, tenths of a degree
  bool shadow = false;
  friend bool operator==(const TextBoxState&, const TextBoxState&) = default;
};

struct TextCanvasState {
  int width = 200;
  int height = 50;
  QColor color = Qt::white;
  int opacity = 0;  // of the background: 0 transparent, 255 opaque
  std::vector<TextBoxState> boxes;
  friend bool operator==(const TextCanvasState&, const TextCanvasState&) = default;
};

// The canvas as a width x height ARGB32 image: the background colour at its opacity, every
// text box drawn over it anti-aliased (opaque where the text is), rotated about its centre.
// A null image when there is no memory for it.
QImage renderTextCanvas(const TextCanvasState& canvas);

// The JSON text of a state file, and back. Parsing gives nullopt for anything that is not a
// complete canvas of a version this program knows, or that holds values out of range.
QByteArray textCanvasToJson(const TextCanvasState& canvas);
std::optional<TextCanvasState> textCanvasFromJson(const QByteArray& json);
// The state file: nullopt when missing, unreadable or malformed. Writing replaces the file in
// one step (a temporary file beside it, then a rename), so it is never left half written.
// Throws Error when it cannot be written.
std::optional<TextCanvasState> readTextCanvas(const std::filesystem::path& file);
void writeTextCanvas(const std::filesystem::path& file, const TextCanvasState& canvas);

// Two text boxes (one rotated, one with a shadow) on a half-opaque canvas, for screenshots and
// demonstrations of the editor.
TextCanvasState sampleTextCanvas();

// One text box on a canvas. The box keeps its own size; the text wraps inside its width.
class TextBoxItem : public QGraphicsTextItem {
 public:
  // withFrame draws the box outline (in the editor, so that empty boxes can be found).
  TextBoxItem(const TextBoxState& state, bool withFrame);
  TextBoxState state() const;
  void setState(const TextBoxState& state);
  bool isEditing() const;
  // Text editing in place with the cursor in the box.
  void startEditing();

  QRectF boundingRect() const override;
  QPainterPath shape() const override;
  bool contains(const QPointF& point) const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 protected:
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

 private:
  QSize box_;
  bool withFrame_;
  int angleTenths_ = 0;
};

}  // namespace pelmora

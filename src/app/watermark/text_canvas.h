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

struct TextBoxState {
  int left = 0;
  int top = 0;
  // 0 follows the text: as wide as the longest line, as tall as the lines. Otherwise the size
  // the user dragged the box to, which still never cuts a word or a line.
  int width = 0;
  int height = 0;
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
// text box drawn over it anti-aliased (opaque where the text is), rotated about its centre and
// kept inside the canvas exactly as the editor keeps it. A null image when there is no memory
// for it.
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

// One text box on a canvas. The box is as wide as its longest line unless a width was given;
// a given width wraps the text between words and grows to the widest word, so no word is ever
// split. A box that follows its text is never wider than the canvas (it wraps between words
// there). Once the canvas is known, moving, resizing and new text keep the whole box, rotated
// as it is drawn, inside it; only a box larger than the canvas sticks out (right and bottom).
//
// In the editor (withFrame) the box shows its outline, and when selected, eight handles:
// dragging an edge or a corner resizes the box with the opposite side staying put, dragging
// the inside moves it.
class TextBoxItem : public QGraphicsTextItem {
 public:
  enum class Grip { None, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

  TextBoxItem(const TextBoxState& state, bool withFrame);
  TextBoxState state() const;
  void setState(const TextBoxState& state);
  // The canvas the box stays inside, in scene coordinates.
  void setCanvas(const QRectF& canvas);
  // The box as laid out now (at least the size asked for).
  QSize boxSize() const { return box_; }
  // Screen pixels per scene unit of the view, so that handles keep their size on screen.
  void setViewScale(double scale);
  // The handle under a point in item coordinates.
  Grip gripAt(const QPointF& point) const;
  bool isEditing() const;
  // Text editing in place with the cursor in the box.
  void startEditing();

  QRectF boundingRect() const override;
  QPainterPath shape() const override;
  bool contains(const QPointF& point) const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
  void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

 private:
  void layoutBox();
  void resizeTo(const QPointF& scenePoint);
  // The nearest whole-pixel position at which the rotated box lies inside the canvas.
  QPointF keptInside(const QPointF& position) const;
  double reach() const;

  int width_ = 0;   // as asked for; 0 follows the text
  int height_ = 0;  // the same for the height
  QSize box_;
  QRectF canvas_;
  bool withFrame_;
  bool laying_ = false;
  int angleTenths_ = 0;
  double viewScale_ = 1.0;
  // The drag of a handle: which one, and the box, its position and its inverse transform at
  // the press.
  Grip grip_ = Grip::None;
  QSize pressBox_;
  QPointF pressPos_;
  QTransform pressInverse_;
};

}  // namespace pelmora

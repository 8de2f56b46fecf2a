/*
 * Paints each button face with QPainter at run time and provides the button that shows them.
 * LoadSkinBitmap maps a face name to one of three painters, and a trailing "H" selects the hot
 * variant. SkinButton keeps a normal, a hot and a disabled pixmap and picks one per paint from the
 * enabled, hover and pressed state. It stretches that face over its rectangle and draws the
 * caption on top; its size hint grows past the face for a long caption.
 */
#include "app/shell/skin.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace pelmora {

namespace {

const QColor kTitleBack(64, 74, 87);
const QColor kTitleHot(86, 98, 114);
const QColor kCloseHot(200, 60, 60);
const QColor kGlyph(230, 234, 238);

QPixmap blank(int w, int h, const QColor& fill) {
  QPixmap p(w, h);
  p.fill(fill);
  return p;
}

// A title button: flat background, a white glyph in the middle.
QPixmap titleFace(const QString& glyph, bool hot, int width) {
  // Only the close face turns red under the mouse; the other title faces lighten, and an unknown
  // glyph gives a plain face.
  QPixmap p = blank(width, 30, glyph == "close" && hot ? kCloseHot : hot ? kTitleHot : kTitleBack);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(kGlyph, 1.6));
  // Glyphs are drawn as offsets from the centre, so the 45-pixel close face keeps its cross
  // centred just like the 37-pixel faces.
  const QPointF c(width / 2.0, 15.0);
  if (glyph == "close") {
    g.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
    g.drawLine(c + QPointF(-5, 5), c + QPointF(5, -5));
  } else if (glyph == "min") {
    g.drawLine(c + QPointF(-6, 4), c + QPointF(6, 4));
  } else if (glyph == "max" || glyph == "restore") {
    g.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
    if (glyph == "restore") {
      g.drawLine(c + QPointF(-3, -7), c + QPointF(7, -7));
      g.drawLine(c + QPointF(7, -7), c + QPointF(7, 3));
    }
  } else if (glyph == "menu") {
    for (int dy : {-4, 0, 4}) g.drawLine(c + QPointF(-6, dy), c + QPointF(6, dy));
  } else if (glyph == "help") {
    g.drawEllipse(c, 7.5, 7.5);
    QFont f = g.font();
    f.setPixelSize(11);
    f.setBold(true);
    g.setFont(f);
    g.drawText(QRectF(c.x() - 7, c.y() - 8, 14, 16), Qt::AlignCenter, "?");
  } else if (glyph == "folder") {
    QPainterPath path;
    path.moveTo(c + QPointF(-7, -5));
    path.lineTo(c + QPointF(-2, -5));
    path.lineTo(c + QPointF(0, -3));
    path.lineTo(c + QPointF(7, -3));
    path.lineTo(c + QPointF(7, 5));
    path.lineTo(c + QPointF(-7, 5));
    path.closeSubpath();
    g.drawPath(path);
  }
  return p;
}

// A text button face: rounded rectangle; the caption is painted by the button.
QPixmap textFace(int width, bool hot) {
  QPixmap p(width, 25);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(hot ? QColor(120, 190, 255) : QColor(90, 150, 210), 1));
  g.setBrush(hot ? QColor(58, 136, 214) : QColor(44, 110, 178));
  // The rectangle sits half a pixel in so that the 1-pixel pen falls on whole pixels; the
  // transparent fill lets the rounded corners show what lies behind.
  g.drawRoundedRect(QRectF(0.5, 0.5, width - 1, 24), 3, 3);
  return p;
}

QPixmap infoFace() {
  QPixmap p(40, 40);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(44, 110, 178));
  g.drawEllipse(QRectF(2, 2, 36, 36));
  g.setBrush(Qt::white);
  g.drawEllipse(QRectF(18, 9, 4, 4));
  g.drawRoundedRect(QRectF(18, 16, 4, 15), 1.5, 1.5);
  return p;
}

}  // namespace

QPixmap LoadSkinBitmap(const QString& name) {
  // Example: "BtnCloseH" is hot with base "BtnClose" and gives the red 45 x 30 face, while "InfoH"
  // gives a null pixmap because Info is matched by its full name.
  const bool hot = name.size() > 1 && name.endsWith('H') && name != "BtnH";
  const QString base = hot ? name.left(name.size() - 1) : name;
  if (base == "BtnFolder") return titleFace("folder", hot, 37);
  if (base == "BtnHelp") return titleFace("help", hot, 37);
  if (base == "BtnMin") return titleFace("min", hot, 37);
  if (base == "BtnMax") return titleFace("max", hot, 37);
  if (base == "BtnRestore") return titleFace("restore", hot, 37);
  if (base == "BtnMenu") return titleFace("menu", hot, 37);
  if (base == "BtnClose") return titleFace("close", hot, 45);
  if (base == "Btn70") return textFace(70, hot);
  if (base == "Btn100") return textFace(100, hot);
  if (name == "Info") return infoFace();
  return {};
}

SkinButton::SkinButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // WA_Hover makes Qt repaint when the mouse enters or leaves, and the fixed policy keeps layouts
  // at the size hint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SkinButton::setFaces(const QString& normal, const QString& hot) {
  setFaces(LoadSkinBitmap(normal), LoadSkinBitmap(hot));
}

void SkinButton::setFaces(const QPixmap& normal, const QPixmap& hot) {
  normal_ = normal;
  hot_ = hot;
  // The disabled face is reset here, so a face given to setDisabledFace lasts only until the next
  // setFaces call.
  disabled_ = normal;
  updateGeometry();
  // updateGeometry tells any layout of the new hint; resize covers a button placed without a
  // layout.
  resize(sizeHint());
  update();
}

QSize SkinButton::sizeHint() const {
  // The face is the least size unless a narrower one was asked for; a longer caption widens
  // the button (the face stretches).
  constexpr int kTextPadding = 16;
  const QSize face = normal_.isNull() ? QSize(70, 25) : normal_.size();
  if (text().isEmpty()) return face;
  const QFontMetrics metrics(font());
  const int least = minimumWidth() > 0 ? minimumWidth() : face.width();
  // Example: a 70 x 25 face with a caption 90 pixels wide gives a width of 106. A minimum width
  // set on the button replaces the face width as the least width.
  return {std::max(least, metrics.horizontalAdvance(text()) + kTextPadding),
          std::max(face.height(), metrics.height() + 6)};
}

QSize SkinButton::minimumSizeHint() const {
  return sizeHint();
}

bool SkinButton::event(QEvent* event) {
  // A new font asks the layout for room again; a button outside any layout takes the room
  // itself.
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
    if (!parentWidget() || !parentWidget()->layout()) resize(sizeHint());
  }
  return QAbstractButton::event(event);
}

void SkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A pressed button shows the hot face even after the mouse has left it.
  const QPixmap& face = !isEnabled() ? disabled_ : (hover_ || isDown()) ? hot_ : normal_;
  if (!face.isNull()) {
    p.drawPixmap(rect(), face);
  } else {
    // Without a face, the button is a flat fill in the colours of the text faces.
    p.fillRect(rect(), hover_ ? QColor(58, 136, 214) : QColor(44, 110, 178));
  }
  if (!text().isEmpty()) {
    p.setPen(isEnabled() ? Qt::white : QColor(170, 178, 186));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
  }
  if (hasFocus()) {
    // The keyboard focus shows as a bright frame inside the face.
    p.setPen(QPen(QColor(255, 200, 60), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(1, 1, -1, -1));
  }
}

void SkinButton::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SkinButton::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace pelmora

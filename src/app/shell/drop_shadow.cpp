/*
 * Computes the shadow bitmap and shows it in ShadowWindow. computeShadowBitmap pads a grey mask of
 * the form, blurs it three times and cuts out the form's area. It then copies blue into alpha and
 * colours the pixels through a premultiply table, the only step recolourShadowBitmap redoes.
 * ShadowWindow watches its form with an event filter. Its follow method recomputes the bitmap when
 * stale or resized, places the window up and left of the form, and keeps the form above it.
 */
#include "app/shell/drop_shadow.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <array>

#include "image/image_buffer.h"

namespace pelmora {

namespace {

// i * j div 255 for every pair of bytes.
const std::array<std::array<std::uint8_t, 256>, 256>& premultiplyTable() {
  // Built once on first use, with 65,536 entries: t[128][255] = 128 and t[255][64] = 64.
  static const auto table = [] {
    std::array<std::array<std::uint8_t, 256>, 256> t{};
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 256; ++j) t[i][j] = static_cast<std::uint8_t>(i * j / 255);
    return t;
  }();
  return table;
}

void blurPass(ShadowBitmap& b, int d) {
  auto px = [&](int x, int y) -> std::uint8_t* {
    // Neighbours beyond an edge are clamped to the border pixel, so edge pixels read their own row
    // or column.
    x = std::clamp(x, 0, b.width - 1);
    y = std::clamp(y, 0, b.height - 1);
    return &b.bgra[(static_cast<std::size_t>(y) * b.width + x) * 4];
  };
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      const std::uint8_t* p1 = px(x - d, y - d);
      const std::uint8_t* p2 = px(x + d, y - d);
      const std::uint8_t* p3 = px(x - d, y + d);
      const std::uint8_t* p4 = px(x + d, y + d);
      std::uint8_t* out = px(x, y);
      // Only the three colour bytes are averaged; alpha stays 0 until computeShadowBitmap copies
      // it from blue.
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<std::uint8_t>((p1[c] + p2[c] + p3[c] + p4[c]) / 4);
    }
  }
}

void fillRect(ShadowBitmap& b, int left, int top, int w, int h, std::uint8_t value) {
  for (int y = top; y < top + h; ++y)
    for (int x = left; x < left + w; ++x) {
      std::uint8_t* p = &b.bgra[(static_cast<std::size_t>(y) * b.width + x) * 4];
      p[0] = p[1] = p[2] = value;
    }
}

}  // namespace

ShadowBitmap computeShadowBitmap(int formWidth, int formHeight, std::uint32_t colour) {
  ShadowBitmap b;
  if (formWidth <= 0 || formHeight <= 0) return b;
  // The padded size is passed in 64 bits, so the additions cannot overflow before checkSize sees
  // them.
  ImageBuffer::checkSize(static_cast<std::int64_t>(formWidth) + 2 * kShadowMargin,
                         static_cast<std::int64_t>(formHeight) + 2 * kShadowMargin);
  b.width = formWidth + 2 * kShadowMargin;
  b.height = formHeight + 2 * kShadowMargin;
  b.bgra.assign(static_cast<std::size_t>(b.width) * b.height * 4, 0);
  fillRect(b, kShadowMargin, kShadowMargin, formWidth, formHeight, 255);
  for (int d : {1, 2, 3}) blurPass(b, d);
  // Blacking out the form's area makes the shadow transparent under the form, leaving only the
  // blurred halo outside it.
  fillRect(b, kShadowMargin, kShadowMargin, formWidth, formHeight, 0);
  // All three colour bytes are equal after blurring, so blue serves as the grey level that becomes
  // alpha.
  for (std::size_t i = 0; i < b.bgra.size(); i += 4) b.bgra[i + 3] = b.bgra[i];
  recolourShadowBitmap(b, colour);
  return b;
}

void recolourShadowBitmap(ShadowBitmap& b, std::uint32_t colour) {
  const auto& t = premultiplyTable();
  const std::uint8_t red = (colour >> 16) & 0xFF, green = (colour >> 8) & 0xFF,
                     blue = colour & 0xFF;
  for (std::size_t i = 0; i < b.bgra.size(); i += 4) {
    const std::uint8_t a = b.bgra[i + 3];
    b.bgra[i] = t[blue][a];
    b.bgra[i + 1] = t[green][a];
    b.bgra[i + 2] = t[red][a];
  }
}

ShadowWindow::ShadowWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName("FormShadow");
}

ShadowWindow::~ShadowWindow() {
  attach(nullptr);
}

void ShadowWindow::attach(QWidget* form) {
  if (form_) form_->removeEventFilter(this);
  form_ = form;
  // Attaching marks the bitmap stale even when the size matches, which forces follow to recompute
  // it.
  dirty_ = true;
  if (form_) form_->installEventFilter(this);
  follow();
}

void ShadowWindow::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  follow();
}

void ShadowWindow::setColor(std::uint32_t colour) {
  if (colour == colour_) return;
  colour_ = colour;
  recolourShadowBitmap(bitmap_, colour_);
  update();
}

bool ShadowWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        follow();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ShadowWindow::follow() {
  const bool normal =
      form_ && form_->isVisible() &&
      !(form_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
  if (!shown_ || !normal) {
    hide();
    return;
  }
  const QSize want(form_->width() + 2 * kShadowMargin, form_->height() + 2 * kShadowMargin);
  if (dirty_ || bitmap_.width != want.width() || bitmap_.height != want.height()) {
    bitmap_ = computeShadowBitmap(form_->width(), form_->height(), colour_);
    dirty_ = false;
  }
  setGeometry(QRect(form_->pos() - QPoint(kShadowMargin, kShadowMargin), want));
  if (!isVisible()) {
    show();
    // Raised only when the shadow first appears, so the form stays above its shadow window.
    form_->raise();
  }
  update();
}

void ShadowWindow::paintEvent(QPaintEvent*) {
  if (bitmap_.bgra.empty()) return;
  const QImage image(bitmap_.bgra.data(), bitmap_.width, bitmap_.height, bitmap_.width * 4,
                     QImage::Format_ARGB32_Premultiplied);
  QPainter p(this);
  // Source mode writes the premultiplied pixels as they are instead of blending them with what was
  // there.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, image);
}

}  // namespace pelmora

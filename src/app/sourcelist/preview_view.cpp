#include "app/sourcelist/preview_view.h"

#include <QPainter>
#include <vector>

#include "image/convert.h"

namespace pelmora {

namespace {
constexpr int kSquare = 8;
const QColor kLightSquare(255, 255, 255);
const QColor kDarkSquare(204, 204, 204);
}  // namespace

QImage toQImage(const ImageBuffer& image) {
  if (image.empty()) return {};
  const int w = image.width();
  const int h = image.height();
  const ImageBuffer* alphaPlane = image.alphaChannelOrNull();
  const bool pixelAlpha = image.pixelFormat() == pfRGBA32;
  QImage out(w, h, alphaPlane || pixelAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3);
  std::vector<std::uint8_t> rowAlpha(pixelAlpha ? static_cast<std::size_t>(w) : 0);
  for (int y = 0; y < h; ++y) {
    readRowAsBgr(image, y, bgr.data(), pixelAlpha ? rowAlpha.data() : nullptr);
    const std::uint8_t* a = alphaPlane ? alphaPlane->scanLine(y) : rowAlpha.data();
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = bgr.data() + static_cast<std::size_t>(x) * 3;
      dst[x] = qRgba(p[2], p[1], p[0], alphaPlane || pixelAlpha ? a[x] : 255);
    }
  }
  return out;
}

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewView::setImage(const ImageBuffer& image) {
  image_ = toQImage(image);
  update();
  emit imageChanged();
}

void PreviewView::clear() {
  if (image_.isNull()) return;
  image_ = QImage();
  update();
  emit imageChanged();
}

QRect PreviewView::imageRect() const {
  if (image_.isNull()) return {};
  QSize size = image_.size();
  if (size.width() > width() || size.height() > height())
    size.scale(this->size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void PreviewView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kLightSquare);
  for (int y = 0; y < height(); y += kSquare)
    for (int x = (y / kSquare % 2) * kSquare; x < width(); x += 2 * kSquare)
      painter.fillRect(x, y, kSquare, kSquare, kDarkSquare);
  if (image_.isNull()) return;
  // Bilinear filtering: cheap enough for a 500-pixel picture and far kinder than nearest.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(imageRect(), image_);
}

}  // namespace pelmora

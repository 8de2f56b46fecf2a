#include "app/sourcelist/preview_view.h"

#include <QPainter>
#include <vector>

namespace pelmora {

namespace {
constexpr int kSquare = 8;
const QColor kLightSquare(255, 255, 255);
const QColor kDarkSquare(204, 204, 204);
}  // namespace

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

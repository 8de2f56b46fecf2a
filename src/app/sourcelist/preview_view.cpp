/*
 * Draws a picture over an 8-pixel chessboard in one of two ways: fitted (shrunk to the widget with
 * its aspect ratio kept, smooth-filtered) or, at Actual zoom once a full-size image is set, one to
 * one at offset_, with an encoded region laid over it and, when split, the source clipped left of
 * a divider. clampOffset keeps offset_ inside the picture after every pan, resize or new picture.
 * Each change of what is in sight emits visibleRegionChanged so the owner can encode the new
 * region. A left press near the divider moves the divider and any other left drag pans; switching
 * to Fit drops the full-size, split-source and region images.
 */
#include "app/sourcelist/preview_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace pelmora {

namespace {
constexpr int kSquare = 8;
const QColor kLightSquare(255, 255, 255);
const QColor kDarkSquare(204, 204, 204);
// How near the divider a press grabs it rather than the picture.
constexpr int kDividerGrip = 5;
}  // namespace

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
  // paintEvent fills every pixel with the chessboard before drawing, so Qt need not clear the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(160, 120);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PreviewView::setImage(const ImageBuffer& image) {
  image_ = toQImage(image);
  update();
  emit imageChanged();
}

void PreviewView::clear() {
  actual_ = QImage();
  splitSource_ = QImage();
  setActualRegion(QImage(), QRect());
  // The 1:1 images are dropped either way, but an already empty view emits no imageChanged.
  if (image_.isNull()) return;
  image_ = QImage();
  update();
  emit imageChanged();
}

void PreviewView::setZoom(Zoom zoom) {
  if (zoom == zoom_) return;
  zoom_ = zoom;
  if (zoom == Zoom::Fit) {
    actual_ = QImage();
    splitSource_ = QImage();
    setActualRegion(QImage(), QRect());
  }
  setCursor(zoom == Zoom::Actual ? Qt::OpenHandCursor : Qt::ArrowCursor);
  update();
}

void PreviewView::setActualImage(const QImage& image) {
  // A new picture of the same size (other options) keeps the place looked at; another page
  // starts centred.
  if (image.size() != actual_.size())
    offset_ = QPoint((image.width() - width()) / 2, (image.height() - height()) / 2);
  actual_ = image;
  region_ = QImage();
  regionRect_ = QRect();
  // Centring a 2000x1000 picture in an 800x600 view gives offset (600, 200). A picture smaller
  // than the view gets a negative offset, which is clamped to 0; imageRect then centres it
  // instead.
  clampOffset();
  update();
  emit visibleRegionChanged();
}

void PreviewView::setActualRegion(const QImage& image, const QRect& rect) {
  region_ = image;
  regionRect_ = image.isNull() ? QRect() : rect;
  update();
}

QRect PreviewView::imageRect() const {
  // The top-left is -offset_ plus a margin only along a side where the picture is smaller than the
  // view; a 400-wide picture in an 800-wide view lands at x = 200.
  if (zoom_ == Zoom::Actual && !actual_.isNull())
    return QRect(-offset_ + QPoint(std::max(0, (width() - actual_.width()) / 2),
                                   std::max(0, (height() - actual_.height()) / 2)),
                 actual_.size());
  if (image_.isNull()) return {};
  // Fitted: shrunk when too large, never blown up past the preview's own pixels.
  QSize size = image_.size();
  // A 1000x500 picture in a 500x400 view becomes 500x250 at y = 75; a 300x200 picture stays
  // 300x200.
  if (size.width() > width() || size.height() > height())
    size.scale(this->size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QRect PreviewView::visibleRegion() const {
  if (actual_.isNull()) return {};
  return QRect(offset_, size()).intersected(actual_.rect());
}

void PreviewView::clampOffset() {
  // The max(0, ...) keeps the upper bound from going below the lower one when the picture is
  // smaller than the view, which pins that axis to 0.
  offset_.setX(std::clamp(offset_.x(), 0, std::max(0, actual_.width() - width())));
  offset_.setY(std::clamp(offset_.y(), 0, std::max(0, actual_.height() - height())));
}

void PreviewView::pan(const QPoint& delta) {
  const QPoint before = offset_;
  // Subtracted: dragging the mouse 10 pixels right moves the picture right, so the view looks 10
  // picture pixels further left.
  offset_ -= delta;
  clampOffset();
  // At an edge the clamp can absorb the whole move; then there is no repaint and no signal.
  if (offset_ == before) return;
  update();
  emit visibleRegionChanged();
}

void PreviewView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  clampOffset();
  // A larger or smaller view shows a different region even without a pan, so the owner is told to
  // encode it again.
  if (zoom_ == Zoom::Actual && !actual_.isNull()) emit visibleRegionChanged();
}

void PreviewView::setSplit(bool on) {
  if (on == split_) return;
  split_ = on;
  update();
}

void PreviewView::setSplitSource(const QImage& source) {
  splitSource_ = source;
  update();
}

int PreviewView::splitPosition() const {
  // A negative splitX_ means the divider was never moved. Once it is set, it is clamped again to
  // the current width because the view may have shrunk since.
  return splitX_ < 0 ? width() / 2 : std::min(splitX_, std::max(0, width() - 1));
}

void PreviewView::setSplitPosition(int x) {
  splitX_ = std::clamp(x, 0, std::max(0, width() - 1));
  update();
}

bool PreviewView::showsSplit() const {
  return split_ && zoom_ == Zoom::Actual && !actual_.isNull() && !splitSource_.isNull();
}

bool PreviewView::nearDivider(const QPoint& at) const {
  return showsSplit() && std::abs(at.x() - splitPosition()) <= kDividerGrip;
}

void PreviewView::mousePressEvent(QMouseEvent* event) {
  // The fitted view ignores the mouse; only the left button acts at 1:1.
  if (zoom_ != Zoom::Actual || event->button() != Qt::LeftButton) return;
  if (nearDivider(event->position().toPoint())) {
    draggingDivider_ = true;
    return;
  }
  dragging_ = true;
  dragFrom_ = event->position().toPoint();
  setCursor(Qt::ClosedHandCursor);
}

void PreviewView::mouseMoveEvent(QMouseEvent* event) {
  // A divider drag started in mousePressEvent takes precedence over panning until release.
  if (draggingDivider_) {
    setSplitPosition(event->position().toPoint().x());
    return;
  }
  if (!dragging_) {
    if (zoom_ == Zoom::Actual)
      setCursor(nearDivider(event->position().toPoint()) ? Qt::SplitHCursor : Qt::OpenHandCursor);
    return;
  }
  const QPoint at = event->position().toPoint();
  pan(at - dragFrom_);
  dragFrom_ = at;
}

void PreviewView::mouseReleaseEvent(QMouseEvent*) {
  draggingDivider_ = false;
  if (!dragging_) return;
  dragging_ = false;
  setCursor(Qt::OpenHandCursor);
}

void PreviewView::paintSplit(QPainter& painter) {
  const int x = splitPosition();
  painter.save();
  painter.setClipRect(0, 0, x, height());
  // One to one when the conversion kept the size; stretched over the page when it did not.
  if (splitSource_.size() == actual_.size())
    painter.drawImage(imageRect().topLeft(), splitSource_);
  else
    painter.drawImage(imageRect(), splitSource_);
  painter.restore();
  // A 3-pixel white band with a 1-pixel blue line in its middle marks the divider.
  painter.fillRect(x - 1, 0, 3, height(), QColor(255, 255, 255));
  painter.fillRect(x, 0, 1, height(), QColor(44, 110, 178));
}

void PreviewView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kLightSquare);
  // Each row starts one square later than the one before, so dark squares alternate over the light
  // fill.
  for (int y = 0; y < height(); y += kSquare)
    for (int x = (y / kSquare % 2) * kSquare; x < width(); x += 2 * kSquare)
      painter.fillRect(x, y, kSquare, kSquare, kDarkSquare);
  if (zoom_ == Zoom::Actual && !actual_.isNull()) {
    painter.drawImage(imageRect().topLeft(), actual_);  // one to one, no filtering
    if (!region_.isNull())
      painter.drawImage(imageRect().topLeft() + regionRect_.topLeft(), region_);
    if (showsSplit()) paintSplit(painter);
    return;
  }
  if (image_.isNull()) return;
  // Bilinear filtering: cheap enough for a 500-pixel picture and far kinder than nearest.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(imageRect(), image_);
}

}  // namespace pelmora

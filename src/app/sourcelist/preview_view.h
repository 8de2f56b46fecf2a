#pragma once
// The picture area of the preview pane (ImagePrev): an image on a chessboard, either fitted to
// the view (shrunk when too large, its aspect ratio kept) or at its full stored size, one picture
// pixel to one screen pixel, dragged with the mouse to look around. At 1:1 the view can be
// split: the source left of a divider, the converted page right of it, both at the same place
// and scale, the divider dragged with the mouse.

#include <QImage>
#include <QWidget>

#include "app/shell/image_bridge.h"
#include "image/image_buffer.h"

class QPainter;

namespace pelmora {

class PreviewView : public QWidget {
  Q_OBJECT
 public:
  enum class Zoom { Fit, Actual };

  explicit PreviewView(QWidget* parent);
  void setImage(const ImageBuffer& image);
  void clear();
  bool isEmpty() const { return image_.isNull(); }
  // The picture as shown before any fitting, for whoever needs to look at it.
  const QImage& image() const { return image_; }
  // Where the picture lands in the view.
  QRect imageRect() const;

  Zoom zoom() const { return zoom_; }
  void setZoom(Zoom zoom);
  // The full-size picture the 1:1 view shows; until it is set the fitted one stays. A new
  // picture drops the region laid over the old one.
  void setActualImage(const QImage& image);
  const QImage& actualImage() const { return actual_; }
  // A part of the full-size picture drawn over it at rect (picture pixels): the region in
  // sight as the chosen writer writes it.
  void setActualRegion(const QImage& image, const QRect& rect);
  const QImage& actualRegion() const { return region_; }
  QRect actualRegionRect() const { return regionRect_; }
  // The part of the full-size picture in sight at 1:1, in picture pixels.
  QRect visibleRegion() const;
  // Moves the 1:1 view by delta screen pixels (what a drag does).
  void pan(const QPoint& delta);

  // The split of the 1:1 view: the source page drawn over the full-size picture left of the
  // divider, stretched to the picture's size when the conversion changed it.
  void setSplit(bool on);
  bool isSplit() const { return split_; }
  void setSplitSource(const QImage& source);
  const QImage& splitSource() const { return splitSource_; }
  // Where the divider stands, in view pixels from the left; it stays inside the view.
  int splitPosition() const;
  void setSplitPosition(int x);
  // Whether the split is drawn now: at 1:1 with both pictures.
  bool showsSplit() const;

 signals:
  // A picture was set or the view was emptied.
  void imageChanged();
  // The part of the full-size picture in sight changed (a pan, a resize, a new picture).
  void visibleRegionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void clampOffset();
  bool nearDivider(const QPoint& at) const;
  void paintSplit(QPainter& painter);

  QImage image_;
  QImage actual_;
  QImage region_;
  QRect regionRect_;
  Zoom zoom_ = Zoom::Fit;
  QPoint offset_;  // the picture pixel at the view's top-left corner, at 1:1
  QPoint dragFrom_;
  bool dragging_ = false;
  bool split_ = false;
  QImage splitSource_;
  int splitX_ = -1;  // none yet: the middle of the view
  bool draggingDivider_ = false;
};

}  // namespace pelmora

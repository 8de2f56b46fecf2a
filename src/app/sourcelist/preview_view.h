#pragma once
// The picture area of the preview pane (ImagePrev): an image on a chessboard, shrunk to fit
// when it is larger than the view and shown at its own size otherwise.

#include <QImage>
#include <QWidget>

#include "app/shell/image_bridge.h"
#include "image/image_buffer.h"

namespace pelmora {

class PreviewView : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewView(QWidget* parent);
  void setImage(const ImageBuffer& image);
  void clear();
  bool isEmpty() const { return image_.isNull(); }
  // The picture as shown before any fitting, for whoever needs to look at it.
  const QImage& image() const { return image_; }
  // Where the picture lands in the view: centred, shrunk to fit only when too large.
  QRect imageRect() const;

 signals:
  // A picture was set or the view was emptied.
  void imageChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

}  // namespace pelmora

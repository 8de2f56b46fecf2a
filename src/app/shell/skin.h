#pragma once
// Button faces of the borderless windows, drawn by the program itself at start, and the
// button that shows them: a normal face, a hot face under the mouse and a disabled face.

#include <QAbstractButton>
#include <QPixmap>

namespace pelmora {

// The face of that name ("BtnClose", "BtnCloseH", "Btn70", "Info", ...); a null pixmap for an
// unknown name. Title faces are 37 x 30 (the close face 45 x 30), text faces 70 x 25 and
// 100 x 25, the dialog icon 40 x 40.
QPixmap LoadSkinBitmap(const QString& name);

class SkinButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SkinButton(QWidget* parent = nullptr);
  // Normal and hot faces by name; the disabled face becomes a copy of the normal one unless
  // set on its own.
  void setFaces(const QString& normal, const QString& hot);
  void setFaces(const QPixmap& normal, const QPixmap& hot);
  void setDisabledFace(const QPixmap& face) { disabled_ = face; }
  const QPixmap& normalFace() const { return normal_; }
  const QPixmap& hotFace() const { return hot_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPixmap normal_, hot_, disabled_;
  bool hover_ = false;
};

}  // namespace pelmora

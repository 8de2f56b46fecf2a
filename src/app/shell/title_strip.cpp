#include "app/shell/title_strip.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QWindow>

namespace pelmora {

void DragLabel::mousePressEvent(QMouseEvent* event) {
  QWidget* w = window();
  // Prefer the window manager's own move; fall back to moving the window ourselves.
  if (w->windowHandle() && w->windowHandle()->startSystemMove()) return;
  dragging_ = true;
  grabOffset_ = event->globalPosition().toPoint() - w->pos();
}

void DragLabel::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() != Qt::NoButton))
    window()->move(event->globalPosition().toPoint() - grabOffset_);
}

TitleStrip::TitleStrip(QWidget* parent, bool withIcon) : QWidget(parent) {
  setFixedHeight(kTitleStripHeight);
  drag_ = new DragLabel(this);
  drag_->setObjectName("LabelFormTop");
  drag_->setAttribute(Qt::WA_TranslucentBackground);
  int titleLeft = 12;
  if (withIcon) {
    auto* icon = new QLabel(this);
    icon->setObjectName("ImageIcon");
    icon->setGeometry(11, 3, 25, 25);
    icon->setPixmap(
        LoadSkinBitmap("Info").scaled(25, 25, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLeft = 43;
  }
  title_ = new QLabel(this);
  title_->setObjectName("LabelTitle");
  title_->move(titleLeft, 6);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  buttons_ = new QWidget(this);
  buttons_->setObjectName("PanelTitle");
  buttonLayout_ = new QHBoxLayout(buttons_);
  buttonLayout_->setContentsMargins(0, 0, 0, 0);
  buttonLayout_->setSpacing(0);
  close_ = new SkinButton(buttons_);
  close_->setObjectName("BtnSysClose");
  close_->setFaces("BtnClose", "BtnCloseH");
  close_->setToolTip("关闭");
  buttonLayout_->addWidget(close_);
  drag_->lower();
}

SkinButton* TitleStrip::addButton(const QString& objectName, const QString& face,
                                  const QString& hint) {
  auto* b = new SkinButton(buttons_);
  b->setObjectName(objectName);
  b->setFaces(face, face + "H");
  b->setToolTip(hint);
  buttonLayout_->insertWidget(buttonLayout_->count() - 1, b);
  buttons_->adjustSize();
  return b;
}

void TitleStrip::resizeEvent(QResizeEvent*) {
  drag_->setGeometry(0, 0, width(), height());
  buttons_->adjustSize();
  buttons_->move(width() - buttons_->width(), 0);
  title_->resize(std::max(0, buttons_->x() - title_->x() - 4), 20);
}

}  // namespace pelmora

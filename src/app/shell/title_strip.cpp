/*
 * Builds the self-drawn title strip and its window dragging. TitleStrip lays out an optional icon,
 * the title and a right-hand row of SkinButtons over a DragLabel that spans the whole strip;
 * clicks on the icon and title fall through to that label, which moves the window. After the
 * maximise button is added, the strip filters the window's events to keep the maximise or restore
 * face in step with the window's state.
 */
#include "app/shell/title_strip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QWindow>

namespace pelmora {

void toggleMaximised(QWidget* window) {
  if (window->isMaximized())
    window->showNormal();
  else
    window->showMaximized();
}

void DragLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QWidget* w = window();
  // Prefer the window manager's own move; fall back to moving the window ourselves.
  if (!w->isMaximized() && w->windowHandle() && w->windowHandle()->startSystemMove()) return;
  // A maximised window is not dragged; the offset is the pointer's distance from the window's
  // corner and is kept through the drag.
  dragging_ = !w->isMaximized();
  grabOffset_ = event->globalPosition().toPoint() - w->pos();
}

void DragLabel::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton))
    window()->move(event->globalPosition().toPoint() - grabOffset_);
}

void DragLabel::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
}

void DragLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (maximisable_ && event->button() == Qt::LeftButton) toggleMaximised(window());
}

TitleStrip::TitleStrip(QWidget* parent, bool withIcon) : QWidget(parent) {
  setFixedHeight(kTitleStripHeight);
  drag_ = new DragLabel(this);
  drag_->setObjectName("LabelFormTop");
  drag_->setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(withIcon ? 11 : 12, 0, 0, 0);
  row->setSpacing(7);
  if (withIcon) {
    auto* icon = new QLabel(this);
    icon->setObjectName("ImageIcon");
    icon->setFixedSize(25, 25);
    icon->setPixmap(
        LoadSkinBitmap("Info").scaled(25, 25, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The icon and the title let mouse events through to the drag label below them.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
  }
  title_ = new QLabel(this);
  title_->setObjectName("LabelTitle");
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(title_, 1);
  buttonLayout_ = new QHBoxLayout;
  buttonLayout_->setSpacing(0);
  row->addLayout(buttonLayout_);
  close_ = new SkinButton(this);
  close_->setObjectName("BtnSysClose");
  close_->setFaces("BtnClose", "BtnCloseH");
  close_->setToolTip("关闭");
  // Window chrome is for the mouse, as a window manager's own buttons are: Tab never lands
  // on the close button.
  close_->setFocusPolicy(Qt::NoFocus);
  buttonLayout_->addWidget(close_);
  // The drag label is not in the layout and is sized by resizeEvent; lowering it keeps the buttons
  // above it, so they get their clicks.
  drag_->lower();
}

SkinButton* TitleStrip::addButton(const QString& objectName, const QString& face,
                                  const QString& hint) {
  auto* b = new SkinButton(this);
  b->setObjectName(objectName);
  b->setFaces(face, face + "H");
  b->setToolTip(hint);
  b->setFocusPolicy(Qt::NoFocus);
  // Each new button goes just left of the maximise button, or of the close button while there is
  // none, so buttons keep the order they were added in.
  const int before = buttonLayout_->indexOf(maximise_ ? maximise_ : close_);
  buttonLayout_->insertWidget(before, b);
  return b;
}

SkinButton* TitleStrip::addMaximiseButton(const QString& hint) {
  // A second call returns the same button.
  if (maximise_) return maximise_;
  maximise_ = new SkinButton(this);
  maximise_->setObjectName("BtnSysMaxSize");
  maximise_->setFaces("BtnMax", "BtnMaxH");
  maximise_->setToolTip(hint);
  maximise_->setFocusPolicy(Qt::NoFocus);
  buttonLayout_->insertWidget(buttonLayout_->indexOf(close_), maximise_);
  drag_->setMaximisable(true);
  connect(maximise_, &QAbstractButton::clicked, this, [this] { toggleMaximised(window()); });
  // Filtering the window catches state changes from any source, such as the window manager, and
  // not only from this button's clicks.
  window()->installEventFilter(this);
  return maximise_;
}

void TitleStrip::showWindowState() {
  if (!maximise_) return;
  const bool maximised = window()->isMaximized();
  // setFaces also resets the disabled face to the new normal one.
  maximise_->setFaces(maximised ? "BtnRestore" : "BtnMax", maximised ? "BtnRestoreH" : "BtnMaxH");
}

bool TitleStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && event->type() == QEvent::WindowStateChange) showWindowState();
  // The event is passed on and never consumed.
  return QWidget::eventFilter(watched, event);
}

void TitleStrip::resizeEvent(QResizeEvent*) {
  drag_->setGeometry(0, 0, width(), height());
}

}  // namespace pelmora

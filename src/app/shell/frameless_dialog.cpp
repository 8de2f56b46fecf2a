#include "app/shell/frameless_dialog.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace pelmora {

FramelessDialog::FramelessDialog(QWidget* parent, const QString& objectName, QSize clientSize)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(objectName);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(64, 74, 87));
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  resize(clientSize);
  // The size given is the least the dialog takes; its layout may ask for more.
  setMinimumSize(clientSize);
  strip_ = new TitleStrip(this, false);
  body_ = new QWidget(this);
  body_->setObjectName("PanelBody");
  QPalette bodyPal = body_->palette();
  bodyPal.setColor(QPalette::Window, QColor(246, 247, 249));
  bodyPal.setColor(QPalette::WindowText, QColor(30, 30, 30));
  bodyPal.setColor(QPalette::ButtonText, QColor(30, 30, 30));
  body_->setPalette(bodyPal);
  body_->setAutoFillBackground(true);
  // The body's size before the layout first runs, for dialogs that place controls by hand.
  strip_->setGeometry(0, 0, clientSize.width(), kTitleStripHeight);
  body_->setGeometry(0, kTitleStripHeight, clientSize.width(),
                     clientSize.height() - kTitleStripHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(strip_);
  column->addWidget(body_, 1);
  connect(strip_->closeButton(), &QAbstractButton::clicked, this, &QDialog::reject);
  // A bare "Caption" entry of a language file names the dialog; the title strip shows it.
  connect(this, &QWidget::windowTitleChanged, strip_->title(), &QLabel::setText);
  // A shadow window is a desktop nicety; headless test platforms have no use for it.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    shadow_ = std::make_unique<ShadowWindow>();
    shadow_->attach(this);
    shadow_->setColor(0);
  }
}

FramelessDialog::~FramelessDialog() = default;

void FramelessDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier) {
    // Our buttons are drawn by us, so QDialog knows no default button: Enter presses the
    // focused push button, else the dialog's default one.
    auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
    QAbstractButton* target =
        focused && !focused->isCheckable() && isAncestorOf(focused) ? focused : defaultButton_;
    if (target && target->isEnabled() && target->isVisible()) {
      target->click();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

void FramelessDialog::showEvent(QShowEvent* event) {
  adjustSize();
  if (parentWidget()) {
    const QRect p = parentWidget()->window()->geometry();
    move(p.center() - rect().center());
  }
  QDialog::showEvent(event);
  if (shadow_) shadow_->setShown(true);
}

void FramelessDialog::hideEvent(QHideEvent* event) {
  if (shadow_) shadow_->setShown(false);
  QDialog::hideEvent(event);
}

}  // namespace pelmora

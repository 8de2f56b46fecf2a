#include "app/shell/frameless_dialog.h"

#include <QGuiApplication>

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
  strip_ = new TitleStrip(this, false);
  body_ = new QWidget(this);
  body_->setObjectName("PanelBody");
  QPalette bodyPal = body_->palette();
  bodyPal.setColor(QPalette::Window, QColor(246, 247, 249));
  bodyPal.setColor(QPalette::WindowText, QColor(30, 30, 30));
  bodyPal.setColor(QPalette::ButtonText, QColor(30, 30, 30));
  body_->setPalette(bodyPal);
  body_->setAutoFillBackground(true);
  connect(strip_->closeButton(), &QAbstractButton::clicked, this, &QDialog::reject);
  // A bare "Caption" entry of a language file names the dialog; the title strip shows it.
  connect(this, &QWidget::windowTitleChanged, strip_->title(), &QLabel::setText);
  layoutChrome();
  // A shadow window is a desktop nicety; headless test platforms have no use for it.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    shadow_ = std::make_unique<ShadowWindow>();
    shadow_->Attach(this);
    shadow_->SetColor(0);
  }
}

FramelessDialog::~FramelessDialog() = default;

void FramelessDialog::showEvent(QShowEvent* event) {
  if (parentWidget()) {
    const QRect p = parentWidget()->window()->geometry();
    move(p.center() - rect().center());
  }
  QDialog::showEvent(event);
  if (shadow_) shadow_->SetShown(true);
}

void FramelessDialog::hideEvent(QHideEvent* event) {
  if (shadow_) shadow_->SetShown(false);
  QDialog::hideEvent(event);
}

void FramelessDialog::layoutChrome() {
  strip_->setGeometry(0, 0, width(), kTitleStripHeight);
  body_->setGeometry(0, kTitleStripHeight, width(), height() - kTitleStripHeight);
}

void FramelessDialog::resizeEvent(QResizeEvent* event) {
  layoutChrome();
  QDialog::resizeEvent(event);
}

}  // namespace pelmora

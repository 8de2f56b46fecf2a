#pragma once
// The common frame of the program's dialogs: borderless, its own title strip with drag area,
// title label and close button (closing counts as cancel), and a drop shadow. The strip and
// the body are laid out in a column; each dialog lays out its body, and the dialog takes the
// room its texts need (at least the size it was made with). Enter presses the default button,
// Escape cancels, as in any QDialog.

#include <QDialog>
#include <memory>

#include "app/shell/drop_shadow.h"
#include "app/shell/title_strip.h"

namespace pelmora {

class FramelessDialog : public QDialog {
  Q_OBJECT
 public:
  FramelessDialog(QWidget* parent, const QString& objectName, QSize clientSize);
  ~FramelessDialog() override;
  TitleStrip* titleStrip() const { return strip_; }
  // The area below the title strip where the dialog puts its controls.
  QWidget* body() const { return body_; }
  // The button Enter presses unless the focus is on another button.
  void setDefaultButton(QAbstractButton* button) { defaultButton_ = button; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QAbstractButton* defaultButton_ = nullptr;
  TitleStrip* strip_;
  QWidget* body_;
  std::unique_ptr<ShadowWindow> shadow_;
};

}  // namespace pelmora

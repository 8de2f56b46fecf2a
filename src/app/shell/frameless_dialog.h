#pragma once
// The common frame of the program's dialogs: borderless, its own title strip with drag area,
// title label and close button (closing counts as cancel), and a drop shadow.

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

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutChrome();
  TitleStrip* strip_;
  QWidget* body_;
  std::unique_ptr<ShadowWindow> shadow_;
};

}  // namespace pelmora

#pragma once
// The 31-pixel title strip every borderless window draws itself: a transparent drag area
// across the full width (LabelFormTop), the window icon, the title (LabelTitle) and the title
// buttons on the right, of which only the close button (BtnSysClose) is common to all. A
// window that can grow also gets a maximise button (BtnSysMaxSize), and a double click on the
// strip maximises or restores it.

#include <QLabel>
#include <QWidget>

#include "app/shell/skin.h"

class QHBoxLayout;

namespace pelmora {

inline constexpr int kTitleStripHeight = 31;

// A label that drags its window when pressed and maximises it on a double click.
class DragLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  // Whether a double click maximises the window.
  void setMaximisable(bool on) { maximisable_ = on; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QPoint grabOffset_;
  bool dragging_ = false;
  bool maximisable_ = false;
};

class TitleStrip : public QWidget {
  Q_OBJECT
 public:
  explicit TitleStrip(QWidget* parent, bool withIcon = true);
  QLabel* title() const { return title_; }
  SkinButton* closeButton() const { return close_; }
  SkinButton* maximiseButton() const { return maximise_; }
  // Adds a title button left of the close (and maximise) button.
  SkinButton* addButton(const QString& objectName, const QString& face, const QString& hint);
  // Adds the maximise button and lets a double click on the strip maximise the window.
  SkinButton* addMaximiseButton(const QString& hint);
  // Shows the maximise or the restore face for the window's state now.
  void showWindowState();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DragLabel* drag_;
  QLabel* title_;
  QHBoxLayout* buttonLayout_;
  SkinButton* close_;
  SkinButton* maximise_ = nullptr;
};

// Maximises a window, or restores it when it is maximised.
void toggleMaximised(QWidget* window);

}  // namespace pelmora

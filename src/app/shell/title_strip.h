#pragma once
// The 31-pixel title strip every borderless window draws itself: a transparent drag area
// across the full width (LabelFormTop), the window icon, the title (LabelTitle) and the title
// buttons on the right, of which only the close button (BtnSysClose) is common to all.

#include <QLabel>
#include <QWidget>

#include "app/shell/skin.h"

class QHBoxLayout;

namespace pelmora {

inline constexpr int kTitleStripHeight = 31;

// A label that drags its window when pressed.
class DragLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QPoint grabOffset_;
  bool dragging_ = false;
};

class TitleStrip : public QWidget {
  Q_OBJECT
 public:
  explicit TitleStrip(QWidget* parent, bool withIcon = true);
  QLabel* title() const { return title_; }
  SkinButton* closeButton() const { return close_; }
  // Adds a title button left of the close button.
  SkinButton* addButton(const QString& objectName, const QString& face, const QString& hint);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  DragLabel* drag_;
  QLabel* title_;
  QWidget* buttons_;
  QHBoxLayout* buttonLayout_;
  SkinButton* close_;
};

}  // namespace pelmora

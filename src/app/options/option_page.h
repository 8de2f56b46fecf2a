#pragma once
// A page of the option tabs with the common height of the pane. Every page reports the same
// height to the tab widget, so showing or hiding a control never changes the pane's height and
// the tab bar stays where it is; a page whose controls need more room than that scrolls. The
// page keeps the width its controls need, with room for the scroll bar.

#include <QFont>
#include <QScrollArea>

namespace pelmora {

// The rows of controls the pane has room for without scrolling.
inline constexpr int kPaneRows = 8;

class OptionPage : public QScrollArea {
  Q_OBJECT
 public:
  // content is the page's controls with their layout; the page takes it over.
  OptionPage(QWidget* content, const char* name, QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The height every page has: kPaneRows rows of the tallest kind of control (a list, a spin
  // box, a check box) in the font of w, with the page margins and the gaps between rows.
  static int commonHeight(const QWidget* w);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int neededWidth(bool minimum) const;
  int pageHeight() const;
  mutable QFont measuredFont_;
  mutable int measuredHeight_ = 0;
};

}  // namespace pelmora

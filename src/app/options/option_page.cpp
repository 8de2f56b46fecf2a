#include "app/options/option_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <algorithm>

namespace pelmora {

namespace {

// The margins and the gap between rows of the option pages (as pageGrid sets them).
constexpr int kPageMargin = 8;
constexpr int kRowGap = 6;

}  // namespace

OptionPage::OptionPage(QWidget* content, const char* name, QWidget* parent) : QScrollArea(parent) {
  setObjectName(name);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The tab's own background shows through.
  viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  setWidget(content);
  // A change of the content's room (a language, a control shown) reaches the tab widget.
  content->installEventFilter(this);
}

int OptionPage::commonHeight(const QWidget* w) {
  QComboBox combo;
  QSpinBox spin;
  QCheckBox check(QStringLiteral("X"));
  for (QWidget* probe : std::initializer_list<QWidget*>{&combo, &spin, &check})
    probe->setFont(w->font());
  const int row =
      std::max({combo.sizeHint().height(), spin.sizeHint().height(), check.sizeHint().height()});
  return 2 * kPageMargin + kPaneRows * row + (kPaneRows - 1) * kRowGap;
}

int OptionPage::neededWidth(bool minimum) const {
  const QWidget* content = widget();
  const int need = minimum ? content->minimumSizeHint().width() : content->sizeHint().width();
  // The scroll bar may show, and it never covers the controls.
  return need + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 2 * frameWidth();
}

int OptionPage::pageHeight() const {
  if (measuredHeight_ == 0 || measuredFont_ != font()) {
    measuredFont_ = font();
    measuredHeight_ = commonHeight(this);
  }
  return measuredHeight_;
}

QSize OptionPage::sizeHint() const {
  return {neededWidth(false), pageHeight()};
}

QSize OptionPage::minimumSizeHint() const {
  return {neededWidth(true), pageHeight()};
}

bool OptionPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::eventFilter(watched, event);
}

}  // namespace pelmora

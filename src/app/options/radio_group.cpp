/*
 * Shows the items as radio buttons in a grid, each added to group_ with its list index as id, so
 * the checked id is the chosen index. Only rebuild creates and deletes buttons, and setItems
 * checks the old index again after it.
 */
#include "app/options/radio_group.h"

#include <QGridLayout>
#include <QRadioButton>

namespace pelmora {

RadioGroup::RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent), columns_(std::max(1, columns)) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 2, 6, 2);
  grid->setSpacing(2);
  rebuild(items);
  connect(&group_, &QButtonGroup::idClicked, this, &RadioGroup::clicked);
}

QStringList RadioGroup::items() const {
  QStringList list;
  for (QAbstractButton* b : group_.buttons()) list << b->text();
  return list;
}

void RadioGroup::setItems(const QStringList& items) {
  const int index = itemIndex();
  rebuild(items);
  if (index >= 0 && index < items.size()) setItemIndex(index);
}

void RadioGroup::setItemIndex(int index) {
  if (QAbstractButton* b = group_.button(index)) {
    b->setChecked(true);
  } else if (QAbstractButton* current = group_.checkedButton()) {
    // An exclusive group will not uncheck its checked button, so exclusivity is lifted briefly to
    // clear the choice.
    group_.setExclusive(false);
    current->setChecked(false);
    group_.setExclusive(true);
  }
}

void RadioGroup::rebuild(const QStringList& items) {
  for (QAbstractButton* b : group_.buttons()) {
    group_.removeButton(b);
    delete b;
  }
  auto* grid = static_cast<QGridLayout*>(layout());
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    b->setObjectName(objectName() + QString::number(i));
    group_.addButton(b, i);
    // Filled row by row: with 3 columns, item 4 goes to row 1, column 1.
    grid->addWidget(b, i / columns_, i % columns_);
  }
}

}  // namespace pelmora

#pragma once
// A titled group of exclusive radio buttons with one chosen index, whose item texts a
// language file replaces through its "Items" property.

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace pelmora {

class RadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QStringList Items READ items WRITE setItems)
 public:
  RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent);
  QStringList items() const;
  // Replaces the item texts; the chosen index stays when it still exists.
  void setItems(const QStringList& items);
  int itemIndex() const { return group_.checkedId(); }
  // Chooses an item without emitting clicked.
  void setItemIndex(int index);
  QAbstractButton* button(int index) const { return group_.button(index); }

 signals:
  // The user chose an item.
  void clicked(int index);

 private:
  void rebuild(const QStringList& items);
  QButtonGroup group_;
  int columns_;
};

}  // namespace pelmora

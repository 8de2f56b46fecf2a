#pragma once
// A colour list: the sixteen basic colours as swatches, colours picked before, and a last
// entry that opens the colour dialog for any other colour.

#include <QColor>
#include <QComboBox>

namespace pelmora {

class UiServices;

class ColorComboBox : public QComboBox {
  Q_OBJECT
 public:
  ColorComboBox(UiServices& services, QWidget* parent);
  QColor color() const;
  // Shows c, adding it to the list when it is not there; emits nothing.
  void setColor(const QColor& c);

 signals:
  // The user chose a colour (from the list or the colour dialog).
  void colorChanged(const QColor& color);

 private:
  void onIndexChanged(int index);
  int indexOf(const QColor& c) const;
  int addColor(const QColor& c);
  int customIndex() const { return count() - 1; }

  UiServices& services_;
  int current_ = 0;
  bool picking_ = false;
};

}  // namespace pelmora

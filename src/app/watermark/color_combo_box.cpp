/*
 * Fills a combo box with sixteen fixed colour swatches and a trailing entry that opens the colour
 * dialog. current_ holds the index of the last real colour shown. New colours are inserted just
 * before that trailing entry, so customIndex() (count - 1) keeps pointing at it. Choosing the
 * dialog entry asks UiServices for a colour and then puts the combo back on current_, so the
 * dialog entry does not stay selected. picking_ silences the nested index change this causes.
 */
#include "app/watermark/color_combo_box.h"

#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>

#include "app/shell/ui_services.h"

namespace pelmora {

namespace {
QIcon swatch(const QColor& c) {
  QPixmap p(14, 14);
  p.fill(c);
  QPainter painter(&p);
  painter.setPen(QColor(110, 110, 110));
  painter.drawRect(0, 0, 13, 13);
  return QIcon(p);
}
}  // namespace

ColorComboBox::ColorComboBox(UiServices& services, QWidget* parent)
    : QComboBox(parent), services_(services) {
  const QColor basic[] = {Qt::black,
                          QColor(128, 0, 0),
                          QColor(0, 128, 0),
                          QColor(128, 128, 0),
                          QColor(0, 0, 128),
                          QColor(128, 0, 128),
                          QColor(0, 128, 128),
                          QColor(128, 128, 128),
                          QColor(192, 192, 192),
                          Qt::red,
                          Qt::green,
                          Qt::yellow,
                          Qt::blue,
                          Qt::magenta,
                          Qt::cyan,
                          Qt::white};
  // Each item keeps its QColor as item data and shows it as uppercase "#RRGGBB", e.g. "#800000".
  for (const QColor& c : basic) addItem(swatch(c), c.name(QColor::HexRgb).toUpper(), c);
  addItem(QStringLiteral("…"));  // the colour dialog
  connect(this, &QComboBox::currentIndexChanged, this, &ColorComboBox::onIndexChanged);
}

QColor ColorComboBox::color() const {
  return itemData(current_).value<QColor>();
}

void ColorComboBox::setColor(const QColor& c) {
  // Blocking signals keeps setCurrentIndex from reaching onIndexChanged, so no colorChanged is
  // emitted.
  const QSignalBlocker block(this);
  int i = indexOf(c);
  if (i < 0) i = addColor(c);
  setCurrentIndex(i);
  current_ = i;
}

int ColorComboBox::indexOf(const QColor& c) const {
  const QColor opaque = c.toRgb();
  for (int i = 0; i < customIndex(); ++i)
    if (itemData(i).value<QColor>().rgb() == opaque.rgb()) return i;
  return -1;
}

int ColorComboBox::addColor(const QColor& c) {
  // Alpha is dropped: the stored colour is fully opaque.
  const QColor opaque = QColor::fromRgb(c.rgb());
  const int at = customIndex();
  insertItem(at, swatch(opaque), opaque.name(QColor::HexRgb).toUpper(), opaque);
  return at;
}

void ColorComboBox::onIndexChanged(int index) {
  // setCurrentIndex(current_) below calls back into this method while picking_ is set. An index of
  // -1 arrives when the combo has no current item.
  if (picking_ || index < 0) return;
  if (index != customIndex()) {
    current_ = index;
    emit colorChanged(color());
    return;
  }
  picking_ = true;
  const std::optional<QColor> chosen = services_.chooseColor(this, color());
  if (chosen && chosen->isValid()) {
    int i = indexOf(*chosen);
    if (i < 0) i = addColor(*chosen);
    current_ = i;
  }
  // Also runs when the dialog is cancelled, going back to the previous colour.
  setCurrentIndex(current_);
  picking_ = false;
  if (chosen && chosen->isValid()) emit colorChanged(color());
}

}  // namespace pelmora

/*
 * Creates the option tabs' controls, each with the object name the language files address it by,
 * and converts between stored 0x00BBGGRR colours and QColor for the swatch buttons. signedSlider
 * and linkSliderAndSpin together pair a slider with a spin box over one signed value.
 */
#include "app/options/option_widgets.h"

#include <QCheckBox>
#include <QColor>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

namespace pelmora::optionwidgets {

QLabel* label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

QCheckBox* check(QWidget* parent, const char* name, const QString& text) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  return c;
}

QSpinBox* spin(QWidget* parent, const char* name, int lo, int hi, int step) {
  auto* s = make<QSpinBox>(parent, name);
  s->setRange(lo, hi);
  s->setSingleStep(step);
  return s;
}

QSlider* signedSlider(QWidget* parent, const char* name) {
  auto* s = make<QSlider>(parent, name);
  s->setOrientation(Qt::Horizontal);
  s->setRange(-100, 100);
  s->setSingleStep(1);
  s->setPageStep(10);
  s->setTickPosition(QSlider::TicksBelow);
  // An interval of 100 over -100..100 puts marks at -100, 0 and 100.
  s->setTickInterval(100);
  s->setMinimumWidth(100);
  return s;
}

void linkSliderAndSpin(QSlider* slider, QSpinBox* spin) {
  QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
  // Blocking the slider stops its valueChanged from setting the spin box back; a drag still
  // reaches the spin box through the first connection.
  QObject::connect(spin, &QSpinBox::valueChanged, slider, [slider](int v) {
    const QSignalBlocker block(slider);
    slider->setValue(v);
  });
}

QGridLayout* pageGrid(QWidget* page) {
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  return grid;
}

QColor qcolorOf(Color c) {
  // Red is the low byte: 0x00336699 gives red 0x99, green 0x66, blue 0x33.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

Color colorOf(const QColor& c) {
  // Alpha is dropped, so the top byte is always 0.
  return static_cast<Color>(c.red()) | (static_cast<Color>(c.green()) << 8) |
         (static_cast<Color>(c.blue()) << 16);
}

void showSwatch(QPushButton* swatch, Color colour) {
  // The style names the swatch alone: a bare rule reached its tool tip too, which then showed
  // as an empty box in the swatch's colour.
  swatch->setStyleSheet(QString("QPushButton#%1 { background-color: %2; border: 1px solid #888; }")
                            .arg(swatch->objectName(), qcolorOf(colour).name()));
}

}  // namespace pelmora::optionwidgets

#pragma once
// The small makers the option tabs build their controls with: every control gets its object
// name (the language files address it by that name) and the ranges it shows.

#include <QString>
#include <array>

#include "image/pixel_format.h"
#include "settings/convert_settings.h"

class QCheckBox;
class QColor;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QWidget;

namespace pelmora::optionwidgets {

template <class T>
T* make(QWidget* parent, const char* name) {
  auto* w = new T(parent);
  w->setObjectName(name);
  return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text);
QCheckBox* check(QWidget* parent, const char* name, const QString& text);
QSpinBox* spin(QWidget* parent, const char* name, int lo, int hi, int step);
// A horizontal slider of -100 .. 100 with a mark at 0.
QSlider* signedSlider(QWidget* parent, const char* name);
// The slider and the spin box show one value; a change of either moves the other, and the
// spin box's valueChanged is the one to listen to.
void linkSliderAndSpin(QSlider* slider, QSpinBox* spin);

// A page's grid: the usual margins and gaps of the option tabs.
QGridLayout* pageGrid(QWidget* page);

// Colours are stored as 0x00BBGGRR.
QColor qcolorOf(Color c);
Color colorOf(const QColor& c);
// Shows colour as the face of a colour swatch button.
void showSwatch(QPushButton* swatch, Color colour);

// The resize filters in the order the list shows them.
inline constexpr std::array<ResizeKernel, 5> kFilterOrder{
    ResizeKernel::Lanczos3, ResizeKernel::CatmullRom, ResizeKernel::Mitchell, ResizeKernel::Linear,
    ResizeKernel::Nearest};

}  // namespace pelmora::optionwidgets

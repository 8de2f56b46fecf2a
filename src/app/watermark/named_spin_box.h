#pragma once
// The spin boxes of the watermark controls: named for the language files, with their range.

#include <QSpinBox>

namespace pelmora {

inline QSpinBox* namedSpinBox(QWidget* parent, const char* name, int lo, int hi, int step = 1) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  s->setSingleStep(step);
  return s;
}

// Opacities are stored as alpha, 0..255, and shown in percent, 0..100 %.
inline int percentOfAlpha(int alpha) {
  return (alpha * 100 + 127) / 255;
}
inline int alphaOfPercent(int percent) {
  return (percent * 255 + 50) / 100;
}

// A spin box of an opacity in percent, 0..100 %.
inline QSpinBox* namedPercentSpinBox(QWidget* parent, const char* name, int step = 1) {
  QSpinBox* s = namedSpinBox(parent, name, 0, 100, step);
  s->setSuffix(QStringLiteral(" %"));
  return s;
}

}  // namespace pelmora

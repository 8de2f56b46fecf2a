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

}  // namespace pelmora

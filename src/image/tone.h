#pragma once
// Tone steps over the samples of a page: the automatic stretch of levels and of contrast,
// saturation, grey and sepia. They work on 8- and 16-bit pages, grey and colour (pf8g, pf16g,
// pf24RGB, pfRGB48) at their own depth; other formats are turned into pf24RGB first. The
// alpha plane is left as it is.

#include "image/image_buffer.h"

namespace pelmora {

// A linear stretch of every sample: low .. high, as shares of the full range (0 .. 1), become
// 0 .. full, values outside clipped. Measured once, it can be applied to other pages of the
// same picture (the frames of an animation) of either depth.
struct LevelStretch {
  double low = 0.0;
  double high = 1.0;
  bool changes() const { return high > low && (low > 0.0 || high < 1.0); }
  friend bool operator==(const LevelStretch&, const LevelStretch&) = default;
};

// Auto levels: the darkest sample of any channel becomes 0 and the lightest full.
LevelStretch measureAutoLevels(const ImageBuffer& image);

// Auto contrast: from the luminance histogram (21 % red, 71 % green, 8 % blue, the program's
// grey level), clipShare of the pixels at each end (0.005 for 0.5 %) are let go to black and
// white, and the levels between stretched over the whole range.
inline constexpr double kAutoContrastClip = 0.005;
LevelStretch measureAutoContrast(const ImageBuffer& image, double clipShare = kAutoContrastClip);

void applyLevelStretch(ImageBuffer& image, const LevelStretch& stretch);

// Each colour sample moves away from (percent > 0) or toward (percent < 0) the pixel's grey
// level by percent of its distance: -100 leaves the grey level, 100 doubles the distance.
// A grey page stays as it is.
void adjustSaturation(ImageBuffer& image, int percent);

// Every colour pixel becomes its grey level; the page keeps its colour format (the colour depth
// decides the stored kind later).
void makeGrey(ImageBuffer& image);

// The sepia tone of the common matrix (as published for photo tools):
//   red   = 0.393 r + 0.769 g + 0.189 b
//   green = 0.349 r + 0.686 g + 0.168 b
//   blue  = 0.272 r + 0.534 g + 0.131 b,  clipped to the range.
// A grey page becomes colour of its depth.
void makeSepia(ImageBuffer& image);

}  // namespace pelmora

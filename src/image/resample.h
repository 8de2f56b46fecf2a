#pragma once
// Resampling to a new size with a named filter. pf24RGB and pf8g are resampled as they are,
// every other format is converted to pf24RGB first; the alpha plane is resampled alongside.

#include <utility>

#include "image/image_buffer.h"

namespace pelmora {

// The numeric values are stored in settings and passed between modules: keep them.
enum ResampleFilter : int {
  rfNone = 0,        // nearest neighbour
  rfLanczos3 = 5,    // separable Lanczos 3; area-correct support when shrinking
  rfFastLinear = 9,  // bilinear from the two nearest source pixels per axis
  rfWICLinear = 15,  // linear (tent) filter, area-correct when shrinking; for huge pages
  // The filters a conversion may choose for its resize. Each kernel's support (1, 2, 2, 3
  // source pixels) widens by the reduction factor when shrinking, so every source pixel
  // counts in proportion to its area, as with rfLanczos3.
  rfLinear = 16,      // tent, support 1
  rfCatmullRom = 17,  // cubic with B = 0, C = 1/2, support 2
  rfMitchell = 18,    // Mitchell-Netravali cubic with B = C = 1/3, support 2
};

// The size resample() produces for a request: -1 on one side stands for the side that keeps
// the aspect ratio, (other new side * this old side) / other old side rounded down, at least 1;
// -1 on both sides keeps the old size. Throws Error for other non-positive sides.
std::pair<int, int> resolveResampleSize(int oldWidth, int oldHeight, int newWidth, int newHeight);

// Returns src resampled to the resolved size (see above). Throws Error for an empty source,
// an unknown filter or a size above the pixel limit. Row bands run on several threads.
ImageBuffer resample(const ImageBuffer& src, int newWidth, int newHeight, ResampleFilter filter);

// Scales image to fit inside maxWidth x maxHeight with its aspect ratio kept (the limiting side
// becomes exactly the box side). With onlyShrink nothing happens unless the result is smaller.
void ResampleToFit(ImageBuffer& image, int maxWidth, int maxHeight, bool onlyShrink,
                   ResampleFilter filter);

}  // namespace pelmora

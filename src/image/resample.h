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

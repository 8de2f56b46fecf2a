#pragma once
// The colour-depth operations applied to a whole working buffer before saving (black and
// white by ordered dithering, grey, reduction to N colours, expansion of a 1-bit picture),
// and the exact two-colour reduction the 1-bit writers try first.

#include <functional>
#include <optional>

#include "image/image_buffer.h"

namespace pelmora {

// Receives percent done, trunc(rows done * 100 / (height + 0.5)).
using ReductionProgress = std::function<void(int percent)>;

// The 8 x 8 ordered-dither matrix, indexed [x mod 8][y mod 8].
extern const int kDitherMatrix[8][8];

// Each operation changes the buffer in place and keeps its alpha plane. A buffer that is not
// pf24RGB is first converted to pf24RGB (ExpandToTrueColour alone only touches pf1g).
void DitherToBlackAndWhite(ImageBuffer& image, const ReductionProgress& progress = {});
void ConvertToGrey(ImageBuffer& image, const ReductionProgress& progress = {});
// colours: 3..1024.
void ReduceColours(ImageBuffer& image, int colours, const ReductionProgress& progress = {});
void ExpandToTrueColour(ImageBuffer& image, const ReductionProgress& progress = {});

struct TwoColourResult {
  ImageBuffer bits;  // pf1g: 0 bits are colour a, 1 bits colour b
  Rgb a;             // the darker colour
  Rgb b;
};
// A 1-bit copy when the picture holds exactly two colours; nothing with one colour or three
// and more. The source is left unchanged.
std::optional<TwoColourResult> TwoColourReduce(const ImageBuffer& image);

// The grey level rounded to the nearest integer (halves to even), used to order two colours.
int roundedGreyLevel(Rgb c);

}  // namespace pelmora

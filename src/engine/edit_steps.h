#pragma once
// The edit steps of the pipeline (crop and trim, pad, tone, sharpen) as ProcessImage runs them,
// and the measures they take of a picture. See "Steps of a page" in docs/architecture.md for
// their place among the other steps.

#include <cstdint>
#include <optional>
#include <vector>

#include "image/crop_pad.h"
#include "image/image_buffer.h"
#include "image/resample.h"
#include "image/tone.h"
#include "settings/convert_settings.h"

namespace pelmora {

// What the steps measured of the picture rather than read from the settings: the box inside
// the trimmed border (none: the page is all border, or no trim) and the stretches of auto
// levels and auto contrast. Taken on the first page they are asked of; handed to the later
// frames of an animation they are applied as they are, so every frame gets the same cut and
// the same levels, and the frames keep one size.
struct EditDecisions {
  bool taken = false;
  std::optional<PixelBox> trim;  // in pixels of the full-size page, after the crop
  LevelStretch levels;
  LevelStretch contrast;
  // The source's EXIF block as the first page read it for the text stamp's {exif:...} fields,
  // so that the later frames of an animation do not read the file again.
  std::optional<std::vector<std::uint8_t>> stampExif;
};

// The resampling filter of a conversion's resize.
ResampleFilter resizeFilterOf(ResizeKernel kernel);

// Crop, then trim. width x height is the full size of the page (the buffer of a preview holds
// a reduced copy) and becomes the size after the cut.
void cropAndTrim(ImageBuffer& image, const ConvertSettings& settings, int& width, int& height,
                 EditDecisions& decisions);

// After the resize: the canvas of Pad, the tone (auto levels, auto contrast, saturation, grey or
// sepia), then the unsharp mask. factor is the preview's scale (1 for a conversion): pad sizes
// and the sharpening radius shrink with it.
void editAfterResize(ImageBuffer& image, const ConvertSettings& settings, double factor,
                     EditDecisions& decisions);

}  // namespace pelmora

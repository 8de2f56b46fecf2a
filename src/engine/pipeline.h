#pragma once
// The image pipeline shared by the conversion and the converted preview: alpha, rotation,
// crop and trim, resizing, pad, tone, sharpening, watermark, colour depth, brightness and
// contrast, and for the preview of PDF and PostScript output the simulated page.

#include <string>

#include "engine/edit_steps.h"
#include "engine/text_fields.h"
#include "image/file_type.h"
#include "image/image_buffer.h"
#include "settings/convert_settings.h"

namespace pelmora {

struct OutputSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

struct PreviewScale {
  int width = 0;
  int height = 0;
  double factor = 1.0;
};

// The size the settings ask for a page of width x height. With iconRule and ICON output it is
// the icon size in both directions.
OutputSize ComputeOutputSize(const ConvertSettings& settings, int width, int height, bool iconRule);
// The preview variant: ComputeOutputSize with the icon rule, scaled down to at most 500 pixels.
PreviewScale ComputePreviewScale(const ConvertSettings& settings, int width, int height);

// Shrink on load: the smallest size a page of width x height (as the steps receive it: upright,
// before the turn the settings ask) may be decoded at, when its reader can decode it smaller,
// so that the resize step still resamples from at least twice the size it makes on both axes.
// The size keeps the page's proportions, so a reader that reduces until one side reaches the
// asked side leaves the other as large. {0, 0}: the page is decoded whole, as it is when the
// resize makes it less than twice smaller on either axis, for icons (brought to their size
// later), and when a crop box or trim cuts the page first (the cut is in full-size pixels).
// ProcessImage, given the full width x height, makes the same output size from such a page.
OutputSize ShrinkOnLoadSize(const ConvertSettings& settings, int width, int height);

// Whether the first step composites an image with alpha over white: always, except for ICON
// output and for the formats that carry alpha while "remove alpha" is not ticked.
bool ShouldFlattenAlpha(const ConvertSettings& settings, const ImageBuffer& image);

// Runs the pipeline in place. width x height is the full size of the page as loaded (for a
// preview the buffer holds a reduced copy). Returns false when a step failed; the image is
// then in an undefined state and must not be written. reason, when given, receives why.
// decisions, when given, carries what the edit steps measured of the picture: taken here when
// it is not yet (decisions->taken), applied as it is otherwise (the later frames of an
// animation). textFields fill in the text stamp's fields of the source ({exif:...}, {name},
// {n}, {date}); {w} and {h} are the pipeline's own. Without them those fields are empty.
bool ProcessImage(ImageBuffer& image, const ImageBuffer* watermark, const ConvertSettings& settings,
                  bool isPreview, int width, int height, std::string* reason = nullptr,
                  EditDecisions* decisions = nullptr, const TextFieldValues* textFields = nullptr);

// Adapts the alpha channel to the output type just before the page is written.
void PrepareAlphaForSave(ImageBuffer& image, FileTypeCode outputType,
                         const ConvertSettings& settings);

}  // namespace pelmora

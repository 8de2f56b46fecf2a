#pragma once
// The size a page is written at, worked out from the settings without touching its pixels:
// the geometry of the pipeline's steps (turn, crop, trim, resize with its cover crop or fit
// padding, pad) and the icon size. The preview's size label shows it at once, before any
// full-size page exists.

#include <optional>

#include "engine/pipeline.h"
#include "image/crop_pad.h"
#include "settings/convert_settings.h"

namespace pelmora {

// The size of the page ProcessImage makes from a full-size page of width x height (as it is
// handed to the pipeline: before the turn of the settings). trim is the box the trim step cut
// (EditDecisions::trim, in pixels of the page after the crop); without one a trim leaves the
// page whole. With ICON output it is the icon size. Throws Error for a page of no pixels or a
// crop box off the page, as the pipeline does.
OutputSize writtenPageSize(const ConvertSettings& settings, int width, int height,
                           const std::optional<PixelBox>& trim = std::nullopt);

// Whether the written size depends on what only the full-size page shows: the border a trim
// measures, or a size budget that may shrink the page to fit.
bool writtenSizeIsMeasured(const ConvertSettings& settings);

}  // namespace pelmora

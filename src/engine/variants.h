#pragma once
// Output variants in a run: each is the run's settings with a few overrides (size, format,
// quality, budget) and a name suffix. The batch loads a page once and makes every variant's
// page from a copy of it.

#include <optional>
#include <string>

#include "codecs/io_params.h"
#include "image/file_type.h"
#include "settings/convert_settings.h"

namespace pelmora {

// The run's settings with the variant's overrides: its format (through the format rules, as
// choosing it in the list would), a width and/or height the page fits inside with its aspect
// ratio kept, and its size budget. The variants themselves are not carried over.
ConvertSettings variantSettings(const ConvertSettings& run, const OutputVariant& variant);

// Why a variant cannot be made with the run's settings (a quality or budget for a format that
// has none, pages merged into one file), or none.
std::optional<std::string> variantProblem(const ConvertSettings& run, const OutputVariant& variant);

// Sets a variant's quality (1..100, as --quality takes it: for JPEG 2000 the rate in percent)
// into params for output of type; a variant without one leaves params as they are.
void setVariantQuality(IOParams& params, FileTypeCode type, const OutputVariant& variant);

// The size of the page a variant makes from a picture of width x height, for the memory the
// run counts; the run's own resize when the variant gives no size.
struct VariantSize {
  int width = 0;
  int height = 0;
};
VariantSize variantPageSize(const ConvertSettings& variantSettings, const OutputVariant& variant,
                            int width, int height);

}  // namespace pelmora

/*
 * Derives one output variant's settings from the run's settings, checks whether that variant can
 * be made, sets its quality into encoder params and predicts its page size. variantProblem builds
 * the settings through variantSettings before checking, so the check sees the same format and
 * budget the output would get. variantPageSize uses those derived settings only when the variant
 * gives no width or height.
 */
#include "engine/variants.h"

#include <algorithm>
#include <cmath>

#include "engine/batch_run.h"
#include "engine/pipeline.h"
#include "engine/size_budget.h"
#include "settings/format_rules.h"
#include "settings/output_variants.h"

namespace pelmora {

namespace {

// The side a variant leaves free: as large as a resize target may be, so the other side
// decides alone.
constexpr int kFreeSide = 30000;

}  // namespace

ConvertSettings variantSettings(const ConvertSettings& run, const OutputVariant& v) {
  ConvertSettings s = run;
  s.variants.clear();
  if (v.format) changeOutputFormat(s, *v.format);
  if (v.width > 0 || v.height > 0) {
    s.resize = true;
    s.resizeByScale = false;
    s.resizeMode = ResizeMode::Fit;
    s.padWithFill = false;
    // A side left out gets kFreeSide so that Fit is limited by the given side alone: width 800 on
    // a 4000x3000 page leaves height 30000, the factors are 0.2 and 10, and the page becomes
    // 800x600.
    s.resizeWidth = v.width > 0 ? v.width : kFreeSide;
    s.resizeHeight = v.height > 0 ? v.height : kFreeSide;
  }
  if (v.maxBytes > 0) s.maxOutputBytes = static_cast<int>(v.maxBytes);
  return s;
}

std::optional<std::string> variantProblem(const ConvertSettings& run, const OutputVariant& v) {
  const ConvertSettings s = variantSettings(run, v);
  if (MergesIntoOneFile(s)) return "pages merged into one file have no variants";
  if (v.quality > 0 && (s.outputFormat == OutputFormat::SameAsSource ||
                        !takesSizeBudget(outputFormatFileType(s.outputFormat))))
    return "q applies to jpg, webp, avif, heic, jxl, jp2 and j2k, not to " +
           outputFormatName(s.outputFormat);
  return sizeBudgetProblem(s);
}

void setVariantQuality(IOParams& params, FileTypeCode type, const OutputVariant& v) {
  if (v.quality <= 0 || !takesSizeBudget(type)) return;
  // JPEG 2000's scale is the rate in thousandths; a variant gives it in percent.
  const bool rate = type == ftJP2 || type == ftJ2K;
  // A JPEG 2000 quality of 40 becomes a rate of 400.
  setEncoderQuality(params, type, rate ? v.quality * 10 : v.quality);
}

VariantSize variantPageSize(const ConvertSettings& s, const OutputVariant& v, int width,
                            int height) {
  if ((v.width <= 0 && v.height <= 0) || width <= 0 || height <= 0) {
    const OutputSize out = ComputeOutputSize(s, width, height, true);
    return {out.width, out.height};
  }
  // A missing side gets a factor of 1e9 so that std::min always takes the other side's factor:
  // height 300 on a 1200x900 picture gives factor 1/3 and 400x300. std::max keeps each side at
  // least 1 pixel after rounding.
  const double wide = v.width > 0 ? static_cast<double>(v.width) / width : 1e9;
  const double high = v.height > 0 ? static_cast<double>(v.height) / height : 1e9;
  const double factor = std::min(wide, high);
  return {std::max(1, static_cast<int>(std::lround(width * factor))),
          std::max(1, static_cast<int>(std::lround(height * factor)))};
}

}  // namespace pelmora

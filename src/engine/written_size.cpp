#include "engine/written_size.h"

#include <utility>

#include "image/resample.h"
#include "settings/format_rules.h"

namespace pelmora {

OutputSize writtenPageSize(const ConvertSettings& s, int width, int height,
                           const std::optional<PixelBox>& trim) {
  if (s.outputFormat == OutputFormat::Icon) return ComputeOutputSize(s, width, height, true);
  // 2. A quarter turn swaps the sides.
  if (s.rotate && (s.rotation == Rotation::Clockwise || s.rotation == Rotation::CounterClockwise))
    std::swap(width, height);
  // 2b. Crop, then trim.
  if (s.crop.kind != CropRequest::Kind::None) {
    const PixelBox box = cropBoxFor(s.crop, width, height);
    width = box.width;
    height = box.height;
  }
  if (s.trimTolerance >= 0 && trim) {
    const PixelBox box = clipToPage(*trim, width, height);
    width = box.width;
    height = box.height;
  }
  // 3-5. The resize: a size of its own (scale, stretch) is the size; Fit and cover keep the
  // aspect ratio along the side that limits, and cover, or Fit with padding, then cuts or
  // fills to the size asked.
  const OutputSize out = ComputeOutputSize(s, width, height, false);
  const bool resized = out.width != width || out.height != height;
  const bool givenSize = s.resize && !s.resizeByScale && resized;
  if (givenSize &&
      (s.resizeMode == ResizeMode::Cover || (s.resizeMode == ResizeMode::Fit && s.padWithFill))) {
    width = out.width;
    height = out.height;
  } else if (givenSize && s.resizeMode == ResizeMode::Fit) {
    const bool byWidth =
        static_cast<double>(out.height) / height >= static_cast<double>(out.width) / width;
    std::tie(width, height) =
        resolveResampleSize(width, height, byWidth ? out.width : -1, byWidth ? -1 : out.height);
  } else if (resized) {
    width = out.width;
    height = out.height;
  }
  // 5b. Pad, in output pixels.
  const CanvasSize padded = paddedSize(s.pad, width, height);
  return {padded.width, padded.height};
}

bool writtenSizeIsMeasured(const ConvertSettings& s) {
  return s.trimTolerance >= 0 || (s.maxOutputBytes > 0 && s.fitByDownscaling);
}

}  // namespace pelmora

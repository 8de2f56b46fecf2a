/*
 * Loads one page of a source file through ImageInput, either at full size or reduced to fit a
 * 500-pixel box, and works out the page sizes the list shows. ConvertedPreview takes a page loaded
 * as stored down the conversion path. UprightForView turns such a page upright for display. Every
 * function catches exceptions and reports failure by a false or an empty image.
 */
#include "app/sourcelist/load_source_image.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "decoders/image_input.h"
#include "engine/output_page.h"
#include "engine/run_naming.h"
#include "engine/written_size.h"
#include "image/resample.h"
#include "image/transform.h"

namespace pelmora {

std::pair<int, int> PreviewFitSize(int width, int height) {
  if (width <= kPreviewBox && height <= kPreviewBox) return {width, height};
  // A sliver of a picture (10000 x 1) would round its short side to zero, which no image has.
  const auto shortSide = [](int shortOld, int longOld) {
    // Example: 1000 x 400 gives 400 * 500 / 1000 = 200, so 500 x 200. 10000 x 1 gives 0.05, which
    // rounds to 0 and is raised to 1.
    const double side = std::nearbyint(static_cast<double>(shortOld) * kPreviewBox / longOld);
    return std::max(1, static_cast<int>(side));
  };
  if (width > height) return {kPreviewBox, shortSide(height, width)};
  return {shortSide(width, height), kPreviewBox};
}

bool LoadSourceImage(const std::filesystem::path& path, ImageBuffer& target, int page, bool preview,
                     int& storedWidth, int& storedHeight, const std::function<void(int)>& progress,
                     const std::atomic<bool>* cancel, ImageInfo* asStored, int density) {
  LoadOptions options;
  options.density = density;
  // A caller asking for info gets the page as stored, so the conversion can turn it by its own
  // rule.
  options.upright = asStored == nullptr;
  options.progress = progress;
  options.cancel = cancel;
  if (preview) {
    options.desiredWidth = kPreviewBox;
    options.desiredHeight = kPreviewBox;
    // The reader may still return a larger image than asked for; the fit below shrinks it.
    options.fast = true;
  }
  try {
    ImageInfo info;
    ImageBuffer image = ImageInput::load(path, page, options, &info);
    if (preview) {
      const auto [w, h] = PreviewFitSize(image.width(), image.height());
      if (w != image.width() || h != image.height()) image = resample(image, w, h, rfFastLinear);
    }
    // target is assigned only after the load and the resize have succeeded, so a failure leaves it
    // untouched.
    target = std::move(image);
    if (asStored) *asStored = info;
    // The sizes are those of the upright page, as the list shows them.
    const bool swaps = !isUpright(info) && orientationSwapsSides(info.orientation);
    storedWidth = swaps ? info.height : info.width;
    storedHeight = swaps ? info.width : info.height;
    return true;
  } catch (const std::exception&) {
    // Every failure, whatever its kind, means only "no image": callers show nothing.
    return false;
  }
}

ImageBuffer ConvertedPreview(const ImageBuffer& image, const ImageInfo& info,
                             const std::filesystem::path& path, int page,
                             const ConvertSettings& settings, OutputSize* outputSize) {
  try {
    const FileTypeCode type = RunFormat(settings).of(SourceRow(path, page)).type;
    // PageUse::Preview runs the output steps at the reduced copy's scale.
    OutputPage converted = makeOutputPage(image, info, path, type, settings, PageUse::Preview);
    if (outputSize)
      *outputSize = writtenPageSize(settings, converted.info.width, converted.info.height,
                                    converted.decisions.trim);
    return std::move(converted.image);
  } catch (const std::exception&) {
    return {};
  }
}

ImageBuffer UprightForView(const ImageBuffer& image, const ImageInfo& info) {
  // Copies of image and info are turned, so the caller's page stays as stored for
  // ConvertedPreview.
  ImageBuffer shown = image;
  ImageInfo turned = info;
  ImageInput::turnUpright(shown, turned);
  return shown;
}

}  // namespace pelmora

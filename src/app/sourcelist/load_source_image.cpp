#include "app/sourcelist/load_source_image.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "decoders/image_input.h"
#include "image/resample.h"

namespace pelmora {

std::pair<int, int> PreviewFitSize(int width, int height) {
  if (width <= kPreviewBox && height <= kPreviewBox) return {width, height};
  // A sliver of a picture (10000 x 1) would round its short side to zero, which no image has.
  const auto shortSide = [](int shortOld, int longOld) {
    const double side = std::nearbyint(static_cast<double>(shortOld) * kPreviewBox / longOld);
    return std::max(1, static_cast<int>(side));
  };
  if (width > height) return {kPreviewBox, shortSide(height, width)};
  return {shortSide(width, height), kPreviewBox};
}

bool LoadSourceImage(const std::filesystem::path& path, ImageBuffer& target, int page, bool preview,
                     int& storedWidth, int& storedHeight, const std::function<void(int)>& progress,
                     const std::atomic<bool>* cancel) {
  LoadOptions options;
  options.progress = progress;
  options.cancel = cancel;
  if (preview) {
    options.desiredWidth = kPreviewBox;
    options.desiredHeight = kPreviewBox;
    options.fast = true;
  }
  try {
    ImageInfo info;
    ImageBuffer image = ImageInput::load(path, page, options, &info);
    if (preview) {
      const auto [w, h] = PreviewFitSize(image.width(), image.height());
      if (w != image.width() || h != image.height()) image = resample(image, w, h, rfFastLinear);
    }
    target = std::move(image);
    storedWidth = info.width;
    storedHeight = info.height;
    return true;
  } catch (const std::exception&) {
    // Every failure, whatever its kind, means only "no image": callers show nothing.
    return false;
  }
}

}  // namespace pelmora

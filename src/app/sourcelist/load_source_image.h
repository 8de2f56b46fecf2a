#pragma once
// Loading one page of a source file, either at full quality for a conversion or reduced for
// the preview pane. Free of widgets, so it runs on a worker thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <utility>

#include "decoders/image_reader.h"
#include "engine/pipeline.h"
#include "image/image_buffer.h"
#include "settings/convert_settings.h"

namespace pelmora {

// The box a preview image fits in, in both directions.
inline constexpr int kPreviewBox = 500;

// The size an image of width x height is shrunk to so that it fits the preview box with its
// aspect ratio kept; the size itself when it already fits. The short side is rounded to the
// nearest integer (halves to even) and never drops below one pixel.
std::pair<int, int> PreviewFitSize(int width, int height);

// Loads page (0-based) of the file at path into target, the reader chosen by the extension and
// then by the content. With preview the reader is asked for a 500 x 500 reduction and its fast
// decoding, and the result is shrunk to fit 500 x 500 with fast linear filtering. On success
// storedWidth x storedHeight receive the full stored size of the page (not the reduced one).
// Any failure, cancellation included, returns false and leaves target and the sizes as they
// were. progress receives 0..100 from the calling thread; cancel, when set, stops the load.
// The page comes turned upright as its EXIF orientation asks, unless info is given: then it
// comes as stored and info receives what the load reported, so that the page can take the road
// of a conversion (ConvertedPreview), which turns it only when the settings ask. density is
// that of drawn sources (PDF, SVG; ConvertSettings::density), so that the page is the one a
// conversion renders.
bool LoadSourceImage(const std::filesystem::path& path, ImageBuffer& target, int page, bool preview,
                     int& storedWidth, int& storedHeight,
                     const std::function<void(int)>& progress = {},
                     const std::atomic<bool>* cancel = nullptr, ImageInfo* info = nullptr,
                     int density = 0);

// The converted preview of a page loaded as stored (LoadSourceImage with info): the page an
// output of the chosen format makes from it, at the preview's scale. info gives the page's full
// size. The size the page will be written at (writtenPageSize; a trim as measured on the
// reduced copy) goes to outputSize when given. An empty image when a step fails.
ImageBuffer ConvertedPreview(const ImageBuffer& image, const ImageInfo& info,
                             const std::filesystem::path& path, int page,
                             const ConvertSettings& settings, OutputSize* outputSize = nullptr);

// The page turned upright for showing it as it is (the source view).
ImageBuffer UprightForView(const ImageBuffer& image, const ImageInfo& info);

}  // namespace pelmora

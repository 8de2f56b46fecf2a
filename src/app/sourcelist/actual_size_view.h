#pragma once
// The picture the 1:1 view shows: a page at its full size, and for the converted view the page
// as the chosen format and quality will write it — processed, encoded with the output's own
// writer and decoded again, so that JPEG quality 10 and 90 look as different as they are.
// Free of widgets, so it runs on a worker thread.

#include <QImage>
#include <atomic>
#include <filesystem>

#include "settings/convert_settings.h"

namespace pelmora {

// The page at full size; converted runs the pipeline and the round trip through the writer
// (formats whose output is not a picture file of its own, PDF and PostScript, show the
// processed page). A null image when the page cannot be read or cancel was set.
QImage actualSizePicture(const std::filesystem::path& path, int page, bool converted,
                         const ConvertSettings& settings, const std::atomic<bool>* cancel);

}  // namespace pelmora

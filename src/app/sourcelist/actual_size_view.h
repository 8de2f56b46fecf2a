#pragma once
// The pictures the 1:1 view shows: a page at its full size, and for the converted view the part
// of it in sight as the chosen format and quality will write it. The page is processed once;
// only the region in sight (and a margin around it) is encoded with the output's own writer and
// decoded again, so that JPEG quality 10 and 90 look as different as they are without writing
// the whole page at every look. Free of widgets, so it runs on a worker thread.

#include <QImage>
#include <QRect>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "decoders/image_input.h"
#include "engine/run_naming.h"
#include "settings/convert_settings.h"

namespace pelmora {

// Pixels of the page encoded beyond each side of the region in sight, so that a small pan
// shows written pixels at once.
inline constexpr int kActualMargin = 64;

// A page at full size, as read and turned upright (source view) or made for the chosen output
// (converted view: the page a conversion writes), before any writer.
struct ActualPage {
  ImageBuffer image;
  ImageBuffer sourceImage;     // the page as read and turned upright, for the split view
  ImageInfo source;            // what was read (turned with the page), for the writer's choices
  std::filesystem::path path;  // the source, for the type "same as source" writes it as
  int pageIndex = 0;
  bool converted = false;
};

// Null when the page cannot be read or cancel was set. withSource keeps the page as read
// (turned upright) beside a converted one, for the split view.
std::shared_ptr<const ActualPage> loadActualPage(const std::filesystem::path& path, int page,
                                                 bool converted, const ConvertSettings& settings,
                                                 const std::atomic<bool>* cancel,
                                                 bool withSource = false);

// The region of a converted page around visible, written and read back.
struct ActualRegion {
  QImage image;
  QRect rect;  // where image lies on the page
};

// The part of the page to encode for visible: widened by kActualMargin and out to whole
// 16-pixel blocks from the page's corner (where block-based writers cut the whole page), and
// kept on the page.
QRect actualRegionFor(const QRect& visible, const QSize& page);

// The region of page for visible written with the chosen writer and read back (formats whose
// output is not a picture file of its own, PDF and PostScript, give the processed pixels). A
// null image when visible misses the page.
ActualRegion encodeActualRegion(const ActualPage& page, const QRect& visible,
                                const ConvertSettings& settings);

}  // namespace pelmora

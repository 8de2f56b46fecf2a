/*
 * Builds the pixels of the 1:1 view on worker threads. loadActualPage reads one page at full size
 * and, for the converted view, runs it through makeOutputPage once, keeping the result in a
 * shared, read-only ActualPage. For each look, actualRegionFor picks a block-aligned region around
 * what is in sight. encodeActualRegion cuts that region out, writes it with the output format's
 * writer to a temporary file and reads it back, so compression artefacts show. Errors at any step
 * give null or empty results instead of exceptions.
 */
#include "app/sourcelist/actual_size_view.h"

#include <QTemporaryDir>
#include <algorithm>

#include "app/shell/image_bridge.h"
#include "codecs/image_io.h"
#include "engine/output_page.h"
#include "image/canvas.h"
#include "settings/format_rules.h"

namespace pelmora {

namespace {

// JPEG's largest block (a 4:2:0 macroblock); other block-based writers use smaller ones.
constexpr int kBlock = 16;

// The picture as written and read back, or the picture itself when the output is a document.
ImageBuffer roundTrip(ImageBuffer image, const ActualPage& page, const ConvertSettings& s) {
  const OutputFormat format = s.outputFormat;
  // PDF and PostScript outputs are not read back as pictures, so the processed pixels stand in for
  // them.
  if (format == OutputFormat::Pdf || format == OutputFormat::Ps) return image;
  const RowOutput output = RunFormat(s).of(SourceRow(page.path, page.pageIndex));
  QTemporaryDir dir;
  // Without a temporary folder the unencoded pixels are shown rather than nothing.
  if (!dir.isValid()) return image;
  const std::filesystem::path file =
      dir.filePath("view" + QString::fromStdString(output.ext)).toStdString();
  OutputPage region;
  region.image = std::move(image);
  region.info = page.source;
  const IOParams params =
      outputSaveParams(region, output.type, output.ext, format == OutputFormat::SameAsSource, s);
  try {
    writeOutputPage(region, output.type, params, file);
    // QTemporaryDir removes the folder and its file when dir goes out of scope, after the load has
    // returned.
    return ImageInput::load(file);
  } catch (const std::exception&) {
    return std::move(region.image);  // a writer whose files we cannot read back: the page
  }
}

}  // namespace

std::shared_ptr<const ActualPage> loadActualPage(const std::filesystem::path& path, int page,
                                                 bool converted, const ConvertSettings& settings,
                                                 const std::atomic<bool>* cancel, bool withSource) {
  try {
    auto result = std::make_shared<ActualPage>();
    LoadOptions options;
    options.upright = false;             // turned as the settings ask, with the other steps
    options.density = settings.density;  // a drawn source at the size a conversion draws it
    ImageInfo info;
    ImageBuffer image = ImageInput::load(path, page, options, &info);
    // Cancel is checked after the decode and again after processing; a set flag gives null rather
    // than a half-made page.
    if (cancel && cancel->load()) return nullptr;
    result->converted = converted;
    result->path = path;
    result->pageIndex = page;
    if (!converted) {
      // The source view turns the page here; the converted view leaves the turn to makeOutputPage,
      // which follows the settings.
      ImageInput::turnUpright(image, info);
      result->image = std::move(image);
      result->source = std::move(info);
      return result;
    }
    if (withSource) {
      result->sourceImage = image;
      // A copy of info is turned along with the source copy, so info reaches makeOutputPage still
      // as stored.
      ImageInfo turned = info;
      ImageInput::turnUpright(result->sourceImage, turned);
    }
    const FileTypeCode type = RunFormat(settings).of(SourceRow(path, page)).type;
    OutputPage out =
        makeOutputPage(std::move(image), std::move(info), path, type, settings, PageUse::File);
    result->image = std::move(out.image);
    result->source = std::move(out.info);
    if (cancel && cancel->load()) return nullptr;
    return result;
  } catch (const std::exception&) {
    // Any decoding or processing error means no page, and callers show nothing.
    return nullptr;
  }
}

QRect actualRegionFor(const QRect& visible, const QSize& page) {
  // Example: visible (100,100, 200x200) on a 1000x800 page widens to x and y 36..363, inclusive.
  const QRect wide = visible.adjusted(-kActualMargin, -kActualMargin, kActualMargin, kActualMargin)
                         .intersected(QRect(QPoint(0, 0), page));
  if (wide.isEmpty()) return {};
  // Integer division rounds down to a block edge, so 36 becomes 32. right() is inclusive, so 363
  // becomes the exclusive edge (363/16+1)*16 = 368, giving QRect(32,32,336,336). The page's edge
  // caps the result when the page size is not a multiple of 16.
  const int left = wide.left() / kBlock * kBlock;
  const int top = wide.top() / kBlock * kBlock;
  const int right = std::min(page.width(), (wide.right() / kBlock + 1) * kBlock);
  const int bottom = std::min(page.height(), (wide.bottom() / kBlock + 1) * kBlock);
  return QRect(left, top, right - left, bottom - top);
}

ActualRegion encodeActualRegion(const ActualPage& page, const QRect& visible,
                                const ConvertSettings& settings) {
  const QRect rect = actualRegionFor(visible, QSize(page.image.width(), page.image.height()));
  if (rect.isEmpty()) return {};
  try {
    ImageBuffer region = page.image;
    // Makes a canvas of rect's size with the page placed at minus rect's corner, so the canvas
    // holds just the pixels of rect.
    resizeCanvas(region, rect.width(), rect.height(), -rect.x(), -rect.y(), 0);
    // Only converted pages are encoded; the source view shows the pixels as read.
    if (page.converted) region = roundTrip(std::move(region), page, settings);
    return {toQImage(region), rect};
  } catch (const std::exception&) {
    // Any error gives a null image and an empty rect, the same result as a region off the page.
    return {};
  }
}

}  // namespace pelmora

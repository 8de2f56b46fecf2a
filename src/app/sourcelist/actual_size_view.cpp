#include "app/sourcelist/actual_size_view.h"

#include <QTemporaryDir>
#include <algorithm>

#include "app/shell/image_bridge.h"
#include "codecs/image_io.h"
#include "engine/pipeline.h"
#include "engine/save_params.h"
#include "image/canvas.h"
#include "settings/format_rules.h"

namespace pelmora {

namespace {

// JPEG's largest block (a 4:2:0 macroblock); other block-based writers use smaller ones.
constexpr int kBlock = 16;

// The picture as written and read back, or the picture itself when the output is a document.
ImageBuffer roundTrip(ImageBuffer image, const ImageInfo& source, const std::string& sourceExt,
                      const ConvertSettings& s) {
  const OutputFormat format = s.outputFormat;
  if (format == OutputFormat::Pdf || format == OutputFormat::Ps) return image;
  const bool same = format == OutputFormat::SameAsSource;
  const FileTypeCode type = same ? source.fileType : outputFormatFileType(format);
  const std::string ext = same ? sourceExt : std::string(outputFormatExtension(format));
  QTemporaryDir dir;
  if (!dir.isValid()) return image;
  const std::filesystem::path file =
      dir.filePath("view." + QString::fromStdString(ext)).toStdString();
  ImageIO io;
  io.attachedBitmap(&image);
  SetSaveParams(io.Params(), source, type, same, s);
  PrepareAlphaForSave(image, type, s);
  if (format == OutputFormat::Wbmp)
    io.SaveWbmpFile(file);
  else
    io.SaveFile(file, type);
  io.attachedBitmap(nullptr);
  if (io.Aborting) return image;
  try {
    return ImageInput::load(file);
  } catch (const std::exception&) {
    return image;  // a writer whose files we cannot read back: the processed page
  }
}

}  // namespace

std::shared_ptr<const ActualPage> loadActualPage(const std::filesystem::path& path, int page,
                                                 bool converted, const ConvertSettings& settings,
                                                 const std::atomic<bool>* cancel) {
  try {
    auto result = std::make_shared<ActualPage>();
    result->image = ImageInput::load(path, page, {}, &result->source);
    if (cancel && cancel->load()) return nullptr;
    result->converted = converted;
    result->sourceExt = path.extension().string();
    if (!result->sourceExt.empty()) result->sourceExt.erase(0, 1);
    if (!converted) return result;
    const ImageBuffer* mark = settings.watermark ? settings.watermarkImage.get() : nullptr;
    if (!ProcessImage(result->image, mark, settings, false, result->source.width,
                      result->source.height))
      return nullptr;
    if (cancel && cancel->load()) return nullptr;
    return result;
  } catch (const std::exception&) {
    return nullptr;
  }
}

QRect actualRegionFor(const QRect& visible, const QSize& page) {
  const QRect wide = visible.adjusted(-kActualMargin, -kActualMargin, kActualMargin, kActualMargin)
                         .intersected(QRect(QPoint(0, 0), page));
  if (wide.isEmpty()) return {};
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
    resizeCanvas(region, rect.width(), rect.height(), -rect.x(), -rect.y(), 0);
    if (page.converted)
      region = roundTrip(std::move(region), page.source, page.sourceExt, settings);
    return {toQImage(region), rect};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace pelmora

#include "app/sourcelist/actual_size_view.h"

#include <QTemporaryDir>

#include "app/shell/image_bridge.h"
#include "codecs/image_io.h"
#include "decoders/image_input.h"
#include "engine/pipeline.h"
#include "engine/save_params.h"
#include "settings/format_rules.h"

namespace pelmora {

namespace {

// The picture as written and read back, or the picture itself when the output is a document.
ImageBuffer roundTrip(ImageBuffer image, const ImageInfo& source, const std::string& sourceExt,
                      const ConvertSettings& s) {
  const auto format = outputFormatFromIndex(s.Type);
  if (!format || *format == OutputFormat::Pdf || *format == OutputFormat::Ps) return image;
  const bool same = *format == OutputFormat::SameAsSource;
  const FileTypeCode type = same ? source.fileType : outputFormatFileType(*format);
  const std::string ext = same ? sourceExt : std::string(outputFormatExtension(*format));
  QTemporaryDir dir;
  if (!dir.isValid()) return image;
  const std::filesystem::path file =
      dir.filePath("view." + QString::fromStdString(ext)).toStdString();
  ImageIO io;
  io.attachedBitmap(&image);
  SetSaveParams(io.Params(), source, type, same, s);
  PrepareAlphaForSave(image, type, s);
  if (*format == OutputFormat::Wbmp)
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

QImage actualSizePicture(const std::filesystem::path& path, int page, bool converted,
                         const ConvertSettings& settings, const std::atomic<bool>* cancel) {
  try {
    ImageInfo info;
    ImageBuffer image = ImageInput::load(path, page, {}, &info);
    if (cancel && cancel->load()) return {};
    if (!converted) return toQImage(image);
    const ImageBuffer* mark = settings.ShuiYin ? settings.WatermarkImage.get() : nullptr;
    if (!ProcessImage(image, mark, settings, false, info.width, info.height)) return {};
    if (cancel && cancel->load()) return {};
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return toQImage(roundTrip(std::move(image), info, ext, settings));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace pelmora

#include "engine/output_page.h"

#include <utility>

#include "codecs/image_io.h"
#include "decoders/image_input.h"
#include "engine/photo_steps.h"
#include "engine/pipeline.h"
#include "engine/save_params.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "image/resample.h"
#include "settings/format_rules.h"

namespace pelmora {

namespace {

// The largest side libjpeg-turbo writes.
constexpr int kJpegLargestSide = 65000;

}  // namespace

IOParams outputSaveParams(const OutputPage& page, FileTypeCode type, const std::string& ext,
                          bool sameAsSource, const ConvertSettings& settings, IOParams base) {
  IOParams params = std::move(base);
  SetSaveParams(params, page.info, type, sameAsSource, settings);
  setPhotoSaveParams(params, page.metadata, page.icc);
  // The path a page is written to may have no extension to tell a large Photoshop document by
  // (an unnamed file).
  params.PsdLargeDocument = lowerExtension(ext) == "psb";
  return params;
}

void writeOutputPage(OutputPage& page, FileTypeCode type, const IOParams& params,
                     const std::filesystem::path& path) {
  ImageIO io;
  io.Params() = params;
  io.attachedBitmap(&page.image);
  io.SaveFile(path, type);
  io.attachedBitmap(nullptr);
  if (io.Aborting)
    throw Error(io.LastError().empty() ? "the file could not be written" : io.LastError());
  if (type != ftTIFF || page.metadata.exif.empty()) return;
  // The TIFF writer stores no EXIF of its own: the block goes in afterwards. A failure leaves
  // the TIFF as written, without its EXIF.
  try {
    addExifToTiffFile(path, page.metadata.exif);
  } catch (const Error&) {
  }
}

OutputPage makeOutputPage(ImageBuffer image, ImageInfo info, const std::filesystem::path& source,
                          FileTypeCode type, const ConvertSettings& s, PageUse use) {
  const bool preview = use == PageUse::Preview;
  // The page is upright and its colours settled before every other step.
  if (s.autoRotate) ImageInput::turnUpright(image, info);
  OutputPage page;
  page.icc = applyColourProfile(image, info, type, s);
  if (!preview) page.metadata = sourceMetadata(source, info, type, s);
  std::string reason;
  if (!ProcessImage(image, s.watermarkImage.get(), s, preview, info.width, info.height, &reason))
    throw Error(reason.empty() ? "the image could not be processed" : reason);
  if (!preview) fitMetadataToPicture(page.metadata, info, image, s);
  const bool icon = s.outputFormat == OutputFormat::Icon;
  page.width = icon ? iconSize(s) : image.width();
  page.height = icon ? iconSize(s) : image.height();

  PrepareAlphaForSave(image, type, s);
  if (type == ftJPEG && (image.width() > kJpegLargestSide || image.height() > kJpegLargestSide))
    ResampleToFit(image, kJpegLargestSide, kJpegLargestSide, true, rfWICLinear);
  if (use == PageUse::IconEntry) {
    const int side = iconSize(s);
    if (side < image.width() || side < image.height())
      image = resample(image, side, side, rfLanczos3);
  }
  page.image = std::move(image);
  page.info = std::move(info);
  return page;
}

}  // namespace pelmora

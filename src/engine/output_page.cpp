#include "engine/output_page.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "codecs/image_io.h"
#include "codecs/writer_registry.h"
#include "decoders/image_input.h"
#include "decoders/mapped_file.h"
#include "engine/photo_steps.h"
#include "engine/pipeline.h"
#include "engine/save_params.h"
#include "engine/text_fields.h"
#include "image/convert.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "image/resample.h"
#include "photo/colour_profile.h"
#include "settings/format_rules.h"

namespace pelmora {

namespace {

// The largest side libjpeg-turbo writes.
constexpr int kJpegLargestSide = 65000;

// What the text stamp's fields are filled with: the source's EXIF block only when the pattern
// asks for a tag (the block an earlier frame read, else the metadata kept for the output when
// it has it, else read from the file, else the block the reader found).
TextFieldValues textStampFields(const std::string& pattern, const std::filesystem::path& source,
                                const ImageInfo& info, const PhotoMetadata& kept, int rowNumber,
                                const EditDecisions& earlier) {
  TextFieldValues values;
  values.source = source;
  values.number = rowNumber;
  try {
    if (!TextPattern(pattern).usesExif()) return values;
  } catch (const Error&) {
    return values;  // the pipeline reports the pattern's mistake
  }
  if (earlier.stampExif) {
    values.exif = *earlier.stampExif;
    return values;
  }
  values.exif = kept.exif;
  if (values.exif.empty()) {
    try {
      MappedFile file(source);
      values.exif = readPhotoMetadata(file.bytes()).exif;
    } catch (const std::exception&) {
    }
  }
  if (values.exif.empty() && info.exifPresent) values.exif = info.exif;
  return values;
}

}  // namespace

IOParams outputSaveParams(const OutputPage& page, FileTypeCode type, const std::string& ext,
                          bool sameAsSource, const ConvertSettings& settings, IOParams base) {
  IOParams params = std::move(base);
  SetSaveParams(params, page.info, type, sameAsSource, settings, page.image.pixelFormat());
  setPhotoSaveParams(params, page.metadata, page.icc);
  // The path a page is written to may have no extension to tell a large Photoshop document by
  // (an unnamed file).
  params.PsdLargeDocument = lowerExtension(ext) == "psb";
  return params;
}

namespace {

// Saves image at path; returns the reason when it failed.
std::optional<std::string> save(ImageBuffer& image, FileTypeCode type, const IOParams& params,
                                const std::filesystem::path& path) {
  ImageIO io;
  io.Params() = params;
  io.attachedBitmap(&image);
  io.SaveFile(path, type);
  io.attachedBitmap(nullptr);
  if (!io.Aborting) return std::nullopt;
  return io.LastError().empty() ? "the file could not be written" : io.LastError();
}

}  // namespace

std::optional<ImageBuffer> encodeOrFallBackToSrgb(OutputPage& page, ImageBuffer& picture,
                                                  IOParams& params, const PageEncoder& encode) {
  const auto failed = encode(picture, params);
  if (!failed) return std::nullopt;
  // The encoder may have refused the profile: without it, in sRGB, the page is written.
  ImageBuffer srgb = picture;
  if (params.IccProfile.empty() || !convertToSrgb(srgb, params.IccProfile)) throw Error(*failed);
  IOParams plain = params;
  plain.IccProfile.clear();
  if (encode(srgb, plain)) throw Error(*failed);
  page.warnings.push_back("its colour profile could not be written (" + *failed +
                          "); its colours were converted to sRGB");
  params = std::move(plain);
  return srgb;
}

void writeOutputPage(OutputPage& page, FileTypeCode type, const IOParams& params,
                     const std::filesystem::path& path) {
  IOParams used = params;
  encodeOrFallBackToSrgb(page, page.image, used, [&](ImageBuffer& image, const IOParams& p) {
    return save(image, type, p, path);
  });
  if (type != ftTIFF || page.metadata.exif.empty()) return;
  // The TIFF writer stores no EXIF of its own: the block goes in afterwards. A failure leaves
  // the TIFF as written, without its EXIF.
  try {
    addExifToTiffFile(path, page.metadata.exif);
  } catch (const Error&) {
  }
}

bool keepsAnimation(const ImageInfo& info, FileTypeCode type, const ConvertSettings& settings) {
  const WritableType* row = WriterRegistry::instance().forType(type);
  return info.animated && settings.keepAnimation && row && row->capabilities.animation;
}

void writeAnimation(OutputPage& first, int frameCount,
                    const std::function<OutputPage(int frame)>& frame, FileTypeCode type,
                    const IOParams& params, const std::filesystem::path& path) {
  ImageIO io;
  io.Params() = params;
  AnimationHeader header;
  header.width = first.image.width();
  header.height = first.image.height();
  header.frameCount = frameCount;
  header.loopCount = first.info.loopCount;
  header.alpha = first.info.hasAlpha || first.image.hasAlphaChannel();
  const auto check = [&io] {
    if (io.Aborting)
      throw Error(io.LastError().empty() ? "the animation could not be written" : io.LastError());
  };
  io.BeginAnimation(path, type, header);
  check();
  const auto add = [&](OutputPage& page) {
    if (page.image.width() != header.width || page.image.height() != header.height)
      throw Error("frame sizes differ within the animation");
    io.attachedBitmap(&page.image);
    io.AddAnimationFrame(page.info.frameDelayMs);
    io.attachedBitmap(nullptr);
    check();
  };
  add(first);
  first.image = ImageBuffer();  // written: only the page's record is kept
  for (int i = 1; i < frameCount; ++i) {
    OutputPage page = frame(i);
    add(page);
    for (auto& warning : page.warnings)
      if (std::find(first.warnings.begin(), first.warnings.end(), warning) == first.warnings.end())
        first.warnings.push_back(std::move(warning));
  }
  io.EndAnimation();
  check();
}

OutputPage makeOutputPage(ImageBuffer image, ImageInfo info, const std::filesystem::path& source,
                          FileTypeCode type, const ConvertSettings& s, PageUse use, int rowNumber,
                          const EditDecisions* carried) {
  const bool preview = use == PageUse::Preview;
  // Deep pages are cut to 8 bits here, once, when they are not to stay deep; the preview shows
  // 8 bits anyway.
  if ((!s.keepDeepColour || preview) && isDeepColour(image.pixelFormat()))
    convertInPlace(image, image.pixelFormat() == pf16g ? pf8g : pf24RGB);
  // The page is upright and its colours settled before every other step.
  if (s.autoRotate) ImageInput::turnUpright(image, info);
  OutputPage page;
  std::string profileWarning;
  page.icc = applyColourProfile(image, info, type, s, &profileWarning);
  if (!profileWarning.empty()) page.warnings.push_back(std::move(profileWarning));
  const bool ownMetadata = use != PageUse::Preview && use != PageUse::AnimationFrame;
  if (ownMetadata) page.metadata = sourceMetadata(source, info, type, s);
  std::string reason;
  if (carried) page.decisions = *carried;
  TextFieldValues textFields;
  if (s.textStamp.on()) {
    textFields = textStampFields(s.textStamp.pattern, source, info, page.metadata, rowNumber,
                                 page.decisions);
    page.decisions.stampExif = textFields.exif;
  }
  if (!ProcessImage(image, s.watermarkImage.get(), s, preview, info.width, info.height, &reason,
                    &page.decisions, &textFields))
    throw Error(reason.empty() ? "the image could not be processed" : reason);
  if (ownMetadata) fitMetadataToPicture(page.metadata, info, image, s);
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

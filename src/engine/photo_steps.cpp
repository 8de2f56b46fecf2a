/*
 * Decides what of a source's colour profile and metadata an output keeps, asking the writer
 * registry what each output type can hold. applyColourProfile either returns the source profile
 * with the pixels untouched or converts the pixels to sRGB. sourceMetadata reads the metadata from
 * the mapped source, fitMetadataToPicture adjusts it to the finished picture, and
 * setPhotoSaveParams hands both to the writers. addExifToTiffFile and copyModificationTime act on
 * a file already written.
 */
#include "engine/photo_steps.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "codecs/writer_registry.h"
#include "decoders/mapped_file.h"
#include "image/error.h"
#include "photo/colour_profile.h"
#include "settings/format_rules.h"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

// With black-and-white or grey output the source's RGB profile is not kept; the pixels are
// converted to sRGB instead.
bool keepsOnlyGrey(const ConvertSettings& s) {
  const auto depth = selectedDepth(s);
  return depth && (*depth == ColorDepth::BlackWhite || *depth == ColorDepth::Grey);
}

}  // namespace

// What the writer registry says the format holds.
bool carriesColourProfile(FileTypeCode type) {
  // A type the registry does not know carries nothing.
  const WritableType* t = WriterRegistry::instance().forType(type);
  return t && t->capabilities.colourProfile;
}

bool carriesMetadata(FileTypeCode type) {
  const WritableType* t = WriterRegistry::instance().forType(type);
  return t && t->capabilities.metadata;
}

std::vector<std::uint8_t> applyColourProfile(ImageBuffer& image, const ImageInfo& info,
                                             FileTypeCode outputType, const ConvertSettings& s,
                                             std::string* warning) {
  const ColourProfileMode mode = s.colourProfile;
  // Ignore, and a source without a profile, leave the pixels as they are and carry no profile.
  if (info.iccProfile.empty() || mode == ColourProfileMode::Ignore) return {};
  // Keep returns the profile untouched only for an RGB profile on 24-, 32- or 48-bit RGB or 8-bit
  // palette pixels; any other case falls through to conversion.
  if (mode == ColourProfileMode::Keep && carriesColourProfile(outputType) && !keepsOnlyGrey(s) &&
      profileSpace(info.iccProfile) == ProfileSpace::Rgb &&
      (image.pixelFormat() == pf24RGB || image.pixelFormat() == pfRGBA32 ||
       image.pixelFormat() == pfRGB48 || image.pixelFormat() == pf8p))
    return info.iccProfile;
  // A profile that does not describe pixels of this kind is ignored.
  if (!convertToSrgb(image, info.iccProfile) && warning &&
      profileSpace(info.iccProfile) == ProfileSpace::Unusable)
    *warning = "its colour profile cannot be read; its colours are taken as they are";
  // Converted or not, no profile is carried.
  return {};
}

PhotoMetadata sourceMetadata(const fs::path& source, const ImageInfo& info, FileTypeCode outputType,
                             const ConvertSettings& s) {
  if (!s.keepMetadata || !carriesMetadata(outputType)) return {};
  PhotoMetadata m;
  // A source that cannot be mapped or parsed leaves m empty, and the reader's EXIF then stands in.
  try {
    MappedFile file(source);
    m = readPhotoMetadata(file.bytes());
  } catch (const std::exception&) {
  }
  if (m.exif.empty() && info.exifPresent) m.exif = info.exif;
  return m;
}

void fitMetadataToPicture(PhotoMetadata& m, const ImageInfo& info, const ImageBuffer& written,
                          const ConvertSettings& s) {
  if (m.empty()) return;
  // Each of these steps alters pixels even when the size stays the same.
  const bool effects = s.rotate || (s.watermark && s.watermarkImage) || s.textStamp.on() ||
                       adjustmentAmount(s.brightness, s.brightnessStep) != 0 ||
                       adjustmentAmount(s.contrast, s.contrastStep) != 0;
  PictureChanges c;
  c.upright = info.turnedUpright || info.orientationApplied;
  c.width = written.width();
  c.height = written.height();
  // A 4000x3000 source written at 4000x3000, not turned and with no effects, counts as unchanged.
  c.pixelsChanged = effects || info.turnedUpright || written.width() != info.width ||
                    written.height() != info.height;
  makeMetadataTrue(m, c);
}

void setPhotoSaveParams(IOParams& save, const PhotoMetadata& m,
                        const std::vector<std::uint8_t>& icc) {
  save.IccProfile = icc;
  save.XmpText = m.xmp;
  save.IptcData = m.iptc;
  save.Exif = m.exif;
  save.ExifPresent = !m.exif.empty();
}

bool addExifToTiffFile(const fs::path& path, const std::vector<std::uint8_t>& exif) {
  if (exif.empty()) return true;
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (!addExifToTiff(bytes, exif)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw Error("cannot write " + path.string());
  return true;
}

void copyModificationTime(const fs::path& source, const fs::path& output) {
  std::error_code ec;
  const auto when = fs::last_write_time(source, ec);
  // Errors from either call are ignored; the output keeps its own time when the source's cannot be
  // read.
  if (!ec) fs::last_write_time(output, when, ec);
}

}  // namespace pelmora

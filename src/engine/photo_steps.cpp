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

constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp13 = 0xED;
// The length field of a segment counts itself.
constexpr std::size_t kMaxSegmentPayload = 65533;

bool keepsOnlyGrey(const ConvertSettings& s) {
  const auto depth = selectedDepth(s);
  return depth && (*depth == ColorDepth::BlackWhite || *depth == ColorDepth::Grey);
}

// IPTC records wrapped as a Photoshop image resource (8BIM, id 0x0404, empty name), the form
// a JPEG APP13 segment holds.
std::vector<std::uint8_t> photoshopIptcResource(const std::vector<std::uint8_t>& iptc) {
  static constexpr char kSignature[] = "Photoshop 3.0";  // with its terminating 0
  std::vector<std::uint8_t> out(kSignature, kSignature + sizeof kSignature);
  const std::uint8_t head[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
  out.insert(out.end(), head, head + sizeof head);
  const auto n = static_cast<std::uint32_t>(iptc.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), iptc.begin(), iptc.end());
  if (iptc.size() & 1) out.push_back(0);
  return out;
}

void addSegment(IOParams& save, std::uint8_t marker, std::vector<std::uint8_t> payload) {
  // What does not fit one segment is left out rather than cut.
  if (payload.size() > kMaxSegmentPayload) return;
  save.JpegMarkers.push_back({marker, std::move(payload)});
}

}  // namespace

ColourProfileMode colourProfileMode(const ConvertSettings& s) {
  switch (s.ColorProfile) {
    case 1:
      return ColourProfileMode::ConvertToSrgb;
    case 2:
      return ColourProfileMode::Ignore;
    default:
      return ColourProfileMode::Keep;
  }
}

// What the writer registry says the format holds.
bool carriesColourProfile(FileTypeCode type) {
  const WritableType* t = WriterRegistry::instance().forType(type);
  return t && t->capabilities.colourProfile;
}

bool carriesMetadata(FileTypeCode type) {
  const WritableType* t = WriterRegistry::instance().forType(type);
  return t && t->capabilities.metadata;
}

std::vector<std::uint8_t> applyColourProfile(ImageBuffer& image, const ImageInfo& info,
                                             FileTypeCode outputType, const ConvertSettings& s) {
  const ColourProfileMode mode = colourProfileMode(s);
  if (info.iccProfile.empty() || mode == ColourProfileMode::Ignore) return {};
  if (mode == ColourProfileMode::Keep && carriesColourProfile(outputType) && !keepsOnlyGrey(s) &&
      profileSpace(info.iccProfile) == ProfileSpace::Rgb &&
      (image.pixelFormat() == pf24RGB || image.pixelFormat() == pfRGBA32 ||
       image.pixelFormat() == pfRGB48 || image.pixelFormat() == pf8p))
    return info.iccProfile;
  convertToSrgb(image, info.iccProfile);  // a profile that does not fit the pixels is ignored
  return {};
}

PhotoMetadata sourceMetadata(const fs::path& source, const ImageInfo& info, FileTypeCode outputType,
                             const ConvertSettings& s) {
  if (!s.Exif || !carriesMetadata(outputType)) return {};
  PhotoMetadata m;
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
  const bool effects = s.Rotate90 || (s.ShuiYin && s.WatermarkImage) ||
                       (s.Bright != 2 && s.BrightValue != 0) ||
                       (s.Contrast != 2 && s.ContrastValue != 0);
  PictureChanges c;
  c.upright = info.turnedUpright || info.orientationApplied;
  c.width = written.width();
  c.height = written.height();
  c.pixelsChanged = effects || info.turnedUpright || written.width() != info.width ||
                    written.height() != info.height;
  makeMetadataTrue(m, c);
}

void setPhotoSaveParams(IOParams& save, const PhotoMetadata& m,
                        const std::vector<std::uint8_t>& icc, FileTypeCode type) {
  save.IccProfile = icc;
  save.XmpText = m.xmp;
  save.IptcData = m.iptc;
  save.Exif = m.exif;
  save.ExifPresent = !m.exif.empty();
  if (type != ftJPEG) return;
  if (!m.exif.empty()) addSegment(save, kApp1, m.exif);
  if (!m.xmp.empty()) {
    static constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // with its 0
    std::vector<std::uint8_t> payload(kXmpNamespace, kXmpNamespace + sizeof kXmpNamespace);
    payload.insert(payload.end(), m.xmp.begin(), m.xmp.end());
    addSegment(save, kApp1, std::move(payload));
  }
  if (!m.iptc.empty()) addSegment(save, kApp13, photoshopIptcResource(m.iptc));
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
  if (!ec) fs::last_write_time(output, when, ec);
}

}  // namespace pelmora

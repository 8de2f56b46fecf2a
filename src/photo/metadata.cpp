/*
 * Carries EXIF, XMP and IPTC from a source file to its outputs through exiv2. Every public
 * function first calls setUpExiv2(), which mutes logging and initialises the XMP toolkit once with
 * a mutex-backed lock. readPhotoMetadata() re-encodes what exiv2 reads into the stored forms,
 * makeMetadataTrue() then rewrites orientation, dimensions and thumbnail in them, and
 * addExifToTiff() merges a block into a TIFF file held in memory. Exceptions are caught at each
 * public function and become empty parts or false.
 */
#include "photo/metadata.h"

#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>

namespace pelmora {

namespace {

constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

// exiv2's XMP toolkit must be set up once, before threads use it, and locked around each use;
// its warnings must not reach the terminal of a batch run.
void setUpExiv2() {
  static std::once_flag once;
  static std::mutex xmpMutex;
  // call_once makes concurrent first callers wait until setup ends; the lambda turns the toolkit's
  // lock and unlock requests into calls on xmpMutex.
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(
        [](void* data, bool lock) {
          auto* m = static_cast<std::mutex*>(data);
          if (lock)
            m->lock();
          else
            m->unlock();
        },
        &xmpMutex);
#ifdef EXV_ENABLE_BMFF
    Exiv2::enableBMFF(true);
#endif
  });
}

std::vector<std::uint8_t> withPrefix(const Exiv2::Blob& tiff) {
  std::vector<std::uint8_t> exif;
  // An empty blob stays empty instead of becoming a bare six-byte header.
  if (tiff.empty()) return exif;
  exif.reserve(tiff.size() + 6);
  exif.assign(kExifPrefix, kExifPrefix + 6);
  exif.insert(exif.end(), tiff.begin(), tiff.end());
  return exif;
}

// Sets a tag only where the source has it, keeping its type.
template <class Data, class Key>
void setIfPresent(Data& data, const Key& key, long value) {
  auto it = data.findKey(key);
  if (it != data.end()) it->setValue(std::to_string(value));
}

// The block is re-encoded in the byte order decode reported, so a little-endian block stays
// little-endian; a block that decodes to nothing is cleared rather than kept.
void fixExif(std::vector<std::uint8_t>& exif, const PictureChanges& c) {
  const auto tiff = bareExif(exif);
  if (tiff.empty()) {
    exif.clear();
    return;
  }
  Exiv2::ExifData data;
  const Exiv2::ByteOrder order =
      Exiv2::ExifParser::decode(data, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
  if (data.empty()) {
    exif.clear();
    return;
  }
  if (c.upright) setIfPresent(data, Exiv2::ExifKey("Exif.Image.Orientation"), 1);
  if (c.width > 0 && c.height > 0) {
    setIfPresent(data, Exiv2::ExifKey("Exif.Photo.PixelXDimension"), c.width);
    setIfPresent(data, Exiv2::ExifKey("Exif.Photo.PixelYDimension"), c.height);
  }
  // The embedded thumbnail would still show the old pixels, so it is erased.
  if (c.pixelsChanged) Exiv2::ExifThumb(data).erase();
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, order, data);
  exif = withPrefix(blob);
}

void fixXmp(std::string& xmp, const PictureChanges& c) {
  Exiv2::XmpData data;
  // A packet exiv2 cannot parse is dropped, and so is one it cannot re-encode.
  if (Exiv2::XmpParser::decode(data, xmp) != 0) {
    xmp.clear();
    return;
  }
  if (c.upright) setIfPresent(data, Exiv2::XmpKey("Xmp.tiff.Orientation"), 1);
  if (c.width > 0 && c.height > 0) {
    setIfPresent(data, Exiv2::XmpKey("Xmp.exif.PixelXDimension"), c.width);
    setIfPresent(data, Exiv2::XmpKey("Xmp.exif.PixelYDimension"), c.height);
    setIfPresent(data, Exiv2::XmpKey("Xmp.tiff.ImageWidth"), c.width);
    setIfPresent(data, Exiv2::XmpKey("Xmp.tiff.ImageLength"), c.height);
  }
  std::string packet;
  if (Exiv2::XmpParser::encode(packet, data, Exiv2::XmpParser::useCompactFormat) != 0) {
    xmp.clear();
    return;
  }
  xmp = std::move(packet);
}

// IFD0 tags that describe how an image file stores its pixels: a TIFF keeps its own.
bool describesStorage(std::uint16_t tag) {
  static constexpr std::uint16_t kTags[] = {
      254, 255, 256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284, 317,   320,   322,
      323, 324, 325, 330, 338, 339, 347, 513, 514, 530, 531, 532, 700, 33723, 34377, 34675};
  for (std::uint16_t t : kTags)
    if (t == tag) return true;
  return false;
}

// After writeMetadata the image's io holds the rewritten file; opening it, reading size() bytes
// and closing it yields that file as one buffer.
Exiv2::DataBuf wholeIo(Exiv2::BasicIo& io) {
  io.open();
  Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
  io.close();
  return buf;
}

}  // namespace

bool addExifToTiff(std::vector<std::uint8_t>& tiff, std::span<const std::uint8_t> exif) {
  setUpExiv2();
  try {
    const auto bare = bareExif(exif);
    Exiv2::ExifData source;
    Exiv2::ExifParser::decode(source, bare.data(), static_cast<std::uint32_t>(bare.size()));
    if (source.empty()) return false;
    auto image = Exiv2::ImageFactory::open(tiff.data(), static_cast<long>(tiff.size()));
    if (!image.get()) return false;
    // readMetadata must run first so target holds the file's own tags before the merge.
    image->readMetadata();
    Exiv2::ExifData& target = image->exifData();
    for (const Exiv2::Exifdatum& d : source) {
      const std::string group = d.groupName();
      // IFD0 tags are added only when they do not describe storage and the file lacks them, so the
      // file's own win; Thumbnail, SubImage and other Image groups are skipped, and the remaining
      // groups are added.
      if (group == "Image") {
        if (describesStorage(d.tag()) || target.findKey(Exiv2::ExifKey(d.key())) != target.end())
          continue;
      } else if (group == "Thumbnail" || group.rfind("SubImage", 0) == 0 ||
                 group.rfind("Image", 0) == 0) {
        continue;
      }
      target.add(d);
    }
    image->writeMetadata();
    const Exiv2::DataBuf out = wholeIo(image->io());
    // No bytes counts as failure; tiff is assigned only after this, so every false return leaves
    // it as it was.
    if (out.size_ <= 0) return false;
    tiff.assign(out.pData_, out.pData_ + out.size_);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::span<const std::uint8_t> bareExif(std::span<const std::uint8_t> exif) {
  // Example: a 100-byte block starting with the prefix gives the 94 bytes after it; anything else
  // comes back whole.
  if (exif.size() >= 6 && std::memcmp(exif.data(), kExifPrefix, 6) == 0) return exif.subspan(6);
  return exif;
}

PhotoMetadata readPhotoMetadata(std::span<const std::uint8_t> file) {
  setUpExiv2();
  PhotoMetadata m;
  if (file.empty()) return m;
  try {
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (!image.get()) return m;
    image->readMetadata();
    if (!image->exifData().empty()) {
      Exiv2::Blob blob;
      // When exiv2 reports no byte order the block is encoded little-endian.
      Exiv2::ExifParser::encode(
          blob,
          image->byteOrder() == Exiv2::invalidByteOrder ? Exiv2::littleEndian : image->byteOrder(),
          image->exifData());
      m.exif = withPrefix(blob);
    }
    m.xmp = image->xmpPacket();
    if (!image->iptcData().empty()) {
      const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image->iptcData());
      if (iptc.size_ > 0) m.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
    }
  } catch (const std::exception&) {
    // Any exception discards all three parts, even ones read before it.
    return {};
  }
  return m;
}

void makeMetadataTrue(PhotoMetadata& m, const PictureChanges& changes) {
  setUpExiv2();
  // EXIF and XMP are fixed under separate try blocks, so a failure in one clears only that part;
  // IPTC is never touched.
  try {
    if (!m.exif.empty()) fixExif(m.exif, changes);
  } catch (const std::exception&) {
    m.exif.clear();
  }
  try {
    if (!m.xmp.empty()) fixXmp(m.xmp, changes);
  } catch (const std::exception&) {
    m.xmp.clear();
  }
}

}  // namespace pelmora

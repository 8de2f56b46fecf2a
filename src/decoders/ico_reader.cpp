/*
 * Reads Windows icon and cursor files. readDirectory checks the six-byte header and the
 * sixteen-byte entries and yields one byte span per image; each image then goes to libpng when it
 * starts with the PNG signature, or to the shared icon-bitmap decoder otherwise. Every reader
 * method parses the directory afresh from the bytes, so nothing is kept between calls. The
 * directory's type field picks ICO or CUR, and the entry count becomes the page count.
 */
#include "decoders/ico_reader.h"

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/bmp_reader.h"
#include "decoders/byte_reader.h"

namespace pelmora {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Only the first eight bytes are compared; an entry shorter than that counts as a bitmap.
bool isPng(std::span<const std::uint8_t> data) {
  return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0;
}

// Owns a libpng simplified-API reader and frees it on every path.
class PngImage {
 public:
  // The simplified API needs a zeroed structure with the version set before begin_read; the
  // destructor's png_image_free then releases what the read allocated, also when a throw leaves
  // the function early.
  PngImage() {
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PngImage() { png_image_free(&image_); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  png_image* get() { return &image_; }

 private:
  png_image image_;
};

ImageInfo pngEntryInfo(std::span<const std::uint8_t> png) {
  // Signature, then the IHDR chunk: length, "IHDR", width, height.
  if (png.size() < 24 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    throw Error("Icon file: an embedded PNG image is truncated");
  ImageInfo info;
  // 24 bytes are the 8-byte signature plus the IHDR chunk's 4-byte length, 4-byte type, 4-byte
  // width and 4-byte height, so both reads lie inside; the top bit is masked so the int cast
  // cannot turn negative, while checkSize gets the unmasked values.
  info.width = static_cast<int>(peekBE32(png, 16) & 0x7FFFFFFF);
  info.height = static_cast<int>(peekBE32(png, 20) & 0x7FFFFFFF);
  ImageBuffer::checkSize(peekBE32(png, 16), peekBE32(png, 20));
  // Fixed values, whatever the PNG's own depth or colour type: loadPngEntry always produces an
  // 8-bit pf24RGB page plus an alpha plane.
  info.bitsPerSample = 8;
  info.samplesPerPixel = 4;
  info.pixelFormat = pf24RGB;
  info.hasAlpha = true;
  return info;
}

ImageBuffer loadPngEntry(std::span<const std::uint8_t> png, const LoadOptions& options) {
  PngImage holder;
  png_image* img = holder.get();
  if (!png_image_begin_read_from_memory(img, png.data(), png.size()))
    throw Error(std::string("Icon file: an embedded PNG image cannot be read: ") + img->message);
  ImageBuffer::checkSize(img->width, img->height);
  // Requesting BGRA between begin and finish makes libpng convert any colour type and depth to
  // four 8-bit samples, so the copy below only has to split off the fourth byte.
  img->format = PNG_FORMAT_BGRA;
  const int width = static_cast<int>(img->width);
  const int height = static_cast<int>(img->height);
  // Sized after checkSize bounded both sides, in size_t; the stride 0 passed below tells libpng
  // the rows are packed at width × 4 bytes, e.g. 4096 bytes for a 32 × 32 icon.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 4 * height);
  if (!png_image_finish_read(img, nullptr, pixels.data(), 0, nullptr))
    throw Error(std::string("Icon file: an embedded PNG image cannot be read: ") + img->message);

  ImageBuffer image(width, height, pf24RGB);
  ImageBuffer& alpha = image.alphaChannel();
  RowProgress progress(options, height);
  for (int y = 0; y < height; ++y) {
    progress.row(y);
    const std::uint8_t* src = pixels.data() + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* dst = image.scanLine(y);
    std::uint8_t* a = alpha.scanLine(y);
    for (int x = 0; x < width; ++x) {
      // The first three BGRA bytes go over in the same order; the fourth goes to the separate
      // alpha plane.
      dst[3 * x] = src[4 * x];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x + 2];
      a[x] = src[4 * x + 3];
    }
  }
  progress.finish();
  return image;
}

// The spans point into the caller's bytes, in directory order, so a Directory is only usable while
// those bytes live.
struct Directory {
  FileTypeCode type = ftICO;
  std::vector<std::span<const std::uint8_t>> images;
};

Directory readDirectory(std::span<const std::uint8_t> data) {
  ByteReader r(data, "Icon");
  if (r.le16() != 0) r.fail("it does not start with an icon directory");
  const std::uint16_t type = r.le16();
  if (type != 1 && type != 2) r.fail("it does not start with an icon directory");
  const std::uint16_t count = r.le16();
  if (count == 0) r.fail("it holds no images");
  // The whole entry table (16 bytes per entry) must be present before any entry is read.
  if (!r.has(std::size_t{16} * count)) r.truncated();
  Directory dir;
  dir.type = type == 1 ? ftICO : ftCUR;
  for (int i = 0; i < count; ++i) {
    r.skip(8);  // width, height, colours, reserved, planes/hotspot, bit count/hotspot
    const std::uint32_t size = r.le32();
    const std::uint32_t offset = r.le32();
    // The image must start after the table (6 + 16 × count, e.g. 38 for two entries) and end
    // inside the file; comparing size with data.size() - offset, after offset is known not to
    // exceed data.size(), avoids an overflowing sum.
    if (offset < 6 + 16u * count || offset > data.size() || size > data.size() - offset)
      r.fail("image " + std::to_string(i + 1) + " lies outside the file");
    dir.images.push_back(data.subspan(offset, size));
  }
  return dir;
}

class IcoReader : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    // 22 bytes cover the header and the first entry; the offset at 18 is that entry's image
    // offset, and byte 9 is its reserved byte. Only this first entry is checked here;
    // readDirectory checks the rest on each read.
    if (data.size() < 22 || peekLE16(data, 0) != 0) return false;
    const std::uint16_t type = peekLE16(data, 2);
    const std::uint16_t count = peekLE16(data, 4);
    if ((type != 1 && type != 2) || count == 0) return false;
    // The first image must follow the directory; the signature alone is too weak.
    const std::uint32_t offset = peekLE32(data, 18);
    return offset >= 6 + 16u * count && offset < data.size() && data[9] == 0;
  }
  int pageCount(std::span<const std::uint8_t> data) const override {
    // Parses the whole directory, so a damaged later entry makes this throw instead of returning a
    // count.
    return static_cast<int>(readDirectory(data).images.size());
  }
  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    Directory dir = readDirectory(data);
    checkPage(page, static_cast<int>(dir.images.size()));
    auto entry = dir.images[static_cast<std::size_t>(page)];
    ImageInfo info = isPng(entry) ? pngEntryInfo(entry) : readIconBitmapInfo(entry);
    // Set after the entry's own info so they describe the container, not the embedded image.
    info.fileType = dir.type;
    info.pageCount = static_cast<int>(dir.images.size());
    return info;
  }
  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    Directory dir = readDirectory(data);
    checkPage(page, static_cast<int>(dir.images.size()));
    auto entry = dir.images[static_cast<std::size_t>(page)];
    ImageBuffer image;
    if (isPng(entry)) {
      // For PNG entries the header comes from the IHDR bytes; loadIconBitmap fills info itself.
      // Both cases then get the container's type and page count below.
      if (info) *info = pngEntryInfo(entry);
      image = loadPngEntry(entry, options);
    } else {
      image = loadIconBitmap(entry, options, info);
    }
    if (info) {
      info->fileType = dir.type;
      info->pageCount = static_cast<int>(dir.images.size());
    }
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeIcoReader() {
  return std::make_shared<IcoReader>();
}

}  // namespace pelmora

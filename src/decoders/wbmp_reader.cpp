/*
 * Decodes type-0 WBMP files into a one-bit gray ImageBuffer through the ImageReader interface.
 * Every entry point parses the header again with readHeader, which reads the type, a zero
 * fixed-header byte, the width and the height, checks the size, and records where the rows start.
 * canRead accepts data only when the rows fill the rest of the file exactly. load copies each
 * packed row and clears the pad bits past the width. A file always has exactly one page.
 */
#include "decoders/wbmp_reader.h"

#include <cstring>

#include "decoders/byte_reader.h"

namespace pelmora {

namespace {

// A multi-byte integer: 7 bits per byte, most significant group first, bit 7 set on every
// byte but the last. More than five bytes cannot be a 32-bit size.
std::uint64_t readMultiByte(ByteReader& r) {
  std::uint64_t value = 0;
  for (int i = 0; i < 5; ++i) {
    const std::uint8_t b = r.u8();
    // Each byte shifts in seven more bits, so 0x81 0x00 gives (1 << 7) | 0 = 128.
    value = (value << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) return value;
  }
  r.fail("a size field is too long");
}

struct Header {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::size_t pixels = 0;  // offset of the first row
};

Header readHeader(ByteReader& r) {
  // The type is itself a multi-byte integer, and any value other than 0 is rejected.
  if (readMultiByte(r) != 0) r.fail("only type 0 (black and white) is supported");
  if (r.u8() != 0) r.fail("extension headers are not supported");
  Header h;
  h.width = readMultiByte(r);
  h.height = readMultiByte(r);
  // The size is checked here so that the later casts to int in infoOf and load cannot overflow.
  ImageBuffer::checkSize(static_cast<std::int64_t>(h.width), static_cast<std::int64_t>(h.height));
  h.pixels = r.position();
  return h;
}

ImageInfo infoOf(const Header& h) {
  ImageInfo info;
  info.width = static_cast<int>(h.width);
  info.height = static_cast<int>(h.height);
  info.bitsPerSample = 1;
  info.samplesPerPixel = 1;
  info.pixelFormat = pf1g;
  info.fileType = ftWBMP;
  return info;
}

class WbmpReader : public ImageReader {
 public:
  // WBMP has no signature: accept only a type-0 header whose rows fill the rest exactly.
  bool canRead(std::span<const std::uint8_t> data) const override {
    try {
      ByteReader r(data, "WBMP");
      Header h = readHeader(r);
      // Rows are padded to whole bytes: a width of 10 takes 2 bytes per row, so a height of 3 must
      // leave exactly 6 bytes. Any Error thrown while parsing becomes false.
      return r.remaining() == (h.width + 7) / 8 * h.height;
    } catch (const Error&) {
      return false;
    }
  }
  int pageCount(std::span<const std::uint8_t> data) const override {
    ByteReader r(data, "WBMP");
    readHeader(r);
    return 1;
  }
  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    checkPage(page, 1);
    ByteReader r(data, "WBMP");
    return infoOf(readHeader(r));
  }
  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    checkPage(page, 1);
    ByteReader r(data, "WBMP");
    const Header h = readHeader(r);
    const std::uint64_t rowBytes = (h.width + 7) / 8;
    // All rows are checked before the image is allocated, so a short file fails as truncated
    // instead of partway through the copy.
    if (!r.has(rowBytes * h.height)) r.truncated();
    ImageBuffer image(static_cast<int>(h.width), static_cast<int>(h.height), pf1g);
    RowProgress progress(options, image.height());
    for (int y = 0; y < image.height(); ++y) {
      progress.row(y);
      auto row = r.bytes(rowBytes);
      std::uint8_t* dst = image.scanLine(y);
      std::memcpy(dst, row.data(), rowBytes);
      // Clears the pad bits after the last pixel: for a width of 10, 0xFF00 >> 2 is 0x3FC0, which
      // truncates to 0xC0 and keeps only the top two bits.
      if (h.width % 8) dst[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (h.width % 8));
    }
    progress.finish();
    // The caller's info is written only after every row has been read.
    if (info) *info = infoOf(h);
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeWbmpReader() {
  return std::make_shared<WbmpReader>();
}

}  // namespace pelmora

/*
 * Decodes Truevision TGA files into image buffers. readHeader first runs validLayout's
 * size-independent checks, then parses the 18-byte header, skips the ID field, turns any colour
 * map into a palette indexed by pixel value, and settles the output format and whether pixels
 * carry alpha. load parses the header again, seeks to the pixel data and refuses data too short
 * for the picture before allocating. It then takes each file row either raw or through
 * PacketSource and places it according to the origin bits. After the last row, leftover run data
 * is an error, and dropAllZeroAlpha and coverPaletteIndices run before the info is filled in.
 */
#include "decoders/tga_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/byte_reader.h"

namespace pelmora {

namespace {

struct TgaHeader {
  int imageType = 0;
  bool colourMapped = false;
  bool grey = false;
  bool rle = false;
  int depth = 0;
  int attributeBits = 0;
  bool topDown = false;
  bool rightToLeft = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Indexed by the pixel value itself, so entries below the map's first index stay Rgb{}.
  std::vector<Rgb> palette;
  std::size_t pixelOffset = 0;
  PixelFormat pixelFormat = pf24RGB;
  bool alpha = false;  // the pixels carry alpha values
};

// Bits 10-14 are red, 5-9 green, 0-4 blue, and the top bit is ignored here; each 5-bit value
// widens by repeating its high bits, so 31 gives 248|7 = 255 and 16 gives 128|4 = 132.
Rgb fromRgb555(std::uint16_t v) {
  auto expand = [](int five) { return static_cast<std::uint8_t>((five << 3) | (five >> 2)); };
  return Rgb{expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31)};
}

// The header checks that do not depend on the data size; false when the bytes cannot be a TGA.
bool validLayout(std::span<const std::uint8_t> d, std::string* why) {
  auto no = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (d.size() < 18) return no("truncated");
  const int cmapType = d[1];
  const int type = d[2];
  const int entryBits = d[7];
  const int depth = d[16];
  const int descriptor = d[17];
  if (cmapType > 1) return no("unknown colour map type " + std::to_string(cmapType));
  if (type == 0) return no("it holds no image");
  if (type == 32 || type == 33) return no("Huffman-coded images are not supported");
  // Clears the run-length bit, so types 9, 10 and 11 share the depth rules of 1, 2 and 3.
  const int base = type & ~8;
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
    return no("unknown image type " + std::to_string(type));
  if (cmapType == 1 && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32)
    return no("unsupported colour map entry size " + std::to_string(entryBits));
  // Descriptor bits 6 and 7 give the row interleaving; only the plain layout is accepted.
  if (descriptor & 0xC0) return no("interleaved rows are not supported");
  const bool rle = type & 8;
  bool ok = false;
  // 4-bit indices and 1-bit grey are accepted only uncompressed.
  if (base == 1) ok = cmapType == 1 && (depth == 8 || (depth == 4 && !rle));
  if (base == 2) ok = depth == 15 || depth == 16 || depth == 24 || depth == 32;
  if (base == 3) ok = depth == 8 || depth == 16 || (depth == 1 && !rle);
  if (!ok) return no("unsupported pixel depth " + std::to_string(depth));
  // Width and height are little-endian at offsets 12 and 14.
  if (peekLE16(d, 12) == 0 || peekLE16(d, 14) == 0) return no("invalid image size");
  return true;
}

TgaHeader readHeader(std::span<const std::uint8_t> data) {
  ByteReader r(data, "TGA");
  if (!r.has(18)) r.truncated();
  std::string why;
  if (!validLayout(data, &why)) r.fail(why);
  TgaHeader h;
  const int idLength = r.u8();
  const int cmapType = r.u8();
  h.imageType = r.u8();
  const int cmapFirst = r.le16();
  const int cmapLength = r.le16();
  const int entryBits = r.u8();
  r.le16();  // x origin
  r.le16();  // y origin
  h.width = r.le16();
  h.height = r.le16();
  h.depth = r.u8();
  const int descriptor = r.u8();
  ImageBuffer::checkSize(h.width, h.height);
  h.attributeBits = descriptor & 0x0F;
  h.rightToLeft = descriptor & 0x10;
  h.topDown = descriptor & 0x20;
  h.rle = h.imageType & 8;
  h.colourMapped = (h.imageType & ~8) == 1;
  h.grey = (h.imageType & ~8) == 3;
  r.skip(static_cast<std::uint64_t>(idLength));

  if (cmapType == 1) {
    // 15 and 16 bits give 2 bytes, 24 gives 3 and 32 gives 4; the map is read past even in
    // true-colour files so that the pixel offset comes out right.
    const std::size_t entryBytes = (entryBits + 7) / 8;
    auto map = r.bytes(static_cast<std::uint64_t>(cmapLength) * entryBytes);
    if (h.colourMapped) {
      // Index i names map entry i - first; only indices a byte can hold matter.
      const int end = std::min(cmapFirst + cmapLength, 256);
      // With first 250 and length 20, end is 256: indices 250..255 take entries 0..5 and the rest
      // are never used.
      if (end <= 0 || cmapFirst >= 256) r.fail("the colour map is empty");
      h.palette.assign(static_cast<std::size_t>(end), Rgb{});
      for (int i = cmapFirst; i < end; ++i) {
        const std::uint8_t* e = map.data() + static_cast<std::size_t>(i - cmapFirst) * entryBytes;
        // Larger entries are stored blue, green, red (then alpha, which is dropped), hence the
        // reversal.
        h.palette[static_cast<std::size_t>(i)] =
            entryBytes == 2 ? fromRgb555(static_cast<std::uint16_t>(e[0] | (e[1] << 8)))
                            : Rgb{e[2], e[1], e[0]};
      }
    }
  }
  // The pixels start after the header, the ID field and the colour map.
  h.pixelOffset = r.position();

  if (h.colourMapped) {
    h.pixelFormat = pf8p;
  } else if (h.grey) {
    h.pixelFormat = h.depth == 1 ? pf1g : pf8g;
    // A 16-bit grey pixel is a grey byte followed by an alpha byte.
    h.alpha = h.depth == 16;
  } else {
    h.pixelFormat = pf24RGB;
    // 15-bit colour never has alpha; 16- and 32-bit colour has it only when the descriptor
    // declares attribute bits.
    h.alpha = (h.depth == 32 || h.depth == 16) && h.attributeBits > 0;
  }
  return h;
}

ImageInfo infoOf(const TgaHeader& h) {
  ImageInfo info;
  info.width = static_cast<int>(h.width);
  info.height = static_cast<int>(h.height);
  info.pixelFormat = h.pixelFormat;
  info.hasAlpha = h.alpha;
  if (h.colourMapped || h.grey) {
    // 16-bit grey is reported as two 8-bit samples, grey and alpha.
    info.bitsPerSample = h.depth == 16 ? 8 : h.depth;
    info.samplesPerPixel = h.depth == 16 ? 2 : 1;
  } else {
    info.bitsPerSample = 8;
    info.samplesPerPixel = h.alpha ? 4 : 3;
  }
  info.fileType = ftTGA;
  return info;
}

// Run-length packets may cross rows (early encoders did so) but never the end of the picture.
class PacketSource {
 public:
  // left_ survives between fill calls, so a packet begun in one row carries on into the next.
  PacketSource(ByteReader& r, std::size_t pixelBytes) : r_(r), pixelBytes_(pixelBytes) {}
  void fill(std::uint8_t* dst, std::size_t pixels) {
    std::size_t done = 0;
    while (done < pixels) {
      if (left_ == 0) {
        const std::uint8_t head = r_.u8();
        // The low 7 bits give 1..128 pixels; the high bit marks one repeated value rather than
        // literal pixels.
        left_ = (head & 0x7F) + 1u;
        run_ = head & 0x80;
        // value_ has room for 4 bytes, the most any accepted depth needs (32 bits).
        if (run_) std::memcpy(value_, r_.bytes(pixelBytes_).data(), pixelBytes_);
      }
      const std::size_t n = std::min(left_, pixels - done);
      if (run_) {
        for (std::size_t i = 0; i < n; ++i)
          std::memcpy(dst + (done + i) * pixelBytes_, value_, pixelBytes_);
      } else {
        std::memcpy(dst + done * pixelBytes_, r_.bytes(n * pixelBytes_).data(), n * pixelBytes_);
      }
      done += n;
      left_ -= n;
    }
  }
  // True when a packet still has pixels left over.
  bool pending() const { return left_ != 0; }

 private:
  ByteReader& r_;
  std::size_t pixelBytes_;
  std::size_t left_ = 0;
  bool run_ = false;
  std::uint8_t value_[4] = {0, 0, 0, 0};
};

class TgaReader : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    if (!validLayout(data, nullptr)) return false;
    try {
      const TgaHeader h = readHeader(data);
      // A header that ends exactly at the data's end leaves no pixels, so it is not claimed.
      return h.pixelOffset < data.size();
    } catch (const Error&) {
      return false;
    }
  }
  int pageCount(std::span<const std::uint8_t> data) const override {
    readHeader(data);
    return 1;
  }
  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    checkPage(page, 1);
    return infoOf(readHeader(data));
  }
  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    checkPage(page, 1);
    const TgaHeader h = readHeader(data);
    ByteReader r(data, "TGA");
    r.seek(h.pixelOffset);

    const bool subByte = h.depth < 8;
    // Depths 15 and 16 take 2 bytes a pixel; sub-byte rows round up, so 10 pixels at 1 bit take 2
    // bytes and 5 pixels at 4 bits take 3.
    const std::size_t pixelBytes = subByte ? 1 : static_cast<std::size_t>(h.depth + 7) / 8;
    const std::size_t rowBytes = subByte ? (static_cast<std::size_t>(h.width) * h.depth + 7) / 8
                                         : static_cast<std::size_t>(h.width) * pixelBytes;
    // In the run-length bound, 10 remaining bytes at 3 bytes a pixel allow at most 10/4*128+128 =
    // 384 pixels.
    const std::uint64_t total = static_cast<std::uint64_t>(rowBytes) * h.height;
    // Refuse before allocating when the data cannot hold the picture: raw pixels need every
    // byte, a run packet gives at most 128 pixels for 1 + pixelBytes bytes.
    if (h.rle ? static_cast<std::uint64_t>(h.width) * h.height >
                    r.remaining() / (1 + pixelBytes) * 128 + 128
              : total > r.remaining())
      r.truncated();

    ImageBuffer image(static_cast<int>(h.width), static_cast<int>(h.height), h.pixelFormat);
    image.palette() = h.palette;
    // An alpha plane exists only when readHeader found alpha in the pixels.
    ImageBuffer* alpha = h.alpha ? &image.alphaChannel() : nullptr;
    PacketSource packets(r, pixelBytes);
    std::vector<std::uint8_t> row(rowBytes);
    const int width = image.width();
    RowProgress progress(options, image.height());
    for (int fileRow = 0; fileRow < image.height(); ++fileRow) {
      progress.row(fileRow);
      if (h.rle)
        packets.fill(row.data(), static_cast<std::size_t>(width));
      else
        std::memcpy(row.data(), r.bytes(rowBytes).data(), rowBytes);
      // TGA's default origin is bottom-left, so file row 0 becomes the last image row unless the
      // top-down bit is set.
      const int y = h.topDown ? fileRow : image.height() - 1 - fileRow;
      std::uint8_t* dst = image.scanLine(y);
      std::uint8_t* a = alpha ? alpha->scanLine(y) : nullptr;
      for (int i = 0; i < width; ++i) {
        // When the right-to-left bit is set, each row is mirrored.
        const int x = h.rightToLeft ? width - 1 - i : i;
        const std::uint8_t* p = row.data() + static_cast<std::size_t>(i) * pixelBytes;
        switch (h.depth) {
          case 1:
            // 1-bit pixels are packed most significant bit first; only set bits are written into
            // the destination.
            if ((row[i >> 3] >> (7 - (i & 7))) & 1)
              dst[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            break;
          case 4:
            // Even columns take the high nibble and odd columns the low one.
            dst[x] = (i & 1) ? (row[i >> 1] & 0x0F) : (row[i >> 1] >> 4);
            break;
          case 8:
            dst[x] = p[0];
            break;
          case 15:
          case 16:
            if (h.grey) {
              dst[x] = p[0];
              a[x] = p[1];
            } else {
              const std::uint16_t v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
              const Rgb c = fromRgb555(v);
              dst[3 * x] = c.b;
              dst[3 * x + 1] = c.g;
              dst[3 * x + 2] = c.r;
              // The top bit is the attribute bit. At 15 bits a is null, because readHeader gives
              // 15-bit colour no alpha.
              if (a) a[x] = (v & 0x8000) ? 255 : 0;
            }
            break;
          case 24:
          case 32:
            dst[3 * x] = p[0];
            dst[3 * x + 1] = p[1];
            dst[3 * x + 2] = p[2];
            // In 24-bit files a is null, so the fourth byte is read only for 32-bit pixels.
            if (a) a[x] = p[3];
            break;
          default:
            break;
        }
      }
    }
    progress.finish();
    // Run pixels still pending once every row is full belong to a packet that overruns the
    // picture.
    if (packets.pending()) r.fail("run-length data runs past the end of the picture");
    if (alpha) dropAllZeroAlpha(image);
    coverPaletteIndices(image);
    if (info) {
      *info = infoOf(h);
      // Taken from the finished image, so an alpha plane removed by dropAllZeroAlpha is reported
      // as absent and true colour drops back to 3 samples.
      info->hasAlpha = image.hasAlphaChannel();
      if (!info->hasAlpha && !h.colourMapped && !h.grey) info->samplesPerPixel = 3;
    }
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeTgaReader() {
  return std::make_shared<TgaReader>();
}

}  // namespace pelmora

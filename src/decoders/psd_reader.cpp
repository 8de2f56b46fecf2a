/*
 * Decodes the flattened composite image of a Photoshop document. readHeader walks the fixed
 * header, the colour mode data, the resource section (through readResources) and the skipped layer
 * section, and records where the image data begins; infoOf turns that header into ImageInfo. load
 * reads the compression code there and checks that every row it will need fits in the data before
 * allocating. It then decodes each channel's rows in file order, raw or through unpackBits, and
 * hands them to storeChannel, which converts samples into the buffer's layout or into the alpha
 * plane. Every entry point parses the header afresh, so nothing is shared between calls.
 */
#include "decoders/psd_reader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/byte_reader.h"
#include "decoders/deep_alpha.h"

namespace pelmora {

namespace {

// Mode codes as stored in the header; any other code is rejected by readHeader.
enum PsdMode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kDuotone = 8, kLab = 9 };

// Everything readHeader learns before the pixel data. colourChannels and pixelFormat are derived
// from mode and depth, and the resolution stays at 300 unless a resolution resource gives a usable
// value.
struct PsdHeader {
  bool large = false;  // PSB
  int channels = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  int depth = 0;
  int mode = 0;
  int colourChannels = 0;
  bool alpha = false;
  // Stays pf24RGB when a mode and depth pair matches no case in readHeader's switch; that pair is
  // then rejected by the combined check, so the default survives only for 8-bit RGB.
  PixelFormat pixelFormat = pf24RGB;
  std::vector<Rgb> palette;
  int dpiX = 300;
  int dpiY = 300;
  std::vector<std::uint8_t> iccProfile;  // resource 1039
  std::size_t imageData = 0;             // offset of the compression code
};

// Turns a 16.16 fixed-point resolution into whole dots per inch. For example, 72 << 16 gives 72,
// and with unit 2 a stored 28.35 per centimetre becomes 72.009 and rounds to 72. Anything that
// rounds outside 1..100000 falls back to 300.
int dpiFromFixed(std::uint32_t fixed, int unit) {
  double perInch = fixed / 65536.0;
  if (unit == 2) perInch *= 2.54;  // stored per centimetre
  const long dpi = std::lround(perInch);
  if (dpi < 1 || dpi > 100000) return 300;
  return static_cast<int>(dpi);
}

// Reads the resolution and colour profile resources; other resources are skipped. A damaged
// block ends the scan without failing the load, since resources are only metadata.
void readResources(std::span<const std::uint8_t> section, PsdHeader& h) {
  ByteReader r(section, "PSD");
  try {
    // 12 bytes is the smallest block: a 4-byte signature, a 2-byte id, an empty name padded to 2
    // bytes and the 4-byte length.
    while (r.remaining() >= 12) {
      r.skip(4);  // "8BIM" and a few other signatures
      const std::uint16_t id = r.be16();
      const std::uint8_t nameLength = r.u8();
      // For example, a name of length 0 skips one pad byte, and a name of length 3 skips exactly 3
      // bytes.
      r.skip(nameLength + ((nameLength + 1) & 1));  // the name with its length byte is even
      const std::uint32_t length = r.be32();
      auto body = r.bytes(length);
      // Bodies are padded to even length; the min keeps a final block that lacks its pad byte from
      // ending the scan with an error.
      if (length & 1) r.skip(std::min<std::size_t>(1, r.remaining()));
      // The resolution body holds the horizontal fixed value and unit at offsets 0 and 4 and the
      // vertical ones at 8 and 12; a shorter body is ignored.
      if (id == 0x03ED && body.size() >= 16) {
        h.dpiX = dpiFromFixed(peekBE32(body, 0), peekBE16(body, 4));
        h.dpiY = dpiFromFixed(peekBE32(body, 8), peekBE16(body, 12));
      } else if (id == 0x040F) {
        h.iccProfile.assign(body.begin(), body.end());
      }
    }
  } catch (const Error&) {
    // keep what was read so far
  }
}

// Parses everything up to the start of the image data and rejects any document that load cannot
// decode, so later code can rely on the mode, depth and channel combination.
PsdHeader readHeader(std::span<const std::uint8_t> data) {
  ByteReader r(data, "PSD");
  // 26 bytes is the fixed header: signature, version, 6 reserved bytes, channel count, height,
  // width, depth and mode.
  if (!r.has(26)) r.truncated();
  if (std::memcmp(data.data(), "8BPS", 4) != 0) r.fail("it does not start with the 8BPS signature");
  r.skip(4);
  PsdHeader h;
  const std::uint16_t version = r.be16();
  if (version != 1 && version != 2) r.fail("unknown version " + std::to_string(version));
  h.large = version == 2;
  r.skip(6);
  h.channels = r.be16();
  h.height = r.be32();
  h.width = r.be32();
  h.depth = r.be16();
  h.mode = r.be16();
  if (h.channels < 1 || h.channels > 56)
    r.fail("invalid channel count " + std::to_string(h.channels));
  // Checked here because infoOf and load later narrow width and height to int.
  ImageBuffer::checkSize(h.width, h.height);

  const int d = h.depth;
  // The switch only picks a pixel format where one exists; depths it leaves unmatched are caught
  // by the combined check that follows.
  switch (h.mode) {
    case kBitmap:
      if (d != 1) r.fail("a bitmap document must have 1 bit per channel");
      h.colourChannels = 1;
      h.pixelFormat = pf1g;
      break;
    case kGrey:
    case kDuotone:
      h.colourChannels = 1;
      if (d == 8)
        h.pixelFormat = pf8g;
      else if (d == 16)
        h.pixelFormat = pf16g;
      else if (d == 32)
        h.pixelFormat = pf32f;
      break;
    case kIndexed:
      h.colourChannels = 1;
      if (d == 8) h.pixelFormat = pf8p;
      break;
    case kRgb:
      h.colourChannels = 3;
      if (d == 8)
        h.pixelFormat = pf24RGB;
      else if (d == 16)
        h.pixelFormat = pfRGB48;
      break;
    case kCmyk:
      h.colourChannels = 4;
      if (d == 8 || d == 16) h.pixelFormat = pfCMYK;
      break;
    case kLab:
      h.colourChannels = 3;
      if (d == 8 || d == 16) h.pixelFormat = pfCIELab;
      break;
    default:
      r.fail("colour mode " + std::to_string(h.mode) + " is not supported");
  }
  // For example, RGB at 32 bits passes the switch with the default format but fails here, because
  // 32 bits is allowed only for grey and duotone.
  if (h.colourChannels == 0 || (d != 1 && d != 8 && d != 16 && d != 32) ||
      (d == 1 && h.mode != kBitmap) || (d == 32 && h.mode != kGrey && h.mode != kDuotone) ||
      (d == 16 && h.mode == kIndexed))
    r.fail(std::to_string(d) + " bits per channel are not supported in colour mode " +
           std::to_string(h.mode));
  if (h.channels < h.colourChannels)
    r.fail("it has " + std::to_string(h.channels) + " channels where its colour mode needs " +
           std::to_string(h.colourChannels));
  // Only one channel beyond the colour channels is ever decoded, as alpha; further channels are
  // skipped, and a bitmap document never gets alpha.
  h.alpha = h.channels > h.colourChannels && h.mode != kBitmap;

  const std::uint32_t colourData = r.be32();
  auto colour = r.bytes(colourData);
  // An indexed document needs a 768-byte table: 256 reds, then 256 greens, then 256 blues. They
  // are interleaved here into Rgb entries.
  if (h.mode == kIndexed) {
    if (colour.size() < 768) r.fail("the colour table is missing");
    h.palette.resize(256);
    for (int i = 0; i < 256; ++i) h.palette[i] = Rgb{colour[i], colour[256 + i], colour[512 + i]};
  }
  const std::uint32_t resourceLength = r.be32();
  readResources(r.bytes(resourceLength), h);
  // The layer section length is 8 bytes in the large form and 4 otherwise. The layers are skipped
  // whole, since only the composite is decoded.
  const std::uint64_t layerLength = h.large ? r.be64() : r.be32();
  r.skip(layerLength);
  h.imageData = r.position();
  return h;
}

ImageInfo infoOf(const PsdHeader& h) {
  ImageInfo info;
  info.width = static_cast<int>(h.width);
  info.height = static_cast<int>(h.height);
  info.pixelFormat = h.pixelFormat;
  info.bitsPerSample = h.depth;
  // Counts the alpha as one sample even when the file has more extra channels, matching what load
  // decodes.
  info.samplesPerPixel = h.colourChannels + (h.alpha ? 1 : 0);
  info.hasAlpha = h.alpha;
  info.dpiX = h.dpiX;
  info.dpiY = h.dpiY;
  info.iccProfile = h.iccProfile;
  info.fileType = ftPSD;
  return info;
}

// PackBits into exactly out.size() bytes.
void unpackBits(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (o < out.size()) {
    if (i >= in.size()) throw Error("PSD file: a compressed row is shorter than the picture");
    const std::uint8_t n = in[i++];
    // A header byte n below 128 copies the next n+1 bytes literally. Above 128 it repeats the next
    // byte 257-n times, so 0xFE repeats it 3 times. 128 itself falls through as a no-op. A run
    // that would overshoot the row fails instead of being clipped.
    if (n < 128) {
      const std::size_t count = n + 1u;
      if (count > in.size() - i) throw Error("PSD file is truncated");
      if (count > out.size() - o)
        throw Error("PSD file: run-length data runs past the end of a row");
      std::memcpy(out.data() + o, in.data() + i, count);
      i += count;
      o += count;
    } else if (n > 128) {
      const std::size_t count = 257u - n;
      if (i >= in.size()) throw Error("PSD file is truncated");
      if (count > out.size() - o)
        throw Error("PSD file: run-length data runs past the end of a row");
      std::memset(out.data() + o, in[i++], count);
      o += count;
    }
  }
}

// Assembles the big-endian bits by shifting, so the resulting float does not depend on host byte
// order.
float floatBE(const std::uint8_t* p) {
  const std::uint32_t bits = (static_cast<std::uint32_t>(p[0]) << 24) |
                             (static_cast<std::uint32_t>(p[1]) << 16) |
                             (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
  return std::bit_cast<float>(bits);
}

// Puts one decoded channel row into the buffer row (or row y of the alpha plane for the extra
// channel; a 16-bit plane keeps 16-bit alpha whole).
void storeChannel(const PsdHeader& h, int channel, const std::uint8_t* src, std::uint8_t* dst,
                  ImageBuffer* alpha, int y, int width) {
  const int d = h.depth;
  // Here the alpha plane is 16-bit grey. 8-bit samples are scaled by 257, so 255 becomes 65535,
  // and floats are clamped to 0..1 before scaling.
  if (channel == h.colourChannels && alpha->pixelFormat() == pf16g) {
    for (int x = 0; x < width; ++x) {
      std::uint16_t v = 0;
      if (d == 8) {
        v = static_cast<std::uint16_t>(src[x] * 257);
      } else if (d == 16) {
        v = static_cast<std::uint16_t>((src[2 * x] << 8) | src[2 * x + 1]);
      } else {
        const float f = floatBE(src + 4 * x);
        v = f >= 1.0f ? 65535 : (f > 0.0f ? static_cast<std::uint16_t>(std::lround(f * 65535)) : 0);
      }
      storeAlpha16(*alpha, x, y, v);
    }
    return;
  }
  // With an 8-bit alpha plane, 16-bit samples keep their high byte, and floats are clamped to 0..1
  // and then scaled to 255.
  if (channel == h.colourChannels) {
    std::uint8_t* alphaRow = alpha->scanLine(y);
    for (int x = 0; x < width; ++x) {
      if (d == 8) {
        alphaRow[x] = src[x];
      } else if (d == 16) {
        alphaRow[x] = src[2 * x];
      } else {
        const float f = floatBE(src + 4 * x);
        alphaRow[x] =
            f >= 1.0f ? 255 : (f > 0.0f ? static_cast<std::uint8_t>(std::lround(f * 255)) : 0);
      }
    }
    return;
  }
  // For colour channels, dst is the whole buffer row and each call fills only that channel's
  // interleaved positions. A row is therefore complete only after one call per colour channel,
  // which the channel-major loop in load provides.
  switch (h.pixelFormat) {
    case pf1g: {
      // The file stores 1 for black; the buffer 1 for white.
      const std::size_t bytes = (static_cast<std::size_t>(width) + 7) / 8;
      for (std::size_t i = 0; i < bytes; ++i) dst[i] = static_cast<std::uint8_t>(~src[i]);
      // Clears the padding bits that the inversion set in the last byte. For width 10, 2 pixels
      // sit there and 0xFF00 >> 2, cut to a byte, is 0xC0, keeping only the top two bits.
      if (width % 8) dst[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width % 8));
      break;
    }
    case pf8g:
    case pf8p:
      // Single-channel 8-bit rows are copied as they are; for indexed documents these bytes are
      // palette indices.
      std::memcpy(dst, src, static_cast<std::size_t>(width));
      break;
    case pf16g:
    case pfRGB48:
      for (int x = 0; x < width; ++x) {
        // Samples are stored big-endian; v is written in host order into its interleaved two-byte
        // slot.
        const std::uint16_t v = static_cast<std::uint16_t>((src[2 * x] << 8) | src[2 * x + 1]);
        std::memcpy(dst + (static_cast<std::size_t>(x) * h.colourChannels + channel) * 2, &v, 2);
      }
      break;
    case pf32f:
      for (int x = 0; x < width; ++x) {
        const float f = floatBE(src + 4 * x);
        std::memcpy(dst + 4 * x, &f, 4);
      }
      break;
    case pf24RGB:
      // Channel 0 (red) lands at byte 2 and channel 2 (blue) at byte 0, so the buffer row is in
      // BGR order.
      for (int x = 0; x < width; ++x) dst[3 * x + 2 - channel] = src[x];
      break;
    case pfCMYK: {
      // Photoshop keeps CMYK as 255 = no ink; the buffer counts ink.
      const int step = d == 16 ? 2 : 1;
      for (int x = 0; x < width; ++x)
        dst[4 * x + channel] = static_cast<std::uint8_t>(255 - src[step * x]);
      break;
    }
    case pfCIELab: {
      // a and b are stored around 128; the buffer keeps them as signed bytes.
      const int step = d == 16 ? 2 : 1;
      for (int x = 0; x < width; ++x) {
        const std::uint8_t v = src[step * x];
        // L is copied as it is. a and b have 128 subtracted, so 128 becomes 0, and 0 becomes 128,
        // which reads as -128 as a signed byte.
        dst[3 * x + channel] = channel == 0 ? v : static_cast<std::uint8_t>(v - 128);
      }
      break;
    }
    default:
      break;
  }
}

class PsdReader : public ImageReader {
 public:
  // Looks only at the signature, a version of 1 or 2 and a full 26-byte header; any deeper problem
  // surfaces later in readHeader.
  bool canRead(std::span<const std::uint8_t> data) const override {
    return data.size() >= 26 && std::memcmp(data.data(), "8BPS", 4) == 0 &&
           (peekBE16(data, 4) == 1 || peekBE16(data, 4) == 2);
  }
  int pageCount(std::span<const std::uint8_t> data) const override {
    // Parsing the header makes pageCount fail on a damaged document instead of reporting one page.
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
    const PsdHeader h = readHeader(data);
    ByteReader r(data, "PSD");
    // imageData is the offset of the 2-byte compression code, where 0 means raw rows and 1 means
    // PackBits.
    r.seek(h.imageData);
    const std::uint16_t compression = r.be16();
    if (compression > 1)
      r.fail("compression " + std::to_string(compression) +
             " of the composite image is not supported");
    const int height = static_cast<int>(h.height);
    const int width = static_cast<int>(h.width);
    // Bytes per channel row: width 10 takes 2 bytes at depth 1 and 20 bytes at depth 16.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * h.depth + 7) / 8;
    const int used = h.colourChannels + (h.alpha ? 1 : 0);

    // Check every needed row against the data before allocating; the rows of all channels
    // follow one another in file order, so decoding only walks forward.
    std::span<const std::uint8_t> table;
    // Each row length in the table takes 4 bytes in the large form and 2 otherwise.
    const std::size_t entry = h.large ? 4 : 2;
    const std::uint64_t rows = static_cast<std::uint64_t>(used) * height;
    const std::string picture = "the " + std::to_string(width) + "x" + std::to_string(height) +
                                " picture of " + std::to_string(h.channels) + " channels";
    if (compression == 0) {
      const std::uint64_t needed = static_cast<std::uint64_t>(rowBytes) * rows;
      if (needed > r.remaining()) r.claimsPastEnd(picture, needed);
    } else {
      // The table has an entry for each row of every channel, including undecoded ones. Its full
      // size is taken even though only the first used*height entries are read, so the row data
      // starts right after it.
      const std::uint64_t tableBytes = static_cast<std::uint64_t>(entry) * h.channels * height;
      if (tableBytes > r.remaining()) r.claimsPastEnd("the row table of " + picture, tableBytes);
      table = r.bytes(tableBytes);
      std::uint64_t total = 0;
      // For example, a stored length of 3 can expand to at most 256 bytes, so a 300-byte row fails
      // here; a length of 0 fails any non-empty row.
      for (std::uint64_t i = 0; i < rows; ++i) {
        const std::uint64_t n = entry == 4 ? peekBE32(table, i * 4) : peekBE16(table, i * 2);
        // Two bytes of PackBits give at most 128 bytes.
        if (rowBytes > (n + 1) / 2 * 128) r.fail("a compressed row is shorter than the picture");
        total += n;
      }
      // With the total checked, the decode loop's subspans cannot run past the end of the data.
      if (total > r.remaining()) r.truncated();
    }

    ImageBuffer image(width, height, h.pixelFormat);
    image.palette() = h.palette;
    // Alpha rows go to the buffer's alpha plane; storeChannel looks at that plane's format to
    // choose 8- or 16-bit alpha.
    ImageBuffer* alpha = h.alpha ? &image.alphaChannel() : nullptr;
    std::vector<std::uint8_t> row(rowBytes);
    // Progress runs over used*height steps, channel by channel, so a row's index recurs once per
    // channel.
    RowProgress progress(options, used * height);
    // at walks forward through the row data in file order: all rows of channel 0, then all rows of
    // channel 1, and so on.
    std::size_t at = r.position();
    for (int c = 0; c < used; ++c) {
      for (int y = 0; y < height; ++y) {
        progress.row(c * height + y);
        const std::size_t i = static_cast<std::size_t>(c) * height + y;
        if (compression == 0) {
          std::memcpy(row.data(), data.data() + at, rowBytes);
          at += rowBytes;
        } else {
          const std::size_t n = entry == 4 ? peekBE32(table, i * 4) : peekBE16(table, i * 2);
          unpackBits(data.subspan(at, n), row);
          at += n;
        }
        // The row vector is reused; storeChannel copies what it needs out of it before the next
        // row overwrites it.
        storeChannel(h, c, row.data(), image.scanLine(y), alpha, y, width);
      }
    }
    progress.finish();
    if (info) *info = infoOf(h);
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makePsdReader() {
  return std::make_shared<PsdReader>();
}

}  // namespace pelmora

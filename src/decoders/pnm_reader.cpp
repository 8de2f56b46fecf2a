/*
 * Reads the Netpbm P1 to P6 formats. readHeader parses the signature, width, height and, except
 * for bitmaps, the maximum value, records where the samples begin and picks the pixel format; load
 * then walks the body from that offset row by row. Plain bodies are decimal text read through
 * readNumber, raw ones fixed-width big-endian bytes, and store rescales each sample from the
 * file's maximum to 8 or 16 bits and places it in the row. Every call parses the header again from
 * the bytes.
 */
#include "decoders/pnm_reader.h"

#include <cstring>
#include <string>

#include "decoders/byte_reader.h"

namespace pelmora {

namespace {

bool isSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// kind is the digit after P: 1 to 3 are the text forms and 4 to 6 their raw counterparts, which is
// why plain() is kind <= 3.
struct PnmHeader {
  int kind = 0;  // 1..6
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t maxValue = 1;
  std::size_t dataOffset = 0;
  PixelFormat pixelFormat = pf8g;
  int samples = 1;
  bool plain() const { return kind <= 3; }
};

void skipSpaceAndComments(ByteReader& r) {
  while (!r.atEnd()) {
    const std::uint8_t c = r.data()[r.position()];
    if (isSpace(c)) {
      r.skip(1);
    } else if (c == '#') {
      // The comment stops before its line end; the outer loop then skips that byte as space.
      while (!r.atEnd() && r.data()[r.position()] != '\n' && r.data()[r.position()] != '\r')
        r.skip(1);
    } else {
      return;
    }
  }
}

// A decimal number of the header or of a plain body; values beyond limit are refused.
std::uint64_t readNumber(ByteReader& r, std::uint64_t limit, const char* what) {
  skipSpaceAndComments(r);
  if (r.atEnd()) r.truncated();
  std::uint8_t c = r.data()[r.position()];
  if (c < '0' || c > '9') r.fail(std::string("expected a number for the ") + what);
  // The limit is checked after every digit, so the value never grows past ten times the limit plus
  // nine and cannot overflow; with a limit of 65535, "70000" fails at its fifth digit.
  std::uint64_t value = 0;
  while (!r.atEnd() && (c = r.data()[r.position()]) >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    if (value > limit) r.fail(std::string("the ") + what + " is too large");
    r.skip(1);
  }
  return value;
}

PnmHeader readHeader(std::span<const std::uint8_t> data) {
  ByteReader r(data, "PNM");
  if (!r.has(3)) r.truncated();
  if (r.u8() != 'P') r.fail("it does not start with a P1 to P6 signature");
  const std::uint8_t k = r.u8();
  if (k < '1' || k > '6') r.fail("it does not start with a P1 to P6 signature");
  PnmHeader h;
  h.kind = k - '0';
  h.width = static_cast<std::int64_t>(readNumber(r, 0x7FFFFFFF, "width"));
  h.height = static_cast<std::int64_t>(readNumber(r, 0x7FFFFFFF, "height"));
  // The size is checked before the maximum value is read, so an oversized picture is refused
  // whatever follows.
  ImageBuffer::checkSize(h.width, h.height);
  const bool bitmap = h.kind == 1 || h.kind == 4;
  if (!bitmap) {
    h.maxValue = static_cast<std::uint32_t>(readNumber(r, 65535, "maximum value"));
    // Every sample is scaled against the maximum, so 0 is refused here.
    if (h.maxValue == 0) r.fail("the maximum value is 0");
  }
  if (!h.plain()) {
    // Exactly one whitespace byte separates a raw header from its samples.
    if (r.atEnd()) r.truncated();
    // Consuming exactly this one byte makes dataOffset point at the first sample even when that
    // sample's byte looks like whitespace.
    if (!isSpace(r.u8())) r.fail("the header does not end in whitespace");
  }
  // Plain bodies consume no separator here; readNumber skips any space before the first sample.
  h.dataOffset = r.position();
  h.samples = (h.kind == 3 || h.kind == 6) ? 3 : 1;
  // A maximum above 255 means two bytes per raw sample, hence the 16-bit formats: 1023 in a P5
  // file gives pf16g.
  if (bitmap)
    h.pixelFormat = pf1g;
  else if (h.samples == 1)
    h.pixelFormat = h.maxValue > 255 ? pf16g : pf8g;
  else
    h.pixelFormat = h.maxValue > 255 ? pfRGB48 : pf24RGB;
  return h;
}

ImageInfo infoOf(const PnmHeader& h) {
  ImageInfo info;
  info.width = static_cast<int>(h.width);
  info.height = static_cast<int>(h.height);
  info.pixelFormat = h.pixelFormat;
  info.samplesPerPixel = h.samples;
  info.bitsPerSample = h.pixelFormat == pf1g ? 1 : (h.maxValue > 255 ? 16 : 8);
  info.fileType = ftPXM;
  return info;
}

// Rounds to nearest by adding half the divisor: 1 of maximum 3 gives (65535 + 1) / 3 = 21845.
// Values at or above the maximum come out as 65535.
std::uint16_t scaleTo16(std::uint32_t value, std::uint32_t maxValue) {
  if (value >= maxValue) return 65535;
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(value) * 65535u + maxValue / 2) /
                                    maxValue);
}

// Stores one sample (already read) at sample position i of row dst.
void store(const PnmHeader& h, std::uint8_t* dst, std::size_t i, std::uint32_t v) {
  switch (h.pixelFormat) {
    case pf8g:
      dst[i] = scaleTo8(v, h.maxValue);
      break;
    case pf24RGB:
      // Samples arrive red, green, blue and pf24RGB holds blue first, so i % 3 of 0, 1, 2 lands at
      // offset 2, 1, 0: sample 3, the red of pixel 1, goes to byte 5, and sample 4 to byte 4.
      dst[(i / 3) * 3 + 2 - i % 3] = scaleTo8(v, h.maxValue);
      break;
    case pf16g:
    case pfRGB48: {
      const std::uint16_t s = scaleTo16(v, h.maxValue);
      // Both 16-bit formats store in the machine's byte order, and RGB48 keeps red, green, blue
      // order.
      std::memcpy(dst + 2 * i, &s, 2);
      break;
    }
    // pf1g never reaches here; load writes bitmap rows itself.
    default:
      break;
  }
}

class PnmReader : public ImageReader {
 public:
  // The third byte must be whitespace or '#', so other text that merely starts with "P1" to "P6"
  // is not taken.
  bool canRead(std::span<const std::uint8_t> data) const override {
    return data.size() >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
           (isSpace(data[2]) || data[2] == '#');
  }
  // The header is parsed only so that a damaged file throws; the count is always 1.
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
    const PnmHeader h = readHeader(data);
    ByteReader r(data, "PNM");
    r.seek(h.dataOffset);
    const std::uint64_t width = static_cast<std::uint64_t>(h.width);
    const std::uint64_t samplesPerRow = width * h.samples;
    // Refuse before allocating when the data cannot hold the picture: a raw body needs every
    // byte, a plain one at least one character per sample.
    std::uint64_t rowBytes = 0;
    // P4 packs eight pixels per byte, rounded up: a width of 10 needs 2 bytes.
    if (h.kind == 4)
      rowBytes = (width + 7) / 8;
    else if (!h.plain())
      rowBytes = samplesPerRow * (h.maxValue > 255 ? 2 : 1);
    // For plain bodies this is only a lower bound of one character per sample, P1 included; each
    // read below still checks the data.
    const std::uint64_t needed = h.plain() ? samplesPerRow * h.height : rowBytes * h.height;
    if (needed > r.remaining()) r.truncated();

    ImageBuffer image(static_cast<int>(h.width), static_cast<int>(h.height), h.pixelFormat);
    RowProgress progress(options, image.height());
    for (int y = 0; y < image.height(); ++y) {
      progress.row(y);
      std::uint8_t* dst = image.scanLine(y);
      if (h.kind == 4) {
        // PBM stores 1 for black; the buffer 1 for white.
        auto src = r.bytes(rowBytes);
        for (std::size_t i = 0; i < rowBytes; ++i) dst[i] = static_cast<std::uint8_t>(~src[i]);
        // Padding bits past the last pixel are cleared: for width 10, 0xFF00 >> 2 keeps 0xC0, the
        // two used bits of the last byte.
        if (width % 8) dst[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width % 8));
      } else if (h.kind == 1) {
        for (std::uint64_t x = 0; x < width; ++x) {
          // Plain bitmap digits need no separators.
          skipSpaceAndComments(r);
          const std::uint8_t c = r.u8();
          if (c != '0' && c != '1') r.fail("a plain bitmap holds something other than 0 and 1");
          // A '0', white in PBM, sets the pixel's bit, most significant bit first; a '1' leaves it
          // as the new row holds it.
          if (c == '0') dst[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
      } else if (h.plain()) {
        // A sample above the maximum is not refused here; store hands it to the scaling as it is.
        for (std::uint64_t i = 0; i < samplesPerRow; ++i)
          store(h, dst, i, static_cast<std::uint32_t>(readNumber(r, 0xFFFFFFFF, "sample")));
      } else {
        auto src = r.bytes(rowBytes);
        if (h.maxValue > 255) {
          for (std::uint64_t i = 0; i < samplesPerRow; ++i)
            store(h, dst, i, static_cast<std::uint32_t>((src[2 * i] << 8) | src[2 * i + 1]));
        } else if (h.maxValue == 255 && h.samples == 1) {
          // Only 8-bit grey with maximum 255 matches the buffer byte for byte; colour needs
          // reordering and any other maximum needs rescaling.
          std::memcpy(dst, src.data(), rowBytes);
        } else {
          for (std::uint64_t i = 0; i < samplesPerRow; ++i) store(h, dst, i, src[i]);
        }
      }
    }
    progress.finish();
    // info is filled only after the whole body has been read without error.
    if (info) *info = infoOf(h);
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makePnmReader() {
  return std::make_shared<PnmReader>();
}

}  // namespace pelmora

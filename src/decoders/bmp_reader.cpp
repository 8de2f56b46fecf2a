/*
 * Reads BMP files and the DIB images inside icons. parse reads the 14-byte file header, then
 * parseDibHeader reads the info header, bit masks and palette into a DibHeader that every later
 * step consults. load picks one path from the compression: an embedded JPEG or PNG handed to that
 * format's reader, run-length decoding, OS/2 Huffman rows wrapped in a small TIFF for the TIFF
 * reader, or uncompressed rows decoded per bit count. readIconBitmapInfo and loadIconBitmap use
 * the same header and row code with the icon flag, which halves the stored height, and then take
 * transparency from a 1-bit AND mask after the pixels unless 32-bit pixels bring their own.
 */
#include "decoders/bmp_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/byte_reader.h"
#include "decoders/jpeg_reader.h"
#include "decoders/png_reader.h"
#include "decoders/tiff_reader.h"
#include "image/error.h"

namespace pelmora {

namespace {

// The compression field's values under a Windows header; an OS/2 header (16 or 64 bytes) gives 3
// and 4 other meanings, so every test of those values checks os2 too.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitFields = 3;
constexpr std::uint32_t kBiJpeg = 4;
constexpr std::uint32_t kBiPng = 5;
constexpr std::uint32_t kBiAlphaBitFields = 6;
constexpr std::uint32_t kOs2Huffman1D = 3;              // what 3 means under an OS/2 header
constexpr std::uint32_t kOs2Rle24 = 4;                  // what 4 means under an OS/2 header
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

struct DibHeader {
  std::uint32_t headerSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // always positive; topDown tells the row order
  bool topDown = false;
  int bitCount = 0;
  std::uint32_t compression = kBiRgb;
  bool os2 = false;
  std::uint32_t imageSize = 0;
  std::uint32_t ppmX = 0;
  std::uint32_t ppmY = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  // A 32-bit BI_RGB bitmap keeps alpha in its fourth byte when that byte is used at all.
  bool alphaInFourthByte = false;
  std::vector<Rgb> palette;
  std::size_t afterPalette = 0;  // where the pixels start when nothing says otherwise
  std::vector<std::uint8_t> iccProfile;

  // Only under a Windows header do 3 and 6 mean bit fields; under OS/2, 3 is Huffman.
  bool bitFields() const {
    return !os2 && (compression == kBiBitFields || compression == kBiAlphaBitFields);
  }
  bool huffman() const { return os2 && compression == kOs2Huffman1D; }
  bool rle() const {
    return compression == kBiRle8 || compression == kBiRle4 || (os2 && compression == kOs2Rle24);
  }
  // A JPEG or PNG file stands in for the rows.
  bool embedded() const { return !os2 && (compression == kBiJpeg || compression == kBiPng); }
  // 64-bit pixels always carry alpha; other depths do only when an alpha mask is set, which the
  // default 32-bit BI_RGB masks do.
  bool hasAlpha() const { return masks[3] != 0 || bitCount == 64; }
  // A 1-bit picture whose palette is exactly black then white keeps its packed bits; other
  // paletted depths become 8-bit indices, 16 to 32 bits become 24-bit RGB, and 64 bits become
  // 48-bit RGB.
  PixelFormat pixelFormat() const {
    if (bitCount == 64) return pfRGB48;
    if (bitCount == 1 && !huffman() && palette.size() == 2 && palette[0] == Rgb{0, 0, 0} &&
        palette[1] == Rgb{255, 255, 255})
      return pf1g;
    if (bitCount <= 8) return pf8p;
    return pf24RGB;
  }
};

int dpiFromPixelsPerMetre(std::uint32_t ppm) {
  // A zero resolution means unstated and becomes 300; otherwise 2835 ppm gives lround(72.009) = 72
  // and 3780 gives 96, kept within 1..100000.
  if (ppm == 0) return 300;
  long dpi = std::lround(ppm * 0.0254);
  if (dpi < 1) return 1;
  return dpi > 100000 ? 100000 : static_cast<int>(dpi);
}

void checkCompression(ByteReader& r, const DibHeader& h, bool icon) {
  // OS/2's Huffman and RLE24 are accepted here; their bit counts are checked in parseDibHeader.
  if (h.huffman() || (h.os2 && h.compression == kOs2Rle24)) return;
  if (h.embedded()) {
    if (icon) r.fail("icon images cannot hold JPEG or PNG data this way");
    return;
  }
  if (h.compression != kBiRgb && h.compression != kBiRle8 && h.compression != kBiRle4 &&
      h.compression != kBiBitFields && h.compression != kBiAlphaBitFields)
    r.fail("unknown compression " + std::to_string(h.compression));
}

// The ICC profile a version 5 header carries, found from the header's start. A profile that
// lies outside the file is left out: the pixels are still worth showing.
std::vector<std::uint8_t> embeddedProfile(ByteReader& r, std::size_t start) {
  const std::span<const std::uint8_t> data = r.data();
  // A version 5 header keeps its colour space type at offset 56 and its profile's offset, counted
  // from the header's start, and size at 112 and 116.
  if (peekLE32(data, start + 56) != kProfileEmbedded) return {};
  const std::uint64_t offset = std::uint64_t{start} + peekLE32(data, start + 112);
  const std::uint64_t size = peekLE32(data, start + 116);
  // The offset is summed in 64 bits, and the size test subtracts instead of adding, so neither can
  // wrap.
  if (size == 0 || offset > data.size() || size > data.size() - offset) return {};
  return {data.begin() + static_cast<std::ptrdiff_t>(offset),
          data.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

// Parses the info header, the bit masks and the palette. r stands at the info header.
// pixelOffset, when not zero, is where the file says the pixels start: a palette that would
// run into them is shortened.
DibHeader parseDibHeader(ByteReader& r, std::uint64_t pixelOffset, bool icon) {
  DibHeader h;
  const std::size_t start = r.position();
  h.headerSize = r.le32();
  const std::uint32_t hs = h.headerSize;
  // 12 is the OS/2 1.x header with 16-bit dimensions, 16 and 64 are OS/2 2.x, 40 is the basic
  // Windows header, 52 and 56 add masks, 108 and 124 are versions 4 and 5.
  if (hs != 12 && hs != 16 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 &&
      hs != 124)
    r.fail("unsupported header size " + std::to_string(hs));
  // The size field has been read, so the rest of the header must be present.
  if (!r.has(hs - 4)) r.truncated();
  // 64-bit so that negating a height of -2147483648 below cannot overflow.
  std::int64_t height = 0;
  if (hs == 12) {
    h.width = r.le16();
    height = r.le16();
    r.le16();  // planes
    h.bitCount = r.le16();
  } else {
    h.width = r.le32s();
    height = r.le32s();
    r.le16();  // planes
    h.bitCount = r.le16();
    // A 16-byte OS/2 header ends after the bit count, so compression stays BI_RGB.
    if (hs >= 40) {
      h.compression = r.le32();
      h.imageSize = r.le32();  // only trusted for embedded JPEG or PNG data
      h.ppmX = r.le32();
      h.ppmY = r.le32();
    }
  }
  std::uint32_t coloursUsed = 0;
  if (hs >= 40) {
    r.seek(start + 32);
    coloursUsed = r.le32();
  }
  // Set after compression is read, and before checkCompression, which depends on it.
  h.os2 = (hs == 16 || hs == 64);
  checkCompression(r, h, icon);

  if (h.width <= 0) r.fail("invalid width " + std::to_string(h.width));
  if (height < 0) {
    h.topDown = true;
    height = -height;
  }
  // An icon's stored height covers both the colour image and its AND mask: 64 for a 32-by-32 icon
  // gives 32. A stored height of 1 becomes 0 and fails.
  if (icon) height /= 2;
  if (height == 0) r.fail("invalid height 0");
  h.height = height;
  ImageBuffer::checkSize(h.width, h.height);
  if (hs >= 124) h.iccProfile = embeddedProfile(r, start);
  // Embedded data needs no bit count, masks or palette; the picture starts after the header unless
  // the file offset says otherwise.
  if (h.embedded()) {
    r.seek(start + hs);
    h.afterPalette = r.position();
    return h;
  }

  switch (h.bitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 64:
      break;
    default:
      r.fail("unsupported bit count " + std::to_string(h.bitCount));
  }
  if (h.bitCount == 64 && h.compression != kBiRgb) r.fail("64-bit pixels cannot be compressed");
  if (h.os2 && h.compression == kOs2Rle24 && h.bitCount != 24)
    r.fail("24-bit run-length compression needs 24 bits per pixel");
  if (h.compression == kBiRle8 && h.bitCount != 8) r.fail("RLE8 needs 8 bits per pixel");
  if (h.compression == kBiRle4 && h.bitCount != 4) r.fail("RLE4 needs 4 bits per pixel");
  if (h.bitFields() && h.bitCount != 16 && h.bitCount != 32)
    r.fail("bit fields need 16 or 32 bits per pixel");
  if (icon && h.rle()) r.fail("compressed icon images are not supported");

  // Masks of a 40-byte header and every palette follow the header.
  r.seek(start + hs);
  if (h.huffman() && h.bitCount != 1) r.fail("Huffman compression needs 1 bit per pixel");
  if (icon && h.huffman()) r.fail("compressed icon images are not supported");
  if (h.bitFields()) {
    // Headers of 52 bytes or more hold the masks at offset 40, with the alpha mask only from 56
    // bytes on.
    if (hs >= 52) {
      r.seek(start + 40);
      for (int i = 0; i < (hs >= 56 ? 4 : 3); ++i) h.masks[i] = r.le32();
      r.seek(start + hs);
    } else {
      // A 40-byte header is followed by the masks themselves.
      const int count = h.compression == kBiAlphaBitFields ? 4 : 3;
      for (int i = 0; i < count; ++i) h.masks[i] = r.le32();
    }
    // Plain BI_BITFIELDS keeps an alpha mask only when the header has room for one.
    if (h.compression == kBiBitFields && hs < 56) h.masks[3] = 0;
    if ((h.masks[0] | h.masks[1] | h.masks[2]) == 0) r.fail("bit fields are all zero");
  } else if (h.bitCount == 16) {
    // The default 16-bit layout is 5-5-5 with the top bit unused and no alpha.
    h.masks[0] = 0x7C00;
    h.masks[1] = 0x03E0;
    h.masks[2] = 0x001F;
  } else if (h.bitCount == 32) {
    // The default 32-bit layout is blue, green, red bytes with alpha in the fourth byte;
    // alphaInFourthByte lets decodeUncompressed pass the result to dropAllZeroAlpha.
    h.masks[0] = 0x00FF0000;
    h.masks[1] = 0x0000FF00;
    h.masks[2] = 0x000000FF;
    h.masks[3] = 0xFF000000;
    h.alphaInFourthByte = true;
  }

  if (h.bitCount <= 8) {
    // 2^bitCount entries, fewer when coloursUsed says so; a coloursUsed above that count is
    // ignored.
    std::uint64_t entries = std::uint64_t{1} << h.bitCount;
    if (coloursUsed != 0 && coloursUsed < entries) entries = coloursUsed;
    // OS/2 1.x entries are three bytes, all others four; both store blue, green, red first.
    const std::size_t entrySize = hs == 12 ? 3 : 4;
    const std::size_t paletteStart = r.position();
    if (pixelOffset != 0) {
      if (pixelOffset < paletteStart) r.fail("pixel data offset points into the header");
      // A palette is cut where the pixels begin: starting at 54 with pixels at 118, (118 - 54) / 4
      // leaves 16 four-byte entries.
      entries = std::min<std::uint64_t>(entries, (pixelOffset - paletteStart) / entrySize);
    }
    if (entries == 0) r.fail("the palette is empty");
    auto bytes = r.bytes(entries * entrySize);
    h.palette.resize(entries);
    for (std::size_t i = 0; i < entries; ++i)
      h.palette[i] = Rgb{bytes[i * entrySize + 2], bytes[i * entrySize + 1], bytes[i * entrySize]};
  }
  h.afterPalette = r.position();
  return h;
}

// bitsPerSample and samplesPerPixel describe the decoded buffer: bitCount-bit indices, 8-bit RGB
// or RGBA for 16 to 32 bits, and 16-bit RGBA for 64 bits, set last so it overrides the branch
// above.
ImageInfo infoOf(const DibHeader& h, FileTypeCode type) {
  ImageInfo info;
  info.width = static_cast<int>(h.width);
  info.height = static_cast<int>(h.height);
  info.pixelFormat = h.pixelFormat();
  info.hasAlpha = h.hasAlpha();
  if (h.bitCount <= 8) {
    info.bitsPerSample = h.bitCount;
    info.samplesPerPixel = 1;
  } else {
    info.bitsPerSample = 8;
    info.samplesPerPixel = h.hasAlpha() ? 4 : 3;
  }
  info.dpiX = dpiFromPixelsPerMetre(h.ppmX);
  info.dpiY = dpiFromPixelsPerMetre(h.ppmY);
  info.fileType = type;
  info.iccProfile = h.iccProfile;
  if (h.bitCount == 64) {
    info.bitsPerSample = 16;
    info.samplesPerPixel = 4;
  }
  return info;
}

// One channel of a bit-field pixel scaled to 0..255.
struct MaskChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t maxValue = 0;
  // shift moves the field to bit 0 and maxValue is its full value: 0x03E0 gives shift 5 and
  // maxValue 31, so a field of 31 is passed to scaleTo8 as 31 of 31.
  explicit MaskChannel(std::uint32_t m) : mask(m) {
    if (m != 0) {
      shift = std::countr_zero(m);
      maxValue = m >> shift;
    }
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    return mask ? scaleTo8((pixel & mask) >> shift, maxValue) : 0;
  }
};

// 64-bit pixels hold blue, green, red and alpha as signed fixed point numbers with 13 fraction
// bits, the colours in linear light. Colours become sRGB-encoded 16-bit samples, as other
// readers give them; values beyond 0..1 are clipped.
std::uint16_t srgbFromLinearFixed(int v) {
  // Built once, on first use, as a function-local static: entry i is linear value i / 8192 through
  // the sRGB transfer curve, so entry 8192 is 65535 and entry 4096 is about 0.735 of it.
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(8193);
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double l = static_cast<double>(i) / 8192.0;
      const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      t[i] = static_cast<std::uint16_t>(std::lround(e * 65535));
    }
    return t;
  }();
  // Negative values and values above 1.0 (8192) are clipped to the table's ends.
  return table[static_cast<std::size_t>(std::clamp(v, 0, 8192))];
}

// Each pixel is four little-endian signed 16-bit words, blue, green, red, alpha; colours are
// written to dst as red, green, blue 16-bit samples in the machine's own byte order.
void decodeRow64(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* alphaRow, int width) {
  for (int x = 0; x < width; ++x, src += 8) {
    int v[4];
    for (int c = 0; c < 4; ++c)
      v[c] =
          static_cast<std::int16_t>(static_cast<std::uint16_t>(src[2 * c] | (src[2 * c + 1] << 8)));
    const std::uint16_t rgb[3] = {srgbFromLinearFixed(v[2]), srgbFromLinearFixed(v[1]),
                                  srgbFromLinearFixed(v[0])};
    std::memcpy(dst + 6 * static_cast<std::size_t>(x), rgb, 6);
    // Alpha scales to 8 bits rounding to nearest: 8192 gives 255 and 4096 gives (1044480 + 4096) /
    // 8192 = 128.
    if (alphaRow)
      alphaRow[x] = static_cast<std::uint8_t>((std::clamp(v[3], 0, 8192) * 255 + 4096) / 8192);
  }
}

// Writes image row y from one file row; channels are read only for 16 and 32 bits, and alphaRow is
// null when the image has no alpha channel.
void decodeRow(const DibHeader& h, const std::uint8_t* src, ImageBuffer& image, int y,
               std::uint8_t* alphaRow, const MaskChannel* channels) {
  const int width = image.width();
  std::uint8_t* dst = image.scanLine(y);
  switch (h.bitCount) {
    case 1:
      if (image.pixelFormat() == pf1g) {
        std::memcpy(dst, src, image.rowBytes());
        // Bits beyond the width in the last byte are cleared: width 10 leaves 2 pixels there, and
        // 0xFF00 >> 2 keeps the top two bits, 0xC0.
        if (width % 8)
          dst[image.rowBytes() - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width % 8));
      } else {
        // Other 1-bit palettes unpack most significant bit first into one index byte per pixel.
        for (int x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
      }
      break;
    case 2:
      for (int x = 0; x < width; ++x) dst[x] = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
      break;
    case 4:
      for (int x = 0; x < width; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
      break;
    case 64:
      decodeRow64(src, dst, alphaRow, width);
      break;
    case 8:
      std::memcpy(dst, src, static_cast<std::size_t>(width));
      break;
    case 24:
      // 24-bit pixels are stored blue, green, red, the order the image keeps, so they copy
      // unchanged.
      std::memcpy(dst, src, static_cast<std::size_t>(width) * 3);
      break;
    case 16:
      for (int x = 0; x < width; ++x) {
        std::uint32_t p = static_cast<std::uint32_t>(src[2 * x] | (src[2 * x + 1] << 8));
        // The channels are written blue, green, red to match 24-bit rows.
        dst[3 * x] = channels[2](p);
        dst[3 * x + 1] = channels[1](p);
        dst[3 * x + 2] = channels[0](p);
        if (alphaRow) alphaRow[x] = channels[3](p);
      }
      break;
    case 32:
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* s = src + 4 * x;
        std::uint32_t p =
            static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
            (static_cast<std::uint32_t>(s[2]) << 16) | (static_cast<std::uint32_t>(s[3]) << 24);
        dst[3 * x] = channels[2](p);
        dst[3 * x + 1] = channels[1](p);
        dst[3 * x + 2] = channels[0](p);
        if (alphaRow) alphaRow[x] = channels[3](p);
      }
      break;
    default:
      break;
  }
}

// Uncompressed rows, bottom-up unless the header says top-down. Returns the position after
// the last row.
std::size_t decodeUncompressed(ByteReader& r, const DibHeader& h, ImageBuffer& image,
                               const LoadOptions& options, bool fullLastRow) {
  // Rows are padded to 4 bytes: a width of 10 at 24 bits uses 30 bytes with a stride of (240 + 31)
  // / 32 * 4 = 32.
  const std::uint64_t used = (static_cast<std::uint64_t>(h.width) * h.bitCount + 7) / 8;
  const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) * h.bitCount + 31) / 32 * 4;
  // The padding of the very last row is often missing from otherwise sound files.
  const std::uint64_t needed = stride * (h.height - 1) + (fullLastRow ? stride : used);
  // Every row is checked before decoding, so the row loop reads within the data.
  if (!r.has(needed)) r.truncated();

  const MaskChannel channels[4] = {MaskChannel(h.masks[0]), MaskChannel(h.masks[1]),
                                   MaskChannel(h.masks[2]), MaskChannel(h.masks[3])};
  image.allocate(static_cast<int>(h.width), static_cast<int>(h.height), h.pixelFormat());
  image.palette() = h.palette;
  ImageBuffer* alpha = nullptr;
  if (h.hasAlpha()) alpha = &image.alphaChannel();

  const std::size_t base = r.position();
  RowProgress progress(options, image.height());
  for (int fileRow = 0; fileRow < image.height(); ++fileRow) {
    progress.row(fileRow);
    const int y = h.topDown ? fileRow : image.height() - 1 - fileRow;
    const std::uint8_t* src = r.data().data() + base + stride * fileRow;
    decodeRow(h, src, image, y, alpha ? alpha->scanLine(y) : nullptr, channels);
  }
  progress.finish();
  // Only default 32-bit BI_RGB pixels get this; the icon loader clears the flag and decides
  // itself.
  if (h.alphaInFourthByte) dropAllZeroAlpha(image);
  coverPaletteIndices(image);
  // Moves to the end of the last padded row, clamped to the data's end when its padding is
  // missing; loadIconBitmap reads the AND mask from this position.
  r.seek(std::min<std::uint64_t>(base + stride * h.height, r.size()));
  return r.position();
}

// A TIFF file around fax data, so that libtiff's decoder reads it: one strip, 1 bit, 0 white.
std::vector<std::uint8_t> faxAsTiff(std::span<const std::uint8_t> fax, std::uint32_t width,
                                    std::uint32_t height, std::uint16_t compression) {
  // Tags are width, length, bits per sample, compression, photometric 0 (white is zero), strip
  // offset, samples per pixel, rows per strip, strip byte count and T4Options, in ascending order
  // as TIFF directories require.
  const std::pair<std::uint16_t, std::uint32_t> tags[] = {
      {256, width},
      {257, height},
      {258, 1},
      {259, compression},
      {262, 0},
      {273, 134},
      {277, 1},
      {278, height},
      {279, static_cast<std::uint32_t>(fax.size())},
      {292, 0}};  // T4Options: one-dimensional, no fill bits
  // A little-endian header pointing to the directory at 8, then the directory's entry count, 10.
  std::vector<std::uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0, 10, 0};
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) t.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const auto& [tag, value] : tags) {
    // A SHORT value sits in the first two bytes of the 4-byte value field, which the little-endian
    // write below gives.
    const bool shortValue = tag == 258 || tag == 259 || tag == 262 || tag == 277;
    put(tag, 2);
    put(shortValue ? 3 : 4, 2);  // SHORT or LONG
    put(1, 4);
    put(value, 4);
  }
  // The strip offset of 134 is 8 header bytes, 2 for the count, 10 entries of 12 bytes and this
  // 4-byte link.
  put(0, 4);  // no further directory; the strip follows at 134
  t.insert(t.end(), fax.begin(), fax.end());
  return t;
}

// OS/2's Huffman 1D bitmaps hold CCITT modified Huffman rows (as in Group 3 fax, one
// dimension), first with end-of-line codes as Group 3 has them, else byte-aligned rows
// without them. A white run gives palette index 0, a black run index 1.
void decodeHuffman(ByteReader& r, const DibHeader& h, ImageBuffer& image,
                   const LoadOptions& options) {
  const std::span<const std::uint8_t> fax = r.data().subspan(r.position());
  const auto width = static_cast<std::uint32_t>(h.width);
  const auto height = static_cast<std::uint32_t>(h.height);
  const auto tiff = makeTiffReader();
  ImageBuffer bits;
  try {
    // TIFF compression 3 is Group 3 fax with end-of-line codes; when that fails, 2 reads modified
    // Huffman rows without them.
    bits = tiff->load(faxAsTiff(fax, width, height, 3), 0, options, nullptr);
  } catch (const Error&) {
    bits = tiff->load(faxAsTiff(fax, width, height, 2), 0, options, nullptr);
  }
  // The TIFF reader's result is used only when it is 1-bit with the header's exact size.
  if (bits.pixelFormat() != pf1g || bits.width() != static_cast<int>(width) ||
      bits.height() != static_cast<int>(height))
    r.fail("the Huffman data cannot be decoded");
  image.allocate(static_cast<int>(h.width), static_cast<int>(h.height), pf8p);
  image.palette() = h.palette;
  for (int fileRow = 0; fileRow < image.height(); ++fileRow) {
    const int y = h.topDown ? fileRow : image.height() - 1 - fileRow;
    const std::uint8_t* src = bits.scanLine(fileRow);
    std::uint8_t* dst = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x)
      dst[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 1;  // the buffer's 1 is white
  }
  coverPaletteIndices(image);
}

// RLE8, RLE4 and OS/2's RLE24. Runs and literals that reach past the row end are clipped,
// deltas past the picture end the decoding; pixels never written stay index 0 (black for
// RLE24).
void decodeRle(ByteReader& r, const DibHeader& h, ImageBuffer& image, const LoadOptions& options) {
  const bool rle24 = h.os2 && h.compression == kOs2Rle24;
  image.allocate(static_cast<int>(h.width), static_cast<int>(h.height), rle24 ? pf24RGB : pf8p);
  image.palette() = h.palette;
  const bool rle4 = h.compression == kBiRle4;
  const std::int64_t width = h.width;
  const std::int64_t height = h.height;
  std::int64_t x = 0;
  std::int64_t fileRow = 0;
  RowProgress progress(options, image.height());
  // The row the next pixel goes to, or null past the picture; x moves on either way.
  auto nextPixelRow = [&]() -> std::uint8_t* {
    std::uint8_t* row = nullptr;
    if (x < width && fileRow < height)
      row = image.scanLine(h.topDown ? static_cast<int>(fileRow)
                                     : static_cast<int>(height - 1 - fileRow));
    ++x;
    return row;
  };
  // For RLE24 three bytes blue, green, red, as the image keeps them.
  auto put = [&](const std::uint8_t* pixel) {
    const std::int64_t at = x;
    if (std::uint8_t* row = nextPixelRow()) std::memcpy(row + 3 * at, pixel, 3);
  };
  auto putIndex = [&](std::uint8_t index) {
    const std::int64_t at = x;
    if (std::uint8_t* row = nextPixelRow()) row[at] = index;
  };
  while (fileRow < height) {
    progress.row(static_cast<int>(fileRow));
    const std::uint8_t count = r.u8();
    // An RLE24 run is a count then one three-byte pixel.
    if (count > 0 && rle24) {
      const auto pixel = r.bytes(3);
      for (int i = 0; i < count; ++i) put(pixel.data());
      continue;
    }
    const std::uint8_t value = r.u8();
    if (count > 0) {
      // An RLE4 run alternates the byte's high and low nibble: count 5 with value 0x12 gives 1, 2,
      // 1, 2, 1.
      for (int i = 0; i < count; ++i)
        putIndex(rle4 ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    if (value == 0) {  // end of row
      x = 0;
      ++fileRow;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      // A delta moves right and on through file rows, so in a bottom-up bitmap it moves upward in
      // the image.
      x += r.u8();
      fileRow += r.u8();
    } else {  // literal of `value` pixels, padded to a 16-bit boundary
      // RLE8 literals take a byte per pixel, RLE4 half a byte rounded up, RLE24 three: an RLE4
      // literal of 5 reads 3 bytes and then skips one byte of padding.
      const std::size_t bytes = rle24 ? 3u * value : rle4 ? (value + 1u) / 2 : value;
      auto src = r.bytes(bytes);
      for (int i = 0; i < value; ++i) {
        if (rle24)
          put(src.data() + 3 * i);
        else
          putIndex(rle4 ? ((i & 1) ? (src[i / 2] & 0x0F) : (src[i / 2] >> 4)) : src[i]);
      }
      if (bytes & 1) r.skip(1);
    }
  }
  progress.finish();
  coverPaletteIndices(image);
}

class BmpReader : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    // A BM signature with a known info header size at offset 14.
    if (data.size() < 18 || data[0] != 'B' || data[1] != 'M') return false;
    const std::uint32_t hs = peekLE32(data, 14);
    return hs == 12 || hs == 16 || hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 ||
           hs == 124;
  }
  int pageCount(std::span<const std::uint8_t> data) const override {
    // Parsing checks the headers; a BMP always has one page.
    parse(data);
    return 1;
  }
  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    checkPage(page, 1);
    const Parsed p = parse(data);
    if (p.header.embedded())
      return embeddedInfo(p, embeddedReader(data, p).readInfo(embeddedBytes(data, p), 0));
    return infoOf(p.header, ftBMP);
  }
  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    checkPage(page, 1);
    Parsed p = parse(data);
    if (p.header.embedded()) return loadEmbedded(data, p, options, info);
    ByteReader r(data, "BMP");
    // parse has already checked that pixelOffset lies within the data.
    r.seek(p.pixelOffset);
    ImageBuffer image;
    if (p.header.rle())
      decodeRle(r, p.header, image, options);
    else if (p.header.huffman())
      decodeHuffman(r, p.header, image, options);
    else
      decodeUncompressed(r, p.header, image, options, false);
    if (info) {
      *info = infoOf(p.header, ftBMP);
      // Taken from the decoded image, since the fourth byte's alpha may have been dropped; 24-bit
      // colour then leaves three samples.
      info->pixelFormat = image.pixelFormat();
      info->hasAlpha = image.hasAlphaChannel();
      if (!info->hasAlpha && p.header.bitCount > 8) info->samplesPerPixel = 3;
    }
    return image;
  }

 private:
  struct Parsed {
    DibHeader header;
    std::uint64_t pixelOffset = 0;
  };
  // The JPEG or PNG file the bitmap holds: the stated image size when it fits, else the rest.
  static std::span<const std::uint8_t> embeddedBytes(std::span<const std::uint8_t> data,
                                                     const Parsed& p) {
    std::span<const std::uint8_t> rest = data.subspan(static_cast<std::size_t>(p.pixelOffset));
    // The stated size is used only when nonzero and within the data after the offset.
    if (p.header.imageSize != 0 && p.header.imageSize <= rest.size())
      rest = rest.first(p.header.imageSize);
    return rest;
  }
  static const ImageReader& embeddedReader(std::span<const std::uint8_t> data, const Parsed& p) {
    // Created on first use and shared by every later call.
    static const auto jpeg = makeJpegReader();
    static const auto png = makePngReader();
    const ImageReader& reader = p.header.compression == kBiJpeg ? *jpeg : *png;
    if (!reader.canRead(embeddedBytes(data, p)))
      throw Error(std::string("BMP: the embedded ") +
                  (p.header.compression == kBiJpeg ? "JPEG" : "PNG") + " data is damaged");
    return reader;
  }
  // The embedded picture's own description, as a BMP with the bitmap's resolution.
  static ImageInfo embeddedInfo(const Parsed& p, ImageInfo inner) {
    inner.fileType = ftBMP;
    inner.dpiX = dpiFromPixelsPerMetre(p.header.ppmX);
    inner.dpiY = dpiFromPixelsPerMetre(p.header.ppmY);
    if (!p.header.iccProfile.empty()) inner.iccProfile = p.header.iccProfile;
    return inner;
  }
  static ImageBuffer loadEmbedded(std::span<const std::uint8_t> data, const Parsed& p,
                                  const LoadOptions& options, ImageInfo* info) {
    ImageInfo inner;
    ImageBuffer image = embeddedReader(data, p).load(embeddedBytes(data, p), 0, options, &inner);
    if (info) *info = embeddedInfo(p, std::move(inner));
    return image;
  }
  static Parsed parse(std::span<const std::uint8_t> data) {
    ByteReader r(data, "BMP");
    if (!r.has(14)) r.truncated();
    if (r.u8() != 'B' || r.u8() != 'M') r.fail("it does not start with the BM signature");
    // r.le32() is read to advance past the field; its value is discarded.
    r.le32();  // file size: often wrong in the wild and not needed
    r.le32();  // reserved
    const std::uint32_t offset = r.le32();
    Parsed p;
    p.header = parseDibHeader(r, offset, false);
    // An offset of 0 means the pixels follow the palette directly.
    p.pixelOffset = offset != 0 ? offset : p.header.afterPalette;
    if (p.pixelOffset < p.header.afterPalette) r.fail("pixel data offset points into the header");
    // An offset equal to the data size passes here and leaves decoding to fail on the missing
    // rows.
    if (p.pixelOffset > data.size()) r.truncated();
    return p;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeBmpReader() {
  return std::make_shared<BmpReader>();
}

// Icons always report alpha, since the AND mask supplies it when the pixels do not.
ImageInfo readIconBitmapInfo(std::span<const std::uint8_t> dib) {
  ByteReader r(dib, "Icon");
  DibHeader h = parseDibHeader(r, 0, true);
  ImageInfo info = infoOf(h, ftICO);
  info.hasAlpha = true;
  return info;
}

ImageBuffer loadIconBitmap(std::span<const std::uint8_t> dib, const LoadOptions& options,
                           ImageInfo* info) {
  ByteReader r(dib, "Icon");
  DibHeader h = parseDibHeader(r, 0, true);
  // Icons decide transparency through the AND mask; a 32-bit image adds its own alpha.
  const bool ownAlpha = h.bitCount == 32;
  // Only 32-bit pixels keep an alpha mask, so 16-bit bit fields lose theirs.
  if (!ownAlpha) h.masks[3] = 0;
  // Cleared so decodeUncompressed leaves alpha alone; the 32-bit case is handled below.
  h.alphaInFourthByte = false;
  ImageBuffer image;
  // true: every row is read in full, including the last one's padding, because the mask follows
  // the pixels.
  decodeUncompressed(r, h, image, options, true);

  bool useMask = !ownAlpha;
  if (ownAlpha) {
    // Older 32-bit icons leave the fourth byte zero and rely on the mask alone.
    dropAllZeroAlpha(image);
    useMask = !image.hasAlphaChannel();
  }
  if (useMask) {
    // Mask rows are 1 bit per pixel padded to 4 bytes: width 20 gives (20 + 31) / 32 * 4 = 4
    // bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) + 31) / 32 * 4;
    if (!r.has(stride * h.height)) r.fail("the transparency mask is missing or truncated");
    ImageBuffer& alpha = image.alphaChannel();
    const std::size_t base = r.position();
    for (int fileRow = 0; fileRow < image.height(); ++fileRow) {
      const int y = h.topDown ? fileRow : image.height() - 1 - fileRow;
      const std::uint8_t* src = dib.data() + base + stride * fileRow;
      std::uint8_t* dst = alpha.scanLine(y);
      for (int x = 0; x < image.width(); ++x)
        dst[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
    }
  }
  if (info) {
    *info = infoOf(h, ftICO);
    info->hasAlpha = true;
    // Images above 8 bits gain the mask as a fourth sample.
    if (h.bitCount > 8) info->samplesPerPixel = 4;
  }
  return image;
}

}  // namespace pelmora

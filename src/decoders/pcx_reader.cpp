/*
 * Reads PCX pictures and DCX files, which bundle several PCX pages behind a table of offsets.
 * readHeader checks the 128-byte header, derives the size, layout and palette, and chooses the
 * pixel format. infoOf turns that header into an ImageInfo, and loadPcx decodes every row through
 * RleSource into an ImageBuffer. The DCX reader splits the file into page spans with dcxPages,
 * passes one page to the same PCX code, then marks the result as DCX with its page count. Every
 * method parses from scratch, and nothing is kept between calls.
 */
#include "decoders/pcx_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/byte_reader.h"

namespace pelmora {

namespace {

constexpr std::uint32_t kDcxMagic = 0x3ADE68B1;
// The page table is read up to this many entries; a table that fills it is taken as complete
// without a zero end marker.
constexpr int kDcxMaxPages = 1023;

// The colours a 16-colour PCX means when its header palette is left empty.
constexpr Rgb kEgaPalette[16] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                 {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                 {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                 {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

struct PcxHeader {
  int version = 0;
  bool compressed = true;
  int bitsPerPixel = 0;  // per plane
  int planes = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::size_t bytesPerLine = 0;
  int dpiX = 300;
  int dpiY = 300;
  std::vector<Rgb> palette;
  bool hasTrailerPalette = false;
  std::size_t dataEnd = 0;  // end of the pixel data (before a palette trailer)
  PixelFormat pixelFormat = pf8p;
};

// This is the check canRead uses: at least a 128-byte header, byte 0 equal to 10, a known version,
// an encoding byte of 0 or 1, and 1, 2, 4 or 8 bits per pixel.
bool plausibleHeader(std::span<const std::uint8_t> d) {
  if (d.size() < 128 || d[0] != 10) return false;
  const int version = d[1];
  if (version != 0 && version != 2 && version != 3 && version != 4 && version != 5) return false;
  if (d[2] > 1) return false;
  const int bpp = d[3];
  return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8;
}

PcxHeader readHeader(std::span<const std::uint8_t> data) {
  ByteReader r(data, "PCX");
  if (!r.has(128)) r.truncated();
  if (!plausibleHeader(data)) r.fail("it does not start with a PCX header");
  PcxHeader h;
  h.version = data[1];
  h.compressed = data[2] == 1;
  h.bitsPerPixel = data[3];
  const std::int64_t xMin = peekLE16(data, 4);
  const std::int64_t yMin = peekLE16(data, 6);
  const std::int64_t xMax = peekLE16(data, 8);
  const std::int64_t yMax = peekLE16(data, 10);
  // Window bounds are inclusive: xMin 0 and xMax 639 give a width of 640.
  if (xMax < xMin || yMax < yMin) r.fail("the picture window is empty");
  h.width = xMax - xMin + 1;
  h.height = yMax - yMin + 1;
  ImageBuffer::checkSize(h.width, h.height);
  // A zero resolution field keeps the default of 300.
  if (peekLE16(data, 12)) h.dpiX = peekLE16(data, 12);
  if (peekLE16(data, 14)) h.dpiY = peekLE16(data, 14);
  h.planes = data[65];
  h.bytesPerLine = peekLE16(data, 66);

  const int bpp = h.bitsPerPixel;
  // The accepted layouts are 2 or 4 bits packed in one plane, 1 bit in one to four planes, and 8
  // bits in one plane (palette or grey) or in three or four planes.
  const bool packed = (bpp == 2 || bpp == 4) && h.planes == 1;
  const bool planar1 = bpp == 1 && h.planes >= 1 && h.planes <= 4;
  const bool byte8 = bpp == 8 && (h.planes == 1 || h.planes == 3 || h.planes == 4);
  if (!packed && !planar1 && !byte8)
    r.fail("unsupported layout of " + std::to_string(bpp) + " bits in " + std::to_string(h.planes) +
           " planes");
  // Each plane's line must hold the width at bpp bits, rounded up to bytes: width 10 at 1 bit
  // needs (10 + 7) / 8 = 2 bytes.
  if (h.bytesPerLine < (static_cast<std::uint64_t>(h.width) * bpp + 7) / 8)
    r.fail("the line length is shorter than the picture width");

  h.dataEnd = data.size();
  // Reads count colours from the header palette at offset 16. An all-zero palette of more than two
  // entries is replaced by the EGA colours, while a two-entry one is kept for the black-and-white
  // check below.
  auto headerPalette = [&](int count) {
    h.palette.resize(static_cast<std::size_t>(count));
    bool empty = true;
    for (int i = 0; i < count; ++i) {
      h.palette[i] = Rgb{data[16 + 3 * i], data[17 + 3 * i], data[18 + 3 * i]};
      empty = empty && h.palette[i] == Rgb{};
    }
    if (empty && count > 2)
      for (int i = 0; i < count; ++i) h.palette[i] = kEgaPalette[i];
  };
  if (bpp == 8) {
    if (h.planes == 1) {
      // The 256-colour palette trails the pixels, behind the byte 0x0C.
      if (data.size() >= 128 + 769 && data[data.size() - 769] == 0x0C) {
        h.hasTrailerPalette = true;
        h.dataEnd = data.size() - 769;
        h.palette.resize(256);
        for (int i = 0; i < 256; ++i) {
          const std::size_t at = data.size() - 768 + 3 * i;
          h.palette[i] = Rgb{data[at], data[at + 1], data[at + 2]};
        }
        h.pixelFormat = pf8p;
      } else if (h.version < 5 || peekLE16(data, 68) == 2) {
        // Older files and those that call themselves grey carry no palette.
        h.pixelFormat = pf8g;
      } else {
        // A version 5 file that is not marked grey at offset 68 must have the trailer, and without
        // it the file is refused.
        r.fail("the 256-colour palette at the end is missing");
      }
    } else {
      h.pixelFormat = pf24RGB;
    }
  } else {
    // bits is the index width: 4 bits in one plane and 1 bit in four planes both give 16 header
    // colours.
    const int bits = bpp * h.planes;
    headerPalette(1 << bits);
    h.pixelFormat = pf8p;
    if (bits == 1) {
      const Rgb black{0, 0, 0}, white{255, 255, 255};
      // Old files leave both entries equal (often zero) and mean black and white.
      if ((h.palette[0] == black && h.palette[1] == white) || h.palette[0] == h.palette[1]) {
        // Such pictures become 1-bit grey with no palette.
        h.pixelFormat = pf1g;
        h.palette.clear();
      }
    }
  }
  return h;
}

ImageInfo infoOf(const PcxHeader& h) {
  ImageInfo info;
  info.width = static_cast<int>(h.width);
  info.height = static_cast<int>(h.height);
  info.pixelFormat = h.pixelFormat;
  // Three or four 8-bit planes are reported as separate samples; every other layout is reported as
  // a single index of bitsPerPixel times planes bits.
  if (h.bitsPerPixel == 8 && h.planes > 1) {
    info.bitsPerSample = 8;
    info.samplesPerPixel = h.planes;
    info.hasAlpha = h.planes == 4;
  } else {
    info.bitsPerSample = h.bitsPerPixel * h.planes;
    info.samplesPerPixel = 1;
  }
  info.dpiX = h.dpiX;
  info.dpiY = h.dpiY;
  info.fileType = ftPCX;
  return info;
}

// Run-length decoding that carries a run over into the next row (some encoders do so), but
// never past the last row of the picture.
class RleSource {
 public:
  RleSource(ByteReader& r, std::size_t end, bool compressed)
      : r_(r), end_(end), compressed_(compressed) {}
  // Writes count decoded bytes to dst, reading no further than end_. A run left unfinished by one
  // call is continued by the next, so rows need not end on a run boundary. Uncompressed data is
  // copied as it stands.
  void fill(std::uint8_t* dst, std::size_t count) {
    if (!compressed_) {
      if (end_ - r_.position() < count) r_.truncated();
      auto src = r_.bytes(count);
      std::memcpy(dst, src.data(), count);
      return;
    }
    std::size_t done = 0;
    while (done < count) {
      if (runLeft_ == 0) {
        // Reaching the end of the pixel data before count bytes are produced is reported as
        // truncation.
        if (r_.position() >= end_) r_.truncated();
        const std::uint8_t b = r_.u8();
        // A byte with both top bits set is a count in its low six bits (0 to 63), followed by the
        // value; any other byte is one literal pixel byte. A zero count consumes its value byte
        // and writes nothing.
        if ((b & 0xC0) == 0xC0) {
          if (r_.position() >= end_) r_.truncated();
          runLeft_ = b & 0x3F;
          runValue_ = r_.u8();
          if (runLeft_ == 0) continue;
        } else {
          runLeft_ = 1;
          runValue_ = b;
        }
      }
      const std::size_t n = std::min<std::size_t>(runLeft_, count - done);
      std::memset(dst + done, runValue_, n);
      done += n;
      runLeft_ -= n;
    }
  }
  // True when the last fill stopped inside a run; after the final row this means the data ran past
  // the picture.
  bool runPending() const { return runLeft_ != 0; }

 private:
  ByteReader& r_;
  std::size_t end_;
  bool compressed_;
  std::size_t runLeft_ = 0;
  std::uint8_t runValue_ = 0;
};

ImageBuffer loadPcx(std::span<const std::uint8_t> data, const LoadOptions& options,
                    ImageInfo* info) {
  const PcxHeader h = readHeader(data);
  // One decoded row holds every plane's line in turn, bytesPerLine each, padding included.
  const std::size_t lineBytes = h.bytesPerLine * static_cast<std::size_t>(h.planes);
  const std::uint64_t total = static_cast<std::uint64_t>(lineBytes) * h.height;
  // available is the pixel data after the header. For coded data each two bytes expand to at most
  // 63, so 100 bytes can give no more than 50 × 63 + 63 = 3213 row bytes; a picture needing more
  // is refused before the buffer is allocated.
  const std::uint64_t available = h.dataEnd > 128 ? h.dataEnd - 128 : 0;
  // Refuse before allocating when the data cannot possibly hold the picture: a raw picture
  // needs every byte, a coded one at least one pair per 63 bytes.
  if (h.compressed ? total > available / 2 * 63 + 63 : total > available)
    throw Error("PCX file is truncated");

  ImageBuffer image(static_cast<int>(h.width), static_cast<int>(h.height), h.pixelFormat);
  image.palette() = h.palette;
  // Only 8-bit four-plane pictures have alpha, taken from the fourth plane.
  ImageBuffer* alpha = h.planes == 4 && h.bitsPerPixel == 8 ? &image.alphaChannel() : nullptr;

  ByteReader r(data, "PCX");
  r.seek(128);
  RleSource source(r, h.dataEnd, h.compressed);
  std::vector<std::uint8_t> line(lineBytes);
  const int width = image.width();
  const std::size_t bpl = h.bytesPerLine;
  RowProgress progress(options, image.height());
  for (int y = 0; y < image.height(); ++y) {
    progress.row(y);
    source.fill(line.data(), lineBytes);
    std::uint8_t* dst = image.scanLine(y);
    if (h.bitsPerPixel == 8) {
      if (h.planes == 1) {
        // Padding beyond the width is dropped from each row.
        std::memcpy(dst, line.data(), static_cast<std::size_t>(width));
      } else {
        for (int x = 0; x < width; ++x) {
          // The three planes go into each pixel in reverse order: the third plane's byte comes
          // first and the first plane's byte last.
          dst[3 * x] = line[2 * bpl + x];
          dst[3 * x + 1] = line[bpl + x];
          dst[3 * x + 2] = line[x];
        }
        if (alpha)
          std::memcpy(alpha->scanLine(y), line.data() + 3 * bpl, static_cast<std::size_t>(width));
      }
    } else if (h.pixelFormat == pf1g) {
      std::memcpy(dst, line.data(), image.rowBytes());
      // Clears the unused low bits of the last byte. Width 13 leaves 5 bits in use; 0xFF00 >> 5 is
      // 0x07F8, and its low byte 0xF8 keeps exactly those 5 bits.
      if (width % 8) dst[image.rowBytes() - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width % 8));
    } else if (h.bitsPerPixel == 1) {
      // Plane p supplies bit p of the index. For x 10, each plane's bit is read from byte 1 at
      // position 7 - 2 = 5, because the leftmost pixel sits in the highest bit.
      for (int x = 0; x < width; ++x) {
        std::uint8_t index = 0;
        for (int p = 0; p < h.planes; ++p)
          index |=
              static_cast<std::uint8_t>(((line[p * bpl + (x >> 3)] >> (7 - (x & 7))) & 1) << p);
        dst[x] = index;
      }
    } else {
      const int bpp = h.bitsPerPixel;
      const int perByte = 8 / bpp;
      const int mask = (1 << bpp) - 1;
      for (int x = 0; x < width; ++x) {
        // Pixels are packed from the high bits down: at 2 bits, x 5 lies in byte 1 with shift 8 -
        // 2 × 2 = 4.
        const int shift = 8 - bpp * (x % perByte + 1);
        dst[x] = static_cast<std::uint8_t>((line[x / perByte] >> shift) & mask);
      }
    }
  }
  progress.finish();
  if (source.runPending())
    throw Error("PCX file: run-length data runs past the end of the picture");
  coverPaletteIndices(image);
  if (info) *info = infoOf(h);
  return image;
}

class PcxReader : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override { return plausibleHeader(data); }
  // canRead only looks at the signature, while pageCount parses the whole header, so a damaged
  // file throws here.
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
    return loadPcx(data, options, info);
  }
};

// The pages of a DCX file, each the bytes from its offset to the next larger offset or the
// end of the file.
std::vector<std::span<const std::uint8_t>> dcxPages(std::span<const std::uint8_t> data) {
  // After the 4-byte signature comes a table of 32-bit offsets ended by a zero. An offset below 8
  // or past the end of the file is refused, naming its page number.
  ByteReader r(data, "DCX");
  if (r.le32() != kDcxMagic) r.fail("it does not start with the DCX signature");
  std::vector<std::uint32_t> offsets;
  while (offsets.size() < kDcxMaxPages) {
    const std::uint32_t offset = r.le32();
    if (offset == 0) break;
    if (offset < 8 || offset >= data.size())
      r.fail("page " + std::to_string(offsets.size() + 1) + " lies outside the file");
    offsets.push_back(offset);
  }
  if (offsets.empty()) r.fail("it holds no pages");
  // Pages may appear in any order, so each page ends at the next larger offset among all entries,
  // found in a sorted copy. For offsets 900, 100 and 500 in a 1200-byte file, page 1 spans 100 to
  // 500, page 2 spans 500 to 900 and page 0 spans 900 to the end.
  std::vector<std::uint32_t> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::span<const std::uint8_t>> pages;
  for (std::uint32_t offset : offsets) {
    auto next = std::upper_bound(sorted.begin(), sorted.end(), offset);
    const std::size_t end = next == sorted.end() ? data.size() : *next;
    pages.push_back(data.subspan(offset, end - offset));
  }
  return pages;
}

class DcxReader : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    return data.size() >= 8 && peekLE32(data, 0) == kDcxMagic;
  }
  int pageCount(std::span<const std::uint8_t> data) const override {
    return static_cast<int>(dcxPages(data).size());
  }
  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    auto pages = dcxPages(data);
    checkPage(page, static_cast<int>(pages.size()));
    // The page's own header gives the size and format; the type and page count are then
    // overwritten with those of the DCX file.
    ImageInfo info = infoOf(readHeader(pages[static_cast<std::size_t>(page)]));
    info.fileType = ftDCX;
    info.pageCount = static_cast<int>(pages.size());
    return info;
  }
  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    auto pages = dcxPages(data);
    checkPage(page, static_cast<int>(pages.size()));
    ImageBuffer image = loadPcx(pages[static_cast<std::size_t>(page)], options, info);
    if (info) {
      info->fileType = ftDCX;
      info->pageCount = static_cast<int>(pages.size());
    }
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makePcxReader() {
  return std::make_shared<PcxReader>();
}
std::shared_ptr<const ImageReader> makeDcxReader() {
  return std::make_shared<DcxReader>();
}

}  // namespace pelmora

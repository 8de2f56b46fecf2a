/*
 * Writes BMP and WBMP pictures to a stream and offers both as registry writers. WriteBmpStream
 * picks the header version, bit depth and run-length coding from IOParams. It writes provisional
 * headers with zero sizes and bit count, then the palette and rows bottom-up through
 * writeIndexedRows or its own 1-bit and 24/32-bit branches, and seeks back to rewrite complete
 * headers only after every row is out. A RowReporter shared by the branches reports progress
 * before each row and ends the loop on abort. WriteWbmpStream converts to pf1g, shrinks pictures
 * wider or taller than 255, and writes unpadded rows.
 */
#include "codecs/bmp_writer.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "codecs/colour_reduction.h"
#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

namespace {

// Little-endian, the order of BMP fields; putLE32 writes the low half first, so 0x00012345 gives
// 45 23 01 00.
void putLE16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void putLE32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  putLE16(v, x & 0xFFFF);
  putLE16(v, x >> 16);
}

// Emits literal pieces of at most 255 indexes between s and p for either coder.
template <typename Piece>
void flushLiterals(const std::uint8_t* index, int s, int p, Piece piece) {
  // A stretch of 600 literals leaves as pieces of 255, 255 and 90.
  while (s < p) {
    const int n = std::min(255, p - s);
    piece(index + s, n);
    s += n;
  }
}

// The common scan of both coders: runs of two or more equal indexes, literals in between.
template <typename Run, typename Piece>
void rleScan(const std::uint8_t* index, int n, Run run, Piece piece) {
  // s is the first index not yet written and p scans ahead. Runs are capped at 255 because their
  // count is one byte. Example: 5,5,5,7,8 gives run(3,5), then one literal piece 7,8.
  int p = 0;
  int s = 0;
  while (p < n) {
    if (p - s > 255) {
      flushLiterals(index, s, p, piece);
      s = p;
    }
    // Only two or more equal neighbours start a run; a lone index joins the literal stretch.
    if (p + 1 < n && index[p] == index[p + 1]) {
      flushLiterals(index, s, p, piece);
      int e = p + 1;
      while (e < n && e - p < 255 && index[e] == index[p]) ++e;
      run(e - p, index[p]);
      s = p = e;
    } else {
      ++p;
    }
  }
  flushLiterals(index, s, p, piece);
}

struct BmpLayout {
  int version = 1;  // 1 (40 bytes), 2 (12-byte core header) or 3 (64 bytes)
  int bits = 24;
  bool rle = false;
  std::uint32_t width = 0, height = 0;
  std::uint32_t xPpm = 0, yPpm = 0;
  std::uint32_t fileSize = 0, dataOffset = 0, imageSize = 0;
  bool complete = false;  // false: bit count, sizes and offset stay 0

  int headerSize() const { return version == 2 ? 12 : version == 3 ? 64 : 40; }

  // While complete is false, file size, data offset, image size and bit count are written as 0.
  // WriteBmpStream calls this twice, before and after the pixels, and both calls give the same
  // length for the same version.
  std::vector<std::uint8_t> headers() const {
    std::vector<std::uint8_t> h;
    h.reserve(14 + 64);
    h.push_back('B');
    h.push_back('M');
    putLE32(h, complete ? fileSize : 0);
    putLE32(h, 0);
    putLE32(h, complete ? dataOffset : 0);
    const std::uint32_t bitCount = complete ? static_cast<std::uint32_t>(bits) : 0;
    // The core header has 16-bit width, height, planes and bit count and no compression or colour
    // fields, which is why larger sides are refused for it.
    if (version == 2) {
      putLE32(h, 12);
      putLE16(h, width);
      putLE16(h, height);
      putLE16(h, 1);
      putLE16(h, bitCount);
      return h;
    }
    putLE32(h, static_cast<std::uint32_t>(headerSize()));
    putLE32(h, width);
    putLE32(h, height);
    putLE16(h, 1);
    putLE16(h, bitCount);
    // Compression 1 is RLE8 and 2 is RLE4; 0 stores rows uncompressed.
    putLE32(h, rle ? (bits == 4 ? 2 : 1) : 0);
    putLE32(h, complete ? imageSize : 0);
    putLE32(h, xPpm);
    putLE32(h, yPpm);
    // Colours used: the full table for 1, 4 and 8 bits (2, 16, 256 entries), 0 for 24 and 32 bits.
    putLE32(h, bits <= 8 ? (1u << bits) : 0);
    putLE32(h, bits == 32 ? 1 : (1u << bits));
    // The 64-byte header keeps the leading fields and zero-fills the rest: 14 + 64 = 78 bytes in
    // all.
    if (version == 3) h.resize(14 + 64, 0);
    return h;
  }
};

std::uint32_t pixelsPerMetre(int dpi) {
  // Dots per inch to dots per metre: 72 dpi gives 2834.6, rounded to 2835; negative results become
  // 0.
  return static_cast<std::uint32_t>(std::max(0.0, std::nearbyint(dpi / 2.54 * 100)));
}

class RowReporter {
 public:
  RowReporter(ProgressRecord& progress, int rows) : progress_(progress), rows_(rows) {
    // perRow is each row's share of 100, e.g. 0.5 for 200 rows.
    progress_.perRow = 100.0 / rows;
  }
  // Reports before a row; false when the save was aborted.
  bool beforeRow(int rowsDone, bool onlyOnChange = false) {
    // The 64-bit product keeps rowsDone * 100 from overflowing: row 30000 of 40000 gives 75. With
    // onlyOnChange a report is sent only when the whole percent moves.
    const int percent = static_cast<int>(static_cast<std::int64_t>(rowsDone) * 100 / rows_);
    if (!onlyOnChange || percent != last_) progress_.report(percent);
    last_ = percent;
    return !progress_.aborted();
  }

 private:
  ProgressRecord& progress_;
  int rows_;
  int last_ = -1;
};

void writePalette(std::vector<std::uint8_t>& out, const std::vector<Rgb>& palette, int entries,
                  bool core) {
  for (int i = 0; i < entries; ++i) {
    // Entries beyond the given palette are written as a default Rgb.
    const Rgb c = i < static_cast<int>(palette.size()) ? palette[i] : Rgb{};
    // Tables are stored blue, green, red; the 40- and 64-byte headers add a zero fourth byte per
    // entry, the core header uses three.
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    if (!core) out.push_back(0);
  }
}

// A pf8p picture whose indexes all lie below limit can be written into the smaller table without
// requantizing.
bool pf8pIndexesBelow(const ImageBuffer& image, int limit) {
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x)
      if (p[x] >= limit) return false;
  }
  return true;
}

}  // namespace

void BmpRle8EncodeRow(const std::uint8_t* index, int count, std::vector<std::uint8_t>& out) {
  rleScan(
      index, count,
      [&](int n, std::uint8_t c) {
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(c);
      },
      [&](const std::uint8_t* p, int n) {
        // After a zero byte a count of 0, 1 or 2 is an escape, so absolute mode needs at least
        // three indexes; one or two are sent as runs of length 1.
        if (n <= 2) {
          for (int i = 0; i < n; ++i) {
            out.push_back(1);
            out.push_back(p[i]);
          }
          return;
        }
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), p, p + n);
        // Absolute data is padded to a 16-bit boundary: 5 indexes take 5 bytes plus one zero.
        if (n & 1) out.push_back(0);
      });
  // 0,0 ends the row.
  out.push_back(0);
  out.push_back(0);
}

void BmpRle4EncodeRow(const std::uint8_t* index, int count, std::vector<std::uint8_t>& out) {
  rleScan(
      index, count,
      [&](int n, std::uint8_t c) {
        out.push_back(static_cast<std::uint8_t>(n));
        // An RLE4 run alternates the two nibbles of its byte; the same index in both gives a solid
        // run.
        out.push_back(static_cast<std::uint8_t>(((c & 15) << 4) | (c & 15)));
      },
      [&](const std::uint8_t* p, int n) {
        if (n == 1) {
          out.push_back(1);
          out.push_back(static_cast<std::uint8_t>((p[0] & 15) << 4));
          return;
        }
        // Two different indexes fit one run of length 2 whose nibbles alternate p[0], p[1].
        if (n == 2) {
          out.push_back(2);
          out.push_back(static_cast<std::uint8_t>(((p[0] & 15) << 4) | (p[1] & 15)));
          return;
        }
        // The absolute count is in pixels packed two per byte, high nibble first, and padding goes
        // by packed bytes: 5 indexes take 3 bytes, odd, so one zero follows.
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(n));
        const int packed = (n + 1) / 2;
        for (int i = 0; i < n; i += 2) {
          const int lowNibble = i + 1 < n ? (p[i + 1] & 15) : 0;
          out.push_back(static_cast<std::uint8_t>(((p[i] & 15) << 4) | lowNibble));
        }
        if (packed & 1) out.push_back(0);
      });
  out.push_back(0);
  out.push_back(0);
}

namespace {

// The palette and the index rows of a 4- or 8-bit picture, bottom row first; returns false
// when the save was stopped. dataStart receives where the rows begin.
bool writeIndexedRows(Stream& out, const ImageBuffer& src, const BmpLayout& layout,
                      std::vector<Rgb>& written, RowReporter& rows, std::size_t rowLength,
                      std::uint64_t& dataStart) {
  const bool core = layout.version == 2;
  const int width = src.width();
  const int height = src.height();
  std::vector<std::uint8_t> row;
  row.reserve(rowLength + 2 * static_cast<std::size_t>(width) + 8);
  bool aborted = false;
  // 16 entries for 4 bits, 256 for 8.
  const int entries = 1 << layout.bits;
  std::optional<ImageBuffer> converted;
  const PixelFormat pf = src.pixelFormat();
  // Index bytes are used as they stand only when they fit the table; a palette picture with
  // higher indexes goes through the quantizer like any colour picture.
  const bool direct = (pf == pf8p && (layout.bits == 8 || pf8pIndexesBelow(src, entries))) ||
                      (pf == pf8g && layout.bits == 8);
  if (!direct && pf != pf24RGB) converted = convertTo(src, pf24RGB);
  const ImageBuffer& work = converted ? *converted : src;
  // The palette always comes from the quantizer over work, direct or not; written is resized to
  // exactly entries so the table matches the header's colour count.
  const Quantizer quantizer(work, entries);
  written = quantizer.palette();
  written.resize(static_cast<std::size_t>(entries));
  std::vector<std::uint8_t> palette;
  writePalette(palette, written, entries, core);
  out.write(palette);
  // dataStart marks the first row byte, later used for the data offset and image size.
  dataStart = out.position();

  std::vector<std::uint8_t> index(static_cast<std::size_t>(width));
  for (int i = 0; i < height && !aborted; ++i) {
    if (!rows.beforeRow(i)) {
      aborted = true;
      break;
    }
    // BMP stores the bottom row first.
    const int y = height - 1 - i;
    if (direct)
      std::copy_n(work.scanLine(y), width, index.begin());
    else
      quantizer.indexRow(work.scanLine(y), width, index.data());
    row.clear();
    // Coded rows keep their own length; only uncompressed rows are padded to rowLength.
    if (layout.rle) {
      if (layout.bits == 8)
        BmpRle8EncodeRow(index.data(), width, row);
      else
        BmpRle4EncodeRow(index.data(), width, row);
    } else if (layout.bits == 8) {
      row.assign(index.begin(), index.end());
      row.resize(rowLength, 0);
    } else {
      // Two indexes per byte, the left pixel in the high nibble; an odd width leaves the last low
      // nibble 0.
      for (int x = 0; x < width; x += 2) {
        const int low = x + 1 < width ? (index[x + 1] & 15) : 0;
        row.push_back(static_cast<std::uint8_t>(((index[x] & 15) << 4) | low));
      }
      row.resize(rowLength, 0);
    }
    out.write(row);
  }
  // The end-of-bitmap code 0,1 follows the last row only when every row was written.
  if (!aborted && layout.rle) {
    const std::uint8_t endOfBitmap[2] = {0, 1};
    out.write(endOfBitmap, 2);
  }
  return !aborted;
}

}  // namespace

WritePlan WriteBmpStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress) {
  if (image.empty()) {
    throw Error("cannot write an empty picture as BMP");
  }
  const bool keepAlpha = params.BmpKeepAlpha;
  BmpLayout layout;
  // Any header version other than 2 or 3 falls back to the 40-byte header.
  layout.version =
      (params.BmpHeaderVersion == 2 || params.BmpHeaderVersion == 3) ? params.BmpHeaderVersion : 1;
  if (layout.version == 2 && (image.width() > 0xFFFF || image.height() > 0xFFFF)) {
    throw Error("the picture is too large for a BMP file with the 12-byte header");
  }

  // Alpha and the in-pixel RGBA form are settled on a copy; the caller's buffer stays as it is.
  std::optional<ImageBuffer> copy;
  // The checks below then look at the copy, not at the caller's pfRGBA32 buffer.
  if (image.pixelFormat() == pfRGBA32) copy = convertTo(image, pf24RGB);
  // Without BmpKeepAlpha an alpha channel is removed on a copy, which is made here only if
  // pfRGBA32 did not already make one.
  if ((copy ? copy->hasAlphaChannel() : image.hasAlphaChannel()) && !keepAlpha) {
    if (!copy) copy = image.pixelFormat() == pf24RGB ? image : convertTo(image, pf24RGB);
    copy->removeAlphaChannel(true, 0xFFFFFF);
  }
  const ImageBuffer& src = copy ? *copy : image;

  // BitsPerSample 1 or 4 decides first; otherwise one sample means 8 bits, and 32 bits is chosen
  // only when an alpha channel is still present after the step above.
  if (params.BitsPerSample == 1 || params.BitsPerSample == 4)
    layout.bits = params.BitsPerSample;
  else if (params.SamplesPerPixel == 1)
    layout.bits = 8;
  else
    layout.bits = src.hasAlphaChannel() ? 32 : 24;
  // RLE needs 4 or 8 bits and the compression field, which the core header lacks; otherwise
  // BmpCompression has no effect.
  layout.rle =
      params.BmpCompression == 1 && (layout.bits == 4 || layout.bits == 8) && layout.version != 2;
  layout.width = static_cast<std::uint32_t>(src.width());
  layout.height = static_cast<std::uint32_t>(src.height());
  layout.xPpm = pixelsPerMetre(params.DpiX);
  layout.yPpm = pixelsPerMetre(params.DpiY);
  const bool core = layout.version == 2;

  // start lets the headers be rewritten in place and the sizes be measured from where this picture
  // begins in the stream.
  const std::uint64_t start = out.position();
  out.write(layout.headers());
  WritePlan plan;
  plan.handed = image.pixelFormat();
  // 24 and 32 bits both report three 8-bit samples.
  plan.bitsPerSample = std::min(layout.bits, 8);
  plan.samplesPerPixel = layout.bits > 8 ? 3 : 1;

  const int width = src.width();
  const int height = src.height();
  // Rows are padded to 4 bytes: width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4 words, 16
  // bytes.
  const std::size_t rowLength =
      ((static_cast<std::size_t>(width) * static_cast<std::size_t>(layout.bits) + 31) / 32) * 4;
  std::vector<std::uint8_t> row;
  row.reserve(rowLength + 2 * static_cast<std::size_t>(width) + 8);
  RowReporter rows(progress, height);
  bool aborted = false;
  std::uint64_t dataStart = 0;

  if (layout.bits == 4 || layout.bits == 8) {
    aborted = !writeIndexedRows(out, src, layout, plan.palette, rows, rowLength, dataStart);
  } else if (layout.bits == 1) {
    std::optional<ImageBuffer> converted;
    // Used when the source is already pf1g or goes through plain conversion.
    std::vector<Rgb> palette{Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    if (src.pixelFormat() != pf1g) {
      // When TwoColourReduce yields a result, its bits and its two colours are written; otherwise
      // the picture is converted to pf1g with the black and white table.
      if (auto two = TwoColourReduce(src)) {
        converted = std::move(two->bits);
        palette = {two->a, two->b};
      } else {
        converted = convertTo(src, pf1g);
      }
    }
    const ImageBuffer& work = converted ? *converted : src;
    plan.palette = palette;
    std::vector<std::uint8_t> bytes;
    writePalette(bytes, palette, 2, core);
    out.write(bytes);
    dataStart = out.position();
    for (int i = 0; i < height; ++i) {
      if (!rows.beforeRow(i, true)) {
        aborted = true;
        break;
      }
      const std::uint8_t* bits = work.scanLine(height - 1 - i);
      // Packed bits are copied as they stand and padded with zeros to rowLength.
      row.assign(bits, bits + work.rowBytes());
      row.resize(rowLength, 0);
      out.write(row);
    }
  } else {
    std::optional<ImageBuffer> converted;
    if (src.pixelFormat() != pf24RGB) converted = convertTo(src, pf24RGB);
    const ImageBuffer& work = converted ? *converted : src;
    dataStart = out.position();
    const ImageBuffer* alpha = work.alphaChannelOrNull();
    for (int i = 0; i < height; ++i) {
      if (!rows.beforeRow(i)) {
        aborted = true;
        break;
      }
      const int y = height - 1 - i;
      const std::uint8_t* p = work.scanLine(y);
      // A 24-bit row copies three bytes per pixel of the pf24RGB buffer unchanged.
      if (layout.bits == 24) {
        row.assign(p, p + 3 * static_cast<std::size_t>(width));
      } else {
        // Alpha comes from the separate channel; without one every pixel gets 255 in its fourth
        // byte.
        const std::uint8_t* a = (keepAlpha && alpha) ? alpha->scanLine(y) : nullptr;
        row.resize(4 * static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
          row[4 * x] = p[3 * x];
          row[4 * x + 1] = p[3 * x + 1];
          row[4 * x + 2] = p[3 * x + 2];
          row[4 * x + 3] = a ? a[x] : 255;
        }
      }
      // Zeros up to the 4-byte boundary; a 32-bit row already ends on one.
      row.resize(rowLength, 0);
      out.write(row);
    }
  }

  // An aborted save keeps the provisional headers, with zero sizes and bit count.
  if (aborted) return plan;
  const std::uint64_t end = out.position();
  // Sizes are measured from start; imageSize includes row padding and, for RLE, the end-of-bitmap
  // code.
  layout.fileSize = static_cast<std::uint32_t>(end - start);
  layout.dataOffset = static_cast<std::uint32_t>(dataStart - start);
  layout.imageSize = static_cast<std::uint32_t>(end - dataStart);
  layout.complete = true;
  // The rewritten headers have the same length as the first ones, and seeking back to end lets
  // later writes follow the picture.
  out.seek(start);
  out.write(layout.headers());
  out.seek(end);
  return plan;
}

// ---------------------------------------------------------------------------------------------

namespace {

// WBMP multi-byte integer: 7 bits per byte, most significant group first, every byte but the last
// with its top bit set. 300 is 2*128 + 44 and gives 0x82 0x2C.
void putMultiByte(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n-- > 1) out.push_back(static_cast<std::uint8_t>(groups[n] | 0x80));
  out.push_back(groups[0]);
}

bool bitAt(const std::uint8_t* row, int x) {
  // Bit 7 of each byte is the leftmost pixel.
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Scales a pf1g picture by area: a target pixel is white when at least half of the source
// pixels it covers are white.
ImageBuffer shrinkBits(const ImageBuffer& src, int width, int height) {
  ImageBuffer out(width, height, pf1g);
  const std::int64_t sw = src.width(), sh = src.height();
  for (int y = 0; y < height; ++y) {
    // Each target row covers source rows y0 to y1 - 1, at least one: 600 rows into 255 gives
    // target row 0 source rows 0 and 1.
    const int y0 = static_cast<int>(y * sh / height);
    const int y1 = std::max(y0 + 1, static_cast<int>((y + 1) * sh / height));
    std::uint8_t* o = out.scanLine(y);
    for (int x = 0; x < width; ++x) {
      const int x0 = static_cast<int>(x * sw / width);
      const int x1 = std::max(x0 + 1, static_cast<int>((x + 1) * sw / width));
      int white = 0;
      for (int sy = y0; sy < y1; ++sy) {
        const std::uint8_t* s = src.scanLine(sy);
        for (int sx = x0; sx < x1; ++sx) white += bitAt(s, sx);
      }
      // Ties count as set: two set pixels out of four set the target pixel.
      if (2 * white >= (y1 - y0) * (x1 - x0))
        o[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
  }
  return out;
}

}  // namespace

WritePlan WriteWbmpStream(Stream& out, const ImageBuffer& image, const IOParams&,
                          ProgressRecord& progress) {
  if (image.empty()) {
    throw Error("cannot write an empty picture as WBMP");
  }
  std::optional<ImageBuffer> converted;
  if (image.pixelFormat() != pf1g) converted = convertTo(image, pf1g);
  const ImageBuffer* work = converted ? &*converted : &image;

  std::optional<ImageBuffer> scaled;
  const int w = work->width(), h = work->height();
  if (w > 255 || h > 255) {
    // A very long, thin picture keeps at least one pixel across.
    const std::int64_t nw = w > h ? 255 : std::max<std::int64_t>(1, std::int64_t{w} * 255 / h);
    const std::int64_t nh = w > h ? std::max<std::int64_t>(1, std::int64_t{h} * 255 / w) : 255;
    scaled = shrinkBits(*work, static_cast<int>(nw), static_cast<int>(nh));
    work = &*scaled;
  }

  // Type 0 and a fixed-header byte of 0, then width and height.
  std::vector<std::uint8_t> header{0, 0};
  putMultiByte(header, static_cast<std::uint32_t>(work->width()));
  putMultiByte(header, static_cast<std::uint32_t>(work->height()));
  out.write(header);

  const std::size_t rowLength = (static_cast<std::size_t>(work->width()) + 7) / 8;
  // Bits past the width in the last byte are cleared: width 10 takes 2 bytes, spare is 6, mask
  // 0xC0.
  const int spare = static_cast<int>(rowLength * 8) - work->width();
  std::vector<std::uint8_t> row(rowLength);
  progress.perRow = 100.0 / work->height();
  for (int y = 0; y < work->height(); ++y) {
    // Percent from the row index: row 50 of 200 reports 25.
    progress.report(static_cast<int>(static_cast<std::int64_t>(y) * 100 / work->height()));
    std::copy_n(work->scanLine(y), rowLength, row.begin());
    if (spare) row[rowLength - 1] &= static_cast<std::uint8_t>(0xFF << spare);
    out.write(row);
  }
  WritePlan plan;
  // handed records the caller's format, not the converted one.
  plan.handed = image.pixelFormat();
  plan.bitsPerSample = 1;
  plan.samplesPerPixel = 1;
  return plan;
}

namespace {

// Registry adapters: the write target is not used and the call goes straight to the stream writer.
class BmpWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    return WriteBmpStream(out, image, params, progress);
  }
};

class WbmpWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    return WriteWbmpStream(out, image, params, progress);
  }
};

}  // namespace

// Each call returns a new shared writer.
std::shared_ptr<const ImageWriter> bmpWriter() {
  return std::make_shared<const BmpWriter>();
}

std::shared_ptr<const ImageWriter> wbmpWriter() {
  return std::make_shared<const WbmpWriter>();
}

}  // namespace pelmora

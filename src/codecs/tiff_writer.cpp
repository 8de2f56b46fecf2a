/*
 * Writes one TIFF page, either as a new little-endian file or as a further page linked into an
 * existing one. WriteTiff first brings the source to a form the writer stores. planTiffPage then
 * settles the stored pixel form, samples, photometric and compression from the request and from
 * questions about the picture. Next come the 8-byte header placeholder (or the search for the link
 * to rewrite), the strips through StripCoder, and the directory. TiffIfdWriter writes each value
 * too large for an entry to the stream at once and keeps the entry, so tag data lands before and
 * after the strips and the sorted directory comes last. Linking the directory in is the final
 * step, so an aborted page is never linked.
 */
#include "codecs/tiff_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "codecs/ccitt_encoder.h"
#include "codecs/colour_reduction.h"
#include "codecs/deep_samples.h"
#include "codecs/deflate_block.h"
#include "codecs/jpeg_writer.h"
#include "codecs/lzw_encoder.h"
#include "codecs/packbits.h"
#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"
#include "image/page_threads.h"

namespace pelmora {

// ---------------------------------------------------------------------------------------------
// Directory builder

std::pair<std::uint32_t, std::uint32_t> tiffRational(double x) {
  if (!(x >= 0)) x = 0;  // negative and NaN values have no unsigned rational
  // Values too large for 32 bits are held at the largest numerator over 1.
  if (x >= 4294967295.0) return {0xFFFFFFFFu, 1};
  // Whole numbers such as 72 or 300 are stored as x / 1.
  if (x == std::floor(x)) return {static_cast<std::uint32_t>(x), 1};
  // Convergents h/k of the continued fraction of x.
  std::uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double rest = x;
  // If the first term alone is past the limit, this whole part over 1 is what is returned.
  std::uint32_t num = static_cast<std::uint32_t>(std::floor(x)), den = 1;
  // Example with 0.5: the first term 0 gives 0/1. The remainder 2 then gives the convergent 1/2,
  // which matches exactly and ends the loop.
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(rest);
    const std::uint64_t ai = static_cast<std::uint64_t>(a);
    const std::uint64_t h2 = ai * h1 + h0;
    const std::uint64_t k2 = ai * k1 + k0;
    // Stops at the last convergent whose terms stay below 2^31, keeping the closest fraction found
    // so far.
    if (h2 > 0x7FFFFFFFu || k2 > 0x7FFFFFFFu) break;
    num = static_cast<std::uint32_t>(h2);
    den = static_cast<std::uint32_t>(k2);
    // An error below 5e-9 is treated as exact.
    if (std::fabs(static_cast<double>(num) / den - x) < 5e-9) break;
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    const double frac = rest - a;
    // A remainder of zero means x was reached exactly, and taking its reciprocal would divide by
    // zero.
    if (frac <= 0) break;
    rest = 1.0 / frac;
  }
  return {num, den};
}

// Values stored outside an entry must start on an even byte, so a pad byte is written first when
// needed. The offset returned is the stream position, which must fit in 32 bits.
std::uint32_t TiffIfdWriter::alignedPosition() {
  if (stream_.position() & 1) stream_.writeByte(0);
  const std::uint64_t pos = stream_.position();
  if (pos > 0xFFFFFFFFu) throw Error("the TIFF file would grow beyond 4 GB");
  return static_cast<std::uint32_t>(pos);
}

void TiffIfdWriter::addShort(std::uint16_t tag, std::uint16_t v) {
  entries_.push_back({tag, kShort, 1, v});
}

void TiffIfdWriter::addLong(std::uint16_t tag, std::uint32_t v) {
  entries_.push_back({tag, kLong, 1, v});
}

// Up to two shorts live in the entry's value field, the first in the low 16 bits. More are written
// out of line now, and the entry points at them.
void TiffIfdWriter::addShortArray(std::uint16_t tag, const std::vector<std::uint16_t>& values) {
  Entry e{tag, kShort, static_cast<std::uint32_t>(values.size()), 0};
  if (values.size() <= 2) {
    for (std::size_t i = 0; i < values.size(); ++i) e.value |= std::uint32_t{values[i]} << (16 * i);
  } else {
    e.value = alignedPosition();
    std::vector<std::uint8_t> bytes(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(values[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(values[i] >> 8);
    }
    stream_.write(bytes.data(), bytes.size());
  }
  entries_.push_back(e);
}

// Longs given as an array always go out of line, even a single one; single values use addLong
// instead.
void TiffIfdWriter::addLongArray(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  Entry e{tag, kLong, static_cast<std::uint32_t>(values.size()), alignedPosition()};
  std::vector<std::uint8_t> bytes(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(values[i] >> (8 * b));
  stream_.write(bytes.data(), bytes.size());
  entries_.push_back(e);
}

// A rational is two longs, numerator then denominator, and never fits in an entry, so it is
// written out of line.
void TiffIfdWriter::addRational(std::uint16_t tag, double x) {
  const auto [num, den] = tiffRational(x);
  Entry e{tag, kRational, 1, alignedPosition()};
  stream_.writeLE32(num);
  stream_.writeLE32(den);
  entries_.push_back(e);
}

// Empty text adds no tag. Text of up to four characters is packed into the entry, with the number
// of characters as its count. Longer text is written out of line with a terminating zero, which
// the count includes.
void TiffIfdWriter::addAscii(std::uint16_t tag, const std::string& text) {
  if (text.empty()) return;
  Entry e{tag, kAscii, static_cast<std::uint32_t>(text.size()), 0};
  if (text.size() <= 4) {
    for (std::size_t i = 0; i < text.size(); ++i)
      e.value |= std::uint32_t{static_cast<std::uint8_t>(text[i])} << (8 * i);
  } else {
    e.count = static_cast<std::uint32_t>(text.size() + 1);
    e.value = alignedPosition();
    stream_.write(text.data(), text.size());
    stream_.writeByte(0);
  }
  entries_.push_back(e);
}

// count replaces the entry's count when the bytes stand for values of another size, such as the
// IPTC block counted in longs; zero means one per byte. Empty data adds no tag.
void TiffIfdWriter::addBytes(std::uint16_t tag, Type type, const std::vector<std::uint8_t>& bytes,
                             std::uint32_t count) {
  if (bytes.empty()) return;
  Entry e{tag, type, count ? count : static_cast<std::uint32_t>(bytes.size()), 0};
  if (bytes.size() <= 4) {
    // Four bytes or fewer live in the entry itself, as every reader expects.
    for (std::size_t i = 0; i < bytes.size(); ++i) e.value |= std::uint32_t{bytes[i]} << (8 * i);
  } else {
    e.value = alignedPosition();
    stream_.write(bytes.data(), bytes.size());
  }
  entries_.push_back(e);
}

// Entries are added in the order their data is written, but the directory needs ascending tags.
// The stable sort keeps entries with equal tags in the order they were added.
std::vector<TiffIfdWriter::Entry> TiffIfdWriter::sortedEntries() const {
  auto sorted = entries_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  return sorted;
}

// Writes at the current position a 2-byte entry count, 12 bytes per entry (tag, type, count, then
// value or offset), and the 4-byte link to the next directory, all little-endian.
void TiffIfdWriter::writeDirectory(std::uint32_t nextLink) {
  const auto sorted = sortedEntries();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 + sorted.size() * 12 + 4);
  auto put16 = [&](std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(static_cast<std::uint32_t>(sorted.size()));
  for (const auto& e : sorted) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    put32(e.value);
  }
  put32(nextLink);
  stream_.write(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------------------------
// The page writer

namespace {

// Values of the compression tag.
constexpr std::uint16_t kCompNone = 1, kCompHuffman = 2, kCompG3 = 3, kCompG4 = 4, kCompLzw = 5,
                        kCompJpeg = 7, kCompPackBits = 32773, kCompDeflate = 32946;
// Values of the photometric interpretation tag.
constexpr std::uint16_t kPhotometricWhiteIsZero = 0, kPhotometricBlackIsZero = 1,
                        kPhotometricRgb = 2, kPhotometricPalette = 3, kPhotometricSeparated = 5,
                        kPhotometricYCbCr = 6, kPhotometricCieLab = 8;
// Tags, in the order of their numbers.
constexpr std::uint16_t kTagNewSubfileType = 254, kTagImageWidth = 256, kTagImageLength = 257,
                        kTagBitsPerSample = 258, kTagCompression = 259, kTagPhotometric = 262,
                        kTagFillOrder = 266, kTagDocumentName = 269, kTagImageDescription = 270,
                        kTagStripOffsets = 273, kTagSamplesPerPixel = 277, kTagRowsPerStrip = 278,
                        kTagStripByteCounts = 279, kTagXResolution = 282, kTagYResolution = 283,
                        kTagPlanarConfiguration = 284, kTagPageName = 285, kTagXPosition = 286,
                        kTagYPosition = 287, kTagT4Options = 292, kTagT6Options = 293,
                        kTagResolutionUnit = 296, kTagPageNumber = 297, kTagPredictor = 317,
                        kTagColorMap = 320, kTagCleanFaxData = 327, kTagExtraSamples = 338,
                        kTagXmp = 700, kTagAnnotations = 32932, kTagIptc = 33723,
                        kTagPhotoshop = 34377, kTagIccProfile = 34675, kTagImageSourceData = 37724;
// Values of other tags.
constexpr std::uint16_t kResolutionUnitInch = 2, kPlanarChunky = 1, kPredictorHorizontal = 2,
                        kExtraSampleUnassociatedAlpha = 2;

bool isFax(std::uint16_t compressionTag) {
  return compressionTag == kCompHuffman || compressionTag == kCompG3 || compressionTag == kCompG4;
}

// Reads a 16-bit sample in the host's byte order from an address that need not be aligned.
std::uint16_t loadU16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The writer context of one page.
struct TiffWriterContext {
  // The LZW encoder hook, called with a row to code it and with no data to end the strip.
  TiffLzwEncoderHook lzw = nullptr;
  std::uint16_t compression = kCompNone;
  int twoD = 0;
  int fillOrder = 1;
};

// Readers for the existing file's header and chain; findInsertLink accepts only little-endian
// files.
std::uint16_t readLE16(const std::uint8_t* b) {
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t readLE32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}

// True only when the picture has an alpha channel and anyTranslucent finds a value in it.
bool anyTransparent(const ImageBuffer& image) {
  const ImageBuffer* a = image.alphaChannelOrNull();
  return a && anyTranslucent(*a);
}

// Holds one deflate stream; released on every path.
class Deflater {
 public:
  // The zlib stream is set up here and ended in the destructor, so an Error thrown while coding
  // still frees it.
  explicit Deflater(int level) {
    if (deflateInit(&zs_, level) != Z_OK) throw Error("cannot start the Deflate compressor");
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Feeds one piece of input and writes the compressor's output 16 KiB at a time. Without finish,
  // the loop runs while an output buffer comes back full, since more output may be waiting. With
  // finish, it runs until zlib reports the end of the stream.
  void feed(const std::uint8_t* data, std::size_t size, Stream& out, bool finish) {
    // zlib's interface takes a non-const input pointer; the data is only read.
    zs_.next_in = const_cast<Bytef*>(data);
    zs_.avail_in = static_cast<uInt>(size);
    std::uint8_t buffer[16384];
    int rc;
    do {
      zs_.next_out = buffer;
      zs_.avail_out = sizeof buffer;
      rc = deflate(&zs_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw Error("the Deflate compressor failed");
      out.write(buffer, sizeof buffer - zs_.avail_out);
    } while (zs_.avail_out == 0 || (finish && rc != Z_STREAM_END));
  }

 private:
  z_stream zs_{};
};

// Compresses the rows of the strips one after another and records where each strip lies.
class StripCoder {
 public:
  StripCoder(Stream& out, TiffWriterContext& ctx, int width, int zlibLevel)
      : out_(out), ctx_(ctx), width_(width), zlibLevel_(zlibLevel) {}

  // rowBytes: the size of one row before compression.
  void beginStrip(std::size_t rowBytes) {
    // The strip's offset is recorded before any of its bytes; endStrip adds the byte count.
    offsets_.push_back(checkedPosition());
    // Each strip must decode on its own, so the fax and LZW states start fresh.
    ccitt_ = CcittState{};
    lzwState_.reset();
    if (ctx_.compression == kCompDeflate) {
      // libdeflate compresses the strip a piece at a time where it is the faster coder and a
      // row fits in a piece; otherwise zlib streams the rows.
      const int level = BlockDeflateLevel(zlibLevel_, DeflateData::Plain);
      const std::size_t pieceBytes = std::min(kDeflatePieceBytes, DeflateBlockLimit());
      // The block coder is chosen only for a level of 0 or more and rows that fit in one piece;
      // each strip gets a new coder.
      if (level >= 0 && rowBytes <= pieceBytes)
        pieces_ = std::make_unique<DeflatePieces>(
            level, pieceBytes,
            [this](const std::uint8_t* data, std::size_t size) { out_.write(data, size); },
            PageThreads());
      else
        deflater_ = std::make_unique<Deflater>(zlibLevel_);
    }
  }

  // Codes one row of size bytes into the current strip; no compression, and any code not listed,
  // copies the row unchanged. JPEG pages never reach this method, because writeStrips hands them
  // to the JPEG writer.
  void row(const std::uint8_t* bytes, std::size_t size) {
    switch (ctx_.compression) {
      case kCompPackBits:
        packed_.clear();
        packBitsRow(bytes, size, packed_);
        out_.write(packed_.data(), packed_.size());
        break;
      case kCompLzw:
        ctx_.lzw(bytes, size, out_, lzwState_);
        break;
      case kCompDeflate:
        if (deflater_)
          deflater_->feed(bytes, size, out_, false);
        else
          pieces_->add(bytes, size);
        break;
      case kCompHuffman:
        CcittHuffmanRow(bytes, width_, out_, ctx_.fillOrder, ccitt_);
        break;
      case kCompG3:
        if (ctx_.twoD)
          CcittG3TwoDRow(bytes, width_, out_, ctx_.fillOrder, ccitt_);
        else
          CcittG3OneDRow(bytes, width_, out_, ctx_.fillOrder, ccitt_);
        break;
      case kCompG4:
        CcittG4Row(bytes, width_, out_, ctx_.fillOrder, ccitt_);
        break;
      default:
        out_.write(bytes, size);
        break;
    }
  }

  // Ends the code of coders that carry data from row to row. The strip's byte count is then the
  // distance from its recorded offset to the current position.
  void endStrip() {
    switch (ctx_.compression) {
      case kCompLzw:
        // The LZW hook is called with no data to end the strip, and its state is dropped.
        ctx_.lzw(nullptr, 0, out_, lzwState_);
        lzwState_.reset();
        break;
      case kCompDeflate:
        if (deflater_) {
          deflater_->feed(nullptr, 0, out_, true);
          deflater_.reset();
        } else {
          pieces_->finish();
          pieces_.reset();
        }
        break;
      case kCompG3:
        if (ctx_.twoD)
          CcittG3TwoDRow(nullptr, width_, out_, ctx_.fillOrder, ccitt_);
        else
          CcittG3OneDRow(nullptr, width_, out_, ctx_.fillOrder, ccitt_);
        break;
      case kCompG4:
        CcittG4Row(nullptr, width_, out_, ctx_.fillOrder, ccitt_);
        break;
      default:
        break;
    }
    counts_.push_back(checkedPosition() - offsets_.back());
  }

  // A coder of the same kind writing to out, for a strip coded apart from the others.
  StripCoder sibling(Stream& out) const { return StripCoder(out, ctx_, width_, zlibLevel_); }

  // Records a strip written by someone else (the JPEG encoder, a strip coded apart).
  void recordStrip(std::uint32_t offset) {
    // The strip is taken to end at the current position, so this must be called right after the
    // strip's bytes are written.
    offsets_.push_back(offset);
    counts_.push_back(checkedPosition() - offset);
  }

  const std::vector<std::uint32_t>& offsets() const { return offsets_; }
  const std::vector<std::uint32_t>& counts() const { return counts_; }

 private:
  // Strip offsets and counts are 32-bit values, so positions past 4 GB are refused.
  std::uint32_t checkedPosition() const {
    const std::uint64_t pos = out_.position();
    if (pos > 0xFFFFFFFFu) throw Error("the TIFF file would grow beyond 4 GB");
    return static_cast<std::uint32_t>(pos);
  }

  Stream& out_;
  TiffWriterContext& ctx_;
  int width_;
  int zlibLevel_;
  CcittState ccitt_;
  LzwStatePtr lzwState_;
  std::unique_ptr<Deflater> deflater_;
  std::unique_ptr<DeflatePieces> pieces_;
  std::vector<std::uint8_t> packed_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> counts_;
};

// Packs the low bits of each value, most significant bit first.
void packLowBits(const std::uint8_t* values, int count, int bits, std::uint8_t* out) {
  // Example with bits 4 and values 1, 2, 3: the bytes are 0x12, then 0x30, whose last four bits
  // are zero padding. out must hold (count * bits + 7) / 8 bytes.
  std::uint32_t acc = 0;
  int held = 0;
  std::size_t o = 0;
  const std::uint32_t mask = (1u << bits) - 1;
  for (int i = 0; i < count; ++i) {
    acc = (acc << bits) | (values[i] & mask);
    held += bits;
    while (held >= 8) {
      held -= 8;
      out[o++] = static_cast<std::uint8_t>(acc >> held);
    }
  }
  if (held > 0) out[o] = static_cast<std::uint8_t>(acc << (8 - held));
}

void putLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Formats the writer stores natively; everything else goes through pf24RGB first. A deep page
// keeps its 16 bits unless the record asks for what cannot hold them: JPEG strips, or a
// bilevel grey page.
bool keptAsIs(PixelFormat f, const IOParams& params) {
  const bool jpeg = params.TiffCompressionKind == TiffCompression::Jpeg;
  switch (f) {
    case pf1g:
    case pf24RGB:
    case pfCMYK:
      return true;
    case pfRGB48:
      return !jpeg;
    case pf16g:
      return !jpeg && !(params.BitsPerSample == 1 && params.SamplesPerPixel == 1);
    default:
      return false;
  }
}

// The page format on the record's codes while the rules adjust it.
struct Format {
  int bits, samples, photometric, compression;
};

// The rules that follow from the request alone, in the order they apply.
Format adjustRequested(const TiffPageRequest& r) {
  const PixelFormat f = r.source;
  Format x{r.bitsPerSample, r.samplesPerPixel, code(r.photometric), code(r.compression)};
  // JPEG strips take 8-bit samples, one for grey or three for colour.
  if (x.compression == code(TiffCompression::Jpeg)) {
    x.bits = 8;
    if (x.samples != 1 && x.samples != 3) x.samples = 3;
  }
  // A single 1-bit sample from a bilevel or colour picture is written as black-is-zero bilevel,
  // whatever photometric was asked.
  if ((f == pf1g || f == pf24RGB) && x.samples == 1 && x.bits == 1)
    x.photometric = code(TiffPhotometric::BlackIsZero);
  // Colour at 8 bits with one or two samples becomes a palette page.
  if (f == pf24RGB && x.samples <= 2 && x.bits == 8) {
    if (!r.sourceHasAlpha) {
      x.photometric = code(TiffPhotometric::Palette);
      x.samples = 1;
    } else {
      // A palette has no room for alpha: colour with an alpha sample, uncompressed.
      x = {8, 4, code(TiffPhotometric::Rgb), code(TiffCompression::None)};
    }
  }
  return x;
}

bool greyPhotometric(int p) {
  return p == code(TiffPhotometric::WhiteIsZero) || p == code(TiffPhotometric::BlackIsZero);
}

bool bilevelLayout(const Format& x) {
  return x.bits == 1 && x.samples == 1 && greyPhotometric(x.photometric);
}

// The rules that depend on the stored pixel form (and, for one-sample layouts, on whether the
// reduced picture is grey).
void adjustToStored(Format& x, PixelFormat stored, TiffPagePlan& plan,
                    const TiffPictureQuestions& ask) {
  const int rgb = code(TiffPhotometric::Rgb), palette = code(TiffPhotometric::Palette);
  // A single sample of 2 to 8 bits or of 16 bits, or a 1-bit palette, means reducing the picture
  // to a few colours.
  if (x.samples == 1 && (x.bits <= 8 || x.bits == 16) && (x.bits > 1 || x.photometric == palette)) {
    plan.reduced = true;
    // The colour count is 1 << bits, capped at 256: 4 bits give 16, and both 8 and 16 bits give
    // 256.
    plan.reducedColours = std::min(1 << std::min(x.bits, 9), 256);
    // Asking this builds the quantizer that later indexes the rows. A grey answer gives a page of
    // grey levels instead of a palette.
    if (ask.paletteIsGrey(stored, plan.reducedColours)) {
      x.photometric = code(TiffPhotometric::BlackIsZero);
    } else {
      // A palette page keeps only the codes that take index rows.
      const int c = x.compression;
      if (c != code(TiffCompression::Lzw) && c != code(TiffCompression::PackBits) &&
          c != code(TiffCompression::Zip))
        x.compression = code(TiffCompression::None);
      x.photometric = palette;
      if (x.bits == 16) x.bits = 8;
    }
  } else if ((x.samples == 1 || x.samples == 4) && stored == pf24RGB) {
    x = {24, 3, code(TiffPhotometric::BlackIsZero), x.compression};
  }
  // The rules from here on map combinations that have no TIFF layout. Palette or grey with several
  // samples becomes RGB, deep layouts with several samples fall back to 8-bit RGB, YCbCr without
  // JPEG becomes RGB, and RGB keeps at most three samples.
  if (x.photometric == palette && x.samples > 1) x.photometric = rgb;
  if (x.bits > 8 && x.samples != 1) x = {8, 3, rgb, x.compression};
  if (greyPhotometric(x.photometric) && x.bits == 8 && x.samples == 3) x.photometric = rgb;
  if (x.photometric == rgb && x.samples == 1 && x.bits == 1)
    x.photometric = code(TiffPhotometric::BlackIsZero);
  if (x.photometric == code(TiffPhotometric::YCbCr) && x.compression != code(TiffCompression::Jpeg))
    x.photometric = rgb;
  if (x.photometric == rgb && x.samples > 3) x.samples = 3;
  // The stored form has the last word: 16-bit RGB and CMYK pixels always keep their own layout.
  if (stored == pfRGB48) x = {16, 3, rgb, x.compression};
  if (stored == pfCMYK) x = {8, 4, code(TiffPhotometric::Separated), x.compression};
  // Colour rows of several samples are stored at 8 bits; grey or palette layouts need the
  // one-sample path, whose reduction exists only there.
  if (stored == pf24RGB && x.samples != 1) {
    x.bits = 8;
    if (greyPhotometric(x.photometric) || x.photometric == palette) x.photometric = rgb;
  }
}

// The photometric of the file before the compression has its say.
std::uint16_t filePhotometric(const Format& x) {
  // WhiteIsZero is written as BlackIsZero here; only the fax path in chooseCompression writes
  // WhiteIsZero.
  switch (static_cast<TiffPhotometric>(x.photometric)) {
    case TiffPhotometric::WhiteIsZero:
    case TiffPhotometric::BlackIsZero:
      return kPhotometricBlackIsZero;
    case TiffPhotometric::Palette:
      return kPhotometricPalette;
    case TiffPhotometric::Separated:
      return kPhotometricSeparated;
    case TiffPhotometric::CieLab:
      return kPhotometricCieLab;
    default:
      return kPhotometricRgb;
  }
}

// The compression tag and what it implies for the photometric and the rows.
void chooseCompression(const TiffPageRequest& r, const Format& x, TiffPagePlan& plan) {
  plan.photometricTag = filePhotometric(x);
  plan.compressionTag = kCompNone;
  // The fax codes are those from CcittHuffman to Group4 in the record's numbering.
  const bool fax = x.compression >= code(TiffCompression::CcittHuffman) &&
                   x.compression <= code(TiffCompression::Group4);
  switch (static_cast<TiffCompression>(x.compression)) {
    case TiffCompression::CcittHuffman:
      plan.compressionTag = kCompHuffman;
      break;
    case TiffCompression::Group3OneD:
    case TiffCompression::Group3TwoD:
      plan.compressionTag = kCompG3;
      plan.group3TwoD = x.compression == code(TiffCompression::Group3TwoD);
      break;
    case TiffCompression::Group4:
      plan.compressionTag = kCompG4;
      break;
    case TiffCompression::Lzw:
      // Without an LZW encoder the page stays uncompressed. planTiffPage may still clear the
      // predictor set here.
      if (r.lzwAvailable) {
        plan.compressionTag = kCompLzw;
        plan.predictor = 2;
      }
      break;
    case TiffCompression::Jpeg:
      plan.compressionTag = kCompJpeg;
      plan.jpegColourSpace = r.jpegColourSpace;
      // JPEG colour spaces 1, 2 and 3 give grey, YCbCr and separated; any other value gives RGB,
      // and 4 is passed to the JPEG writer as 0.
      plan.photometricTag = r.jpegColourSpace == 1   ? kPhotometricBlackIsZero
                            : r.jpegColourSpace == 2 ? kPhotometricYCbCr
                            : r.jpegColourSpace == 3 ? kPhotometricSeparated
                                                     : kPhotometricRgb;
      if (r.jpegColourSpace == 4) plan.jpegColourSpace = 0;
      break;
    case TiffCompression::PackBits:
      plan.compressionTag = kCompPackBits;
      break;
    case TiffCompression::Zip:
    case TiffCompression::Deflate:
      plan.compressionTag = kCompDeflate;
      break;
    default:
      break;
  }
  // A bilevel page is inverted and labelled WhiteIsZero. Flipping every bit while switching the
  // photometric leaves the picture looking the same.
  if (fax && plan.stored == pf1g) {
    plan.photometricTag = kPhotometricWhiteIsZero;
    plan.invert = true;
  } else if (fax) {
    // Fax codes take bilevel rows only: the page goes uncompressed with its photometric.
    plan.compressionTag = kCompNone;
    plan.group3TwoD = false;
  }
  // Only 2 selects the reversed bit order; every other value gives 1.
  plan.fillOrder = r.fillOrder == 2 ? 2 : 1;
}

}  // namespace

// Settles the page layout in three steps: rules from the request alone, rules from the stored
// pixel form, then the compression tag. bitsPerSample, samplesPerPixel and the record fields
// report the request as settled. photometricTag, compressionTag, samples and the flags describe
// what the file gets.
TiffPagePlan planTiffPage(const TiffPageRequest& request, const TiffPictureQuestions& ask) {
  TiffPagePlan plan;
  Format x = adjustRequested(request);
  // The stored form: bilevel layouts take 1-bit rows, a 1-bit picture in any other layout is
  // widened to colour.
  plan.stored = bilevelLayout(x) ? pf1g : request.source == pf1g ? pf24RGB : request.source;
  const bool deep = isDeep(plan.stored);
  // Deep forms skip adjustToStored, so a deep page is never reduced and never gets a palette.
  if (deep) {
    // A deep page keeps its 16-bit grey or RGB samples whatever layout the record asks for.
    x = {16, deepSamples(plan.stored),
         code(plan.stored == pf16g ? TiffPhotometric::BlackIsZero : TiffPhotometric::Rgb),
         x.compression};
  } else {
    adjustToStored(x, plan.stored, plan, ask);
  }
  plan.bitsPerSample = x.bits;
  plan.samplesPerPixel = x.samples;
  plan.recordPhotometric = static_cast<TiffPhotometric>(x.photometric);
  plan.recordCompression = static_cast<TiffCompression>(x.compression);
  chooseCompression(request, x, plan);
  // Horizontal differences for colour rows without alpha, on 8-bit or 16-bit samples.
  if (!(plan.photometricTag == kPhotometricRgb && (x.bits == 8 || deep) && x.samples == 3 &&
        !request.sourceHasAlpha))
    plan.predictor = 1;
  plan.sampleBits = x.bits;

  const std::uint16_t ph = plan.photometricTag;
  // The colour samples the tag implies: one for bilevel, grey and palette, four for separated, and
  // three for RGB, YCbCr and CIELab.
  plan.samples = plan.stored == pf1g                                          ? 1
                 : ph <= kPhotometricBlackIsZero || ph == kPhotometricPalette ? 1
                 : ph == kPhotometricSeparated                                ? 4
                                                                              : 3;
  // An 8-bit colour or CMYK page gets an alpha sample only with the codes listed here, and only
  // when some pixel is not opaque; that question is asked last, after the cheaper tests pass.
  const bool alphaCodes = plan.compressionTag == kCompNone ||
                          plan.compressionTag == kCompPackBits || plan.compressionTag == kCompLzw;
  if ((plan.samples == 3 || plan.samples == 4) && x.bits == 8 &&
      (plan.stored == pf24RGB || plan.stored == pfCMYK) && alphaCodes &&
      ask.anyTransparent(plan.stored))
    plan.extraAlpha = true;
  // A deep page's alpha plane goes along as a 16-bit sample with every code a deep page takes.
  if (deep && request.sourceHasAlpha) plan.extraAlpha = true;
  return plan;
}

namespace {

// The pixels of one page: the picture in its stored form, made when first asked for, and the
// reduced palette of index rows.
class PagePixels {
 public:
  explicit PagePixels(const ImageBuffer& source) : source_(source) {}

  // Returns the source when it already has the form asked. Otherwise the first such request makes
  // the copy, and later requests return that copy. A 1-bit copy uses the two-colour reduction when
  // it gives a result.
  const ImageBuffer& stored(PixelFormat form) {
    if (form == source_.pixelFormat()) return source_;
    if (!converted_) {
      if (form == pf1g) {
        auto two = TwoColourReduce(source_);
        converted_ = two ? std::move(two->bits) : convertTo(source_, pf1g);
      } else {
        converted_ = convertTo(source_, form);
      }
    }
    return *converted_;
  }

  TiffPictureQuestions questions() {
    TiffPictureQuestions ask;
    // The quantizer made by this question is the one packRow later uses to index the rows, so grey
    // and palette pages rely on the plan having asked it.
    ask.paletteIsGrey = [this](PixelFormat form, int colours) {
      reducer_ = std::make_unique<Quantizer>(stored(form), colours);
      return reducer_->isGrey();
    };
    ask.anyTransparent = [this](PixelFormat form) { return anyTransparent(stored(form)); };
    return ask;
  }

  const Quantizer* reducer() const { return reducer_.get(); }

 private:
  const ImageBuffer& source_;
  std::optional<ImageBuffer> converted_;
  std::unique_ptr<Quantizer> reducer_;
};

TiffPageRequest requestOf(const ImageBuffer& source, const IOParams& params) {
  TiffPageRequest r;
  r.source = source.pixelFormat();
  r.sourceHasAlpha = source.hasAlphaChannel();
  r.bitsPerSample = params.BitsPerSample;
  r.samplesPerPixel = params.SamplesPerPixel;
  r.photometric = static_cast<TiffPhotometric>(params.TiffPhotometric);
  r.compression = params.TiffCompressionKind;
  r.jpegColourSpace = params.TiffJpegColorSpace;
  r.fillOrder = params.TiffFillOrder;
  // LZW counts as available when the record's own encoder hook or the default hook is set.
  r.lzwAvailable =
      (params.TiffLzwEncoder ? params.TiffLzwEncoder : defaultTiffLzwEncoder()) != nullptr;
  return r;
}

// Where the new page's directory is linked in: the header of a new file, or the link of the
// page it goes before in an existing file.
struct PageLink {
  std::uint64_t position = 0;  // of the link to rewrite; 0 for a new file's header
  std::uint32_t next = 0;      // what the new directory links to
  int pageCount = 1;           // pages in the file once the page is in
};

// Walks the directory chain from the header and picks the link the new page takes over: the one
// leading to page index, or the final zero link when index is past the end. Example with two
// pages: index 1 picks the link at the end of the first directory, so the new page goes before the
// second and links to it; index 5 picks the second directory's zero link and appends. The stream
// is left at the end of the file, where the page is written.
PageLink findInsertLink(Stream& stream, std::uint64_t start, int index) {
  std::uint8_t header[8];
  stream.seek(start);
  if (stream.read(header, 8) != 8 || header[0] != 'I' || header[1] != 'I' ||
      readLE16(header + 2) != 42)
    throw Error("only little-endian TIFF files can take another page");
  if (index < 0) throw Error("the page position must not be negative");
  const std::uint64_t fileSize = stream.size();
  PageLink at;
  std::uint64_t linkAt = start + 4;
  std::uint32_t link = readLE32(header + 4);
  bool found = false;
  std::set<std::uint32_t> seen;
  int k = 0;
  for (;;) {
    // The first match wins, so the rest of the walk only checks the chain and counts pages.
    if (!found && (index == k || (link == 0 && index > k))) {
      at.position = linkAt;
      at.next = link;
      found = true;
    }
    if (link == 0) break;
    // An offset seen twice, or one past the end of the file, ends the walk with an Error instead
    // of looping.
    if (!seen.insert(link).second || start + link + 2 > fileSize)
      throw Error("the page chain of the TIFF file is damaged");
    std::uint8_t countBytes[2];
    stream.seek(start + link);
    stream.readExact(countBytes, 2);
    // The link to the next directory follows the 2-byte count and 12 bytes per entry.
    linkAt = start + link + 2 + std::uint64_t{readLE16(countBytes)} * 12;
    if (linkAt + 4 > fileSize) throw Error("the page chain of the TIFF file is damaged");
    std::uint8_t next[4];
    stream.seek(linkAt);
    stream.readExact(next, 4);
    link = readLE32(next);
    ++k;
  }
  // The pages found plus the new one.
  at.pageCount = k + 1;
  stream.seek(fileSize);
  return at;
}

// Tags added before the strips. Their out-of-line data lands at the current position, between the
// header and the strips.
void addLeadingTags(TiffIfdWriter& ifd, const TiffPagePlan& plan, const ImageBuffer& work,
                    const IOParams& params) {
  ifd.addAscii(kTagImageDescription, params.TiffImageDescription);
  ifd.addRational(kTagXResolution, params.DpiX);
  ifd.addRational(kTagYResolution, params.DpiY);
  ifd.addShort(kTagResolutionUnit, kResolutionUnitInch);
  ifd.addLong(kTagImageWidth, static_cast<std::uint32_t>(work.width()));
  ifd.addLong(kTagImageLength, static_cast<std::uint32_t>(work.height()));
  // One sample takes a single value: 1 for bilevel rows, else the sample bits. Several samples
  // need one value each, any alpha sample included.
  if (plan.storedSamples() == 1) {
    ifd.addShort(kTagBitsPerSample,
                 static_cast<std::uint16_t>(plan.stored == pf1g ? 1 : plan.sampleBits));
  } else {
    // An alpha sample has the bits of the colour samples (8, or 16 on a deep page).
    std::vector<std::uint16_t> bits(plan.storedSamples(),
                                    static_cast<std::uint16_t>(plan.sampleBits));
    ifd.addShortArray(kTagBitsPerSample, bits);
  }
  ifd.addShort(kTagCompression, plan.compressionTag);
  ifd.addShort(kTagPhotometric, plan.photometricTag);
  ifd.addAscii(kTagDocumentName, params.TiffDocumentName);
  // Fax pages also record the fill order, chunky planes and a CleanFaxData of 0.
  if (isFax(plan.compressionTag)) {
    ifd.addShort(kTagFillOrder, static_cast<std::uint16_t>(plan.fillOrder));
    ifd.addShort(kTagPlanarConfiguration, kPlanarChunky);
    ifd.addShort(kTagCleanFaxData, 0);
  }
}

// One row of a deep page: 16-bit samples, the alpha sample after the colour ones, or the
// differences to the pixel on the left when the plan has a predictor.
void packDeepRow(const TiffPagePlan& plan, PixelFormat form, const std::uint8_t* src,
                 const ImageBuffer* alphaPlane, int y, int width, std::uint8_t* dst) {
  const int colours = deepSamples(form);
  // The previous values start at zero, so the first pixel is written as it is; the differences
  // wrap modulo 65536.
  std::uint16_t prev[3] = {0, 0, 0};
  for (int x = 0; x < width; ++x) {
    for (int k = 0; k < colours; ++k, dst += 2) {
      // Samples are read in host order and written little-endian.
      const std::uint16_t v = loadU16(src + 2 * (colours * x + k));
      if (plan.predictor == kPredictorHorizontal) {
        putLE16(dst, static_cast<std::uint16_t>(v - prev[k]));
        prev[k] = v;
      } else {
        putLE16(dst, v);
      }
    }
    if (plan.extraAlpha) {
      // Without an alpha plane, the extra sample is fully opaque at 65535.
      putLE16(dst, alphaPlane ? alpha16(*alphaPlane, x, y) : std::uint16_t{65535});
      dst += 2;
    }
  }
}

// One row of the picture in the layout of the plan.
void packRow(const TiffPagePlan& plan, PixelFormat form, const std::uint8_t* src,
             const std::uint8_t* a, int width, const Quantizer* reducer,
             std::vector<std::uint8_t>& indices, std::uint8_t* dst, std::size_t rowSize) {
  switch (form) {
    // 1-bit rows are copied as they are; for fax pages the inverted copy exists before any
    // packing.
    case pf1g:
      std::memcpy(dst, src, rowSize);
      return;
    case pfCMYK:
      for (int x = 0; x < width; ++x) {
        std::memcpy(dst, src + 4 * x, 4);
        dst += 4;
        // The alpha sample, when planned, follows the four inks, and is 255 when there is no
        // plane.
        if (plan.extraAlpha) *dst++ = a ? a[x] : 255;
      }
      return;
    default:  // pf24RGB
      break;
  }
  // From here the source is 24-bit colour with its bytes in blue, green, red order; the file gets
  // red, green, blue.
  const std::uint16_t ph = plan.photometricTag;
  if (ph == kPhotometricBlackIsZero || ph == kPhotometricPalette) {
    reducer->indexRow(src, width, indices.data());
    // Index rows at 8 bits are copied, and at 16 bits they are widened by 257, so 255 becomes
    // 65535. At 1 to 7 bits they are packed most significant bit first.
    if (plan.sampleBits == 8) {
      std::memcpy(dst, indices.data(), width);
    } else if (plan.sampleBits == 16) {
      for (int x = 0; x < width; ++x)
        putLE16(dst + 2 * x, static_cast<std::uint16_t>(indices[x] * 257));
    } else {
      packLowBits(indices.data(), width, plan.sampleBits, dst);
    }
  } else if (ph == kPhotometricSeparated) {
    for (int x = 0; x < width; ++x) {
      const Cmyk ink = cmykFromRgb(Rgb{src[3 * x + 2], src[3 * x + 1], src[3 * x]});
      *dst++ = ink.c;
      *dst++ = ink.m;
      *dst++ = ink.y;
      *dst++ = ink.k;
      if (plan.extraAlpha) *dst++ = a ? a[x] : 255;
    }
  } else if (ph == kPhotometricCieLab) {
    for (int x = 0; x < width; ++x) {
      // The a and b values are stored as their low byte.
      const Lab8 lab = labFromRgb(Rgb{src[3 * x + 2], src[3 * x + 1], src[3 * x]});
      *dst++ = lab.l;
      *dst++ = static_cast<std::uint8_t>(lab.a);
      *dst++ = static_cast<std::uint8_t>(lab.b);
    }
  } else if (plan.predictor == kPredictorHorizontal) {
    // Differences to the pixel on the left, modulo 256. The plan keeps this predictor only for
    // sources without alpha, so no alpha sample is written here.
    std::uint8_t prev[3] = {0, 0, 0};
    for (int x = 0; x < width; ++x) {
      const std::uint8_t rgb[3] = {src[3 * x + 2], src[3 * x + 1], src[3 * x]};
      for (int k = 0; k < 3; ++k) {
        *dst++ = static_cast<std::uint8_t>(rgb[k] - prev[k]);
        prev[k] = rgb[k];
      }
    }
  } else {
    for (int x = 0; x < width; ++x) {
      *dst++ = src[3 * x + 2];
      *dst++ = src[3 * x + 1];
      *dst++ = src[3 * x];
      if (plan.extraAlpha) *dst++ = a ? a[x] : 255;
    }
  }
}

// Row y of the page in the layout of the plan, from a deep page or any other.
void packPageRow(const TiffPagePlan& plan, const ImageBuffer& work, const ImageBuffer& pixels,
                 int y, const Quantizer* reducer, std::vector<std::uint8_t>& indices,
                 std::uint8_t* dst, std::size_t rowSize) {
  // The format and alpha come from work, because pixels may be work's inverted copy.
  const ImageBuffer* alphaPlane = work.alphaChannelOrNull();
  if (isDeep(work.pixelFormat()))
    packDeepRow(plan, work.pixelFormat(), pixels.scanLine(y), alphaPlane, y, work.width(), dst);
  else
    packRow(plan, work.pixelFormat(), pixels.scanLine(y),
            alphaPlane ? alphaPlane->scanLine(y) : nullptr, work.width(), reducer, indices, dst,
            rowSize);
}

// Whether the strips can be coded side by side: coders that hold nothing between strips, and
// rows that need no palette lookup.
bool codesStripsApart(std::uint16_t compression, bool indexed) {
  return !indexed &&
         (compression == kCompLzw || compression == kCompPackBits || compression == kCompNone);
}

// The rows of strips coded side by side, each strip into memory on a thread of its own, and
// written in their order: the same bytes as coding them one after another.
void writeStripsApart(Stream& stream, StripCoder& coder, const TiffPagePlan& plan,
                      const ImageBuffer& work, const ImageBuffer& pixels, int rowsPerStrip,
                      std::size_t rowSize, ProgressRecord& progress) {
  const int height = work.height();
  // The storage of strips already written serves the next ones: fresh memory would be
  // faulted in page by page for every strip.
  std::vector<std::vector<std::uint8_t>> spare;
  // The writer callback runs for each strip in the order the strips were submitted. Offsets are
  // therefore recorded in strip order, and each strip's storage goes back to spare.
  OrderedTasks<MemoryStream> tasks(PageThreads(), [&](MemoryStream& strip) {
    const auto at = static_cast<std::uint32_t>(stream.position());
    stream.write(strip.bytes().data(), strip.bytes().size());
    coder.recordStrip(at);
    spare.push_back(std::move(strip.bytes()));
  });
  for (int y0 = 0; y0 < height && !progress.aborted(); y0 += rowsPerStrip) {
    const int y1 = std::min(height, y0 + rowsPerStrip);
    std::vector<std::uint8_t> storage;
    if (!spare.empty()) {
      storage = std::move(spare.back());
      spare.pop_back();
      storage.clear();
    }
    // Each task packs and codes its rows into its own memory stream with a sibling coder, so the
    // shared coder only records finished strips. The reducer is null because indexed rows never
    // come here.
    tasks.submit([&, y0, y1, storage = std::move(storage)]() mutable {
      MemoryStream strip(std::move(storage));
      StripCoder stripCoder = coder.sibling(strip);
      std::vector<std::uint8_t> rowBuf(std::max<std::size_t>(rowSize, 1));
      std::vector<std::uint8_t> noIndices;  // rows that are coded apart need no palette
      stripCoder.beginStrip(rowSize);
      for (int y = y0; y < y1; ++y) {
        packPageRow(plan, work, pixels, y, nullptr, noIndices, rowBuf.data(), rowSize);
        stripCoder.row(rowBuf.data(), rowSize);
      }
      stripCoder.endStrip();
      return strip;
    });
    // Progress follows the strips handed out, not the strips already written.
    progress.report(static_cast<int>(std::lround(y0 * 100.0 / height)));
  }
  if (!progress.aborted()) tasks.finish();
}

// The strips of the page; returns the rows per strip.
int writeStrips(Stream& stream, StripCoder& coder, const TiffPagePlan& plan,
                const ImageBuffer& work, const ImageBuffer& pixels, const Quantizer* reducer,
                const IOParams& params, ProgressRecord& progress) {
  const int width = work.width();
  const int height = work.height();
  progress.perRow = 100.0 / height;
  // A JPEG page is one strip written whole by the JPEG writer, so the rows per strip equal the
  // height.
  if (plan.compressionTag == kCompJpeg) {
    IOParams jpegParams;
    jpegParams.JpegQuality = params.TiffJpegQuality;
    jpegParams.JpegColorSpace = static_cast<std::uint8_t>(plan.jpegColourSpace);
    const std::uint32_t at = static_cast<std::uint32_t>(stream.position());
    WriteJpegStream(stream, pixels, jpegParams, progress);
    coder.recordStrip(at);
    return height;
  }
  std::int64_t strips = 1;
  // Deflate pages are always a single strip.
  if (plan.compressionTag != kCompDeflate) {
    strips = params.TiffStripCount;
    // Without a count in the record, strips hold about 512 KiB of uncompressed rows, each row
    // rounded up to 4 bytes. Example: 2000 x 1000 at 24 bits per pixel gives rows of 6000 bytes,
    // 11 strips and 90 rows per strip. The loop then starts a strip every 90 rows, so the file
    // gets 12 strips, the last with 10 rows.
    if (strips <= 0) {
      const std::int64_t rowLength =
          (std::int64_t{width} * bitsPerPixel(work.pixelFormat()) + 31) / 32 * 4;
      strips = std::max<std::int64_t>(1, std::int64_t{height} * rowLength / 524288);
    }
    strips = std::min<std::int64_t>(strips, height);  // never more than one strip per row
  }
  const int rowsPerStrip = static_cast<int>(height / strips);
  // The row size in bytes is the sample bits times the stored samples per pixel, rounded up. At 1
  // bit and one sample, 100 pixels give 13 bytes.
  const std::size_t rowSize =
      (static_cast<std::size_t>(width) *
           static_cast<std::size_t>(plan.sampleBits * plan.storedSamples()) +
       7) /
      8;
  std::vector<std::uint8_t> rowBuf(std::max<std::size_t>(rowSize, 1));
  std::vector<std::uint8_t> indices;
  const std::uint16_t ph = plan.photometricTag;
  // Only 24-bit grey and palette rows need an index buffer, and having one also marks the rows as
  // indexed for the side-by-side test.
  if (work.pixelFormat() == pf24RGB && (ph == kPhotometricBlackIsZero || ph == kPhotometricPalette))
    indices.resize(width);
  // Coding strips side by side needs more than one thread and more than one strip.
  if (PageThreads() > 1 && strips > 1 && codesStripsApart(plan.compressionTag, !indices.empty())) {
    writeStripsApart(stream, coder, plan, work, pixels, rowsPerStrip, rowSize, progress);
    return rowsPerStrip;
  }
  for (int y = 0; y < height; ++y) {
    // A new strip starts every rowsPerStrip rows, and the previous strip is closed first.
    if (y % rowsPerStrip == 0) {
      if (y > 0) coder.endStrip();
      coder.beginStrip(rowSize);
    }
    progress.report(static_cast<int>(std::lround(y * 100.0 / height)));
    packPageRow(plan, work, pixels, y, reducer, indices, rowBuf.data(), rowSize);
    coder.row(rowBuf.data(), rowSize);
    // On abort the loop stops, and the strip still open is closed below.
    if (progress.aborted()) break;
  }
  coder.endStrip();
  return rowsPerStrip;
}

void addTrailingTags(TiffIfdWriter& ifd, const TiffPagePlan& plan, const StripCoder& coder,
                     int rowsPerStrip, std::uint64_t start, const Quantizer* reducer,
                     const IOParams& params) {
  ifd.addLong(kTagRowsPerStrip, static_cast<std::uint32_t>(rowsPerStrip));
  std::vector<std::uint32_t> offsets = coder.offsets();
  // Strip offsets are stored relative to start, where this file's header begins.
  for (auto& o : offsets) o -= static_cast<std::uint32_t>(start);
  // A single strip's offset and count fit in their entries; several go out of line.
  if (offsets.size() == 1) {
    ifd.addLong(kTagStripOffsets, offsets[0]);
    ifd.addLong(kTagStripByteCounts, coder.counts()[0]);
  } else {
    ifd.addLongArray(kTagStripOffsets, offsets);
    ifd.addLongArray(kTagStripByteCounts, coder.counts());
  }
  ifd.addShort(kTagSamplesPerPixel, static_cast<std::uint16_t>(plan.storedSamples()));
  if (plan.extraAlpha) ifd.addShort(kTagExtraSamples, kExtraSampleUnassociatedAlpha);
  if (plan.predictor == kPredictorHorizontal) ifd.addShort(kTagPredictor, kPredictorHorizontal);
  ifd.addAscii(kTagPageName, params.TiffPageName);
  if (params.TiffXPosition != 0) ifd.addRational(kTagXPosition, params.TiffXPosition);
  if (params.TiffYPosition != 0) ifd.addRational(kTagYPosition, params.TiffYPosition);
  if (plan.compressionTag == kCompG3) ifd.addLong(kTagT4Options, plan.group3TwoD ? 1 : 0);
  if (plan.compressionTag == kCompG4) ifd.addLong(kTagT4Options, 0);
  if (plan.compressionTag == kCompG3 || plan.compressionTag == kCompG4)
    ifd.addLong(kTagT6Options, 0);
  ifd.addLong(kTagNewSubfileType, static_cast<std::uint32_t>(params.TiffNewSubfileType));
  // PageNumber is written when either value is set, and both values go as shorts.
  if (params.TiffPageNumber >= 0 || params.TiffPageCount >= 0)
    ifd.addShortArray(kTagPageNumber, {static_cast<std::uint16_t>(params.TiffPageNumber),
                                       static_cast<std::uint16_t>(params.TiffPageCount)});
  if (!params.IptcData.empty()) {
    auto iptc = params.IptcData;
    // IPTC data is padded with zeros to whole longs and counted in longs.
    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
    ifd.addBytes(kTagIptc, TiffIfdWriter::kLong, iptc, static_cast<std::uint32_t>(iptc.size() / 4));
  }
  if (!params.XmpText.empty())
    ifd.addBytes(kTagXmp, TiffIfdWriter::kByte,
                 std::vector<std::uint8_t>(params.XmpText.begin(), params.XmpText.end()));
  // Empty blocks add no tag, since addBytes skips empty data.
  ifd.addBytes(kTagIccProfile, TiffIfdWriter::kUndefined, params.IccProfile);
  ifd.addBytes(kTagAnnotations, TiffIfdWriter::kByte, params.AnnotationData);
  ifd.addBytes(kTagPhotoshop, TiffIfdWriter::kByte, params.TiffPhotoshopResources);
  ifd.addBytes(kTagImageSourceData, TiffIfdWriter::kUndefined, params.TiffImageSourceData);
  // The map holds 2^bits entries per channel: all reds, then all greens, then all blues, each
  // scaled by 257. Entries past the palette stay zero. At 4 bits that is 48 shorts.
  if (plan.photometricTag == kPhotometricPalette) {
    const std::size_t n = std::size_t{1} << plan.sampleBits;
    std::vector<std::uint16_t> map(3 * n, 0);
    const auto& pal = reducer->palette();
    for (std::size_t i = 0; i < std::min(n, pal.size()); ++i) {
      map[i] = static_cast<std::uint16_t>(pal[i].r * 257);
      map[n + i] = static_cast<std::uint16_t>(pal[i].g * 257);
      map[2 * n + i] = static_cast<std::uint16_t>(pal[i].b * 257);
    }
    ifd.addShortArray(kTagColorMap, map);
  }
}

// Writes the directory and links it in: from the header of a new file, or from the link the
// page goes before.
void linkDirectory(Stream& stream, TiffIfdWriter& ifd, std::uint64_t start, bool insert,
                   const PageLink& link) {
  // The directory must start on an even byte.
  if (stream.position() & 1) stream.writeByte(0);
  const std::uint64_t ifdAt = stream.position();
  if (ifdAt - start > 0xFFFFFFFFu) throw Error("the TIFF file would grow beyond 4 GB");
  const std::uint32_t ifdOffset = static_cast<std::uint32_t>(ifdAt - start);
  // A new file's directory ends the chain. An inserted directory links to the page it goes before,
  // or to nothing when appended.
  ifd.writeDirectory(insert ? link.next : 0);
  const std::uint64_t end = stream.position();
  if (!insert) {
    // The 8-byte placeholder at start becomes the header: II, 42 and the directory's offset.
    stream.seek(start);
    stream.writeByte('I');
    stream.writeByte('I');
    stream.writeLE16(42);
    stream.writeLE32(ifdOffset);
  } else {
    // Rewrites the chosen link so it points at the new directory.
    stream.seek(link.position);
    stream.writeLE32(ifdOffset);
  }
  // Leaves the stream at the end of what was written.
  stream.seek(end);
}

// zlib's level for the Deflate choice of the record (fast, normal, best).
int zlibLevelOf(const IOParams& params) {
  // Record choice 0 gives level 1 and 2 gives level 9. Any other value gives -1, zlib's default
  // level.
  return params.TiffZipLevel == 0 ? 1 : params.TiffZipLevel == 2 ? 9 : -1;
}

// The plan reported to the caller: the request as settled and, for palette pages, the palette
// filled out to 2^bits entries.
WritePlan decidedPlan(const TiffPagePlan& plan, PixelFormat handed, const Quantizer* reducer) {
  WritePlan decided;
  decided.handed = handed;
  decided.bitsPerSample = plan.bitsPerSample;
  decided.samplesPerPixel = plan.samplesPerPixel;
  decided.tiffPhotometric = plan.recordPhotometric;
  decided.tiffCompression = plan.recordCompression;
  if (plan.photometricTag == kPhotometricPalette && reducer) {
    decided.palette = reducer->palette();
    decided.palette.resize(std::size_t{1} << plan.sampleBits);
  }
  return decided;
}

}  // namespace

TiffPageWritten WriteTiff(Stream& stream, bool insert, const ImageBuffer& image,
                          ProgressRecord& progress, const IOParams& params) {
  if (image.empty() || image.pixelFormat() == pfNone)
    throw Error("the image to save as TIFF is empty");
  if (params.TiffCompressionKind == TiffCompression::OldJpeg)
    throw Error("old-style JPEG compression in TIFF files is not supported");

  // A source the strip writer cannot lay out as asked is brought to 24-bit colour first.
  std::optional<ImageBuffer> normalised;
  // Only the formats keptAsIs accepts reach the planner unchanged.
  if (!keptAsIs(image.pixelFormat(), params))
    normalised = convertTo(image, pf24RGB);
  const ImageBuffer& source = normalised ? *normalised : image;

  PagePixels pixels(source);
  // The plan is made before anything is written; its questions may build the stored copy and the
  // quantizer inside pixels.
  const TiffPagePlan plan = planTiffPage(requestOf(source, params), pixels.questions());
  const ImageBuffer& work = pixels.stored(plan.stored);
  std::optional<ImageBuffer> inverted;
  // Fax pages get an inverted copy of every byte. work stays uninverted and still supplies the
  // format and alpha.
  if (plan.invert) {
    inverted = work;
    for (std::size_t i = 0; i < inverted->byteSize(); ++i) inverted->data()[i] ^= 0xFF;
  }

  const std::uint64_t start = stream.position();
  PageLink link;
  if (insert) {
    // Inserting reads the chain first and leaves the stream at the end of the file; a new file
    // reserves the 8 header bytes instead.
    link = findInsertLink(stream, start, params.ImageIndex);
  } else {
    const std::uint8_t placeholder[8] = {};
    stream.write(placeholder, 8);
  }
  TiffIfdWriter ifd(stream);
  addLeadingTags(ifd, plan, work, params);
  TiffWriterContext ctx;
  ctx.compression = plan.compressionTag;
  ctx.twoD = plan.group3TwoD ? 1 : 0;
  ctx.fillOrder = plan.fillOrder;
  ctx.lzw = params.TiffLzwEncoder ? params.TiffLzwEncoder : defaultTiffLzwEncoder();
  // The coder writes at the current stream position, after the leading tags' data.
  StripCoder coder(stream, ctx, work.width(), zlibLevelOf(params));
  const int rowsPerStrip = writeStrips(stream, coder, plan, work, inverted ? *inverted : work,
                                       pixels.reducer(), params, progress);
  TiffPageWritten written;
  written.plan = decidedPlan(plan, image.pixelFormat(), pixels.reducer());
  // An aborted page returns its plan without a directory or a link, so the file's chain stays as
  // it was.
  if (progress.aborted()) return written;
  addTrailingTags(ifd, plan, coder, rowsPerStrip, start, pixels.reducer(), params);
  linkDirectory(stream, ifd, start, insert, link);
  progress.report(100);
  // For an insert, the count of every page in the file afterwards; for a new file, 1.
  written.pages = insert ? link.pageCount : 1;
  return written;
}

// True for at least three samples of at least 8 bits with no compression, LZW or PackBits. With
// Zip or Deflate it is true only when the block coder takes the record's level.
bool TiffCodesPiecesApart(const IOParams& params) {
  if (params.SamplesPerPixel < 3 || params.BitsPerSample < 8) return false;
  switch (params.TiffCompressionKind) {
    case TiffCompression::None:
    case TiffCompression::Lzw:
    case TiffCompression::PackBits:
      return true;
    case TiffCompression::Zip:
    case TiffCompression::Deflate:
      return BlockDeflateLevel(zlibLevelOf(params), DeflateData::Plain) >= 0;
    default:
      return false;
  }
}

// Both wrappers keep only the plan and drop the page count.
WritePlan WriteTiffStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                          ProgressRecord& progress) {
  return WriteTiff(out, false, image, progress, params).plan;
}

WritePlan InsertTiffStream(Stream& io, const ImageBuffer& image, const IOParams& params,
                           ProgressRecord& progress) {
  return WriteTiff(io, true, image, progress, params).plan;
}

namespace {

class TiffWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    return WriteTiffStream(out, image, params, progress);
  }
  WritePlan insertPage(Stream& io, const ImageBuffer& image, const IOParams& params,
                       ProgressRecord& progress) const override {
    return InsertTiffStream(io, image, params, progress);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> tiffWriter() {
  return std::make_shared<const TiffWriter>();
}

}  // namespace pelmora

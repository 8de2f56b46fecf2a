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
#include "codecs/jpeg_writer.h"
#include "codecs/lzw_encoder.h"
#include "codecs/packbits.h"
#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

// ---------------------------------------------------------------------------------------------
// Directory builder

std::pair<std::uint32_t, std::uint32_t> tiffRational(double x) {
  if (!(x >= 0)) x = 0;  // negative and NaN values have no unsigned rational
  if (x >= 4294967295.0) return {0xFFFFFFFFu, 1};
  if (x == std::floor(x)) return {static_cast<std::uint32_t>(x), 1};
  // Convergents h/k of the continued fraction of x.
  std::uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double rest = x;
  std::uint32_t num = static_cast<std::uint32_t>(std::floor(x)), den = 1;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(rest);
    const std::uint64_t ai = static_cast<std::uint64_t>(a);
    const std::uint64_t h2 = ai * h1 + h0;
    const std::uint64_t k2 = ai * k1 + k0;
    if (h2 > 0x7FFFFFFFu || k2 > 0x7FFFFFFFu) break;
    num = static_cast<std::uint32_t>(h2);
    den = static_cast<std::uint32_t>(k2);
    if (std::fabs(static_cast<double>(num) / den - x) < 5e-9) break;
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    const double frac = rest - a;
    if (frac <= 0) break;
    rest = 1.0 / frac;
  }
  return {num, den};
}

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

void TiffIfdWriter::addLongArray(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  Entry e{tag, kLong, static_cast<std::uint32_t>(values.size()), alignedPosition()};
  std::vector<std::uint8_t> bytes(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(values[i] >> (8 * b));
  stream_.write(bytes.data(), bytes.size());
  entries_.push_back(e);
}

void TiffIfdWriter::addRational(std::uint16_t tag, double x) {
  const auto [num, den] = tiffRational(x);
  Entry e{tag, kRational, 1, alignedPosition()};
  stream_.writeLE32(num);
  stream_.writeLE32(den);
  entries_.push_back(e);
}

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

std::vector<TiffIfdWriter::Entry> TiffIfdWriter::sortedEntries() const {
  auto sorted = entries_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  return sorted;
}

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

constexpr std::uint16_t kCompNone = 1, kCompHuffman = 2, kCompG3 = 3, kCompG4 = 4, kCompLzw = 5,
                        kCompOldJpeg = 6, kCompJpeg = 7, kCompPackBits = 32773,
                        kCompDeflate = 32946;

// The writer context of one page.
struct TiffWriterContext {
  TiffLzwEncoderHook lzw = nullptr;
  std::uint16_t compression = kCompNone;
  int twoD = 0;
  int fillOrder = 1;
  int photometric = 2;
  int predictor = 1;
  std::unique_ptr<Quantizer> reducer;
  int bitsPerSample = 8;
  int jpegQuality = 80;
  int jpegColorSpace = 2;
  IOParams* params = nullptr;
  bool alpha = false;
};

std::uint16_t readLE16(const std::uint8_t* b) {
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t readLE32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}

bool anyTransparent(const ImageBuffer& image) {
  const ImageBuffer* a = image.alphaChannelOrNull();
  if (!a) return false;
  return std::any_of(a->data(), a->data() + a->byteSize(), [](std::uint8_t v) { return v != 255; });
}

// Holds one deflate stream; released on every path.
class Deflater {
 public:
  explicit Deflater(int level) {
    if (deflateInit(&zs_, level) != Z_OK) throw Error("cannot start the Deflate compressor");
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void feed(const std::uint8_t* data, std::size_t size, Stream& out, bool finish) {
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

  void beginStrip() {
    offsets_.push_back(checkedPosition());
    ccitt_ = CcittState{};
    lzwState_.reset();
    if (ctx_.compression == kCompDeflate) deflater_ = std::make_unique<Deflater>(zlibLevel_);
  }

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
        deflater_->feed(bytes, size, out_, false);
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

  void endStrip() {
    switch (ctx_.compression) {
      case kCompLzw:
        ctx_.lzw(nullptr, 0, out_, lzwState_);
        lzwState_.reset();
        break;
      case kCompDeflate:
        deflater_->feed(nullptr, 0, out_, true);
        deflater_.reset();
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

  // Records a strip written by someone else (the JPEG encoder).
  void recordStrip(std::uint32_t offset) {
    offsets_.push_back(offset);
    counts_.push_back(checkedPosition() - offset);
  }

  const std::vector<std::uint32_t>& offsets() const { return offsets_; }
  const std::vector<std::uint32_t>& counts() const { return counts_; }

 private:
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
  std::vector<std::uint8_t> packed_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> counts_;
};

// Packs the low bits of each value, most significant bit first.
void packLowBits(const std::uint8_t* values, int count, int bits, std::uint8_t* out) {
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

// Formats the writer stores natively; everything else goes through pf24RGB first.
bool keptAsIs(PixelFormat f, int b, int s) {
  switch (f) {
    case pf1g:
    case pf24RGB:
    case pfCMYK:
    case pfRGB48:
      return true;
    case pf16g:
      return b == 16 && s == 1;
    default:
      return false;
  }
}

struct PageFormat {
  int b, s, p, c;
};

}  // namespace

int WriteTiff(Stream& stream, bool insert, const ImageBuffer& image, ProgressRecord& progress,
              IOParams& params) {
  if (image.empty() || image.pixelFormat() == pfNone) {
    throw Error("the image to save as TIFF is empty");
  }
  if (params.TiffCompression == 6) {
    throw Error("old-style JPEG compression in TIFF files is not supported");
  }

  // A source the strip writer cannot lay out as asked is brought to 24-bit colour first.
  std::optional<ImageBuffer> normalised;
  if (!keptAsIs(image.pixelFormat(), params.BitsPerSample, params.SamplesPerPixel))
    normalised = convertTo(image, pf24RGB);
  const ImageBuffer& source = normalised ? *normalised : image;
  const PixelFormat f = source.pixelFormat();
  const bool hasAlpha = source.hasAlphaChannel();

  // 1. Adjust the page format, rule by rule; the results go back into the record.
  int b = params.BitsPerSample, s = params.SamplesPerPixel, p = params.TiffPhotometric,
      c = params.TiffCompression;
  if (c == 7) {
    b = 8;
    if (s != 1 && s != 3) s = 3;
  }
  if (f == pf1g && s == 1 && b == 1) p = 1;
  if (f == pf24RGB && s == 1 && b == 1) p = 1;
  if (f == pf24RGB && s <= 2 && b == 8 && !hasAlpha) {
    p = 3;
    s = 1;
  }
  if (f == pf24RGB && s <= 2 && b == 8 && hasAlpha) {
    p = 2;
    s = 4;
    b = 8;
    c = 0;
  }
  // 6. The image to write.
  std::optional<ImageBuffer> converted;
  if (b == 1 && s == 1 && (p == 0 || p == 1)) {
    if (f != pf1g) {
      if (auto two = TwoColourReduce(source))
        converted = std::move(two->bits);
      else
        converted = convertTo(source, pf1g);
    }
  } else if (f == pf1g) {
    converted = convertTo(source, pf24RGB);
  }
  const ImageBuffer& work = converted ? *converted : source;
  const PixelFormat wf = work.pixelFormat();

  TiffWriterContext ctx;
  ctx.params = &params;
  // 7. Palette or reduced grey.
  if (s == 1 && (b <= 8 || b == 16) && (b > 1 || p == 3)) {
    ctx.reducer = std::make_unique<Quantizer>(work, std::min(1 << std::min(b, 9), 256));
    if (ctx.reducer->isGrey()) {
      p = 1;
    } else {
      if (c != 5 && c != 8 && c != 9) c = 0;
      p = 3;
      if (b == 16) b = 8;
    }
  } else if ((s == 1 || s == 4) && wf == pf24RGB) {
    s = 3;
    b = 24;
    p = 1;
  }
  if (p == 3 && s > 1) p = 2;
  if (wf == pfRGB48) {
    s = 3;
    b = 16;
    p = 2;
  }
  if (b > 8 && s != 1) {
    s = 3;
    b = 8;
    p = 2;
  }
  if ((p == 0 || p == 1) && b == 8 && s == 3) p = 2;
  if (p == 2 && s == 1 && b == 1) p = 1;
  if (p == 6 && c != 7) p = 2;
  if (p == 2 && s > 3) s = 3;
  if (wf == pfRGB48) {
    s = 3;
    b = 16;
    p = 2;
  }
  if (wf == pfCMYK) {
    s = 4;
    b = 8;
    p = 5;
  }
  // Colour rows of several samples are stored at 8 bits; grey or palette layouts need the
  // one-sample path, whose reducer exists only there.
  if (wf == pf24RGB && s != 1) {
    b = 8;
    if (p == 0 || p == 1 || p == 3) p = 2;
  }
  params.BitsPerSample = b;
  params.SamplesPerPixel = s;
  params.TiffPhotometric = p;
  params.TiffCompression = static_cast<std::uint8_t>(c);

  // 2. The writer context.
  switch (p) {
    case 0:
    case 1:
      ctx.photometric = 1;
      break;
    case 3:
      ctx.photometric = 3;
      break;
    case 5:
      ctx.photometric = 5;
      s = 4;
      break;
    case 7:
      ctx.photometric = 7;
      break;
    default:
      ctx.photometric = 2;
      break;
  }
  bool invert = false;
  switch (c) {
    case 1:
      ctx.compression = kCompHuffman;
      ctx.photometric = 0;
      invert = true;
      break;
    case 2:
      ctx.compression = kCompG3;
      ctx.twoD = 0;
      ctx.photometric = 0;
      invert = true;
      break;
    case 3:
      ctx.compression = kCompG3;
      ctx.twoD = 1;
      ctx.photometric = 0;
      invert = true;
      break;
    case 4:
      ctx.compression = kCompG4;
      ctx.photometric = 0;
      invert = true;
      break;
    case 5:
      ctx.compression = kCompLzw;
      ctx.predictor = 2;
      ctx.lzw = params.TiffLzwEncoder ? params.TiffLzwEncoder : defaultTiffLzwEncoder();
      if (!ctx.lzw) {
        ctx.compression = kCompNone;
        ctx.predictor = 1;
      }
      break;
    case 7:
      ctx.compression = kCompJpeg;
      ctx.jpegQuality = params.TiffJpegQuality;
      ctx.jpegColorSpace = params.TiffJpegColorSpace;
      switch (ctx.jpegColorSpace) {
        case 1:
          ctx.photometric = 1;
          break;
        case 2:
          ctx.photometric = 6;
          break;
        case 3:
          ctx.photometric = 5;
          break;
        case 4:
          ctx.photometric = 2;
          ctx.jpegColorSpace = 0;
          break;
        default:
          ctx.photometric = 2;
          break;
      }
      break;
    case 8:
      ctx.compression = kCompPackBits;
      break;
    case 9:
    case 10:
      ctx.compression = kCompDeflate;
      break;
    default:
      ctx.compression = kCompNone;
      break;
  }
  ctx.fillOrder = params.TiffFillOrder == 2 ? 2 : 1;
  if (wf != pf1g && (ctx.compression == kCompHuffman || ctx.compression == kCompG3 ||
                     ctx.compression == kCompG4)) {
    ctx.compression = kCompNone;
    invert = false;
    // Without a fax code the photometric of the page stands as adjusted.
    ctx.photometric = p == 3 ? 3 : p == 5 ? 5 : p == 7 ? 7 : (p == 0 || p == 1) ? 1 : 2;
  }
  if (!(ctx.photometric == 2 && b == 8 && s == 3 && !hasAlpha)) ctx.predictor = 1;
  ctx.bitsPerSample = b;

  std::optional<ImageBuffer> inverted;
  if (invert) {
    inverted = work;
    for (std::size_t i = 0; i < inverted->byteSize(); ++i) inverted->data()[i] ^= 0xFF;
  }
  const ImageBuffer& pixels = inverted ? *inverted : work;

  // 9. Samples per stored pixel and the alpha sample.
  int q =
      (ctx.photometric == 0 || ctx.photometric == 1 || ctx.photometric == 3 || ctx.photometric == 4)
          ? 1
      : ctx.photometric == 5 ? 4
                             : 3;
  if (wf == pf1g) q = 1;
  if (anyTransparent(work) && (q == 3 || q == 4) && b == 8 && (wf == pf24RGB || wf == pfCMYK) &&
      (ctx.compression == kCompNone || ctx.compression == kCompPackBits ||
       ctx.compression == kCompLzw))
    ctx.alpha = true;
  const int storedSamples = q + (ctx.alpha ? 1 : 0);

  // 3. The frame of the file.
  const std::uint64_t start = stream.position();
  std::uint64_t linkPosition = 0;
  std::uint32_t linkValue = 0;
  int result = 1;
  if (!insert) {
    const std::uint8_t placeholder[8] = {};
    stream.write(placeholder, 8);
  } else {
    std::uint8_t header[8];
    stream.seek(start);
    if (stream.read(header, 8) != 8 || header[0] != 'I' || header[1] != 'I' ||
        readLE16(header + 2) != 42) {
      throw Error("only little-endian TIFF files can take another page");
    }
    if (params.ImageIndex < 0) {
      throw Error("the page position must not be negative");
    }
    const std::uint64_t fileSize = stream.size();
    std::uint64_t linkAt = start + 4;
    std::uint32_t link = readLE32(header + 4);
    bool found = false;
    std::set<std::uint32_t> seen;
    int k = 0;
    for (;;) {
      if (!found && (params.ImageIndex == k || (link == 0 && params.ImageIndex > k))) {
        linkPosition = linkAt;
        linkValue = link;
        found = true;
      }
      if (link == 0) break;
      if (!seen.insert(link).second || start + link + 2 > fileSize)
        throw Error("the page chain of the TIFF file is damaged");
      std::uint8_t countBytes[2];
      stream.seek(start + link);
      stream.readExact(countBytes, 2);
      linkAt = start + link + 2 + std::uint64_t{readLE16(countBytes)} * 12;
      if (linkAt + 4 > fileSize) throw Error("the page chain of the TIFF file is damaged");
      std::uint8_t next[4];
      stream.seek(linkAt);
      stream.readExact(next, 4);
      link = readLE32(next);
      ++k;
    }
    result = k + 1;
    stream.seek(fileSize);
  }

  TiffIfdWriter ifd(stream);
  // 4. Tags before the image data.
  ifd.addAscii(270, params.TiffImageDescription);
  ifd.addRational(282, params.DpiX);
  ifd.addRational(283, params.DpiY);
  ifd.addShort(296, 2);
  ifd.addLong(256, static_cast<std::uint32_t>(work.width()));
  ifd.addLong(257, static_cast<std::uint32_t>(work.height()));
  if (storedSamples == 1) {
    ifd.addShort(258, static_cast<std::uint16_t>(wf == pf1g ? 1 : b));
  } else {
    std::vector<std::uint16_t> bits(q, static_cast<std::uint16_t>(b));
    if (ctx.alpha) bits.push_back(8);
    ifd.addShortArray(258, bits);
  }
  ifd.addShort(259, ctx.compression);
  std::uint16_t photometricTag;
  if (wf == pf1g) {
    photometricTag = static_cast<std::uint16_t>(ctx.photometric == 0 ? 0 : 1);
  } else {
    switch (ctx.photometric) {
      case 1:
        photometricTag = 1;
        break;
      case 3:
        photometricTag = 3;
        break;
      case 5:
        photometricTag = 5;
        break;
      case 6:
        photometricTag = 6;
        break;
      case 7:
        photometricTag = 8;
        break;
      default:
        photometricTag = 2;
        break;
    }
  }
  ifd.addShort(262, photometricTag);
  ifd.addAscii(269, params.TiffDocumentName);
  const bool fax =
      ctx.compression == kCompHuffman || ctx.compression == kCompG3 || ctx.compression == kCompG4;
  if (fax) {
    ifd.addShort(266, static_cast<std::uint16_t>(ctx.fillOrder));
    ifd.addShort(284, 1);
    ifd.addShort(327, 0);
  }

  // 5. The image data, in strips.
  const int width = work.width();
  const int height = work.height();
  StripCoder coder(stream, ctx, width,
                   params.TiffZipLevel == 0   ? 1
                   : params.TiffZipLevel == 2 ? 9
                                              : -1);
  int rowsPerStrip = height;
  progress.perRow = 100.0 / height;
  if (ctx.compression == kCompJpeg) {
    IOParams jpegParams;
    jpegParams.JpegQuality = ctx.jpegQuality;
    jpegParams.JpegColorSpace = static_cast<std::uint8_t>(ctx.jpegColorSpace);
    const std::uint32_t at = static_cast<std::uint32_t>(stream.position());
    WriteJpegStream(stream, pixels, jpegParams, progress);
    coder.recordStrip(at);
  } else {
    std::int64_t strips = 1;
    if (ctx.compression != kCompDeflate) {
      strips = params.TiffStripCount;
      if (strips <= 0) {
        const std::int64_t rowLength =
            (std::int64_t{width} * bitsPerPixel(work.pixelFormat()) + 31) / 32 * 4;
        strips = std::max<std::int64_t>(1, std::int64_t{height} * rowLength / 524288);
      }
      strips = std::min<std::int64_t>(strips, height);  // never more than one strip per row
    }
    rowsPerStrip = static_cast<int>(height / strips);

    const std::size_t rowSize =
        (static_cast<std::size_t>(width) * static_cast<std::size_t>(b * storedSamples) + 7) / 8;
    std::vector<std::uint8_t> rowBuf(std::max<std::size_t>(rowSize, 1));
    std::vector<std::uint8_t> bgr;
    std::vector<std::uint8_t> indices;
    if (wf == pf24RGB && (ctx.photometric == 1 || ctx.photometric == 3)) indices.resize(width);
    const ImageBuffer* alphaPlane = work.alphaChannelOrNull();

    for (int y = 0; y < height; ++y) {
      if (y % rowsPerStrip == 0) {
        if (y > 0) coder.endStrip();
        coder.beginStrip();
      }
      progress.report(static_cast<int>(std::lround(y * 100.0 / height)));
      const std::uint8_t* src = pixels.scanLine(y);
      const std::uint8_t* a = alphaPlane ? alphaPlane->scanLine(y) : nullptr;
      std::uint8_t* dst = rowBuf.data();
      switch (wf) {
        case pf1g:
          std::memcpy(dst, src, rowSize);
          break;
        case pf16g:
          for (int x = 0; x < width; ++x) {
            std::uint16_t v;
            std::memcpy(&v, src + 2 * x, 2);
            putLE16(dst + 2 * x, v);
          }
          break;
        case pfRGB48:
          for (int x = 0; x < 3 * width; ++x) {
            std::uint16_t v;
            std::memcpy(&v, src + 2 * x, 2);
            putLE16(dst + 2 * x, v);
          }
          break;
        case pfCMYK:
          for (int x = 0; x < width; ++x) {
            std::memcpy(dst, src + 4 * x, 4);
            dst += 4;
            if (ctx.alpha) *dst++ = a ? a[x] : 255;
          }
          break;
        default:  // pf24RGB
          if (ctx.photometric == 1 || ctx.photometric == 3) {
            ctx.reducer->indexRow(src, width, indices.data());
            if (b == 8) {
              std::memcpy(dst, indices.data(), width);
            } else if (b == 16) {
              for (int x = 0; x < width; ++x)
                putLE16(dst + 2 * x, static_cast<std::uint16_t>(indices[x] * 257));
            } else {
              packLowBits(indices.data(), width, b, dst);
            }
          } else if (ctx.photometric == 5) {
            for (int x = 0; x < width; ++x) {
              const Cmyk ink = cmykFromRgb(Rgb{src[3 * x + 2], src[3 * x + 1], src[3 * x]});
              *dst++ = ink.c;
              *dst++ = ink.m;
              *dst++ = ink.y;
              *dst++ = ink.k;
              if (ctx.alpha) *dst++ = a ? a[x] : 255;
            }
          } else if (ctx.photometric == 7) {
            for (int x = 0; x < width; ++x) {
              const Lab8 lab = labFromRgb(Rgb{src[3 * x + 2], src[3 * x + 1], src[3 * x]});
              *dst++ = lab.l;
              *dst++ = static_cast<std::uint8_t>(lab.a);
              *dst++ = static_cast<std::uint8_t>(lab.b);
            }
          } else if (ctx.predictor == 2) {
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
              if (ctx.alpha) *dst++ = a ? a[x] : 255;
            }
          }
          break;
      }
      coder.row(rowBuf.data(), rowSize);
      if (progress.aborted()) break;
    }
    coder.endStrip();
  }
  if (progress.aborted()) return 0;

  if (coder.offsets().size() == 1) {
    ifd.addLong(278, static_cast<std::uint32_t>(rowsPerStrip));
    ifd.addLong(273, coder.offsets()[0] - static_cast<std::uint32_t>(start));
    ifd.addLong(279, coder.counts()[0]);
  } else {
    ifd.addLong(278, static_cast<std::uint32_t>(rowsPerStrip));
    std::vector<std::uint32_t> offsets = coder.offsets();
    for (auto& o : offsets) o -= static_cast<std::uint32_t>(start);
    ifd.addLongArray(273, offsets);
    ifd.addLongArray(279, coder.counts());
  }

  // 6. Tags after the image data.
  ifd.addShort(277, static_cast<std::uint16_t>(storedSamples));
  if (ctx.alpha) ifd.addShort(338, 2);  // unassociated: colours are stored as they are
  if (ctx.predictor == 2) ifd.addShort(317, 2);
  ifd.addAscii(285, params.TiffPageName);
  if (params.TiffXPosition != 0) ifd.addRational(286, params.TiffXPosition);
  if (params.TiffYPosition != 0) ifd.addRational(287, params.TiffYPosition);
  if (ctx.compression == kCompG3) ifd.addLong(292, static_cast<std::uint32_t>(ctx.twoD));
  if (ctx.compression == kCompG4) ifd.addLong(292, 0);
  if (ctx.compression == kCompG3 || ctx.compression == kCompG4) ifd.addLong(293, 0);
  ifd.addLong(254, static_cast<std::uint32_t>(params.TiffNewSubfileType));
  if (params.TiffPageNumber >= 0 || params.TiffPageCount >= 0)
    ifd.addShortArray(297, {static_cast<std::uint16_t>(params.TiffPageNumber),
                            static_cast<std::uint16_t>(params.TiffPageCount)});
  if (!params.IptcData.empty()) {
    auto iptc = params.IptcData;
    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
    ifd.addBytes(33723, TiffIfdWriter::kLong, iptc, static_cast<std::uint32_t>(iptc.size() / 4));
  }
  if (!params.XmpText.empty())
    ifd.addBytes(700, TiffIfdWriter::kByte,
                 std::vector<std::uint8_t>(params.XmpText.begin(), params.XmpText.end()));
  ifd.addBytes(34675, TiffIfdWriter::kUndefined, params.IccProfile);
  ifd.addBytes(32932, TiffIfdWriter::kByte, params.AnnotationData);
  ifd.addBytes(34377, TiffIfdWriter::kByte, params.TiffPhotoshopResources);
  ifd.addBytes(37724, TiffIfdWriter::kUndefined, params.TiffImageSourceData);
  if (ctx.photometric == 3) {
    const std::size_t n = std::size_t{1} << b;
    std::vector<std::uint16_t> map(3 * n, 0);
    const auto& pal = ctx.reducer->palette();
    for (std::size_t i = 0; i < std::min(n, pal.size()); ++i) {
      map[i] = static_cast<std::uint16_t>(pal[i].r * 257);
      map[n + i] = static_cast<std::uint16_t>(pal[i].g * 257);
      map[2 * n + i] = static_cast<std::uint16_t>(pal[i].b * 257);
    }
    ifd.addShortArray(320, map);
  }

  // 7. The directory and the link to it.
  if (stream.position() & 1) stream.writeByte(0);
  const std::uint64_t ifdAt = stream.position();
  if (ifdAt - start > 0xFFFFFFFFu) throw Error("the TIFF file would grow beyond 4 GB");
  const std::uint32_t ifdOffset = static_cast<std::uint32_t>(ifdAt - start);
  ifd.writeDirectory(insert ? linkValue : 0);
  const std::uint64_t end = stream.position();
  if (!insert) {
    stream.seek(start);
    stream.writeByte('I');
    stream.writeByte('I');
    stream.writeLE16(42);
    stream.writeLE32(ifdOffset);
  } else {
    stream.seek(linkPosition);
    stream.writeLE32(ifdOffset);
  }
  stream.seek(end);
  progress.report(100);
  return result;
}

void WriteTiffStream(Stream& out, const ImageBuffer& image, IOParams& params,
                     ProgressRecord& progress) {
  WriteTiff(out, false, image, progress, params);
}

int InsertTiffStream(Stream& io, const ImageBuffer& image, IOParams& params,
                     ProgressRecord& progress) {
  return WriteTiff(io, true, image, progress, params);
}

namespace {

class TiffWriter : public ImageWriter {
 public:
  void write(Stream& out, ImageBuffer& image, IOParams& params, ProgressRecord& progress,
             const WriteTarget&) const override {
    WriteTiffStream(out, image, params, progress);
  }
  void insertPage(Stream& io, ImageBuffer& image, IOParams& params,
                  ProgressRecord& progress) const override {
    InsertTiffStream(io, image, params, progress);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> tiffWriter() {
  return std::make_shared<const TiffWriter>();
}

}  // namespace pelmora

/*
 * Decodes JPEG 2000, either as a JP2 box file or as a bare code stream, through OpenJPEG from
 * memory. Each call builds a Session, which feeds the bytes to OpenJPEG through callbacks on a
 * MemorySource and reads and checks the header. load then picks a resolution reduction, decodes,
 * derives a Layout from the components and colour space, and writes the samples through Sampler
 * into an 8- or 16-bit grey or RGB page with an optional alpha plane. The ICC profile for the
 * header is read from the JP2 boxes directly.
 */
#include "decoders/jpeg2000_reader.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/deep_alpha.h"
#include "image/error.h"

namespace pelmora {
namespace {

constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                          0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kJ2kSignature[] = {0xFF, 0x4F, 0xFF, 0x51};

bool startsWith(std::span<const std::uint8_t> data, std::span<const std::uint8_t> magic) {
  // Data shorter than the signature never matches.
  return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
}

bool isJp2(std::span<const std::uint8_t> data) {
  return startsWith(data, kJp2Signature);
}
bool isJ2k(std::span<const std::uint8_t> data) {
  return startsWith(data, kJ2kSignature);
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The box at offset within [offset, limit): its type, where its contents start and where it
// ends; false when the bytes there are not a whole box.
bool boxAt(std::span<const std::uint8_t> data, std::size_t offset, std::size_t limit,
           std::uint32_t& type, std::size_t& contents, std::size_t& end) {
  // Callers pass only offsets at or before limit, so this difference cannot wrap; eight bytes hold
  // the 32-bit size and the type.
  if (limit - offset < 8) return false;
  std::uint64_t size = bigEndian32(data.data() + offset);
  type = bigEndian32(data.data() + offset + 4);
  contents = offset + 8;
  // A size of 1 means a 64-bit size follows the type, so the contents start 16 bytes in.
  if (size == 1) {
    if (limit - offset < 16) return false;
    size = std::uint64_t{bigEndian32(data.data() + offset + 8)} << 32 |
           bigEndian32(data.data() + offset + 12);
    contents = offset + 16;
  } else if (size == 0) {
    size = limit - offset;  // the last box runs to the end
  }
  // The size must cover the header just read and stay inside limit: a box claiming 4 bytes, or one
  // running past its enclosing box, fails. This also makes every loop step advance by at least
  // eight bytes.
  if (size < contents - offset || size > limit - offset) return false;
  end = offset + static_cast<std::size_t>(size);
  return true;
}

// Packs the four characters in the order bigEndian32 reads them, so boxType("jp2h") equals the
// type field as read.
constexpr std::uint32_t boxType(const char (&name)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8 |
         static_cast<std::uint8_t>(name[3]);
}

// The ICC profile of a JP2 file's first colr box (in the jp2h box) when it
// holds one (method 2, a restricted profile: the only method OpenJPEG reads a profile from),
// or nothing. OpenJPEG hands the profile over only once the picture is decoded, so the
// header reads it from the boxes.
std::vector<std::uint8_t> colourBoxProfile(std::span<const std::uint8_t> data) {
  std::uint32_t type = 0;
  std::size_t contents = 0, end = 0;
  for (std::size_t at = 0; boxAt(data, at, data.size(), type, contents, end); at = end) {
    if (type == boxType("jp2c")) break;  // the header comes before the code stream
    if (type != boxType("jp2h")) continue;
    // The inner boxAt overwrites end and contents, so the jp2h box's end is saved first.
    const std::size_t headerEnd = end;
    for (std::size_t in = contents; boxAt(data, in, headerEnd, type, contents, end); in = end) {
      if (type != boxType("colr")) continue;
      // The contents start with the method byte, which must be 2; the profile is everything after
      // the first three bytes. Only the first colr box counts.
      if (end - contents <= 3 || data[contents] != 2) return {};
      return {data.begin() + static_cast<std::ptrdiff_t>(contents + 3),
              data.begin() + static_cast<std::ptrdiff_t>(end)};
    }
    // Only the first jp2h box is searched, also when it holds no colr box.
    break;
  }
  return {};
}

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
struct CstrInfoDeleter {
  // opj_destroy_cstr_info takes the address of the pointer.
  void operator()(opj_codestream_info_v2_t* i) const { opj_destroy_cstr_info(&i); }
};

// The bytes the library reads from, with its position.
struct MemorySource {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

OPJ_SIZE_T readBytes(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* src = static_cast<MemorySource*>(user);
  // At the end of the data this returns the value OpenJPEG's stream API takes as end of stream; a
  // short read returns what is left.
  if (src->pos >= src->data.size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(count, src->data.size() - src->pos);
  std::memcpy(buffer, src->data.data() + src->pos, n);
  src->pos += n;
  return n;
}

OPJ_OFF_T skipBytes(OPJ_OFF_T count, void* user) {
  auto* src = static_cast<MemorySource*>(user);
  const auto size = static_cast<OPJ_OFF_T>(src->data.size());
  const auto pos = static_cast<OPJ_OFF_T>(src->pos);
  // Moves back or forward are both allowed, but not before the start or past the end; a rejected
  // move leaves pos as it was.
  if (count < -pos || count > size - pos) return -1;
  src->pos = static_cast<std::size_t>(pos + count);
  return count;
}

OPJ_BOOL seekTo(OPJ_OFF_T offset, void* user) {
  auto* src = static_cast<MemorySource*>(user);
  // Seeking to exactly the end is allowed.
  if (offset < 0 || offset > static_cast<OPJ_OFF_T>(src->data.size())) return OPJ_FALSE;
  src->pos = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

void ignoreMessage(const char*, void*) {}

void keepError(const char* message, void* user) {
  auto* text = static_cast<std::string*>(user);
  // Later messages are dropped, and trailing line breaks are trimmed so fail can append the text
  // to its own message.
  if (!text->empty() || !message) return;  // the first error names the cause best
  *text = message;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
}

// One decoding session: codec, stream and header, released together.
class Session {
 public:
  // The order matters: codec, message handlers, setup and strict mode first, then the stream with
  // its callbacks and length, and only then the header read that uses both.
  explicit Session(std::span<const std::uint8_t> data) : source_{data, 0} {
    if (!isJp2(data) && !isJ2k(data)) throw Error("not a JPEG 2000 file: the signature is missing");
    // The JP2 signature selects the box-format codec; anything else here is a bare code stream.
    codec_.reset(opj_create_decompress(isJp2(data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec_) throw Error("cannot start the JPEG 2000 decoder");
    opj_set_info_handler(codec_.get(), ignoreMessage, nullptr);
    opj_set_warning_handler(codec_.get(), ignoreMessage, nullptr);
    opj_set_error_handler(codec_.get(), keepError, &errorText_);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec_.get(), &parameters)) fail("cannot set up the JPEG 2000 decoder");
    // A truncated code stream is an error, not a silently blurred picture.
    opj_decoder_set_strict_mode(codec_.get(), OPJ_TRUE);

    stream_.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream_) throw Error("cannot start the JPEG 2000 decoder");
    opj_stream_set_user_data(stream_.get(), &source_, nullptr);
    // The length tells OpenJPEG where the bytes end.
    opj_stream_set_user_data_length(stream_.get(), data.size());
    opj_stream_set_read_function(stream_.get(), readBytes);
    opj_stream_set_skip_function(stream_.get(), skipBytes);
    opj_stream_set_seek_function(stream_.get(), seekTo);

    opj_image_t* image = nullptr;
    if (!opj_read_header(stream_.get(), codec_.get(), &image))
      fail("cannot read the JPEG 2000 header");
    // image_ owns the header image from here on; decode later fills its component data.
    image_.reset(image);
    // Checked before anything indexes comps[0] or comps[1].
    if (image_->numcomps < 1 || !image_->comps)
      throw Error("the JPEG 2000 image has no colour components");
    if (image_->x1 <= image_->x0 || image_->y1 <= image_->y0)
      throw Error("the JPEG 2000 image has no pixels");
    for (OPJ_UINT32 c = 0; c < image_->numcomps; ++c) {
      const opj_image_comp_t& comp = image_->comps[c];
      // Sampler computes 1 << prec in 64 bits, so the precision is bounded here.
      if (comp.prec < 1 || comp.prec > 31 || comp.dx < 1 || comp.dy < 1)
        throw Error("the JPEG 2000 header is damaged: component " + std::to_string(c + 1) +
                    " has an impossible precision or sampling");
    }
  }

  opj_image_t& image() { return *image_; }
  bool jp2() const { return isJp2(source_.data); }
  std::span<const std::uint8_t> data() const { return source_.data; }

  // Full size of the first component, which the decoded picture takes.
  int width() const { return static_cast<int>(image_->comps[0].w); }
  int height() const { return static_cast<int>(image_->comps[0].h); }

  // Resolution levels every component has; each level beyond the first halves the size.
  int resolutionLevels() {
    std::unique_ptr<opj_codestream_info_v2_t, CstrInfoDeleter> info(
        opj_get_cstr_info(codec_.get()));
    if (!info || !info->m_default_tile_info.tccp_info) return 1;
    // Starts at 33 and takes the smallest level count of any component; without codestream info
    // the answer is 1, which turns reduction off.
    OPJ_UINT32 levels = 33;
    for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c)
      levels = std::min(levels, info->m_default_tile_info.tccp_info[c].numresolutions);
    return std::max<int>(1, static_cast<int>(levels));
  }

  void reduce(int factor) {
    // Factor 0 keeps the full resolution and makes no call.
    if (factor > 0 &&
        !opj_set_decoded_resolution_factor(codec_.get(), static_cast<OPJ_UINT32>(factor)))
      fail("cannot decode the JPEG 2000 image at a reduced size");
  }

  void decode() {
    if (!opj_decode(codec_.get(), stream_.get(), image_.get()) ||
        !opj_end_decompress(codec_.get(), stream_.get()))
      fail("cannot decode the JPEG 2000 image");
    // Every component must have data and a size, because the store functions read comps[c].data
    // without further checks.
    for (OPJ_UINT32 c = 0; c < image_->numcomps; ++c)
      if (!image_->comps[c].data || image_->comps[c].w == 0 || image_->comps[c].h == 0)
        throw Error("cannot decode the JPEG 2000 image: component " + std::to_string(c + 1) +
                    " is missing");
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    // E.g. "cannot read the JPEG 2000 header: " plus OpenJPEG's first error, or the
    // damaged-or-truncated text when it reported none.
    throw Error(errorText_.empty() ? what + ": the file is damaged or truncated"
                                   : what + ": " + errorText_);
  }

  // Declared before the codec and stream, which keep the addresses of source_ and errorText_, so
  // these are destroyed after them.
  MemorySource source_;
  std::string errorText_;
  std::unique_ptr<opj_codec_t, CodecDeleter> codec_;
  std::unique_ptr<opj_stream_t, StreamDeleter> stream_;
  std::unique_ptr<opj_image_t, ImageDeleter> image_;
};

// What the components become in the buffer.
struct Layout {
  int colour = 1;     // 1 grey or 3 RGB: the first components
  int alpha = -1;     // index of the opacity component, or -1
  bool wide = false;  // deeper than 8 bits: kept as pf16g or pfRGB48
  bool ycc = false;   // Y, Cb, Cr to be turned into RGB
  bool cmyk = false;  // four ink components
};

Layout layoutOf(const opj_image_t& image) {
  Layout l;
  const int n = static_cast<int>(image.numcomps);
  // When several components are flagged as opacity, the last one wins.
  for (int c = 0; c < n; ++c)
    if (image.comps[c].alpha) l.alpha = c;
  const int plain = l.alpha >= 0 ? n - 1 : n;
  // Counted without the alpha component: e.g. four components, one flagged as alpha, leave three
  // and give RGB.
  l.colour = plain >= 3 ? 3 : 1;
  // With no flagged alpha, two components are taken as grey plus alpha and four as RGB plus alpha,
  // unless the colour space is CMYK.
  if (l.alpha < 0 && (n == 2 || n == 4) && image.color_space != OPJ_CLRSPC_CMYK) l.alpha = n - 1;
  l.cmyk = image.color_space == OPJ_CLRSPC_CMYK && n >= 4;
  // For CMYK the fifth component, if present, is the alpha, replacing any earlier choice.
  if (l.cmyk) l.alpha = n >= 5 ? 4 : -1;
  // Code streams often say nothing about colour; subsampled chroma can only be Y, Cb, Cr.
  l.ycc = l.colour == 3 && !l.cmyk &&
          (image.color_space == OPJ_CLRSPC_SYCC ||
           (image.color_space != OPJ_CLRSPC_SRGB && image.color_space != OPJ_CLRSPC_GRAY &&
            (image.comps[1].dx != image.comps[0].dx || image.comps[1].dy != image.comps[0].dy)));
  // Grey and plain RGB deeper than 8 bits keep 16 bits; Y, Cb, Cr and inks are turned into
  // 8-bit RGB.
  l.wide = image.comps[0].prec > 8 && (l.colour == 1 || (!l.ycc && !l.cmyk));
  return l;
}

// Reads one component as unsigned samples of the wanted depth, at the picture's size; a
// subsampled component is repeated to cover the picture.
class Sampler {
 public:
  Sampler(const opj_image_comp_t& comp, int width, int height, int bits)
      : comp_(comp), width_(width), height_(height) {
    const std::uint32_t prec = comp.prec;
    // Signed samples are shifted to start at 0: 8-bit signed -128..127 becomes 0..255.
    offset_ = comp.sgnd ? (std::int64_t{1} << (prec - 1)) : 0;
    inMax_ = (std::int64_t{1} << prec) - 1;
    outMax_ = (std::int64_t{1} << bits) - 1;
  }
  // Picture coordinates map to component coordinates proportionally, rounded down: for a component
  // 50 wide in a picture 100 wide, x = 99 reads column 49; the min keeps the index inside the
  // component.
  int at(int x, int y) const {
    const std::int64_t cx =
        comp_.w == static_cast<OPJ_UINT32>(width_)
            ? x
            : std::min<std::int64_t>(comp_.w - 1, std::int64_t{x} * comp_.w / width_);
    const std::int64_t cy =
        comp_.h == static_cast<OPJ_UINT32>(height_)
            ? y
            : std::min<std::int64_t>(comp_.h - 1, std::int64_t{y} * comp_.h / height_);
    std::int64_t v = std::int64_t{comp_.data[cy * comp_.w + cx]} + offset_;
    v = std::clamp<std::int64_t>(v, 0, inMax_);
    if (inMax_ == outMax_) return static_cast<int>(v);
    // Rescaled with rounding: a 10-bit 512 becomes (512 × 255 + 511) / 1023 = 128 in 8 bits.
    return static_cast<int>((v * outMax_ + inMax_ / 2) / inMax_);
  }

 private:
  const opj_image_comp_t& comp_;
  int width_, height_;
  std::int64_t offset_ = 0, inMax_ = 255, outMax_ = 255;
};

std::uint8_t clampByte(double v) {
  // Adding 0.5 before truncation rounds to the nearest byte.
  return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
}

ImageInfo infoOf(Session& s) {
  const opj_image_t& image = s.image();
  const Layout l = layoutOf(image);
  ImageInfo info;
  info.fileType = s.jp2() ? ftJP2 : ftJ2K;
  info.width = s.width();
  info.height = s.height();
  info.hasAlpha = l.alpha >= 0;
  // Counts the samples of the loaded page, so CMYK without alpha reports 3 because it is turned
  // into RGB.
  info.samplesPerPixel = l.colour + (info.hasAlpha ? 1 : 0);
  info.bitsPerSample = l.wide ? 16 : 8;
  // load allocates its page with this format.
  info.pixelFormat = l.colour == 3 ? (l.wide ? pfRGB48 : pf24RGB) : (l.wide ? pf16g : pf8g);
  // The colr box's restricted ICC profile.
  if (s.jp2()) info.iccProfile = colourBoxProfile(s.data());
  return info;
}

class Jpeg2000Reader final : public ImageReader {
 public:
  // code only decides which signature canRead accepts; a Session tells the two kinds apart by
  // itself, so either instance loads both.
  explicit Jpeg2000Reader(FileTypeCode code) : code_(code) {}

  bool canRead(std::span<const std::uint8_t> data) const override {
    return code_ == ftJ2K ? isJ2k(data) : isJp2(data);
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    // The Session is built only to reject a file whose header cannot be read.
    Session s(data);
    return 1;
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    checkPage(page, 1);
    Session s(data);
    return infoOf(s);
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    checkPage(page, 1);
    Session s(data);
    // Read before reduce and decode, so info states the full size even for a reduced load.
    ImageInfo header = infoOf(s);
    ImageBuffer::checkSize(header.width, header.height);
    // Cancel is checked once, before decoding; the decode itself is not interrupted.
    if (options.cancel && options.cancel->load()) throw Error("loading was cancelled");
    if (options.progress) options.progress(0);
    // The reduction has to be set before decode to take effect.
    s.reduce(reductionFor(s, options));
    s.decode();

    opj_image_t& image = s.image();
    const Layout l = layoutOf(image);
    // The decoded, possibly reduced size: e.g. 4000 × 3000 at factor 2 gives 1000 × 750.
    const int w = static_cast<int>(image.comps[0].w);
    const int h = static_cast<int>(image.comps[0].h);
    ImageBuffer::checkSize(w, h);
    ImageBuffer out(w, h, header.pixelFormat);
    if (l.colour == 1)
      storeGrey(out, image, l);
    else if (l.wide)
      storeWideColour(out, image);
    else
      storeColour(out, image, l);
    if (l.alpha >= 0) {
      // At the depth of the plane: 16 bits for a deep page.
      ImageBuffer& alpha = out.alphaChannel();
      // The sample depth follows whatever format the buffer gave its alpha plane.
      const bool wideAlpha = alpha.pixelFormat() == pf16g;
      const Sampler a(image.comps[l.alpha], w, h, wideAlpha ? 16 : 8);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          if (wideAlpha)
            storeAlpha16(alpha, x, y, static_cast<std::uint16_t>(a.at(x, y)));
          else
            alpha.scanLine(y)[x] = static_cast<std::uint8_t>(a.at(x, y));
        }
    }
    if (options.progress) options.progress(100);
    if (info) *info = std::move(header);
    return out;
  }

 private:
  // The largest reduction that keeps both sides at least the desired size: the wavelet's
  // lower levels give a clean smaller picture for a fraction of the work.
  static int reductionFor(Session& s, const LoadOptions& options) {
    if (options.desiredWidth <= 0 && options.desiredHeight <= 0) return 0;
    const int levels = s.resolutionLevels();
    int factor = 0;
    // Raises the factor while the next level, ceil(size / 2^level), still meets both desired
    // sides: 4000 × 3000 with 900 × 600 desired and six levels goes to 2000 × 1500 and 1000 × 750,
    // stops at 500 × 375, and returns 2. A desired side of 0 sets no limit on that side.
    while (factor + 1 < levels) {
      const int next = factor + 1;
      const long long w = (static_cast<long long>(s.width()) + (1LL << next) - 1) >> next;
      const long long h = (static_cast<long long>(s.height()) + (1LL << next) - 1) >> next;
      if (w < options.desiredWidth || h < options.desiredHeight || w < 1 || h < 1) break;
      factor = next;
    }
    return factor;
  }

  static void storeGrey(ImageBuffer& out, const opj_image_t& image, const Layout& l) {
    const int w = out.width();
    const Sampler g(image.comps[0], w, out.height(), l.wide ? 16 : 8);
    for (int y = 0; y < out.height(); ++y) {
      if (l.wide) {
        // 16-bit samples are written as native uint16 values.
        auto* row = reinterpret_cast<std::uint16_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint16_t>(g.at(x, y));
      } else {
        std::uint8_t* row = out.scanLine(y);
        for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(g.at(x, y));
      }
    }
  }

  // Red, green and blue scaled to 16 bits, into a pfRGB48 page.
  static void storeWideColour(ImageBuffer& out, const opj_image_t& image) {
    const int w = out.width();
    const int h = out.height();
    const Sampler c[3] = {Sampler(image.comps[0], w, h, 16), Sampler(image.comps[1], w, h, 16),
                          Sampler(image.comps[2], w, h, 16)};
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = out.scanLine(y);
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k)
          storeNative16(row + 2 * (3 * x + k), static_cast<std::uint16_t>(c[k].at(x, y)));
    }
  }

  static void storeColour(ImageBuffer& out, const opj_image_t& image, const Layout& l) {
    const int w = out.width();
    const int h = out.height();
    const Sampler c0(image.comps[0], w, h, 8), c1(image.comps[1], w, h, 8),
        c2(image.comps[2], w, h, 8);
    // Sampler binds one component and has no default constructor, so the fourth sampler is made
    // only when there is an ink component to bind.
    const Sampler* k = nullptr;
    std::unique_ptr<Sampler> kHolder;
    if (l.cmyk) {
      kHolder = std::make_unique<Sampler>(image.comps[3], w, h, 8);
      k = kHolder.get();
    }
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = out.scanLine(y);
      for (int x = 0; x < w; ++x, row += 3) {
        const int a = c0.at(x, y), b = c1.at(x, y), c = c2.at(x, y);
        if (l.ycc) {
          const double cb = b - 128.0, cr = c - 128.0;
          // Standard Y, Cb, Cr to RGB with red at byte 2 and blue at byte 0: Y 128 with Cb and Cr
          // at 128 gives grey 128.
          row[2] = clampByte(a + 1.402 * cr);
          row[1] = clampByte(a - 0.344136 * cb - 0.714136 * cr);
          row[0] = clampByte(a + 1.772 * cb);
        } else if (k) {
          // Each ink is inverted and scaled by the remaining white: an ink of 0 with K at 128
          // gives 255 × 127 / 255 = 127.
          const int white = 255 - k->at(x, y);
          row[2] = static_cast<std::uint8_t>((255 - a) * white / 255);
          row[1] = static_cast<std::uint8_t>((255 - b) * white / 255);
          row[0] = static_cast<std::uint8_t>((255 - c) * white / 255);
        } else {
          row[2] = static_cast<std::uint8_t>(a);
          row[1] = static_cast<std::uint8_t>(b);
          row[0] = static_cast<std::uint8_t>(c);
        }
      }
    }
  }

  FileTypeCode code_;
};

}  // namespace

std::shared_ptr<const ImageReader> makeJpeg2000Reader(FileTypeCode code) {
  return std::make_shared<Jpeg2000Reader>(code);
}

}  // namespace pelmora

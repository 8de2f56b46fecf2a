#include "codecs/png_writer.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/colour_reduction.h"
#include "codecs/deep_samples.h"
#include "codecs/deflate_block.h"
#include "codecs/png_chunks.h"
#include "codecs/png_filter.h"
#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"
#include "image/page_threads.h"

namespace pelmora {

namespace {

// The 16-bit forms store the samples of a deep page (pf16g, pfRGB48) as they are, big-endian.
enum class Form { Grey1, Grey8, Palette, PaletteTransparent, Rgb8, Rgba8, Grey16, GreyAlpha16,
                  Rgb16, Rgba16 };

bool deepForm(Form f) {
  return f == Form::Grey16 || f == Form::GreyAlpha16 || f == Form::Rgb16 || f == Form::Rgba16;
}

// libpng's error callback may not return: it keeps the message and jumps back to the frame
// that called setjmp. A failing Stream write is kept as it is and raised after the jump.
struct Failure {
  std::string message;
  std::exception_ptr writeError;
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
  auto* f = static_cast<Failure*>(png_get_error_ptr(png));
  if (f && f->message.empty()) {
    try {
      f->message = message ? message : "unknown error";
    } catch (...) {
    }
  }
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

struct Sink {
  Stream* out;
  Failure* failure;
};

void writeData(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  try {
    sink->out->write(data, length);
  } catch (...) {
    sink->failure->writeError = std::current_exception();
  }
  if (sink->failure->writeError) png_error(png, "cannot write the PNG data");
}

void flushData(png_structp) {}

class PngHandle {
 public:
  explicit PngHandle(Failure* failure) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, onError, onWarning);
    if (!png_) throw Error("Error on creating PNG");
    info_ = png_create_info_struct(png_);
    if (!info_) {
      png_destroy_write_struct(&png_, nullptr);
      throw Error("Error on creating PNG");
    }
  }
  ~PngHandle() { png_destroy_write_struct(&png_, &info_); }
  PngHandle(const PngHandle&) = delete;
  PngHandle& operator=(const PngHandle&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

bool isAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

png_uint_32 pixelsPerMetre(int dpi) {
  return static_cast<png_uint_32>(std::nearbyint(static_cast<double>(dpi) * 100.0 / 2.54));
}

// Everything the rows are made from, prepared before libpng starts.
struct Plan {
  Form form = Form::Rgb8;
  // pf1g for Grey1, pf16g or pfRGB48 for the 16-bit forms, pf24RGB otherwise.
  const ImageBuffer* pixels = nullptr;
  // The transparency mask for the transparent forms: pf8g for the 8-bit ones, pf8g or pf16g
  // for the 16-bit ones.
  const ImageBuffer* mask = nullptr;
  std::unique_ptr<Quantizer> quantizer;
  std::vector<png_color> palette;
  std::optional<png_color_16> background;
  std::vector<png_byte> row;
  // A profile libpng's checks refuse goes in as a chunk of our own (ownIccp, its data).
  bool profileByLibpng = true;
  std::vector<std::uint8_t> ownIccp;

  int colorType() const {
    switch (form) {
      case Form::Grey1:
      case Form::Grey8:
      case Form::Grey16:
        return PNG_COLOR_TYPE_GRAY;
      case Form::GreyAlpha16:
        return PNG_COLOR_TYPE_GRAY_ALPHA;
      case Form::Palette:
      case Form::PaletteTransparent:
        return PNG_COLOR_TYPE_PALETTE;
      case Form::Rgb8:
      case Form::Rgb16:
        return PNG_COLOR_TYPE_RGB;
      case Form::Rgba8:
      case Form::Rgba16:
        return PNG_COLOR_TYPE_RGB_ALPHA;
    }
    return PNG_COLOR_TYPE_RGB;
  }
  int bitDepth() const { return form == Form::Grey1 ? 1 : deepForm(form) ? 16 : 8; }
  // Samples of one stored pixel, alpha included.
  int channels() const {
    switch (form) {
      case Form::GreyAlpha16:
        return 2;
      case Form::Rgb8:
      case Form::Rgb16:
        return 3;
      case Form::Rgba8:
      case Form::Rgba16:
        return 4;
      default:
        return 1;
    }
  }

  // A row of 16-bit samples, big-endian, the alpha sample after the colour ones.
  void fillDeepRow(int y, png_byte* dst) const {
    const std::uint8_t* src = pixels->scanLine(y);
    const int w = pixels->width();
    const int colours = deepSamples(pixels->pixelFormat());
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < colours; ++k, dst += 2)
        putBigEndian16(dst, nativeSample(src, colours * x + k));
      if (mask) {
        putBigEndian16(dst, alpha16(*mask, x, y));
        dst += 2;
      }
    }
  }

  // Row y as stored, into dst (row.size() bytes).
  void fillRow(int y, png_byte* dst) const {
    if (deepForm(form)) {
      fillDeepRow(y, dst);
      return;
    }
    const std::uint8_t* src = pixels->scanLine(y);
    const int w = pixels->width();
    switch (form) {
      case Form::Grey1:
        std::memcpy(dst, src, pixels->rowBytes());
        break;
      case Form::Grey8:
        for (int x = 0; x < w; ++x) dst[x] = src[3 * x + 2];
        break;
      case Form::Palette:
        quantizer->indexRow(src, w, dst);
        break;
      case Form::PaletteTransparent: {
        quantizer->indexRow(src, w, dst);
        const std::uint8_t* m = mask->scanLine(y);
        for (int x = 0; x < w; ++x)
          dst[x] = m[x] == 255 ? static_cast<png_byte>(dst[x] + 1) : png_byte{0};
        break;
      }
      case Form::Rgb8:
        for (int x = 0; x < w; ++x, src += 3, dst += 3) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
        }
        break;
      case Form::Rgba8: {
        const std::uint8_t* m = mask->scanLine(y);
        for (int x = 0; x < w; ++x, src += 3, dst += 4) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          dst[3] = m[x];
        }
        break;
      }
      default:
        break;
    }
  }
};

bool anyTransparent(const ImageBuffer* mask) {
  return mask && anyTranslucent(*mask);
}

png_color pngColor(Rgb c) {
  return png_color{c.r, c.g, c.b};
}

// The bKGD chunk: the background as a grey level, an RGB colour or a palette index; none when
// a palette is written that holds no entry for it.
std::optional<png_color_16> backgroundChunk(const Plan& plan, Rgb bg) {
  png_color_16 c{};
  switch (plan.form) {
    case Form::Grey1:
      c.gray = greyLevel(bg.r, bg.g, bg.b) >= 128 ? 1 : 0;
      break;
    case Form::Grey8:
      c.gray = greyLevel(bg.r, bg.g, bg.b);
      break;
    case Form::Grey16:
    case Form::GreyAlpha16:
      c.gray = static_cast<png_uint_16>(greyLevel(bg.r, bg.g, bg.b) * 257);
      break;
    case Form::Rgb16:
    case Form::Rgba16:
      c.red = static_cast<png_uint_16>(bg.r * 257);
      c.green = static_cast<png_uint_16>(bg.g * 257);
      c.blue = static_cast<png_uint_16>(bg.b * 257);
      break;
    case Form::Palette: {
      const int index = plan.quantizer->IndexOf(bg);
      if (index < 0 || index > 255) return std::nullopt;
      c.index = static_cast<png_byte>(index);
      break;
    }
    case Form::PaletteTransparent:
      c.index = 0;
      break;
    case Form::Rgb8:
    case Form::Rgba8:
      c.red = bg.r;
      c.green = bg.g;
      c.blue = bg.b;
      break;
  }
  return c;
}

// Filters every row (every pass when interlaced) as libpng would into the compressor, which
// compresses them a piece at a time. Returns false when the abort flag stopped the rows.
bool deflatePicture(Plan& plan, const IOParams& params, ProgressRecord& progress,
                    DeflatePieces& z) {
  const int w = plan.pixels->width();
  const int h = plan.pixels->height();
  const std::size_t rowBytes = plan.row.size();
  const int bpp =
      plan.bitDepth() == 1 ? 1 : static_cast<int>(rowBytes / static_cast<std::size_t>(w));
  int lastPercent = -1;
  const auto step = [&](int y) {
    const int percent = static_cast<int>(std::int64_t{y + 1} * 99 / h);
    if (percent != lastPercent) {
      lastPercent = percent;
      progress.report(percent);
    }
    return !progress.aborted();
  };

  if (!params.PngInterlaced)
    return deflatePngRows(
        w, h, rowBytes, bpp, pngFilterFlags(params.PngFilter),
        [&plan](int y, std::uint8_t* row) { plan.fillRow(y, row); }, step, z);

  // Interlaced: the picture's rows first, then the seven passes over them.
  ByteBlock rows(rowBytes * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    plan.fillRow(y, rows.data() + rowBytes * static_cast<std::size_t>(y));
    if (!step(y)) return false;
  }
  PngRowFilter filter(pngFilterFlags(params.PngFilter), w, h, bpp);
  const auto passBytes = [&](int pw) {
    return plan.bitDepth() == 1 ? (static_cast<std::size_t>(pw) + 7) / 8
                                : static_cast<std::size_t>(pw) * static_cast<std::size_t>(bpp);
  };
  std::vector<png_byte> current(rowBytes), prev(rowBytes);
  for (const Adam7Pass& pass : kAdam7) {
    const int pw = Adam7Count(w, pass.x0, pass.dx);
    const int ph = Adam7Count(h, pass.y0, pass.dy);
    if (pw == 0 || ph == 0) continue;
    const std::size_t n = passBytes(pw);
    for (int i = 0; i < ph; ++i) {
      const int y = pass.y0 + i * pass.dy;
      Adam7GatherRow(rows.data() + rowBytes * static_cast<std::size_t>(y), w, plan.bitDepth(), bpp,
                     pass, current.data());
      filter.filter(current.data(), i > 0 ? prev.data() : nullptr, n, z.next(n + 1));
      current.swap(prev);
    }
  }
  z.finish();
  return true;
}

// The TIFF structure of the EXIF block, without the "Exif\0\0" a JPEG segment starts with.
std::span<const std::uint8_t> bareExif(const IOParams& params) {
  std::span<const std::uint8_t> exif;
  if (!params.ExifPresent) return exif;
  exif = params.Exif;
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  return exif;
}

// "\n<name>\n<length, 8 wide>\n" and the bytes in hex, 36 to a line.
std::string rawProfileText(const char* name, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  char head[32];
  std::snprintf(head, sizeof head, "\n%s\n%8zu", name, bytes.size());
  std::string text = head;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 36 == 0) text += '\n';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  text += '\n';
  return text;
}

// Whether libpng takes the profile as it is. Its checks refuse profiles that other programs
// read without trouble (a PCS illuminant that is not exactly D50, a known-incorrect sRGB
// profile) with an error that would end the whole save; asked first on a scratch structure,
// so that the real one is never left half written.
bool libpngTakesProfile(const std::vector<std::uint8_t>& icc, int colorType) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  bool takes = false;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_set_IHDR(png, info, 1, 1, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                 static_cast<png_uint_32>(icc.size()));
    takes = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return takes;
}

// Runs libpng from the header to the last row. Only trivially destructible locals live in this
// frame, so the long jump out of the library skips no destructor. Returns false after a library
// error; sets *aborted when the abort flag stopped the rows. With headerOnly, libpng writes
// the chunks before the image data and the caller writes the rest.
bool runPng(PngHandle& h, Sink& sink, Plan& plan, const IOParams& params,
            const std::vector<png_text>& texts, bool headerOnly, ProgressRecord& progress,
            bool* aborted) {
  png_structp png = h.png();
  png_infop info = h.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &sink, writeData, flushData);

  const png_uint_32 w = static_cast<png_uint_32>(plan.pixels->width());
  const png_uint_32 ht = static_cast<png_uint_32>(plan.pixels->height());
  png_set_IHDR(png, info, w, ht, plan.bitDepth(), plan.colorType(),
               params.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!plan.palette.empty())
    png_set_PLTE(png, info, plan.palette.data(), static_cast<int>(plan.palette.size()));
  if (plan.form == Form::PaletteTransparent) {
    png_byte transparent[1] = {0};
    png_set_tRNS(png, info, transparent, 1, nullptr);
  }
  if (params.DpiX > 0 && params.DpiY > 0)
    png_set_pHYs(png, info, pixelsPerMetre(params.DpiX), pixelsPerMetre(params.DpiY),
                 PNG_RESOLUTION_METER);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, pngFilterFlags(params.PngFilter));
  if (plan.background) png_set_bKGD(png, info, &*plan.background);
  png_set_compression_level(png, std::clamp(params.PngCompression, 0, 9));
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  // A profile describes colour pixels (an RGB profile on a grey PNG would be invalid).
  const bool profile = !params.IccProfile.empty() && (plan.colorType() & PNG_COLOR_MASK_COLOR);
  if (profile && plan.profileByLibpng)
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, params.IccProfile.data(),
                 static_cast<png_uint_32>(params.IccProfile.size()));
  if (const auto exif = bareExif(params); !exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                   const_cast<png_bytep>(exif.data()));

  // A profile libpng's checks refuse is written as its own chunk, where the format puts it:
  // after the header, before the palette. The pixels keep the colours it describes.
  png_write_info_before_PLTE(png, info);
  if (profile && !plan.profileByLibpng)
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("iCCP"), plan.ownIccp.data(),
                    plan.ownIccp.size());
  png_write_info(png, info);
  if (headerOnly) return true;
  const int passes = params.PngInterlaced ? png_set_interlace_handling(png) : 1;
  const std::int64_t total = static_cast<std::int64_t>(passes) * ht;
  std::int64_t done = 0;
  int lastPercent = -1;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < ht; ++y) {
      if (progress.aborted()) {
        *aborted = true;
        return true;
      }
      plan.fillRow(static_cast<int>(y), plan.row.data());
      png_write_row(png, plan.row.data());
      const int percent = static_cast<int>(++done * 100 / total);
      if (percent != lastPercent) {
        lastPercent = percent;
        progress.report(percent);
      }
    }
  }
  png_write_end(png, info);
  return true;
}

// Chooses the stored form and the pixels the rows are made from; a converted picture or an
// 8-bit copy of a 16-bit mask is kept in work and mask8.
void chooseForm(Plan& plan, const ImageBuffer& image, const ImageBuffer* mask,
                const IOParams& params, ImageBuffer& work, ImageBuffer& mask8) {
  int depth = params.BitsPerSample >= 9 ? 16 : params.BitsPerSample;
  const bool oneSample = params.SamplesPerPixel == 1;
  if (oneSample && depth != 1 && depth != 8 && depth != 16) depth = 8;
  if (isDeep(image.pixelFormat()) && !(oneSample && depth == 1)) {
    // A deep page keeps its 16-bit samples, and its alpha plane when it has one.
    const bool grey = image.pixelFormat() == pf16g;
    plan.form = grey ? (mask ? Form::GreyAlpha16 : Form::Grey16)
                     : (mask ? Form::Rgba16 : Form::Rgb16);
    plan.pixels = &image;
    plan.mask = mask;
  } else if (oneSample && depth == 1) {
    plan.form = Form::Grey1;
    if (image.pixelFormat() == pf1g) {
      plan.pixels = &image;
    } else {
      // Two colours map exactly onto black and white (the darker one black); anything else is
      // thresholded at the mean grey level.
      auto two = TwoColourReduce(image);
      work = two ? std::move(two->bits) : convertTo(image, pf1g);
      plan.pixels = &work;
    }
  } else {
    if (mask && mask->pixelFormat() == pf16g) {
      mask8 = alphaPlane8(*mask);
      mask = &mask8;
    }
    if (image.pixelFormat() == pf24RGB) {
      plan.pixels = &image;
    } else {
      work = convertTo(image, pf24RGB);
      plan.pixels = &work;
    }
    const bool transparent = anyTransparent(mask);
    if (!oneSample) {
      plan.form = transparent ? Form::Rgba8 : Form::Rgb8;
    } else if (!transparent) {
      plan.quantizer = std::make_unique<Quantizer>(*plan.pixels, 256);
      if (plan.quantizer->isGrey()) {
        plan.form = Form::Grey8;
        plan.quantizer.reset();
      } else {
        plan.form = Form::Palette;
        plan.palette.assign(256, png_color{0, 0, 0});
        const auto& q = plan.quantizer->palette();
        for (std::size_t i = 0; i < q.size() && i < 256; ++i) plan.palette[i] = pngColor(q[i]);
      }
    } else {
      // Entry 0 is the transparent background; the quantized colours follow it, so a palette
      // of 2^depth entries holds at most 2^depth - 1 of them.
      plan.form = Form::PaletteTransparent;
      plan.quantizer =
          std::make_unique<Quantizer>(*plan.pixels, std::min(1 << std::min(depth, 8), 255));
      plan.palette.push_back(pngColor(params.PngBackground));
      for (const Rgb& c : plan.quantizer->palette()) plan.palette.push_back(pngColor(c));
    }
    if (plan.form == Form::PaletteTransparent || plan.form == Form::Rgba8) plan.mask = mask;
  }

}

}  // namespace

WritePlan WritePngStream(Stream& out, const ImageBuffer& image, const ImageBuffer* mask,
                         const IOParams& params, ProgressRecord& progress) {
  if (image.empty()) {
    throw Error("The image is empty: a PNG needs at least one pixel");
  }
  if (mask && (mask->width() != image.width() || mask->height() != image.height() ||
               (mask->pixelFormat() != pf8g && mask->pixelFormat() != pf16g)))
    throw Error("The transparency mask does not match the image");

  Plan plan;
  ImageBuffer work;
  ImageBuffer mask8;
  chooseForm(plan, image, mask, params, work, mask8);

  plan.background = backgroundChunk(plan, params.PngBackground);
  WritePlan decided;
  decided.handed = image.pixelFormat();
  decided.bitsPerSample = plan.bitDepth();
  decided.samplesPerPixel =
      (plan.colorType() & PNG_COLOR_MASK_COLOR) && plan.palette.empty() ? 3 : 1;
  for (const png_color& c : plan.palette) decided.palette.push_back(Rgb{c.red, c.green, c.blue});
  plan.row.resize(plan.form == Form::Grey1 ? plan.pixels->rowBytes()
                                            : static_cast<std::size_t>(plan.pixels->width()) *
                                                  plan.channels() * (plan.bitDepth() / 8));

  // Text chunks; values outside ASCII go into international text chunks, which carry UTF-8.
  std::vector<png_text> texts;
  const std::size_t textCount = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
  for (std::size_t i = 0; i < textCount; ++i) {
    const std::string& key = params.PngTextKeys[i];
    const std::string& value = params.PngTextValues[i];
    if (key.empty()) continue;  // libpng refuses a chunk without a keyword
    png_text t{};
    t.key = const_cast<char*>(key.c_str());
    t.text = const_cast<char*>(value.c_str());
    if (isAscii(value)) {
      t.compression = PNG_TEXT_COMPRESSION_NONE;
      t.text_length = value.size();
    } else {
      t.compression = PNG_ITXT_COMPRESSION_NONE;
      t.itxt_length = value.size();
      t.lang = const_cast<char*>("");
      t.lang_key = const_cast<char*>("");
    }
    texts.push_back(t);
  }

  // XMP in its own international text chunk; IPTC as the hex "raw profile" text that
  // exiftool, ImageMagick and exiv2 read.
  const std::string iptcText = rawProfileText("iptc", params.IptcData);
  if (!params.XmpText.empty()) {
    png_text t{};
    t.key = const_cast<char*>("XML:com.adobe.xmp");
    t.text = const_cast<char*>(params.XmpText.c_str());
    t.compression = PNG_ITXT_COMPRESSION_NONE;
    t.itxt_length = params.XmpText.size();
    t.lang = const_cast<char*>("");
    t.lang_key = const_cast<char*>("");
    texts.push_back(t);
  }
  if (!iptcText.empty()) {
    png_text t{};
    t.key = const_cast<char*>("Raw profile type iptc");
    t.text = const_cast<char*>(iptcText.c_str());
    t.compression = PNG_TEXT_COMPRESSION_zTXt;
    t.text_length = iptcText.size();
    texts.push_back(t);
  }

  if (!params.IccProfile.empty() && (plan.colorType() & PNG_COLOR_MASK_COLOR) &&
      !libpngTakesProfile(params.IccProfile, plan.colorType())) {
    plan.profileByLibpng = false;
    plan.ownIccp = pngIccpChunk(params.IccProfile);
  }
  Failure failure;
  Sink sink{&out, &failure};
  PngHandle handle(&failure);
  progress.perRow = 100.0 / plan.pixels->height();
  bool aborted = false;
  // libdeflate compresses the filtered rows in pieces of up to the block limit; below one
  // row's worth, rows stream through libpng and zlib.
  const std::size_t pieceBytes = std::min(kDeflatePieceBytes, DeflateBlockLimit());
  const bool pieces = plan.row.size() + 1 <= pieceBytes;
  if (!runPng(handle, sink, plan, params, texts, pieces, progress, &aborted)) {
    if (failure.writeError) std::rethrow_exception(failure.writeError);
    throw Error("PNG encoding failed: " + failure.message);
  }
  if (!pieces) return decided;
  PngDataChunks idat(out);
  DeflatePieces z(
      BlockDeflateLevel(params.PngCompression, DeflateData::Filtered), pieceBytes,
      [&idat](const std::uint8_t* data, std::size_t size) { idat.add(data, size); }, PageThreads());
  if (!deflatePicture(plan, params, progress, z)) return decided;
  idat.flush();
  writePngChunk(out, "IEND", nullptr, 0);
  progress.report(100);
  return decided;
}

namespace {

class PngWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    const ImageBuffer mask = transparencyMask(image);
    return WritePngStream(out, image, mask.empty() ? nullptr : &mask, params, progress);
  }
  std::unique_ptr<AnimationWriter> beginAnimation(std::unique_ptr<Stream> out,
                                                  const IOParams& params,
                                                  const AnimationHeader& header) const override {
    return beginApngAnimation(std::move(out), params, header);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> pngWriter() {
  return std::make_shared<const PngWriter>();
}

}  // namespace pelmora

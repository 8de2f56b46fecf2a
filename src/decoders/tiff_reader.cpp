#include "decoders/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/deep_alpha.h"
#include "image/error.h"

namespace pelmora {

namespace {

// Largest single allocation libtiff may make on behalf of one file; damaged headers asking
// for more are refused by libtiff itself.
constexpr tmsize_t kMaxLibtiffAlloc = tmsize_t{1} << 30;

struct TiffSource {
  std::span<const std::uint8_t> data;
  std::uint64_t pos = 0;
  std::string error;  // first error libtiff reported
};

extern "C" tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<TiffSource*>(h);
  if (size <= 0 || s->pos >= s->data.size()) return 0;
  const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
extern "C" tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
  return 0;
}
extern "C" toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
  s->pos = base + off;
  return s->pos;
}
extern "C" int tiffClose(thandle_t) {
  return 0;
}
extern "C" toff_t tiffSize(thandle_t h) {
  return static_cast<TiffSource*>(h)->data.size();
}
extern "C" int tiffMap(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<TiffSource*>(h);
  *base = const_cast<std::uint8_t*>(s->data.data());
  *size = s->data.size();
  return 1;
}
extern "C" void tiffUnmap(thandle_t, void*, toff_t) {}

extern "C" int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffSource*>(user);
  if (s->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    s->error = text;
    (void)module;
  }
  return 1;  // handled: nothing reaches stderr
}
extern "C" int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

class TiffFile {
 public:
  explicit TiffFile(std::span<const std::uint8_t> data) {
    src_.data = data;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) throw Error("TIFF: out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxLibtiffAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onTiffError, &src_);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onTiffWarning, &src_);
    tif_ = TIFFClientOpenExt("memory", "r", &src_, tiffRead, tiffWrite, tiffSeek, tiffClose,
                             tiffSize, tiffMap, tiffUnmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif_) fail("not a readable TIFF file");
  }
  ~TiffFile() {
    if (tif_) TIFFClose(tif_);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  TIFF* get() const { return tif_; }

  [[noreturn]] void fail(const std::string& fallback) const {
    throw Error("TIFF: " + (src_.error.empty() ? fallback : src_.error));
  }

  int pageCount() const {
    const tdir_t n = TIFFNumberOfDirectories(tif_);
    if (n == 0) fail("the file holds no image");
    return static_cast<int>(n);
  }

  void select(int page) {
    checkPage(page, pageCount());
    if (!TIFFSetDirectory(tif_, static_cast<tdir_t>(page)))
      fail("cannot read page " + std::to_string(page + 1));
  }

 private:
  TiffSource src_;
  TIFF* tif_ = nullptr;
};

struct PageLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK,
                planar = PLANARCONFIG_CONTIG;
  std::uint16_t orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  bool tiled = false;
  int alphaKind = 0;  // EXTRASAMPLE_ASSOCALPHA / _UNASSALPHA of the first extra sample, or 0
};

// Every strip or tile of the page must lie inside the file: libtiff sizes its read buffer for
// compressed data by the stated byte count, so a count past the end is a claim nothing backs.
void checkStriles(TiffFile& f, const PageLayout& p, std::uint64_t fileSize) {
  TIFF* t = f.get();
  const std::uint32_t count = p.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  const char* kind = p.tiled ? "tile " : "strip ";
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(t, i);
    const std::uint64_t bytes = TIFFGetStrileByteCount(t, i);
    if (offset > fileSize || bytes > fileSize - offset)
      throw Error("TIFF: " + std::string(kind) + std::to_string(i) + " claims " +
                  std::to_string(bytes) + " bytes at offset " + std::to_string(offset) +
                  ", past the end of the file of " + std::to_string(fileSize) + " bytes");
  }
}

PageLayout layoutOf(TiffFile& f) {
  TIFF* t = f.get();
  PageLayout p;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width) ||
      !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height))
    f.fail("the page has no size");
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &p.orientation);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &p.sampleFormat);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric))
    p.photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  p.tiled = TIFFIsTiled(t) != 0;
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra &&
      (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA))
    p.alphaKind = extra[0];
  return p;
}

bool isBilevel(const PageLayout& p) {
  return p.bps == 1 && p.spp == 1 &&
         (p.photometric == PHOTOMETRIC_MINISWHITE || p.photometric == PHOTOMETRIC_MINISBLACK);
}
bool isPalette(const PageLayout& p) {
  return p.photometric == PHOTOMETRIC_PALETTE && p.spp == 1 && p.bps <= 8;
}
// Grey pages of 3, 5, 6 or 7 bits are valid TIFF (our own writer makes them for 32 to 128
// grey levels), but libtiff's RGBA conversion only takes 1, 2, 4, 8 and 16 bits.
bool isOddGrey(const PageLayout& p) {
  return p.spp == 1 && p.bps > 2 && p.bps < 8 && p.bps != 4 &&
         p.sampleFormat == SAMPLEFORMAT_UINT &&
         (p.photometric == PHOTOMETRIC_MINISWHITE || p.photometric == PHOTOMETRIC_MINISBLACK);
}
// Strips of 8-bit RGB(A) in the top-down order are copied row by row without libtiff's RGBA
// conversion.
bool isPlainRgb(const PageLayout& p) {
  return p.photometric == PHOTOMETRIC_RGB && p.bps == 8 && p.planar == PLANARCONFIG_CONTIG &&
         p.sampleFormat == SAMPLEFORMAT_UINT && !p.tiled && p.orientation == ORIENTATION_TOPLEFT &&
         (p.spp == 3 || (p.spp == 4 && p.alphaKind != 0));
}

bool isGreyPhotometric(const PageLayout& p) {
  return p.photometric == PHOTOMETRIC_MINISWHITE || p.photometric == PHOTOMETRIC_MINISBLACK;
}
// Floating-point samples (scientific and HDR pages) are beyond libtiff's RGBA conversion. A
// page of more samples than grey or RGB with a few extras is no picture this reader shows.
bool isFloat(const PageLayout& p) {
  return p.sampleFormat == SAMPLEFORMAT_IEEEFP && (p.bps == 32 || p.bps == 64) && !p.tiled &&
         p.spp <= 8 &&
         ((isGreyPhotometric(p) && p.spp >= 1) || (p.photometric == PHOTOMETRIC_RGB && p.spp >= 3));
}

// Strips of 16-bit grey or RGB samples, with or without alpha, are read whole: the page stays
// deep. Tiled 16-bit pages go through libtiff's RGBA conversion at 8 bits.
bool isWideInteger(const PageLayout& p) {
  return p.sampleFormat == SAMPLEFORMAT_UINT && p.bps == 16 && !p.tiled && p.spp <= 8 &&
         ((isGreyPhotometric(p) && p.spp >= 1) || (p.photometric == PHOTOMETRIC_RGB && p.spp >= 3));
}

PixelFormat formatOf(const PageLayout& p) {
  if (isFloat(p) || isWideInteger(p)) return isGreyPhotometric(p) ? pf16g : pfRGB48;
  if (isBilevel(p) && !p.tiled) return pf1g;
  if (isPalette(p) && !p.tiled) return pf8p;
  if (isOddGrey(p) && !p.tiled) return pf8g;
  return pf24RGB;
}

ImageInfo infoOf(TiffFile& f, const PageLayout& p, int pages) {
  TIFF* t = f.get();
  ImageInfo info;
  info.fileType = ftTIFF;
  info.width = static_cast<int>(std::min<std::uint32_t>(p.width, 0x7FFFFFFF));
  info.height = static_cast<int>(std::min<std::uint32_t>(p.height, 0x7FFFFFFF));
  info.bitsPerSample = p.bps;
  info.samplesPerPixel = p.spp;
  info.pageCount = pages;
  info.hasAlpha = p.alphaKind != 0;
  info.pixelFormat = formatOf(p);
  std::uint16_t stated = 0;
  if (TIFFGetField(t, TIFFTAG_ORIENTATION, &stated) && stated >= 1 && stated <= 8)
    info.orientation = stated;
  std::uint32_t iccSize = 0;
  void* icc = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize > 0)
    info.iccProfile.assign(static_cast<const std::uint8_t*>(icc),
                           static_cast<const std::uint8_t*>(icc) + iccSize);
  float rx = 0, ry = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &rx) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &ry) &&
      (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
    const double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    const double x = rx * f, y = ry * f;
    if (x >= 1 && y >= 1 && x < 1e6 && y < 1e6) {
      info.dpiX = static_cast<int>(std::lround(x));
      info.dpiY = static_cast<int>(std::lround(y));
    }
  }
  return info;
}

void readScanline(TiffFile& f, std::vector<std::uint8_t>& row, int y) {
  if (TIFFReadScanline(f.get(), row.data(), static_cast<std::uint32_t>(y), 0) < 0)
    f.fail("cannot read row " + std::to_string(y + 1));
}

ImageBuffer loadBilevel(TiffFile& f, const PageLayout& p, LoadProgress& progress) {
  ImageBuffer image(static_cast<int>(p.width), static_cast<int>(p.height), pf1g);
  std::vector<std::uint8_t> row(
      static_cast<std::size_t>(std::max<tmsize_t>(TIFFScanlineSize(f.get()), 1)));
  const std::size_t n = std::min(row.size(), image.rowBytes());
  // In a min-is-white page a 0 bit is white; the buffer's 0 bit is black.
  const bool invert = p.photometric == PHOTOMETRIC_MINISWHITE;
  const int tailBits = static_cast<int>(p.width % 8);
  for (int y = 0; y < image.height(); ++y) {
    readScanline(f, row, y);
    std::uint8_t* dst = image.scanLine(y);
    for (std::size_t i = 0; i < n; ++i)
      dst[i] = invert ? static_cast<std::uint8_t>(~row[i]) : row[i];
    if (tailBits) dst[image.rowBytes() - 1] &= static_cast<std::uint8_t>(0xFF00 >> tailBits);
    progress.step(y + 1, image.height());
  }
  return image;
}

// The sample at column x of a row of 1- to 8-bit samples packed from the high bit, as TIFF
// stores them (a sample may straddle two bytes); -1 past the row's end.
int packedSample(const std::vector<std::uint8_t>& row, int x, int bits) {
  const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
  const std::size_t first = bit / 8;
  if ((bit + static_cast<std::size_t>(bits) - 1) / 8 >= row.size()) return -1;
  const unsigned pair =
      (static_cast<unsigned>(row[first]) << 8) | (first + 1 < row.size() ? row[first + 1] : 0u);
  return static_cast<int>((pair >> (16 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1));
}

// Rows of 1- to 8-bit samples into a buffer of one byte a pixel, each sample through value.
void readPackedRows(TiffFile& f, int bits, const std::array<std::uint8_t, 256>& value,
                    ImageBuffer& image, LoadProgress& progress) {
  std::vector<std::uint8_t> row(
      static_cast<std::size_t>(std::max<tmsize_t>(TIFFScanlineSize(f.get()), 1)));
  for (int y = 0; y < image.height(); ++y) {
    readScanline(f, row, y);
    std::uint8_t* dst = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      const int v = packedSample(row, x, bits);
      if (v < 0) break;
      dst[x] = value[static_cast<std::size_t>(v)];
    }
    progress.step(y + 1, image.height());
  }
}

ImageBuffer loadPalette(TiffFile& f, const PageLayout& p, LoadProgress& progress) {
  ImageBuffer image(static_cast<int>(p.width), static_cast<int>(p.height), pf8p);
  std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (!TIFFGetField(f.get(), TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
    f.fail("the palette page has no colour map");
  const int entries = 1 << p.bps;
  // Some writers store 8-bit values in the 16-bit colour map; take them as they are.
  bool eightBit = true;
  for (int i = 0; i < entries; ++i)
    if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
  const int shift = eightBit ? 0 : 8;
  for (int i = 0; i < entries; ++i)
    image.palette().push_back(Rgb{static_cast<std::uint8_t>(r[i] >> shift),
                                  static_cast<std::uint8_t>(g[i] >> shift),
                                  static_cast<std::uint8_t>(b[i] >> shift)});
  std::array<std::uint8_t, 256> index{};
  for (int v = 0; v < entries; ++v)
    index[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
  readPackedRows(f, p.bps, index, image, progress);
  return image;
}

// Levels are scaled to 0..255 the way libtiff's RGBA conversion scales 2- and 4-bit grey, so
// every depth of grey comes out alike.
ImageBuffer loadOddGrey(TiffFile& f, const PageLayout& p, LoadProgress& progress) {
  ImageBuffer image(static_cast<int>(p.width), static_cast<int>(p.height), pf8g);
  const int top = (1 << p.bps) - 1;
  const bool invert = p.photometric == PHOTOMETRIC_MINISWHITE;
  std::array<std::uint8_t, 256> level{};
  for (int v = 0; v <= top; ++v)
    level[static_cast<std::size_t>(v)] =
        static_cast<std::uint8_t>((invert ? top - v : v) * 255 / top);
  readPackedRows(f, p.bps, level, image, progress);
  return image;
}

// Associated (premultiplied) alpha back to straight alpha.
void unpremultiply(std::uint8_t* bgr, std::uint8_t a) {
  if (a == 0 || a == 255) return;
  for (int c = 0; c < 3; ++c)
    bgr[c] = static_cast<std::uint8_t>(std::min(255, (bgr[c] * 255 + a / 2) / a));
}

ImageBuffer loadPlainRgb(TiffFile& f, const PageLayout& p, LoadProgress& progress) {
  ImageBuffer image(static_cast<int>(p.width), static_cast<int>(p.height), pf24RGB);
  ImageBuffer* alpha = p.spp == 4 ? &image.alphaChannel() : nullptr;
  std::vector<std::uint8_t> row(
      static_cast<std::size_t>(std::max<tmsize_t>(TIFFScanlineSize(f.get()), 1)));
  const std::size_t needed = static_cast<std::size_t>(p.width) * p.spp;
  if (row.size() < needed) f.fail("inconsistent row size");
  for (int y = 0; y < image.height(); ++y) {
    readScanline(f, row, y);
    std::uint8_t* dst = image.scanLine(y);
    const std::uint8_t* src = row.data();
    std::uint8_t* a = alpha ? alpha->scanLine(y) : nullptr;
    for (int x = 0; x < image.width(); ++x, src += p.spp, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      if (a) {
        a[x] = src[3];
        if (p.alphaKind == EXTRASAMPLE_ASSOCALPHA) unpremultiply(dst, src[3]);
      }
    }
    progress.step(y + 1, image.height());
  }
  return image;
}

ImageBuffer loadRgba(TiffFile& f, const PageLayout& p, LoadProgress& progress) {
  char why[1024] = {};
  if (!TIFFRGBAImageOK(f.get(), why)) f.fail(why[0] ? why : "unsupported page layout");
  ImageBuffer image(static_cast<int>(p.width), static_cast<int>(p.height), pf24RGB);
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(p.width) * p.height);
  progress.step(0, 1);
  // Asking for the page's own orientation keeps the rows as stored: turning the page is the
  // front's job, and libtiff would only flip, never transpose.
  const int asStored =
      p.orientation >= 1 && p.orientation <= 8 ? p.orientation : ORIENTATION_TOPLEFT;
  if (!TIFFReadRGBAImageOriented(f.get(), p.width, p.height, raster.data(), asStored, 1))
    f.fail("cannot decode the page");
  ImageBuffer* alpha = p.alphaKind ? &image.alphaChannel() : nullptr;
  for (int y = 0; y < image.height(); ++y) {
    const std::uint32_t* src = raster.data() + static_cast<std::size_t>(y) * p.width;
    std::uint8_t* dst = image.scanLine(y);
    std::uint8_t* a = alpha ? alpha->scanLine(y) : nullptr;
    for (int x = 0; x < image.width(); ++x, dst += 3) {
      const std::uint32_t v = src[x];
      dst[0] = static_cast<std::uint8_t>(TIFFGetB(v));
      dst[1] = static_cast<std::uint8_t>(TIFFGetG(v));
      dst[2] = static_cast<std::uint8_t>(TIFFGetR(v));
      // libtiff hands over premultiplied colour whenever the page has alpha.
      if (a) unpremultiply(dst, a[x] = static_cast<std::uint8_t>(TIFFGetA(v)));
    }
  }
  return image;
}

// Floating-point and 16-bit samples a strip at a time, as doubles (16-bit ones 0..1): with separate planes every plane's strip of the
// same rows is read before the rows are put together, since compressed strips cannot be read
// row by row out of order.
class SampleStrips {
 public:
  SampleStrips(TiffFile& f, const PageLayout& p) : f_(f), p_(p) {
    planes_ = p.planar == PLANARCONFIG_SEPARATE ? p.spp : 1;
    perPlane_ = p.planar == PLANARCONFIG_SEPARATE ? 1 : p.spp;
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(f.get(), TIFFTAG_ROWSPERSTRIP, &rows);
    rowsPerStrip_ = std::max<std::uint32_t>(1, std::min(rows, p.height));
    stripsPerPlane_ = (p.height + rowsPerStrip_ - 1) / rowsPerStrip_;
    rowBytes_ = static_cast<std::size_t>(p.width) * perPlane_ * (p.bps / 8);
    const auto stripBytes = static_cast<std::size_t>(std::max<tmsize_t>(TIFFStripSize(f.get()), 0));
    if (stripBytes < rowBytes_ * rowsPerStrip_) f.fail("inconsistent strip size");
    strips_.assign(planes_, std::vector<std::uint8_t>(stripBytes));
  }

  // Fills row with every pixel's samples side by side.
  void row(std::uint32_t y, std::vector<double>& row) {
    const std::uint32_t strip = y / rowsPerStrip_;
    if (strip != loaded_) load(strip);
    const std::size_t at = (y % rowsPerStrip_) * rowBytes_;
    const std::size_t count = static_cast<std::size_t>(p_.width) * perPlane_;
    for (int plane = 0; plane < planes_; ++plane) {
      const std::uint8_t* src = strips_[static_cast<std::size_t>(plane)].data() + at;
      for (std::size_t i = 0; i < count; ++i) {
        double v = 0;
        if (p_.bps == 16) {
          std::uint16_t level = 0;
          std::memcpy(&level, src + 2 * i, 2);
          v = level / 65535.0;
        } else if (p_.bps == 32) {
          float single = 0;
          std::memcpy(&single, src + 4 * i, 4);
          v = single;
        } else {
          std::memcpy(&v, src + 8 * i, 8);
        }
        const std::size_t pixel = i / perPlane_;
        const std::size_t sample = planes_ > 1 ? static_cast<std::size_t>(plane) : i % perPlane_;
        row[pixel * p_.spp + sample] = v;
      }
    }
  }

 private:
  void load(std::uint32_t strip) {
    for (int plane = 0; plane < planes_; ++plane) {
      auto& buffer = strips_[static_cast<std::size_t>(plane)];
      const auto index = static_cast<std::uint32_t>(plane) * stripsPerPlane_ + strip;
      if (TIFFReadEncodedStrip(f_.get(), index, buffer.data(),
                               static_cast<tmsize_t>(buffer.size())) < 0)
        f_.fail("cannot read strip " + std::to_string(index));
    }
    loaded_ = strip;
  }

  TiffFile& f_;
  const PageLayout& p_;
  int planes_ = 1;
  std::size_t perPlane_ = 1;
  std::uint32_t rowsPerStrip_ = 1, stripsPerPlane_ = 1;
  std::size_t rowBytes_ = 0;
  std::vector<std::vector<std::uint8_t>> strips_;
  std::uint32_t loaded_ = 0xFFFFFFFF;
};

// 0.0 is black and 1.0 white (or full opacity); whatever lies beyond is clipped, and a sample
// that is not a number counts as black.
double unitRange(double v) {
  return v > 0 ? std::min(v, 1.0) : 0.0;
}

std::uint16_t wideLevel(double v) {
  return static_cast<std::uint16_t>(unitRange(v) * 65535 + 0.5);
}

// Floating-point and 16-bit grey and RGB pages keep 16 bits of each sample and of alpha (a
// 16-bit sample goes through a double and back exactly).
ImageBuffer loadWide(TiffFile& f, const PageLayout& p, LoadProgress& progress) {
  const bool grey = isGreyPhotometric(p);
  const std::size_t colours = grey ? 1 : 3;
  ImageBuffer image(static_cast<int>(p.width), static_cast<int>(p.height), grey ? pf16g : pfRGB48);
  const bool hasAlpha = p.alphaKind != 0 && p.spp > colours;
  ImageBuffer* alpha = hasAlpha ? &image.alphaChannel() : nullptr;
  SampleStrips strips(f, p);
  std::vector<double> row(static_cast<std::size_t>(p.width) * p.spp);
  for (int y = 0; y < image.height(); ++y) {
    strips.row(static_cast<std::uint32_t>(y), row);
    std::uint8_t* dst = image.scanLine(y);
    for (std::size_t x = 0; x < p.width; ++x) {
      const double* s = row.data() + x * p.spp;
      const double opacity = hasAlpha ? unitRange(s[colours]) : 1.0;
      const bool associated = hasAlpha && p.alphaKind == EXTRASAMPLE_ASSOCALPHA && opacity > 0;
      for (std::size_t c = 0; c < colours; ++c) {
        double v = associated ? unitRange(s[c]) / opacity : s[c];
        if (p.photometric == PHOTOMETRIC_MINISWHITE) v = 1.0 - unitRange(v);
        const std::uint16_t level = wideLevel(v);
        std::memcpy(dst + 2 * (x * colours + c), &level, 2);
      }
      if (alpha) storeAlpha16(*alpha, static_cast<int>(x), y, wideLevel(opacity));
    }
    progress.step(y + 1, image.height());
  }
  return image;
}

class TiffReader final : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    if (data.size() < 8) return false;
    const bool ii =
        data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0;
    const bool mm =
        data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43);
    return ii || mm;
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    TiffFile f(data);
    return f.pageCount();
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    TiffFile f(data);
    const int pages = f.pageCount();
    f.select(page);
    return infoOf(f, layoutOf(f), pages);
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* infoOut) const override {
    LoadProgress progress(options);
    progress.start();
    TiffFile f(data);
    const int pages = f.pageCount();
    f.select(page);
    const PageLayout p = layoutOf(f);
    ImageInfo info = infoOf(f, p, pages);
    ImageBuffer::checkSize(p.width, p.height);
    checkStriles(f, p, data.size());
    ImageBuffer image;
    if (isFloat(p) || isWideInteger(p))
      image = loadWide(f, p, progress);
    else if (isBilevel(p) && !p.tiled)
      image = loadBilevel(f, p, progress);
    else if (isPalette(p) && !p.tiled)
      image = loadPalette(f, p, progress);
    else if (isOddGrey(p) && !p.tiled)
      image = loadOddGrey(f, p, progress);
    else if (isPlainRgb(p))
      image = loadPlainRgb(f, p, progress);
    else
      image = loadRgba(f, p, progress);
    info.pixelFormat = image.pixelFormat();
    progress.finish();
    if (infoOut) *infoOut = std::move(info);
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeTiffReader() {
  return std::make_shared<TiffReader>();
}

}  // namespace pelmora

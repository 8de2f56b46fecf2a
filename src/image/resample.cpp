#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "image/convert.h"
#include "image/error.h"
#include "image/sample_access.h"

namespace pelmora {

namespace {

// Weights are fixed point with this many fraction bits: enough that the thousands of small
// weights of a strong reduction keep their share, while 255 times the summed magnitude of a
// Lanczos row (at most about 1.6) still fits an int32 accumulator.
constexpr int kPrecision = 22;
constexpr std::int32_t kOne = 1 << kPrecision;
constexpr std::int32_t kHalf = 1 << (kPrecision - 1);

// For each destination index along one axis: the first source index, the number of taps and
// their weights (stride maxTaps). Integer weights of one destination index sum to exactly kOne,
// so a flat area stays flat.
struct Taps {
  std::vector<int> start;
  std::vector<int> count;
  std::vector<std::int32_t> weights;
  int maxTaps = 1;
  bool identity = false;
};

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}
double lanczos3(double x) {
  return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0;
}
double tent(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// The cubic family of Mitchell and Netravali, with support 2.
double bcCubic(double x, double b, double c) {
  x = std::fabs(x);
  if (x < 1.0)
    return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2.0)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
            (8 * b + 24 * c)) /
           6;
  return 0.0;
}
double catmullRom(double x) {
  return bcCubic(x, 0.0, 0.5);
}
double mitchell(double x) {
  return bcCubic(x, 1.0 / 3.0, 1.0 / 3.0);
}

bool knownFilter(ResampleFilter filter) {
  switch (filter) {
    case rfNone:
    case rfLanczos3:
    case rfFastLinear:
    case rfWICLinear:
    case rfLinear:
    case rfCatmullRom:
    case rfMitchell:
      return true;
  }
  return false;
}

Taps buildTaps(int srcSize, int dstSize, ResampleFilter filter) {
  Taps t;
  t.start.resize(dstSize);
  t.count.resize(dstSize);
  if (srcSize == dstSize) {
    t.identity = true;
    t.weights.assign(dstSize, kOne);
    for (int i = 0; i < dstSize; ++i) {
      t.start[i] = i;
      t.count[i] = 1;
    }
    return t;
  }
  const double ratio = static_cast<double>(srcSize) / dstSize;
  if (filter == rfNone) {
    t.weights.assign(dstSize, kOne);
    for (int i = 0; i < dstSize; ++i) {
      const std::int64_t s = ((2 * static_cast<std::int64_t>(i) + 1) * srcSize) /
                             (2 * static_cast<std::int64_t>(dstSize));
      t.start[i] = static_cast<int>(std::min<std::int64_t>(s, srcSize - 1));
      t.count[i] = 1;
    }
    return t;
  }

  double (*kernel)(double) = tent;
  double scale = 1.0;  // kernel stretch: >1 widens the support when shrinking
  double support = 1.0;
  switch (filter) {
    case rfFastLinear:
      break;
    case rfWICLinear:
    case rfLinear:
      scale = std::max(1.0, ratio);
      support = scale;
      break;
    case rfCatmullRom:
    case rfMitchell:
      kernel = filter == rfCatmullRom ? catmullRom : mitchell;
      scale = std::max(1.0, ratio);
      support = 2.0 * scale;
      break;
    case rfLanczos3:
      kernel = lanczos3;
      scale = std::max(1.0, ratio);
      support = 3.0 * scale;
      break;
    default:
      throw Error("unknown resampling filter " + std::to_string(static_cast<int>(filter)));
  }
  // A window never holds more taps than the source has pixels, however strong the reduction.
  t.maxTaps = static_cast<int>(std::min<double>(srcSize, std::ceil(2 * support) + 2));
  t.weights.assign(static_cast<std::size_t>(dstSize) * t.maxTaps, 0);
  std::vector<double> w(t.maxTaps);
  for (int i = 0; i < dstSize; ++i) {
    const double center = (i + 0.5) * ratio;
    int lo = static_cast<int>(std::max(0.0, std::floor(center - support)));
    int hi = static_cast<int>(std::min<double>(srcSize, std::ceil(center + support)));
    hi = static_cast<int>(std::min<std::int64_t>(hi, std::int64_t{lo} + t.maxTaps));
    double sum = 0;
    for (int j = lo; j < hi; ++j) {
      w[j - lo] = kernel((j + 0.5 - center) / scale);
      sum += w[j - lo];
    }
    if (sum == 0.0) {  // cannot happen for these kernels; fall back to the nearest pixel
      lo = std::min(srcSize - 1, static_cast<int>(center));
      hi = lo + 1;
      w[0] = sum = 1.0;
    }
    // Drop taps with no weight at either end: fewer taps, same result.
    std::int32_t* iw = &t.weights[static_cast<std::size_t>(i) * t.maxTaps];
    int n = 0, first = -1, biggest = 0;
    std::int32_t total = 0;
    for (int j = lo; j < hi; ++j) {
      const auto v = static_cast<std::int32_t>(std::lround(w[j - lo] / sum * kOne));
      if (first < 0 && v == 0) continue;
      if (first < 0) first = j;
      iw[n] = v;
      total += v;
      if (std::abs(v) > std::abs(iw[biggest])) biggest = n;
      ++n;
    }
    while (n > 1 && iw[n - 1] == 0) --n;
    if (first < 0) {  // every weight rounded to zero: take the centre pixel
      first = std::min(srcSize - 1, static_cast<int>(center));
      iw[0] = total = kOne;
      n = 1;
    }
    iw[biggest] += kOne - total;
    t.start[i] = first;
    t.count[i] = n;
  }
  return t;
}

// Samples are 8 or 16 bits; the sums of 16-bit samples need 64 bits.
template <typename T>
using Acc = std::conditional_t<sizeof(T) == 1, std::int32_t, std::int64_t>;

template <typename T>
T clampSample(Acc<T> acc) {
  constexpr Acc<T> kMax = std::numeric_limits<T>::max();
  acc >>= kPrecision;
  return static_cast<T>(acc < 0 ? 0 : (acc > kMax ? kMax : acc));
}

// One row along x: C samples of type T per pixel.
template <typename T, int C>
void horizontalPass(const std::uint8_t* src, std::uint8_t* dst, int dstWidth, const Taps& t) {
  constexpr int kBytes = C * static_cast<int>(sizeof(T));
  if (t.identity) {
    std::memcpy(dst, src, static_cast<std::size_t>(dstWidth) * kBytes);
    return;
  }
  for (int x = 0; x < dstWidth; ++x) {
    const std::int32_t* w = &t.weights[static_cast<std::size_t>(x) * t.maxTaps];
    const std::uint8_t* s = src + static_cast<std::size_t>(t.start[x]) * kBytes;
    std::uint8_t* d = dst + static_cast<std::size_t>(x) * kBytes;
    const int n = t.count[x];
    if (n == 1 && w[0] == kOne) {
      std::memcpy(d, s, kBytes);
      continue;
    }
    Acc<T> acc[C];
    for (int c = 0; c < C; ++c) acc[c] = kHalf;
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < C; ++c)
        acc[c] += static_cast<Acc<T>>(w[k]) * loadSample<T>(s + (k * C + c) * sizeof(T));
    for (int c = 0; c < C; ++c) storeSample<T>(d + c * sizeof(T), clampSample<T>(acc[c]));
  }
}

// len samples of type T across n rows.
template <typename T>
void verticalPass(const std::uint8_t* const* rows, const std::int32_t* w, int n, std::size_t len,
                  Acc<T>* acc, std::uint8_t* dst) {
  if (n == 1 && w[0] == kOne) {
    std::memcpy(dst, rows[0], len * sizeof(T));
    return;
  }
  std::fill(acc, acc + len, kHalf);
  for (int k = 0; k < n; ++k) {
    const std::uint8_t* r = rows[k];
    const Acc<T> wk = w[k];
    for (std::size_t i = 0; i < len; ++i) acc[i] += wk * loadSample<T>(r + i * sizeof(T));
  }
  for (std::size_t i = 0; i < len; ++i) storeSample<T>(dst + i * sizeof(T), clampSample<T>(acc[i]));
}

double averageTaps(const Taps& t) {
  if (t.identity) return 0.0;
  double sum = 0;
  for (int n : t.count) sum += n;
  return sum / static_cast<double>(t.count.size());
}

// Resamples one plane of C bytes per pixel, one band of destination rows per thread, in the
// cheaper of two orders. Rows across (vertical pass) vectorise well; taps along a row do not,
// so the horizontal pass counts four times. Either order holds only a few rows per thread,
// whatever the page size.
template <typename T, int C>
void resamplePlane(const ImageBuffer& src, ImageBuffer& dst, const Taps& tx, const Taps& ty) {
  const int sw = src.width(), sh = src.height();
  const int dw = dst.width(), dh = dst.height();
  const std::size_t len = static_cast<std::size_t>(dw) * C;  // samples of a destination row
  const std::size_t srcLen = static_cast<std::size_t>(sw) * C;
  const double kx = averageTaps(tx), ky = averageTaps(ty);
  const double costHorizontalFirst = 4.0 * kx * dw * sh + ky * dw * dh;
  const double costVerticalFirst = ky * sw * dh + 4.0 * kx * dw * dh;
  const bool verticalFirst = costVerticalFirst < costHorizontalFirst;

  // Horizontal first: a small ring of horizontally resampled source rows feeds the vertical
  // pass; each source row is resampled once per band.
  auto bandHorizontalFirst = [&](int y0, int y1) {
    const int cap = ty.maxTaps;
    std::vector<std::uint8_t> ring(tx.identity ? 0 : len * sizeof(T) * cap);
    std::vector<int> slotRow(cap, -1);
    std::vector<const std::uint8_t*> rows(cap);
    std::vector<Acc<T>> acc(len);
    for (int y = y0; y < y1; ++y) {
      const int s = ty.start[y], n = ty.count[y];
      for (int k = 0; k < n; ++k) {
        const int r = s + k;
        if (tx.identity) {
          rows[k] = src.scanLine(r);
          continue;
        }
        const int slot = r % cap;
        std::uint8_t* p = ring.data() + len * sizeof(T) * slot;
        if (slotRow[slot] != r) {
          horizontalPass<T, C>(src.scanLine(r), p, dw, tx);
          slotRow[slot] = r;
        }
        rows[k] = p;
      }
      verticalPass<T>(rows.data(), &ty.weights[static_cast<std::size_t>(y) * ty.maxTaps], n, len,
                      acc.data(), dst.scanLine(y));
    }
  };

  // Vertical first: one source-wide row per destination row, then along the row.
  auto bandVerticalFirst = [&](int y0, int y1) {
    std::vector<std::uint8_t> mixed(srcLen * sizeof(T));
    std::vector<Acc<T>> acc(srcLen);
    std::vector<const std::uint8_t*> rows(ty.maxTaps);
    for (int y = y0; y < y1; ++y) {
      const int s = ty.start[y], n = ty.count[y];
      const std::int32_t* w = &ty.weights[static_cast<std::size_t>(y) * ty.maxTaps];
      const std::uint8_t* row = src.scanLine(s);
      if (!(n == 1 && w[0] == kOne)) {
        for (int k = 0; k < n; ++k) rows[k] = src.scanLine(s + k);
        verticalPass<T>(rows.data(), w, n, srcLen, acc.data(), mixed.data());
        row = mixed.data();
      }
      horizontalPass<T, C>(row, dst.scanLine(y), dw, tx);
    }
  };

  auto band = [&](int y0, int y1) {
    if (verticalFirst)
      bandVerticalFirst(y0, y1);
    else
      bandHorizontalFirst(y0, y1);
  };

  const std::int64_t work = static_cast<std::int64_t>(dw) * dh;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, 8);
  if (work < 256 * 256) threads = 1;
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max(1, dh / 8)));
  if (threads <= 1) {
    band(0, dh);
    return;
  }
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> errors(threads);
  for (unsigned i = 0; i < threads; ++i) {
    const int y0 = static_cast<int>(static_cast<std::int64_t>(dh) * i / threads);
    const int y1 = static_cast<int>(static_cast<std::int64_t>(dh) * (i + 1) / threads);
    pool.emplace_back([&, i, y0, y1] {
      try {
        band(y0, y1);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
  }
  for (auto& t : pool) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace

std::pair<int, int> resolveResampleSize(int oldWidth, int oldHeight, int newWidth, int newHeight) {
  if (oldWidth <= 0 || oldHeight <= 0) throw Error("cannot resample an empty image");
  if (newWidth == -1 && newHeight == -1) return {oldWidth, oldHeight};
  auto proportional = [](std::int64_t otherNew, std::int64_t thisOld, std::int64_t otherOld) {
    const std::int64_t v = otherNew * thisOld / otherOld;
    if (v > 0x7FFFFFFF) throw Error("resampled image would be too large");
    return static_cast<int>(std::max<std::int64_t>(1, v));
  };
  if (newWidth == -1 && newHeight > 0) newWidth = proportional(newHeight, oldWidth, oldHeight);
  if (newHeight == -1 && newWidth > 0) newHeight = proportional(newWidth, oldHeight, oldWidth);
  if (newWidth <= 0 || newHeight <= 0)
    throw Error("invalid resampling size " + std::to_string(newWidth) + "x" +
                std::to_string(newHeight));
  return {newWidth, newHeight};
}

ImageBuffer resample(const ImageBuffer& src, int newWidth, int newHeight, ResampleFilter filter) {
  if (src.empty()) throw Error("cannot resample an empty image");
  const auto [dw, dh] = resolveResampleSize(src.width(), src.height(), newWidth, newHeight);
  ImageBuffer::checkSize(dw, dh);
  if (!knownFilter(filter))
    throw Error("unknown resampling filter " + std::to_string(static_cast<int>(filter)));

  const PixelFormat pf = src.pixelFormat();
  if (pf != pf24RGB && pf != pf8g && !isDeepColour(pf))
    return resample(convertTo(src, pf24RGB), dw, dh, filter);
  if (dw == src.width() && dh == src.height()) return src;

  const Taps tx = buildTaps(src.width(), dw, filter);
  const Taps ty = buildTaps(src.height(), dh, filter);
  ImageBuffer out = ImageBuffer::unfilled(dw, dh, pf);  // every pixel is computed
  switch (pf) {
    case pf24RGB:
      resamplePlane<std::uint8_t, 3>(src, out, tx, ty);
      break;
    case pfRGB48:
      resamplePlane<std::uint16_t, 3>(src, out, tx, ty);
      break;
    case pf16g:
      resamplePlane<std::uint16_t, 1>(src, out, tx, ty);
      break;
    default:
      resamplePlane<std::uint8_t, 1>(src, out, tx, ty);
      break;
  }
  if (const ImageBuffer* a = src.alphaChannelOrNull()) {
    ImageBuffer alpha = ImageBuffer::unfilled(dw, dh, a->pixelFormat());
    if (a->pixelFormat() == pf16g)
      resamplePlane<std::uint16_t, 1>(*a, alpha, tx, ty);
    else
      resamplePlane<std::uint8_t, 1>(*a, alpha, tx, ty);
    out.setAlphaChannel(std::move(alpha));
  }
  out.palette() = src.palette();
  return out;
}

void ResampleToFit(ImageBuffer& image, int maxWidth, int maxHeight, bool onlyShrink,
                   ResampleFilter filter) {
  if (maxWidth <= 0 || maxHeight <= 0)
    throw Error("invalid size to fit: " + std::to_string(maxWidth) + "x" +
                std::to_string(maxHeight));
  if (image.empty()) return;
  const int w = image.width(), h = image.height();
  // The side with the smaller scale factor limits the fit.
  const bool widthLimits =
      static_cast<std::int64_t>(maxWidth) * h <= static_cast<std::int64_t>(maxHeight) * w;
  const auto [nw, nh] = widthLimits ? resolveResampleSize(w, h, maxWidth, -1)
                                    : resolveResampleSize(w, h, -1, maxHeight);
  if (nw == w && nh == h) return;
  if (onlyShrink && nw >= w && nh >= h) return;
  image = resample(image, nw, nh, filter);
}

}  // namespace pelmora

/*
 * Implements ImageBuffer: sizes checked against a process-wide pixel limit, rows packed to whole
 * bytes, an optional alpha plane held as a child ImageBuffer, and compositing onto a background
 * colour. Pixel storage is recycled: a buffer being destroyed, move-assigned or reallocated on a
 * thread that called KeepPageSpare(true) donates its storage to a shared, mutex-guarded pool, and
 * allocate on such a thread takes back the smallest spare of about the right size. KeepPageSpare
 * keeps the pool at most one spare per keeping thread.
 */
#include "image/image_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "image/error.h"
#include "image/page_spare.h"

namespace pelmora {

namespace {
// Atomic so that setPixelLimit on one thread and checkSize on others do not race.
std::atomic<std::int64_t> gPixelLimit{1'000'000'000};

using Storage = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
// Per thread: only threads that set it donate storage or take spares.
thread_local bool tKeepSpare = false;

// The spares of the threads that keep one, shared: a page freed on one worker is taken by the
// next page on whichever worker loads it, so a run that holds one large page at a time keeps
// one page's storage, not one per worker. At most one spare per keeping thread is held.
struct SparePool {
  std::mutex mutex;
  // Changed only by KeepPageSpare, once per change of a thread's flag.
  int keepers = 0;
  std::vector<Storage> spares;

  // Frees the smallest spares beyond the number of keepers (or all of them).
  void trim(std::size_t keep) {
    // The smallest go first, so the largest storages stay.
    while (spares.size() > keep) {
      auto smallest = std::min_element(spares.begin(), spares.end(), [](auto& a, auto& b) {
        return a.capacity() < b.capacity();
      });
      spares.erase(smallest);
    }
  }
};
SparePool& sparePool() {
  static SparePool pool;
  return pool;
}

// Storage about to be freed goes to the spares when there is room or when it is larger than
// the smallest of them.
void donate(Storage& storage) {
  // Otherwise the storage stays with its owner and is freed in the usual way.
  if (!tKeepSpare || storage.capacity() == 0) return;
  SparePool& pool = sparePool();
  // Declared outside the locked block, so a replaced spare is freed after the mutex is released.
  Storage dropped;  // freed outside the lock
  {
    std::lock_guard lock(pool.mutex);
    const auto keep = static_cast<std::size_t>(std::max(pool.keepers, 1));
    if (pool.spares.size() < keep) {
      pool.spares.push_back(std::move(storage));
    } else {
      auto smallest =
          std::min_element(pool.spares.begin(), pool.spares.end(),
                           [](auto& a, auto& b) { return a.capacity() < b.capacity(); });
      // Storage no larger than every spare stays with its owner, and dropped stays empty.
      if (smallest->capacity() >= storage.capacity()) return;
      dropped = std::move(*smallest);
      *smallest = std::move(storage);
    }
  }
  // Leaves storage in a known empty state after the move.
  storage = Storage();
}

// The smallest spare that fits a buffer of size bytes, or nothing. Only a buffer of about a
// spare's size takes it: a small one would keep it all alive.
Storage takeSpare(std::size_t size) {
  if (!tKeepSpare) return {};
  SparePool& pool = sparePool();
  std::lock_guard lock(pool.mutex);
  auto best = pool.spares.end();
  for (auto it = pool.spares.begin(); it != pool.spares.end(); ++it)
    if (it->capacity() >= size && it->capacity() / 2 <= size &&
        (best == pool.spares.end() || it->capacity() < best->capacity()))
      best = it;
  if (best == pool.spares.end()) return {};
  Storage taken = std::move(*best);
  pool.spares.erase(best);
  // clear keeps the capacity, so allocate's assign or resize reuses the memory.
  taken.clear();
  return taken;
}
}  // namespace

void KeepPageSpare(bool keep) {
  // A repeated call with the same value returns early, so keepers counts each thread once.
  if (keep == tKeepSpare) return;
  tKeepSpare = keep;
  SparePool& pool = sparePool();
  std::lock_guard lock(pool.mutex);
  pool.keepers += keep ? 1 : -1;
  // When keepers drops to 0 every spare is freed.
  pool.trim(static_cast<std::size_t>(pool.keepers));
}

// Frees every spare whatever the number of keepers.
void ReleasePageSpare() {
  SparePool& pool = sparePool();
  std::lock_guard lock(pool.mutex);
  pool.spares.clear();
}

int bitsPerPixel(PixelFormat pf) {
  switch (pf) {
    case pf1g: return 1;
    case pf8p:
    case pf8g: return 8;
    case pf16g: return 16;
    case pf24RGB:
    case pfCIELab: return 24;
    case pf32f:
    case pfCMYK:
    case pfRGBA32: return 32;
    case pfRGB48: return 48;
    case pfNone: break;
  }
  // 0 marks pfNone and unknown values; allocate rejects it.
  return 0;
}

const char* pixelFormatName(PixelFormat pf) {
  switch (pf) {
    case pf1g: return "pf1g";
    case pf8p: return "pf8p";
    case pf8g: return "pf8g";
    case pf16g: return "pf16g";
    case pf24RGB: return "pf24RGB";
    case pf32f: return "pf32f";
    case pfCMYK: return "pfCMYK";
    case pfCIELab: return "pfCIELab";
    case pfRGB48: return "pfRGB48";
    case pfRGBA32: return "pfRGBA32";
    case pfNone: break;
  }
  return "none";
}

std::size_t rowBytesFor(int width, PixelFormat pf) {
  // Rounds up to whole bytes with no further row padding: pf1g at width 10 gives (10 + 7) / 8 = 2
  // bytes.
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel(pf)) + 7) / 8;
}

std::int64_t ImageBuffer::pixelLimit() { return gPixelLimit.load(); }
void ImageBuffer::setPixelLimit(std::int64_t pixels) { gPixelLimit.store(pixels); }

void ImageBuffer::checkSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0)
    throw Error("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  // The product is taken in 64 bits: 40000 x 30000 = 1.2e9 passes the int check but exceeds the
  // default limit of 1e9.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > pixelLimit())
    throw Error("image of " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels is larger than the limit of " + std::to_string(pixelLimit()) + " pixels");
}

ImageBuffer::ImageBuffer(int width, int height, PixelFormat pf) { allocate(width, height, pf); }

ImageBuffer::ImageBuffer(const ImageBuffer& other)
    : width_(other.width_),
      height_(other.height_),
      pf_(other.pf_),
      rowBytes_(other.rowBytes_),
      data_(other.data_),
      palette_(other.palette_),
      alpha_(other.alpha_ ? std::make_unique<ImageBuffer>(*other.alpha_) : nullptr) {}

// Copy first, then move in: a failing copy leaves *this as it was, and the move assignment donates
// the old storage.
ImageBuffer& ImageBuffer::operator=(const ImageBuffer& other) {
  if (this != &other) {
    ImageBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      pf_(std::exchange(other.pf_, pfNone)),
      rowBytes_(std::exchange(other.rowBytes_, 0)),
      data_(std::move(other.data_)),
      palette_(std::move(other.palette_)),
      alpha_(std::move(other.alpha_)) {}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept {
  if (this != &other) {
    // The old storage goes to the pool before this buffer takes other's.
    donate(data_);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pf_ = std::exchange(other.pf_, pfNone);
    rowBytes_ = std::exchange(other.rowBytes_, 0);
    data_ = std::move(other.data_);
    palette_ = std::move(other.palette_);
    alpha_ = std::move(other.alpha_);
  }
  return *this;
}

ImageBuffer::~ImageBuffer() {
  donate(data_);
}

// The bytes are not zeroed, so the caller writes every row before reading.
ImageBuffer ImageBuffer::unfilled(int width, int height, PixelFormat pf) {
  ImageBuffer b;
  b.allocate(width, height, pf, false);
  return b;
}

void ImageBuffer::allocate(int width, int height, PixelFormat pf) { allocate(width, height, pf, true); }

void ImageBuffer::allocate(int width, int height, PixelFormat pf, bool zeroed) {
  // Both checks throw before any member changes, so a failed allocate leaves the buffer as it was.
  checkSize(width, height);
  if (bitsPerPixel(pf) == 0) throw Error("unknown pixel format");
  std::size_t rb = rowBytesFor(width, pf);
  const std::size_t size = rb * static_cast<std::size_t>(height);
  // takeSpare may return empty storage; assign or resize then allocates fresh memory.
  decltype(data_) data = takeSpare(size);
  if (zeroed)
    data.assign(size, 0);
  else
    data.resize(size);
  width_ = width;
  height_ = height;
  pf_ = pf;
  rowBytes_ = rb;
  // The old storage is donated only once the new one is ready.
  donate(data_);
  data_ = std::move(data);
  // A reallocated page starts with no palette and no alpha plane.
  palette_.clear();
  alpha_.reset();
}

void ImageBuffer::clear() { *this = ImageBuffer(); }

ImageBuffer& ImageBuffer::alphaChannel() {
  if (!alpha_) {
    // 0xFF in every byte is opaque at either depth.
    auto a = std::make_unique<ImageBuffer>(width_, height_, alphaFormatFor(pf_));
    std::fill(a->data_.begin(), a->data_.end(), std::uint8_t{255});
    alpha_ = std::move(a);
  }
  return *alpha_;
}

void ImageBuffer::setAlphaChannel(ImageBuffer alpha) {
  const PixelFormat given = alpha.pixelFormat();
  // The plane must match the page's size and be 8- or 16-bit grey; anything else throws before
  // conversion.
  if (alpha.width() != width_ || alpha.height() != height_ || (given != pf8g && given != pf16g))
    throw Error("alpha channel does not match the image");
  const PixelFormat wanted = alphaFormatFor(pf_);
  if (given != wanted) {
    ImageBuffer plane = unfilled(width_, height_, wanted);
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* s = alpha.scanLine(y);
      std::uint8_t* d = plane.scanLine(y);
      // A plane of the other depth is converted sample by sample to the depth alphaFormatFor asks
      // for.
      if (wanted == pf16g) {
        for (int x = 0; x < width_; ++x) {
          const std::uint16_t v = widenSample(s[x]);
          std::memcpy(d + 2 * x, &v, 2);
        }
      } else {
        for (int x = 0; x < width_; ++x) {
          std::uint16_t v;
          std::memcpy(&v, s + 2 * x, 2);
          d[x] = narrowSample(v);
        }
      }
    }
    alpha = std::move(plane);
  }
  alpha_ = std::make_unique<ImageBuffer>(std::move(alpha));
}

void ImageBuffer::removeAlphaChannel(bool merge, Color background) {
  if (!alpha_) return;
  // Without merge the plane is just dropped and the colour samples keep their values.
  if (merge) compositeOver(*this, background);
  alpha_.reset();
}

namespace {

// 8-bit samples of n channels over g by an 8-bit plane (the formula of the 24-bit path).
void compositeRows8(ImageBuffer& image, const ImageBuffer& alpha, const int* g, int n) {
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* p = image.scanLine(y);
    const std::uint8_t* a = alpha.scanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      // Multiplying by av * 1024 and shifting by 18 divides by 256: p = 200, g = 0, av = 128 gives
      // 26214400 >> 18 = 100.
      const int av = a[x];
      for (int c = 0; c < n; ++c, ++p) {
        // Arithmetic shift of a possibly negative product: floor division by 2^18.
        const std::int64_t d = static_cast<std::int64_t>(*p - g[c]) * av * 1024;
        *p = static_cast<std::uint8_t>(g[c] + static_cast<int>(d >> 18));
      }
    }
  }
}

// 16-bit samples of n channels over g by a 16-bit plane, rounded to nearest.
void compositeRows16(ImageBuffer& image, const ImageBuffer& alpha, const int* g, int n) {
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* p = image.scanLine(y);
    const std::uint8_t* a = alpha.scanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      std::uint16_t av;
      std::memcpy(&av, a + 2 * x, 2);
      for (int c = 0; c < n; ++c, p += 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        // v - g may be negative, so both signs round half away from zero: v = 65535, g = 0, av =
        // 65535 gives exactly 65535.
        const std::int64_t d = static_cast<std::int64_t>(v - g[c]) * av;
        const std::int64_t q = d >= 0 ? (d + 32767) / 65535 : -((-d + 32767) / 65535);
        v = static_cast<std::uint16_t>(g[c] + q);
        std::memcpy(p, &v, 2);
      }
    }
  }
}

}  // namespace

void compositeOver(ImageBuffer& image, Color background) {
  const ImageBuffer* alpha = image.alphaChannelOrNull();
  if (!alpha) return;
  const Rgb bg = rgbOf(background);
  const int grey = greyLevel(bg.r, bg.g, bg.b);
  switch (image.pixelFormat()) {
    case pf24RGB: {
      // Blue first, matching the buffer's byte order.
      const int g[3] = {bg.b, bg.g, bg.r};  // buffer order blue, green, red
      compositeRows8(image, *alpha, g, 3);
      break;
    }
    case pf8g:
      compositeRows8(image, *alpha, &grey, 1);
      break;
    case pfRGB48: {
      const int g[3] = {widenSample(bg.r), widenSample(bg.g), widenSample(bg.b)};
      compositeRows16(image, *alpha, g, 3);
      break;
    }
    case pf16g: {
      const int g = widenSample(static_cast<std::uint32_t>(grey));
      compositeRows16(image, *alpha, &g, 1);
      break;
    }
    // Other formats stay unchanged; removeAlphaChannel still drops their plane.
    default:
      break;
  }
}

}  // namespace pelmora

#pragma once
// A rectangular pixel grid: width, height, pixel format, a palette for pf8p and an optional
// alpha plane: pf16g (65535 = opaque) for the deep formats pf16g and pfRGB48, pf8g (255 =
// opaque) for every other. Rows are contiguous and tightly packed: row y starts at
// scanLine(y) and holds rowBytes() bytes. Row 0 is the top row.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "image/pixel_format.h"

namespace pelmora {

// An allocator that leaves new elements uninitialised unless a value is given, so that a buffer
// about to be written whole is not cleared first.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class ImageBuffer {
 public:
  ImageBuffer() = default;
  // A zero-filled buffer; throws Error for non-positive sizes or above the pixel limit.
  ImageBuffer(int width, int height, PixelFormat pf);
  ImageBuffer(const ImageBuffer& other);  // deep copy, alpha and palette included
  ImageBuffer& operator=(const ImageBuffer& other);
  ImageBuffer(ImageBuffer&& other) noexcept;
  ImageBuffer& operator=(ImageBuffer&& other) noexcept;
  ~ImageBuffer();

  // A buffer whose bytes are left unset, for a caller that writes every byte of every row
  // before anything reads it (a decoder, a resampler): a large page is not cleared just to be
  // overwritten. Checks the size as the constructor does.
  static ImageBuffer unfilled(int width, int height, PixelFormat pf);

  // Reallocates as a zero-filled buffer; drops alpha and palette.
  void allocate(int width, int height, PixelFormat pf);
  void clear();
  void assign(const ImageBuffer& other) { *this = other; }

  bool empty() const { return width_ == 0 || height_ == 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat pixelFormat() const { return pf_; }
  std::size_t rowBytes() const { return rowBytes_; }
  std::size_t byteSize() const { return data_.size(); }

  std::uint8_t* scanLine(int row) {
    return data_.data() + static_cast<std::size_t>(row) * rowBytes_;
  }
  const std::uint8_t* scanLine(int row) const {
    return data_.data() + static_cast<std::size_t>(row) * rowBytes_;
  }
  std::uint8_t* data() { return data_.data(); }
  const std::uint8_t* data() const { return data_.data(); }

  std::vector<Rgb>& palette() { return palette_; }
  const std::vector<Rgb>& palette() const { return palette_; }

  bool hasAlphaChannel() const { return alpha_ != nullptr; }
  // The alpha plane (alphaFormatFor(pixelFormat()), same size); created fully opaque when
  // missing.
  ImageBuffer& alphaChannel();
  const ImageBuffer* alphaChannelOrNull() const { return alpha_.get(); }
  // Takes a pf8g or pf16g plane of the same size as this buffer; a plane of the other depth
  // than this buffer's is widened or rounded to it.
  void setAlphaChannel(ImageBuffer alpha);
  // Drops the alpha plane. With merge, a grey or colour buffer is first composited over
  // background (see compositeOver); other formats only lose the plane.
  void removeAlphaChannel(bool merge = false, Color background = 0xFFFFFF);

  // Images above this many pixels are refused before any allocation (default 1 gigapixel).
  static std::int64_t pixelLimit();
  static void setPixelLimit(std::int64_t pixels);
  // Throws Error unless 0 < width, 0 < height and width * height <= pixelLimit().
  static void checkSize(std::int64_t width, std::int64_t height);

 private:
  int width_ = 0;
  int height_ = 0;
  PixelFormat pf_ = pfNone;
  std::size_t rowBytes_ = 0;
  void allocate(int width, int height, PixelFormat pf, bool zeroed);

  std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>> data_;
  std::vector<Rgb> palette_;
  std::unique_ptr<ImageBuffer> alpha_;
};

std::size_t rowBytesFor(int width, PixelFormat pf);

// Composites a buffer over background by its alpha plane. pf24RGB and pf8g (against the grey
// level of background): each sample c with alpha a becomes g + (((c - g) * a * 1024) >> 18).
// pfRGB48 and pf16g: g + (c - g) * a / 65535, rounded, with g the background widened to 16
// bits. The plane is kept; buffers without alpha or of other formats are left unchanged.
void compositeOver(ImageBuffer& image, Color background);

}  // namespace pelmora

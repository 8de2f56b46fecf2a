#pragma once
// Bounds-checked reading of file bytes for our own readers, plus the few chores every one of
// them shares (row progress with cancellation, keeping palette indices inside the palette).
// Every read past the end throws Error naming the format, so a truncated file can never be
// read beyond its last byte.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "decoders/image_reader.h"
#include "image/error.h"
#include "image/image_buffer.h"

namespace pelmora {

class ByteReader {
 public:
  // format names the file type in error messages ("BMP").
  ByteReader(std::span<const std::uint8_t> data, std::string format)
      : data_(data), format_(std::move(format)) {}

  std::size_t size() const { return data_.size(); }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool atEnd() const { return pos_ >= data_.size(); }
  std::span<const std::uint8_t> data() const { return data_; }
  const std::string& format() const { return format_; }

  // Moves to an absolute position; the end of the data is allowed, beyond it is not.
  void seek(std::uint64_t position) {
    if (position > data_.size()) truncated();
    pos_ = static_cast<std::size_t>(position);
  }
  void skip(std::uint64_t count) {
    if (count > remaining()) truncated();
    pos_ += static_cast<std::size_t>(count);
  }
  // The next count bytes, consumed.
  std::span<const std::uint8_t> bytes(std::uint64_t count) {
    if (count > remaining()) truncated();
    auto result = data_.subspan(pos_, static_cast<std::size_t>(count));
    pos_ += static_cast<std::size_t>(count);
    return result;
  }
  // True when count more bytes are available.
  bool has(std::uint64_t count) const { return count <= remaining(); }

  std::uint8_t u8() {
    if (pos_ >= data_.size()) truncated();
    return data_[pos_++];
  }
  std::uint16_t le16() {
    auto b = bytes(2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  std::uint32_t le32() {
    auto b = bytes(4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }
  std::int32_t le32s() { return static_cast<std::int32_t>(le32()); }
  std::uint16_t be16() {
    auto b = bytes(2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  }
  std::uint32_t be32() {
    auto b = bytes(4);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
  }
  std::uint64_t be64() {
    std::uint64_t high = be32();
    return (high << 32) | be32();
  }

  [[noreturn]] void truncated() const { throw Error(format_ + " file is truncated"); }
  // A header claiming more data than the file holds: names both sizes.
  [[noreturn]] void claimsPastEnd(const std::string& what, std::uint64_t needed) const {
    throw Error(format_ + " file is truncated: " + what + " needs " + std::to_string(needed) +
                " bytes but only " + std::to_string(remaining()) + " remain in the file");
  }
  [[noreturn]] void fail(const std::string& reason) const {
    throw Error(format_ + " file: " + reason);
  }

 private:
  std::span<const std::uint8_t> data_;
  std::string format_;
  std::size_t pos_ = 0;
};

// Little- and big-endian values at an absolute offset; the caller has checked the bounds.
inline std::uint16_t peekLE16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
inline std::uint32_t peekLE32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(peekLE16(d, at)) |
         (static_cast<std::uint32_t>(peekLE16(d, at + 2)) << 16);
}
inline std::uint16_t peekBE16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}
inline std::uint32_t peekBE32(std::span<const std::uint8_t> d, std::size_t at) {
  return (static_cast<std::uint32_t>(peekBE16(d, at)) << 16) | peekBE16(d, at + 2);
}

// Reports row progress as a percentage (only when it changes) and stops a cancelled load.
class RowProgress {
 public:
  RowProgress(const LoadOptions& options, int rows)
      : options_(options), rows_(rows > 0 ? rows : 1) {}
  void row(int done) {
    if (options_.cancel && options_.cancel->load()) throw Error("loading was cancelled");
    if (!options_.progress) return;
    int percent = static_cast<int>(static_cast<std::int64_t>(done) * 100 / rows_);
    if (percent != last_) {
      last_ = percent;
      options_.progress(percent);
    }
  }
  void finish() { row(rows_); }

 private:
  const LoadOptions& options_;
  int rows_;
  int last_ = -1;
};

// A pf8p buffer whose pixels name entries past the end of its palette gets black entries up to
// the largest index used, so nothing downstream ever reads outside the palette.
inline void coverPaletteIndices(ImageBuffer& image) {
  if (image.pixelFormat() != pf8p) return;
  std::uint8_t maxIndex = 0;
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* row = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x) maxIndex = row[x] > maxIndex ? row[x] : maxIndex;
  }
  if (image.palette().size() <= maxIndex) image.palette().resize(std::size_t{maxIndex} + 1);
}

// Scales a sample of the given maximum to 0..255 with rounding.
inline std::uint8_t scaleTo8(std::uint32_t value, std::uint32_t maxValue) {
  if (maxValue == 0) return 0;
  if (value >= maxValue) return 255;
  return static_cast<std::uint8_t>((value * 255u + maxValue / 2) / maxValue);
}

// Drops an alpha plane in which every value is 0: files that store an unused fourth byte (or
// attribute bit) as zero mean an opaque picture, not an invisible one.
inline void dropAllZeroAlpha(ImageBuffer& image) {
  const ImageBuffer* alpha = image.alphaChannelOrNull();
  if (!alpha) return;
  for (int y = 0; y < alpha->height(); ++y) {
    const std::uint8_t* row = alpha->scanLine(y);
    for (int x = 0; x < alpha->width(); ++x)
      if (row[x] != 0) return;
  }
  image.removeAlphaChannel();
}

}  // namespace pelmora

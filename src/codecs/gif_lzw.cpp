/*
 * Encodes GIF image data with variable-width LZW. GifLzwEncode writes the minimum code size byte
 * and hands LzwWriter the rows in coding order. The writer matches strings in an open-addressed
 * hash and packs codes through a bit accumulator into sub-blocks of at most 254 bytes. It passes
 * them to the stream in batches of about 64 KiB until finish adds the terminator.
 */
#include "codecs/gif_lzw.h"

#include <algorithm>
#include <array>
#include <vector>

namespace pelmora {

// One process-wide hook; assigning through the returned reference changes the encoder that later
// saves fall back to.
GifLzwEncoderHook& defaultGifLzwEncoder() {
  static GifLzwEncoderHook hook = &GifLzwEncode;
  return hook;
}

namespace {

constexpr int kHashSize = 5003;
constexpr int kMaxBits = 12;
constexpr int kPacketLimit = 254;

class LzwWriter {
 public:
  // With minCodeSize 8, pixels are 0 to 255, clear is 256, end is 257 and the first new string is
  // 258; codes start 9 bits wide under topCode_ 511.
  LzwWriter(Stream& out, int minCodeSize)
      : out_(out),
        initialWidth_(minCodeSize + 1),
        clearCode_(1 << minCodeSize),
        endCode_(clearCode_ + 1),
        nextCode_(clearCode_ + 2),
        width_(initialWidth_),
        topCode_((1 << initialWidth_) - 1) {
    bytes_.reserve(1 << 16);
  }

  // The first pixel only opens the prefix after a clear code; the prefix left at the end goes out
  // before the end code.
  void encode(const std::vector<const std::uint8_t*>& rows, int width) {
    table_.fill(0);
    bool first = true;
    int prefix = 0;
    for (const std::uint8_t* row : rows) {
      for (int x = 0; x < width; ++x) {
        const int c = row[x];
        if (first) {
          first = false;
          prefix = c;
          emit(clearCode_);
          continue;
        }
        prefix = step(prefix, c);
      }
    }
    emit(prefix);
    emit(endCode_);
  }

  void finish() {
    bytes_.push_back(0);
    out_.write(bytes_.data(), bytes_.size());
  }

 private:
  // Consumes pixel c after the string whose code is prefix; returns the new prefix. Each slot
  // packs a (pixel, prefix) key and its code into one word (code << 20 | key; 0 = empty), so a
  // probe is one load; the probe order, and the way a slot holding the key 0 ends a probe
  // sequence, are those of the coder this replaced, so every output byte stays the same.
  int step(int prefix, int c) {
    constexpr std::uint32_t kKeyMask = 0xFFFFF;
    const auto key = static_cast<std::uint32_t>((c << kMaxBits) + prefix);
    // c below 256 and prefix below 4096 keep i under 4096. A collision steps back by 5003 - i,
    // wrapping, until it finds the key or an empty slot, and a new string goes into that empty
    // slot.
    int i = (c << 4) ^ prefix;
    std::uint32_t e = table_[static_cast<std::size_t>(i)];
    if (e != 0 && (e & kKeyMask) == key) return static_cast<int>(e >> 20);
    if (e != 0) {
      const int d = i == 0 ? 1 : kHashSize - i;
      do {
        i -= d;
        if (i < 0) i += kHashSize;
        e = table_[static_cast<std::size_t>(i)];
        if (e != 0 && (e & kKeyMask) == key) return static_cast<int>(e >> 20);
      } while ((e & kKeyMask) != 0);
    }
    emit(prefix);
    if (nextCode_ <= (1 << kMaxBits) - 1) {
      table_[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(nextCode_++) << 20 | key;
    } else {
      table_.fill(0);
      nextCode_ = clearCode_ + 2;
      clearFlag_ = true;
      emit(clearCode_);
    }
    return c;
  }

  void emit(int code) {
    // Keeps only the held_ bits not yet written, then places the code above them.
    accumulator_ &= (std::uint32_t{1} << held_) - 1;
    accumulator_ |= static_cast<std::uint32_t>(code) << held_;
    held_ += width_;
    while (held_ >= 8) {
      put(static_cast<std::uint8_t>(accumulator_));
      accumulator_ >>= 8;
      held_ -= 8;
    }
    // This check runs before step stores the new string, so the width grows once nextCode_ passes
    // topCode_. At 12 bits topCode_ is 4096, which nextCode_ never exceeds, so the width stops
    // there.
    if (nextCode_ > topCode_ || clearFlag_) {
      if (clearFlag_) {
        width_ = initialWidth_;
        topCode_ = (1 << width_) - 1;
        clearFlag_ = false;
      } else {
        ++width_;
        topCode_ = width_ == kMaxBits ? (1 << kMaxBits) : (1 << width_) - 1;
      }
    }
    if (code == endCode_) {
      // The end code pads out the last partial byte and closes the open sub-block.
      while (held_ > 0) {
        put(static_cast<std::uint8_t>(accumulator_));
        accumulator_ >>= 8;
        held_ = std::max(0, held_ - 8);
      }
      flushPacket();
    }
  }

  void put(std::uint8_t byte) {
    packet_[packetSize_++] = byte;
    if (packetSize_ == kPacketLimit) flushPacket();
  }

  void flushPacket() {
    if (packetSize_ == 0) return;
    bytes_.push_back(static_cast<std::uint8_t>(packetSize_));
    bytes_.insert(bytes_.end(), packet_.begin(), packet_.begin() + packetSize_);
    packetSize_ = 0;
    if (bytes_.size() >= (1 << 16)) {
      out_.write(bytes_.data(), bytes_.size());
      bytes_.clear();
    }
  }

  Stream& out_;
  const int initialWidth_;
  const int clearCode_;
  const int endCode_;
  int nextCode_;
  int width_;
  int topCode_;
  bool clearFlag_ = false;
  std::uint32_t accumulator_ = 0;
  int held_ = 0;
  std::array<std::uint8_t, kPacketLimit> packet_{};
  int packetSize_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::array<std::uint32_t, kHashSize> table_{};
};

}  // namespace

void GifLzwEncode(Stream& out, int height, int width, bool interlaced, const std::uint8_t* pixels,
                  int bitsPerPixel) {
  // GIF needs a minimum code size of at least 2, so 1-bit indexes are coded with 2.
  const int minCodeSize = std::max(bitsPerPixel, 2);
  const std::uint8_t sizeByte = static_cast<std::uint8_t>(minCodeSize);
  out.write(&sizeByte, 1);
  LzwWriter writer(out, minCodeSize);
  std::vector<const std::uint8_t*> rows;
  // With no pixels only the size byte and the terminator are written, with no clear or end code.
  if (width > 0 && height > 0) {
    rows.reserve(static_cast<std::size_t>(height));
    auto addRows = [&](int first, int stride) {
      for (int y = first; y < height; y += stride)
        rows.push_back(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    };
    // Every eighth row from 0, every eighth from 4, every fourth from 2, then every second from 1;
    // rows are pointed to, not copied.
    if (interlaced) {
      addRows(0, 8);
      addRows(4, 8);
      addRows(2, 4);
      addRows(1, 2);
    } else {
      addRows(0, 1);
    }
    writer.encode(rows, width);
  }
  writer.finish();
}

}  // namespace pelmora

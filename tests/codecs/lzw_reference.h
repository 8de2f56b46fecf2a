/*
 * Two LZW encoders serve as the byte-for-byte reference. The TIFF coder packs codes most
 * significant bit first, widens one code early and writes plain packets. The GIF writer packs
 * least significant bit first, widens late and wraps its bytes in length-prefixed sub-blocks. Both
 * find a (prefix, byte) string in a 5003-slot hash table, where -1 marks an empty slot, and probe
 * backwards from a first slot. The TIFF coder keeps its state across calls to encode; the GIF
 * writer needs encode followed by finish.
 */
#pragma once
// The LZW coders as they were before their string tables were packed into one word per slot,
// kept unchanged as the reference the current coders must match byte for byte.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "image/stream.h"

namespace pelmora::reference {

namespace tiff {
constexpr int kHashSize = 5003;  // prime, a little above the 4094 codes the table can hold
constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstCode = 258;
// When a miss occurs with nextCode at 4094, a clear code is written instead of a new entry, so
// 4093 is the highest code assigned.
constexpr int kCodeLimit = 4094;
constexpr std::size_t kPacketSize = 254;

// hashKeys starts uninitialised, so clearTable must run before the first encode; TiffLzwEncode
// does this.
struct TiffLzwCoder {
  int prefix = 0;
  int nextCode = kFirstCode;
  int codeWidth = 9;
  int topCode = 511;
  bool clearFlag = false;
  std::array<std::int32_t, kHashSize> hashKeys;
  std::array<std::uint16_t, kHashSize> hashCodes;
  std::uint32_t accumulator = 0;
  int bitsHeld = 0;
  std::array<std::uint8_t, kPacketSize> packet;
  std::size_t packetCount = 0;

  void clearTable() { hashKeys.fill(-1); }

  // Codes go in at the top of the 32-bit accumulator. For example, code 256 at width 9 in an empty
  // accumulator sends out 0x80 and leaves one zero bit held.
  void emit(Stream& out, int code) {
    accumulator |= static_cast<std::uint32_t>(code) << (32 - bitsHeld - codeWidth);
    bitsHeld += codeWidth;
    while (bitsHeld >= 8) {
      packet[packetCount++] = static_cast<std::uint8_t>(accumulator >> 24);
      accumulator <<= 8;
      bitsHeld -= 8;
      if (packetCount == kPacketSize) flushPacket(out);
    }
    // Early change: the width grows one code before the table outgrows it.
    if (nextCode > topCode - 1 || clearFlag) {
      // The clear code itself has already been written at the old width; only the codes after it
      // drop back to 9 bits.
      if (clearFlag) {
        codeWidth = 9;
        topCode = 511;
        clearFlag = false;
      } else {
        ++codeWidth;
        topCode = codeWidth == 12 ? 4095 : (1 << codeWidth) - 1;
      }
    }
  }

  void flushPacket(Stream& out) {
    if (packetCount) out.write(packet.data(), packetCount);
    packetCount = 0;
  }

  // The pending prefix is written before the end code, and either one may still widen the codes.
  // The last partial byte is padded with zero bits, because shifting the accumulator left only
  // brings in zeros.
  void finish(Stream& out) {
    emit(out, prefix);
    emit(out, kEndCode);
    if (bitsHeld > 0) {
      packet[packetCount++] = static_cast<std::uint8_t>(accumulator >> 24);
      if (packetCount == kPacketSize) flushPacket(out);
      accumulator = 0;
      bitsHeld = 0;
    }
    flushPacket(out);
  }

  // The key puts the byte above the 12-bit prefix. The first slot (c << 4) ^ p stays below 4096,
  // within the table; for example, c = 255 and p = 4093 give 4080 ^ 4093 = 13.
  void encode(const std::uint8_t* data, std::size_t count, Stream& out) {
    int p = prefix;
    for (std::size_t n = 0; n < count; ++n) {
      const int c = data[n];
      const std::int32_t key = (c << 12) + p;
      int i = (c << 4) ^ p;
      if (hashKeys[i] == key) {
        p = hashCodes[i];
        continue;
      }
      bool found = false;
      if (hashKeys[i] >= 0) {
        const int step = i == 0 ? 1 : kHashSize - i;
        do {
          i -= step;
          if (i < 0) i += kHashSize;
          if (hashKeys[i] == key) {
            found = true;
            break;
          }
        } while (hashKeys[i] > 0);
      }
      if (found) {
        p = hashCodes[i];
        continue;
      }
      emit(out, p);
      // The byte c that missed becomes the new prefix without an entry, both on a reset and after
      // a normal addition.
      if (nextCode >= kCodeLimit) {
        clearTable();
        nextCode = kFirstCode;
        clearFlag = true;
        emit(out, kClearCode);
      } else {
        hashCodes[i] = static_cast<std::uint16_t>(nextCode++);
        hashKeys[i] = key;
      }
      p = c;
    }
    prefix = p;
  }
};

}  // namespace tiff

// Codes the rows as one TIFF LZW stream, as TiffLzwEncode did.
inline void TiffLzwEncode(const std::vector<std::vector<std::uint8_t>>& rows, Stream& out) {
  // Empty rows are skipped, so input made only of empty rows writes nothing. The first byte seen
  // seeds the prefix, right after the opening clear code.
  tiff::TiffLzwCoder state;
  bool started = false;
  for (const auto& r : rows) {
    const std::uint8_t* row = r.data();
    std::size_t count = r.size();
    if (count == 0) continue;
    if (!started) {
      started = true;
      state.clearTable();
      state.emit(out, tiff::kClearCode);
      state.prefix = row[0];
      ++row;
      --count;
    }
    state.encode(row, count, out);
  }
  if (started) state.finish(out);
}

namespace gif {
constexpr int kHashSize = 5003;
constexpr int kMaxBits = 12;
constexpr int kPacketLimit = 254;

class LzwWriter {
 public:
  // For minCodeSize 8 this gives clear 256, end 257, first free code 258, width 9 and top code
  // 511.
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

  // The string table is reset on every call. The clear code goes out before the first pixel, which
  // only seeds the prefix.
  void encode(const std::vector<const std::uint8_t*>& rows, int width) {
    keys_.fill(-1);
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

  // The zero-length block ends the image data.
  void finish() {
    bytes_.push_back(0);
    out_.write(bytes_.data(), bytes_.size());
  }

 private:
  // Consumes pixel c after the string whose code is prefix; returns the new prefix.
  int step(int prefix, int c) {
    const std::int32_t key = (c << kMaxBits) + prefix;
    int i = (c << 4) ^ prefix;
    if (keys_[i] == key) return codes_[i];
    if (keys_[i] >= 0) {
      const int d = i == 0 ? 1 : kHashSize - i;
      do {
        i -= d;
        if (i < 0) i += kHashSize;
        if (keys_[i] == key) return codes_[i];
      } while (keys_[i] > 0);
    }
    emit(prefix);
    // Entries are added up to code 4095. At 4096 the table is reset and a clear code follows the
    // prefix.
    if (nextCode_ <= (1 << kMaxBits) - 1) {
      codes_[i] = static_cast<std::uint16_t>(nextCode_++);
      keys_[i] = key;
    } else {
      keys_.fill(-1);
      nextCode_ = clearCode_ + 2;
      clearFlag_ = true;
      emit(clearCode_);
    }
    return c;
  }

  void emit(int code) {
    // This keeps only the bits still held, so the new code is ORed into zeros.
    accumulator_ &= (std::uint32_t{1} << held_) - 1;
    accumulator_ |= static_cast<std::uint32_t>(code) << held_;
    held_ += width_;
    while (held_ >= 8) {
      put(static_cast<std::uint8_t>(accumulator_));
      accumulator_ >>= 8;
      held_ -= 8;
    }
    // Without early change, the width grows once nextCode_ passes topCode_: at width 9, that
    // happens when nextCode_ reaches 512. At width 12, topCode_ is 4096, which nextCode_ never
    // exceeds.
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
    // The end code flushes the held bits, zero-padded, and closes the current sub-block.
    if (code == endCode_) {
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

  // Each sub-block starts with its length byte, at most 254. bytes_ goes to the stream in pieces
  // of at least 64 KiB.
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
  std::array<std::int32_t, kHashSize> keys_{};
  std::array<std::uint16_t, kHashSize> codes_{};
};

}  // namespace gif

inline void GifLzwEncode(Stream& out, int height, int width, bool interlaced,
                         const std::uint8_t* pixels, int bitsPerPixel) {
  // A minimum code size below 2 is raised to 2, so 1-bit pixels are coded with 3-bit codes after a
  // clear code of 4.
  const int minCodeSize = std::max(bitsPerPixel, 2);
  const std::uint8_t sizeByte = static_cast<std::uint8_t>(minCodeSize);
  out.write(&sizeByte, 1);
  gif::LzwWriter writer(out, minCodeSize);
  std::vector<const std::uint8_t*> rows;
  if (width > 0 && height > 0) {
    rows.reserve(static_cast<std::size_t>(height));
    auto addRows = [&](int first, int stride) {
      for (int y = first; y < height; y += stride)
        rows.push_back(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    };
    // Interlaced rows are coded in pass order: every eighth row from 0, every eighth from 4, every
    // fourth from 2, then every second from 1.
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

}  // namespace pelmora::reference

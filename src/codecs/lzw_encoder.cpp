#include "codecs/lzw_encoder.h"

#include <array>
#include <vector>

namespace pelmora {

namespace {
constexpr int kHashSize = 5003;  // prime, a little above the 4094 codes the table can hold
constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstCode = 258;
constexpr int kCodeLimit = 4094;
constexpr std::size_t kPacketSize = 254;
}  // namespace

struct LzwState {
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

void LzwStateDeleter::operator()(LzwState* state) const {
  delete state;
}

void TiffLzwEncode(const std::uint8_t* row, std::size_t count, Stream& out, LzwStatePtr& state) {
  if (!row) {
    if (state) state->finish(out);
    state.reset();
    return;
  }
  if (count == 0) return;
  if (!state) {
    state.reset(new LzwState);
    state->clearTable();
    state->emit(out, kClearCode);
    state->prefix = row[0];
    ++row;
    --count;
  }
  state->encode(row, count, out);
}

TiffLzwEncoderHook& defaultTiffLzwEncoder() {
  static TiffLzwEncoderHook hook = &TiffLzwEncode;
  return hook;
}

}  // namespace pelmora

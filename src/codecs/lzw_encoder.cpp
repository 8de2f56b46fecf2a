#include "codecs/lzw_encoder.h"

#include <array>
#include <cstring>

namespace pelmora {

namespace {
constexpr int kHashSize = 5003;  // prime, a little above the 4094 codes the table can hold
constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstCode = 258;
constexpr int kCodeLimit = 4094;
constexpr std::size_t kBufferSize = 1 << 16;
constexpr std::uint32_t kKeyMask = 0xFFFFF;  // 8 bits of byte, 12 bits of prefix code
}  // namespace

// The string table is an open-addressed hash of (byte, prefix) keys. Each slot packs the key
// and its code into one word (code << 20 | key; 0 = empty), so a probe is one load. The probe
// order, and the way a slot holding the key 0 ends a probe sequence, are those of the coder
// this replaced, so the codes (and every output byte) stay the same.
struct LzwState {
  int prefix = 0;
  int nextCode = kFirstCode;
  int codeWidth = 9;
  int topCode = 511;
  bool clearFlag = false;
  std::array<std::uint32_t, kHashSize> table;
  std::uint64_t accumulator = 0;  // bits not yet written, in the low bitsHeld bits
  int bitsHeld = 0;
  std::size_t used = 0;
  std::array<std::uint8_t, kBufferSize> buffer;

  void clearTable() { std::memset(table.data(), 0, sizeof table); }

  void emit(Stream& out, int code) {
    accumulator = (accumulator << codeWidth) | static_cast<std::uint32_t>(code);
    bitsHeld += codeWidth;
    while (bitsHeld >= 8) {
      bitsHeld -= 8;
      buffer[used++] = static_cast<std::uint8_t>(accumulator >> bitsHeld);
    }
    if (used > kBufferSize - 8) flush(out);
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

  void flush(Stream& out) {
    if (used) out.write(buffer.data(), used);
    used = 0;
  }

  void finish(Stream& out) {
    emit(out, prefix);
    emit(out, kEndCode);
    if (bitsHeld > 0) {
      buffer[used++] = static_cast<std::uint8_t>(accumulator << (8 - bitsHeld));
      bitsHeld = 0;
    }
    flush(out);
  }

  // The slot at which a probe for key ends: its own slot, or the slot to fill.
  static bool endsProbe(std::uint32_t entry) { return (entry & kKeyMask) == 0; }

  void encode(const std::uint8_t* data, std::size_t count, Stream& out) {
    int p = prefix;
    for (std::size_t n = 0; n < count; ++n) {
      const int c = data[n];
      const auto key = static_cast<std::uint32_t>((c << 12) + p);
      int i = (c << 4) ^ p;
      std::uint32_t e = table[static_cast<std::size_t>(i)];
      if (e != 0 && (e & kKeyMask) == key) {
        p = static_cast<int>(e >> 20);
        continue;
      }
      bool found = false;
      if (e != 0) {
        const int step = i == 0 ? 1 : kHashSize - i;
        do {
          i -= step;
          if (i < 0) i += kHashSize;
          e = table[static_cast<std::size_t>(i)];
          if (e != 0 && (e & kKeyMask) == key) {
            found = true;
            break;
          }
        } while (!endsProbe(e));
      }
      if (found) {
        p = static_cast<int>(e >> 20);
        continue;
      }
      emit(out, p);
      if (nextCode >= kCodeLimit) {
        clearTable();
        nextCode = kFirstCode;
        clearFlag = true;
        emit(out, kClearCode);
      } else {
        table[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(nextCode++) << 20 | key;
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

/*
 * Encodes rows of packed 1-bit pixels as CCITT fax data in four forms: per-row Huffman, Group 3
 * one-dimensional, Group 3 two-dimensional and Group 4. Each row function builds a BitWriter on
 * the caller's CcittState, which carries the unfinished last byte and the reference row between
 * calls, codes the row with codeOneD or codeTwoD through the run and mode code tables, and writes
 * the finished bytes. Calls for one image share one state in row order. Except in the Huffman
 * form, a null row closes the data: it writes any end codes, pads the pending bits to a byte and
 * flushes them.
 */
#include "codecs/ccitt_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/error.h"

namespace pelmora {

namespace {

struct Code {
  std::uint16_t bits;
  std::uint8_t length;
};

// ITU-T T.4 terminating codes for runs 0..63.
constexpr std::array<Code, 64> kWhiteTerm = {{
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
}};

constexpr std::array<Code, 64> kBlackTerm = {{
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
}};

// Make-up codes for 64, 128, ..., 1728 (index = run / 64 - 1).
constexpr std::array<Code, 27> kWhiteMakeUp = {{
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8},
    {0x65, 8}, {0x68, 8}, {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9},
    {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9}, {0xD8, 9}, {0xD9, 9}, {0xDA, 9},
    {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9},
}};

constexpr std::array<Code, 27> kBlackMakeUp = {{
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
}};

// Extended make-up codes shared by both colours: 1792, 1856, ..., 2560.
constexpr std::array<Code, 13> kExtendedMakeUp = {{
    {0x08, 11},
    {0x0C, 11},
    {0x0D, 11},
    {0x12, 12},
    {0x13, 12},
    {0x14, 12},
    {0x15, 12},
    {0x16, 12},
    {0x17, 12},
    {0x1C, 12},
    {0x1D, 12},
    {0x1E, 12},
    {0x1F, 12},
}};

// Vertical mode codes for a1 - b1 = -3..3.
constexpr std::array<Code, 7> kVertical = {{
    {0x02, 7},
    {0x02, 6},
    {0x02, 3},
    {0x01, 1},
    {0x03, 3},
    {0x03, 6},
    {0x03, 7},
}};
constexpr Code kPass{0x1, 4};
constexpr Code kHorizontal{0x1, 3};
constexpr Code kEol{0x1, 12};

// Each byte with its bit order reversed, e.g. 0x01 and 0x80, 0x03 and 0xC0, used to switch fill
// order.
constexpr std::array<std::uint8_t, 256> makeReverseTable() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[i] = static_cast<std::uint8_t>(r);
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kReverse = makeReverseTable();

// Collects codes most significant bit first; bytes are kept in fill order 1 and reversed when
// they leave for fill order 2.
class BitWriter {
 public:
  // The pending byte is kept in output fill order, so it is reversed back first; its top nbits_
  // bits are unwritten code bits and move to the low end of acc_.
  BitWriter(CcittState& state, int fillOrder)
      : state_(state), lsbFirst_(fillOrder == kFillLsbFirst) {
    state_.work.clear();
    nbits_ = state_.pendingBits;
    if (nbits_ > 0) {
      std::uint8_t b = lsbFirst_ ? kReverse[state_.pendingByte] : state_.pendingByte;
      acc_ = b >> (8 - nbits_);
    }
  }

  void put(Code c) { put(c.bits, c.length); }
  // Codes are at most 13 bits and fewer than 8 bits stay behind between calls, so acc_ holds at
  // most 20 bits. Whole bytes leave from the top; the mask keeps only the leftover bits.
  void put(std::uint32_t bits, int length) {
    acc_ = (acc_ << length) | bits;
    nbits_ += length;
    while (nbits_ >= 8) {
      nbits_ -= 8;
      state_.work.push_back(static_cast<std::uint8_t>(acc_ >> nbits_));
    }
    acc_ &= (std::uint64_t{1} << nbits_) - 1;
  }

  // Zero bits up to the next byte boundary.
  void padToByte() {
    if (nbits_ > 0) put(0, 8 - nbits_);
  }

  // Writes the whole bytes and keeps the unfinished last byte as the pending byte.
  void finish(Stream& out) {
    // work holds only this call's bytes and is reversed for fill order 2 before writing. The
    // leftover bits are not written: they are left-aligned in pendingByte, so 3 bits 101 become
    // 0xA0, and wait for the next call or a padding call.
    auto& w = state_.work;
    if (lsbFirst_)
      for (auto& b : w) b = kReverse[b];
    if (!w.empty()) out.write(w.data(), w.size());
    state_.pendingBits = nbits_;
    std::uint8_t pending = nbits_ ? static_cast<std::uint8_t>(acc_ << (8 - nbits_)) : 0;
    state_.pendingByte = lsbFirst_ ? kReverse[pending] : pending;
  }

 private:
  CcittState& state_;
  bool lsbFirst_;
  std::uint64_t acc_ = 0;
  int nbits_ = 0;
};

// Make-up codes for multiples of 64, then a terminating code for the remainder 0 to 63, which is
// always written, so a run of 64 ends with the code for 0. Runs over 2560 repeat the 2560 code:
// 3000 white gives 2560, then 384, then 56.
void putRun(BitWriter& bw, int run, bool black) {
  const auto& makeUp = black ? kBlackMakeUp : kWhiteMakeUp;
  while (run >= 64) {
    int part = std::min(run, 2560) / 64 * 64;
    // 1728 is the last colour-specific make-up; 1792 to 2560 use the shared table.
    if (part <= 1728)
      bw.put(makeUp[part / 64 - 1]);
    else
      bw.put(kExtendedMakeUp[(part - 1792) / 64]);
    run -= part;
  }
  bw.put(black ? kBlackTerm[run] : kWhiteTerm[run]);
}

inline int pixel(const std::uint8_t* row, int x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// First position >= start whose pixel is not colour, or width when there is none.
int findDiff(const std::uint8_t* row, int start, int width, int colour) {
  int x = start;
  if (x >= width) return width;
  const std::uint8_t skip = colour ? 0xFF : 0x00;
  // Finish the partial first byte bit by bit, then skip whole bytes of the colour.
  while ((x & 7) != 0) {
    if (pixel(row, x) != colour) return x;
    if (++x >= width) return width;
  }
  int byte = x >> 3;
  const int lastByte = (width - 1) >> 3;
  while (byte <= lastByte && row[byte] == skip) ++byte;
  if (byte > lastByte) return width;
  x = byte << 3;
  // XOR with the skip byte makes the first differing pixel the highest set bit; v is not zero
  // here, so the loop ends. Padding bits past width can hold the first difference, hence the min.
  std::uint8_t v = static_cast<std::uint8_t>(row[byte] ^ skip);
  while (!(v & 0x80)) {
    v = static_cast<std::uint8_t>(v << 1);
    ++x;
  }
  return std::min(x, width);
}

void codeOneD(BitWriter& bw, const std::uint8_t* row, int width) {
  int pos = 0;
  // Rows start white (bit 0), so a row beginning with black first gets a white run of length 0.
  int colour = 0;
  while (pos < width) {
    int end = findDiff(row, pos, width, colour);
    putRun(bw, end - pos, colour != 0);
    pos = end;
    colour ^= 1;
  }
}

void codeTwoD(BitWriter& bw, const std::uint8_t* row, const std::uint8_t* ref, int width) {
  // a0 starts on an imaginary white pixel before the row, so at the start b1 is the first
  // non-white pixel of the reference row.
  int a0 = 0;
  int colour = 0;  // colour of a0
  bool atStart = true;
  while (a0 < width) {
    int a1 = findDiff(row, a0, width, colour);
    int b1;
    if (atStart)
      b1 = findDiff(ref, 0, width, 0);
    else
      b1 = findDiff(ref, findDiff(ref, a0, width, colour ^ 1), width, colour);
    int b2 = findDiff(ref, b1, width, colour ^ 1);
    // Pass mode: the reference pair ends before a1, so a0 jumps to b2 and keeps its colour.
    if (b2 < a1) {
      bw.put(kPass);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      bw.put(kVertical[a1 - b1 + 3]);
      a0 = a1;
      colour ^= 1;
    } else {
      // Horizontal mode codes the runs a0 to a1 and a1 to a2 with the one-dimensional run codes;
      // after two runs a0's colour is the same again.
      int a2 = findDiff(row, a1, width, colour ^ 1);
      bw.put(kHorizontal);
      putRun(bw, a1 - a0, colour != 0);
      putRun(bw, a2 - a1, colour == 0);
      a0 = a2;
    }
    atStart = false;
  }
}

void checkWidth(int width) {
  if (width <= 0) throw Error("a fax row must be at least one pixel wide");
}

// The reference row is sized to a 4-byte multiple and zero-filled past the row's bytes.
void keepReference(CcittState& state, const std::uint8_t* row, int width) {
  std::size_t rowBytes = static_cast<std::size_t>(width + 7) / 8;
  state.referenceRow.assign(static_cast<std::size_t>((width + 31) / 32) * 4, 0);
  std::memcpy(state.referenceRow.data(), row, rowBytes);
  state.hasReference = true;
}

void releaseReference(CcittState& state) {
  state.referenceRow.clear();
  state.referenceRow.shrink_to_fit();
  state.hasReference = false;
}

}  // namespace

void CcittHuffmanRow(const std::uint8_t* row, int width, Stream& out, int fillOrder,
                     CcittState& state) {
  if (!row) return;  // every row already ends on a byte boundary
  checkWidth(width);
  // Pending bits are dropped, so every row starts on a fresh byte; the row is coded
  // one-dimensionally and padded out.
  state.pendingBits = 0;
  state.pendingByte = 0;
  BitWriter bw(state, fillOrder);
  codeOneD(bw, row, width);
  bw.padToByte();
  bw.finish(out);
}

void CcittG3OneDRow(const std::uint8_t* row, int width, Stream& out, int fillOrder,
                    CcittState& state) {
  BitWriter bw(state, fillOrder);
  if (row) {
    checkWidth(width);
    // Every Group 3 row starts with an EOL: readers find the rows by it, and without it the
    // one-dimensional stream cannot be decoded.
    bw.put(kEol);
    codeOneD(bw, row, width);
  } else {
    // A null row only pads the pending bits and writes them out.
    bw.padToByte();
  }
  bw.finish(out);
}

void CcittG3TwoDRow(const std::uint8_t* row, int width, Stream& out, int fillOrder,
                    CcittState& state) {
  BitWriter bw(state, fillOrder);
  if (!row) {
    // The closing EOL is padded out and the reference dropped, so the next image starts with a
    // one-dimensional row.
    bw.put(kEol);
    bw.padToByte();
    bw.finish(out);
    releaseReference(state);
    return;
  }
  checkWidth(width);
  bw.put(kEol);
  // After the EOL a tag bit: 1 for a one-dimensional row, used while no reference row exists, 0
  // for a row coded against the previous one.
  if (!state.hasReference) {
    bw.put(1, 1);
    codeOneD(bw, row, width);
  } else {
    bw.put(0, 1);
    codeTwoD(bw, row, state.referenceRow.data(), width);
  }
  bw.finish(out);
  // This row becomes the reference for the next.
  keepReference(state, row, width);
}

void CcittG4Row(const std::uint8_t* row, int width, Stream& out, int fillOrder, CcittState& state) {
  BitWriter bw(state, fillOrder);
  if (!row) {
    // Two EOLs end Group 4 data, padded to a byte.
    bw.put(kEol);
    bw.put(kEol);
    bw.padToByte();
    bw.finish(out);
    releaseReference(state);
    return;
  }
  checkWidth(width);
  // The first row is coded against an imaginary row of zero bits, that is all white.
  if (!state.hasReference) {
    state.referenceRow.assign(static_cast<std::size_t>((width + 31) / 32) * 4, 0);
    state.hasReference = true;
  }
  codeTwoD(bw, row, state.referenceRow.data(), width);
  bw.finish(out);
  keepReference(state, row, width);
}

}  // namespace pelmora

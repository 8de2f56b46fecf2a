#pragma once
// CCITT fax row encoders for 1-bit rows (modified Huffman, Group 3 one- and two-dimensional,
// Group 4). Each is fed one row at a time with a state the caller keeps between rows; a call
// without a row ends the coded stream. Runs of 0 bits are coded as white, runs of 1 bits as
// black, so the caller decides the meaning of the bits.

#include <cstdint>
#include <vector>

#include "image/stream.h"

namespace pelmora {

// Bit order inside each output byte: 1 fills from the most significant bit down, 2 from the
// least significant bit up.
enum CcittFillOrder : int { kFillMsbFirst = 1, kFillLsbFirst = 2 };

struct CcittState {
  int pendingBits = 0;           // 0..7 bits of an output byte not yet written
  std::uint8_t pendingByte = 0;  // those bits, in place within the byte (output bit order)
  bool hasReference = false;     // two-dimensional coders: a previous row is held
  std::vector<std::uint8_t> referenceRow;  // ((width + 31) / 32) * 4 bytes
  std::vector<std::uint8_t> work;          // reused code buffer of one call
};

// row: (width + 7) / 8 bytes, most significant bit = leftmost pixel; nullptr ends the stream.
// Throws Error for a width that is not positive.
void CcittHuffmanRow(const std::uint8_t* row, int width, Stream& out, int fillOrder,
                     CcittState& state);
void CcittG3OneDRow(const std::uint8_t* row, int width, Stream& out, int fillOrder,
                    CcittState& state);
void CcittG3TwoDRow(const std::uint8_t* row, int width, Stream& out, int fillOrder,
                    CcittState& state);
void CcittG4Row(const std::uint8_t* row, int width, Stream& out, int fillOrder, CcittState& state);

}  // namespace pelmora

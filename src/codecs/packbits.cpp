/*
 * Scans with p while s marks where the pending literal bytes begin; a run of four or more flushes
 * them first, and a literal stretch is cut at 128.
 */
#include "codecs/packbits.h"

namespace pelmora {

void packBitsRow(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& out) {
  std::size_t p = 0;
  std::size_t s = 0;  // start of the pending literal bytes
  auto flushLiterals = [&] {
    if (p > s) {
      out.push_back(static_cast<std::uint8_t>(p - s - 1));
      out.insert(out.end(), data + s, data + p);
    }
  };
  while (p < count) {
    std::size_t run = 1;
    while (run < 128 && p + run < count && data[p + run] == data[p]) ++run;
    if (run >= 4) {
      flushLiterals();
      // Runs of 4 to 128 give the bytes 253 down to 129.
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(data[p]);
      p += run;
      s = p;
    } else if (p - s == 128) {
      flushLiterals();
      s = p;
    } else {
      ++p;
    }
  }
  flushLiterals();
}

}  // namespace pelmora

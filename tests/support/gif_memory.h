#pragma once
// Lets giflib read a GIF held in memory: DGifOpen(&reader, readFromMemory, &error).

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pelmora::test {

struct MemoryReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

inline int readFromMemory(GifFileType* gif, GifByteType* buffer, int size) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(size), r->bytes->size() - r->at);
  std::memcpy(buffer, r->bytes->data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

}  // namespace pelmora::test

#pragma once
// One sample of 8 or 16 bits at index i of a row of bytes (native byte order), read as an int
// and written from one, for the steps that work on pages of either depth.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pelmora {

template <typename T>
int loadSampleAt(const std::uint8_t* row, std::size_t i) {
  T v;
  std::memcpy(&v, row + i * sizeof(T), sizeof v);
  return v;
}

template <typename T>
void storeSampleAt(std::uint8_t* row, std::size_t i, int value) {
  const T v = static_cast<T>(value);
  std::memcpy(row + i * sizeof(T), &v, sizeof v);
}

}  // namespace pelmora

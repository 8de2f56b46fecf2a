#pragma once
// One sample of 8 or 16 bits at index i of a row of bytes (native byte order), read as an int
// and written from one, for the steps that work on pages of either depth; and one sample at a
// pointer, as its own type.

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

// One sample at p, as its own type: for loops that step a pointer along a row.
template <typename T>
T loadSample(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void storeSample(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace pelmora

#pragma once
// The files under tests/fixtures and the formula pictures most of them were written from.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/pixel_format.h"

namespace pelmora::test {

using Bytes = std::vector<std::uint8_t>;

// The whole fixture file. A missing one fails the test it is read in even where the caller
// expects an exception, and stops that test.
inline Bytes readFixture(const std::string& name) {
  std::ifstream in(std::string(PELMORA_FIXTURES) + "/" + name, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing fixture " << name;
    throw std::runtime_error("missing fixture " + name);
  }
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The "busy" picture: every pixel differs from its neighbours.
inline Rgb busy(int x, int y) {
  return Rgb{static_cast<std::uint8_t>((x * 37 + y * 11) & 255),
             static_cast<std::uint8_t>((x * 5 + y * 29) & 255),
             static_cast<std::uint8_t>((x * x + y * 3) & 255)};
}
// The opacity that goes with it in the fixtures that have alpha.
inline std::uint8_t busyAlpha(int x, int y) {
  return static_cast<std::uint8_t>((x * 16 + y * 8) & 255);
}

}  // namespace pelmora::test

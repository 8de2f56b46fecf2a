/*
 * Checks exifOrientation on EXIF blocks built byte by byte. Only a 0x0112 entry holding one SHORT
 * of 6 or 8 is expected to give its value, in either byte order. Another tag, another type, two
 * values, 0, 9, a cut entry, a missing prefix or no bytes all give 0.
 */
#include "decoders/exif_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "Exif\0\0" and a TIFF structure whose IFD0 holds one entry (tag, type, count, value).
Bytes exifWith(bool little, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
               std::uint16_t value) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](std::uint16_t v) {
    if (little) {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v));
    }
  };
  auto u32 = [&](std::uint32_t v) {
    if (little) {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    } else {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    }
  };
  b.push_back(little ? 'I' : 'M');
  b.push_back(little ? 'I' : 'M');
  u16(42);
  // The IFD0 offset counts from the 'II' or 'MM' marker, not from the Exif prefix, so 8 puts the
  // directory right after the 8-byte TIFF header.
  u32(8);
  u16(1);
  u16(tag);
  u16(type);
  u32(count);
  u16(value);  // a SHORT sits in the first half of the value field
  // Pads the 4-byte value field, so the whole block is 6 + 8 + 2 + 12 + 4 = 32 bytes.
  u16(0);
  u32(0);
  return b;
}

TEST(ExifBlock, OrientationIsReadInBothByteOrdersAndOnlyWhenWellFormed) {
  struct Case {
    const char* name;
    Bytes exif;
    int want;
  };
  Bytes truncated = exifWith(true, 0x0112, 3, 1, 6);
  // Dropping 10 of the 32 bytes leaves 22: prefix, header and entry count take 16, so only 6 of
  // the entry's 12 bytes remain, ending inside its count field.
  truncated.resize(truncated.size() - 10);
  Bytes noPrefix = exifWith(true, 0x0112, 3, 1, 6);
  // The block then starts at 'II', and the case expects 0 rather than 6.
  noPrefix.erase(noPrefix.begin(), noPrefix.begin() + 6);
  const std::vector<Case> cases = {
      {"little", exifWith(true, 0x0112, 3, 1, 6), 6},
      {"big", exifWith(false, 0x0112, 3, 1, 8), 8},
      {"other tag", exifWith(true, 0x0110, 3, 1, 6), 0},
      {"not a SHORT", exifWith(true, 0x0112, 4, 1, 6), 0},
      {"two values", exifWith(true, 0x0112, 3, 2, 6), 0},
      {"out of range", exifWith(true, 0x0112, 3, 1, 9), 0},
      {"zero", exifWith(true, 0x0112, 3, 1, 0), 0},
      {"truncated entry", truncated, 0},
      {"no Exif prefix", noPrefix, 0},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(exifOrientation(c.exif), c.want) << c.name;
}

}  // namespace
}  // namespace pelmora

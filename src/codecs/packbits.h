#pragma once
// PackBits as TIFF and Photoshop files use it, one row at a time: runs of 4 to 128 equal
// bytes become (257 - run, byte); everything else goes into literal groups of at most 128
// bytes, (count - 1) followed by the bytes. Runs of 2 or 3 stay inside literal groups.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmora {

// Appends the packed form of data[0..count) to out.
void packBitsRow(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& out);

}  // namespace pelmora

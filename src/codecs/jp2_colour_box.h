#pragma once
// The colr box of a JP2 file written by OpenJPEG, whose encoder only writes an
// enumerated colour space (sRGB or grey): the colr box in the JP2 header box is replaced by
// one that carries an ICC profile.

#include <cstdint>
#include <span>
#include <vector>

namespace pelmora {

// Whether an ICC profile describes pixels of that many colour components (a 'GRAY' profile for
// one, an 'RGB ' profile for three), read from the profile header's data colour space.
bool iccProfileFitsComponents(std::span<const std::uint8_t> icc, int colourComponents);

// The JP2 file with the first colr box of its jp2h box replaced by a restricted-ICC one
// (method 2, precedence 0, approximation 0) that holds the profile; the jp2h box's length is
// set to what it now holds and every other box is copied as it is. A jp2h box without a colr
// box gets one after its image header box. Throws pelmora::Error when the bytes are not a JP2
// file with a jp2h box of whole boxes, or the header would outgrow its 32-bit length.
std::vector<std::uint8_t> withIccColourBox(std::span<const std::uint8_t> jp2,
                                           std::span<const std::uint8_t> icc);

}  // namespace pelmora

/*
 * Reads the resolution and orientation from IFD0 of an EXIF block. ExifView wraps the TIFF part
 * that follows the six-byte prefix and takes its byte order from "II" or "MM". Any of its reads
 * that would cross the end returns 0. forEachIfd0Entry finds IFD0 through the offset at byte 4 and
 * hands each complete 12-byte entry to a callback, where both public functions collect their
 * values.
 */
#include "decoders/exif_block.h"

#include <cmath>
#include <cstring>

namespace pelmora {

namespace {

class ExifView {
 public:
  explicit ExifView(std::span<const std::uint8_t> tiff) : d_(tiff) {
    if (d_.size() >= 8 && d_[0] == 'I' && d_[1] == 'I') valid_ = true, little_ = true;
    if (d_.size() >= 8 && d_[0] == 'M' && d_[1] == 'M') valid_ = true, little_ = false;
  }
  bool valid() const { return valid_; }
  bool has(std::size_t off, std::size_t n) const {
    // Written as n <= size - off after checking off, so a huge offset cannot overflow the sum.
    return off <= d_.size() && n <= d_.size() - off;
  }
  std::uint32_t u16(std::size_t off) const {
    if (!has(off, 2)) return 0;
    return little_ ? d_[off] | (d_[off + 1] << 8) : (d_[off] << 8) | d_[off + 1];
  }
  std::uint32_t u32(std::size_t off) const {
    if (!has(off, 4)) return 0;
    std::uint32_t a = u16(off), b = u16(off + 2);
    return little_ ? a | (b << 16) : (a << 16) | b;
  }

 private:
  std::span<const std::uint8_t> d_;
  bool valid_ = false;
  bool little_ = true;
};

// Calls entry(view, offset of the 12-byte entry) for every entry of IFD0 inside the block.
template <class F>
bool forEachIfd0Entry(std::span<const std::uint8_t> exif, F entry) {
  // 14 bytes is the six-byte prefix plus the eight-byte TIFF header.
  if (exif.size() < 14 || std::memcmp(exif.data(), "Exif\0\0", 6) != 0) return false;
  ExifView v(exif.subspan(6));
  if (!v.valid()) return false;
  const std::size_t ifd = v.u32(4);
  if (!v.has(ifd, 2)) return false;
  const std::uint32_t count = v.u16(ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + std::size_t{i} * 12;
    // A count larger than the data allows yields only the entries that fit whole.
    if (!v.has(e, 12)) break;
    entry(v, e);
  }
  return true;
}

}  // namespace

std::optional<std::pair<int, int>> exifResolution(std::span<const std::uint8_t> exif) {
  double x = 0, y = 0;
  std::uint32_t unit = 2;  // inches unless stated otherwise
  const bool walked = forEachIfd0Entry(exif, [&](const ExifView& v, std::size_t e) {
    const std::uint32_t tag = v.u16(e), type = v.u16(e + 2);
    // The X and Y resolution tags are RATIONALs, whose value sits at the offset held in entry
    // bytes 8..11.
    if ((tag == 0x011A || tag == 0x011B) && type == 5) {
      const std::size_t off = v.u32(e + 8);
      if (!v.has(off, 8)) return;
      const std::uint32_t num = v.u32(off), den = v.u32(off + 4);
      (tag == 0x011A ? x : y) = den ? static_cast<double>(num) / den : 0.0;
    } else if (tag == 0x0128 && type == 3) {
      unit = v.u16(e + 8);
    }
  });
  if (!walked) return std::nullopt;
  // Unit 3 is per centimetre; for example, 118.11 per cm times 2.54 gives 300 dpi.
  if (unit == 3)
    x *= 2.54, y *= 2.54;
  else if (unit != 2)
    return std::nullopt;
  // A zero denominator leaves 0 here and is refused, as is any value of 1e6 or more.
  if (!(x >= 1 && y >= 1 && x < 1e6 && y < 1e6)) return std::nullopt;
  return std::pair{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

int exifOrientation(std::span<const std::uint8_t> exif) {
  int orientation = 0;
  forEachIfd0Entry(exif, [&](const ExifView& v, std::size_t e) {
    // A SHORT with one value sits in the entry itself.
    if (v.u16(e) != 0x0112 || v.u16(e + 2) != 3 || v.u32(e + 4) != 1) return;
    const std::uint32_t value = v.u16(e + 8);
    if (value >= 1 && value <= 8) orientation = static_cast<int>(value);
  });
  return orientation;
}

}  // namespace pelmora

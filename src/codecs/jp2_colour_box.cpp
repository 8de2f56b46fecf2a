/*
 * Rewrites the header of a JP2 byte stream so that its colour box carries an ICC profile. boxAt
 * reads one box header: a 32-bit length, a 64-bit length when that is 1, or the rest of the limit
 * when it is 0. It also checks that the box fits. withIccColourBox walks the top-level boxes to
 * jp2h, then walks its children to find colr and ihdr. It copies the bytes around the cut with a
 * new header length and a new colr box.
 */
#include "codecs/jp2_colour_box.h"

#include <cstring>
#include <limits>
#include <optional>

#include "image/error.h"

namespace pelmora {

namespace {

constexpr const char* kNotJp2 = "The JPEG 2000 encoder's output is not a JP2 file with a header";

// Big-endian read; the caller must have four bytes at p.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Writes the low 32 bits of v big-endian; withIccColourBox checks the header size fits before
// calling.
void putBe32(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The type follows the 4-byte length; callers only ask after boxAt has confirmed at least 8 bytes
// there.
bool isType(std::span<const std::uint8_t> bytes, std::size_t box, const char* type) {
  return std::memcmp(bytes.data() + box + 4, type, 4) == 0;
}

// A box found in bytes: where it starts, where its contents start and where it ends.
struct Box {
  std::size_t start = 0, contents = 0, end = 0;
};

// The box at offset, within [offset, limit); nothing when the bytes there are not a whole box.
std::optional<Box> boxAt(std::span<const std::uint8_t> bytes, std::size_t offset,
                         std::size_t limit) {
  // The loops keep offset below limit, so this subtraction does not wrap.
  if (limit - offset < 8) return std::nullopt;
  const std::uint64_t length = be32(bytes.data() + offset);
  Box box{offset, offset + 8, 0};
  std::uint64_t size = length;
  if (length == 1) {
    if (limit - offset < 16) return std::nullopt;
    size = std::uint64_t{be32(bytes.data() + offset + 8)} << 32 | be32(bytes.data() + offset + 12);
    box.contents = offset + 16;
  } else if (length == 0) {
    size = limit - offset;  // the last box runs to the end
  }
  // Rejects a length shorter than the box's own header (for example 4 against 8 bytes) and one
  // running past the limit.
  if (size < box.contents - offset || size > limit - offset) return std::nullopt;
  box.end = offset + static_cast<std::size_t>(size);
  return box;
}

}  // namespace

bool iccProfileFitsComponents(std::span<const std::uint8_t> icc, int colourComponents) {
  // 128 bytes is the ICC header size; the data colour space signature sits at offset 16. Component
  // counts other than 1 or 3 fit nothing.
  if (icc.size() < 128) return false;
  const char* space = colourComponents == 1 ? "GRAY" : colourComponents == 3 ? "RGB " : nullptr;
  return space && std::memcmp(icc.data() + 16, space, 4) == 0;
}

std::vector<std::uint8_t> withIccColourBox(std::span<const std::uint8_t> jp2,
                                           std::span<const std::uint8_t> icc) {
  // The top-level boxes up to the header.
  std::optional<Box> header;
  for (std::size_t at = 0; at < jp2.size();) {
    const auto box = boxAt(jp2, at, jp2.size());
    if (!box) throw Error(kNotJp2);
    if (isType(jp2, at, "jp2h")) {
      header = box;
      break;
    }
    at = box->end;
  }
  if (!header) throw Error(kNotJp2);

  // Inside the header: the first colr box is replaced; without one the new box follows ihdr.
  std::optional<Box> colour, imageHeader;
  for (std::size_t at = header->contents; at < header->end;) {
    const auto box = boxAt(jp2, at, header->end);
    if (!box) throw Error(kNotJp2);
    if (!colour && isType(jp2, at, "colr")) colour = box;
    if (!imageHeader && isType(jp2, at, "ihdr")) imageHeader = box;
    at = box->end;
  }
  if (!imageHeader) throw Error(kNotJp2);
  // Without colr, cutFrom and cutTo are both the end of ihdr, so nothing is removed and the new
  // box goes right after ihdr.
  const std::size_t cutFrom = colour ? colour->start : imageHeader->end;
  const std::size_t cutTo = colour ? colour->end : imageHeader->end;

  // 8 bytes of box header plus method, precedence and approximation, plus the profile: a 3144-byte
  // profile gives 3155.
  const std::uint64_t colourBoxSize = 8 + 3 + std::uint64_t{icc.size()};
  // The rewritten jp2h always uses a plain 8-byte header, even when the source used an extended
  // length.
  const std::uint64_t headerSize =
      8 + (header->end - header->contents) - (cutTo - cutFrom) + colourBoxSize;
  if (headerSize > std::numeric_limits<std::uint32_t>::max())
    throw Error("The colour profile is too large for a JP2 header");

  std::vector<std::uint8_t> out;
  out.reserve(jp2.size() + colourBoxSize);
  out.insert(out.end(), jp2.begin(), jp2.begin() + static_cast<std::ptrdiff_t>(header->start));
  putBe32(out, headerSize);
  out.insert(out.end(), {'j', 'p', '2', 'h'});
  out.insert(out.end(), jp2.begin() + static_cast<std::ptrdiff_t>(header->contents),
             jp2.begin() + static_cast<std::ptrdiff_t>(cutFrom));
  putBe32(out, colourBoxSize);
  out.insert(out.end(), {'c', 'o', 'l', 'r', 2, 0, 0});  // method 2: restricted ICC profile
  out.insert(out.end(), icc.begin(), icc.end());
  // The rest of jp2h and every later box, including the code stream, follow unchanged.
  out.insert(out.end(), jp2.begin() + static_cast<std::ptrdiff_t>(cutTo), jp2.end());
  return out;
}

}  // namespace pelmora

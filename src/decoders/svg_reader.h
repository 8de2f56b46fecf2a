#pragma once
// SVG and gzip-compressed SVG (SVGZ) through librsvg, drawn with cairo as rsvg-convert draws
// them, with their transparency as an alpha plane. The size is the drawing's own (its width
// and height at 96 pixels per inch; the viewBox when they are missing or percentages;
// kDefaultSvgSide square when it states neither) times LoadOptions::density / 96, so without a
// density given an SVG comes out at its own size, and the density is the resolution written.
// The bytes are handed to librsvg with no file name or address to resolve references
// against, so a drawing can reach no other file and no network: an <image>, <use>, style
// sheet or xi:include pointing outside the file is left out (data: addresses still work).

#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

inline constexpr int kDefaultSvgDensity = 96;
// The side, in pixels at 96 DPI, of a drawing that states no size at all.
inline constexpr int kDefaultSvgSide = 512;

std::shared_ptr<const ImageReader> makeSvgReader();

// Whether the bytes look like SVG: an XML document whose first element is <svg>, plain or
// gzip-compressed. Used by the reader's canRead; exposed for the fuzz target.
bool looksLikeSvg(std::span<const std::uint8_t> data);

}  // namespace pelmora

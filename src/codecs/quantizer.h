#pragma once
// The palette quantizer: an exact palette when the picture has few enough colours, a grey
// ramp for grey pictures, variance box splitting below 128 colours and NeuQuant from 128 on.

#include <cstdint>
#include <memory>
#include <vector>

#include "image/image_buffer.h"

namespace pelmora {

struct QuantizerSettings {
  int method = -1;           // -1 automatic, 0 NeuQuant, 1 box splitting
  int neuQuantQuality = -1;  // -1 automatic, otherwise 0..100
};
// Process-wide settings read when a quantizer is built.
QuantizerSettings& quantizerSettings();

// How a quantizer found its palette.
enum class QuantizerKind {
  OwnPalette,  // a pf8p source: its own first entries
  GreyRamp,    // a grey source: entry i is grey 256 * i / N
  Exact,       // at most N distinct colours, in order of first appearance
  BoxSplit,    // variance-based box splitting
  NeuQuant,    // Kohonen network
};

class Quantizer {
 public:
  // Builds the palette of at most colours (1..4096) entries for the buffer.
  Quantizer(const ImageBuffer& image, int colours);
  ~Quantizer();
  Quantizer(const Quantizer&) = delete;
  Quantizer& operator=(const Quantizer&) = delete;

  // The palette (red, green, blue); fewer than colours entries for an exact palette, a
  // small pf8p palette or a box split that ran out of boxes worth splitting.
  const std::vector<Rgb>& palette() const;
  bool isGrey() const;
  QuantizerKind kind() const;
  // Palette index of a colour; -1 when an exact or own palette does not hold it.
  int IndexOf(Rgb colour) const;
  // Palette indexes of a row of pf24RGB pixels (blue, green, red); a colour an exact or own
  // palette lacks gets index 0. The byte form is for palettes of at most 256 entries.
  void indexRow(const std::uint8_t* bgr, int width, std::uint8_t* out) const;
  void indexRow(const std::uint8_t* bgr, int width, std::uint16_t* out) const;
  // Index of the nearest palette entry (smallest sum of absolute differences, lowest index
  // on ties); used where a colour must map to some entry even if the palette lacks it.
  int nearestIndex(Rgb colour) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// NeuQuant's sampling factor (1..30) for a picture of pixels pixels: automatic for quality -1,
// otherwise from quality 0 (sparsest) to 100 (every pixel).
int neuQuantSampleFactor(std::int64_t pixels, int quality);

// The nearest of the first count entries of palette to colour (sum of absolute differences,
// lowest index on ties); 0 for an empty palette.
int nearestPaletteIndex(const std::vector<Rgb>& palette, std::size_t count, Rgb colour);

}  // namespace pelmora

#pragma once
// The palette quantizer: an exact palette when the picture has few enough colours, a grey
// ramp for grey pictures, variance box splitting below 128 colours and NeuQuant from 128 on.

#include <cstdint>
#include <memory>
#include <vector>

#include "image/image_buffer.h"

namespace pelmora {

struct QuantizerSettings {
  int method = -1;            // -1 automatic, 0 NeuQuant, 1 box splitting
  int neuQuantQuality = -1;   // -1 automatic, otherwise 0..100
};
QuantizerSettings& quantizerSettings();

class Quantizer {
 public:
  // Builds the palette of at most colours entries for the buffer.
  Quantizer(const ImageBuffer& image, int colours);
  ~Quantizer();
  Quantizer(const Quantizer&) = delete;
  Quantizer& operator=(const Quantizer&) = delete;

  // The palette (red, green, blue); fewer than colours entries for an exact palette.
  const std::vector<Rgb>& palette() const;
  bool isGrey() const;
  // Palette index of a colour; -1 when an exact palette does not hold it.
  int IndexOf(Rgb colour) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmora

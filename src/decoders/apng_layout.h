#pragma once
// The chunk list of an animated PNG (APNG) as the APNG format describes it: the acTL chunk
// announcing the frames and their plays, one fcTL chunk per frame giving its region, delay,
// disposal and blending, and the frame's image data, the IDAT chunks for a frame whose fcTL
// comes before them (the default image is then the first frame) and fdAT chunks (a sequence
// number, then data as in IDAT) for the others. Debian's libpng reads none of this; it decodes
// each frame here handed to it as a PNG of its own (frameAsPng).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pelmora {

// How the frame's region is left before the next frame is drawn.
enum class ApngDisposal : std::uint8_t { None = 0, Background = 1, Previous = 2 };
// How the frame's pixels meet the canvas: replacing it, or composited over it by their alpha.
enum class ApngBlending : std::uint8_t { Source = 0, Over = 1 };

struct ApngFrame {
  std::uint32_t width = 0, height = 0;
  std::uint32_t left = 0, top = 0;
  int delayMs = 0;
  ApngDisposal disposal = ApngDisposal::None;
  ApngBlending blending = ApngBlending::Source;
  // The frame's compressed image data: the payloads of its IDAT chunks, or of its fdAT chunks
  // without their sequence numbers, in file order.
  std::vector<std::span<const std::uint8_t>> data;
};

struct ApngLayout {
  std::uint32_t canvasWidth = 0, canvasHeight = 0;
  // acTL's num_plays: 0 plays for ever.
  std::uint32_t plays = 0;
  // Whether the default image (IDAT) is the first frame; when it is not, it is no page.
  bool defaultImageIsFrame = false;
  std::vector<ApngFrame> frames;
  // The IHDR payload (13 bytes) and the whole chunks (length, type, data, CRC) a frame's PNG
  // takes from the file: palette, transparency, gamma and colour chunks before the image data.
  std::span<const std::uint8_t> header;
  std::vector<std::span<const std::uint8_t>> sharedChunks;
};

// The animation of a PNG file, or nothing when the file is no animation or its animation is
// damaged or inconsistent (a missing or misplaced acTL, a frame count other than announced,
// sequence numbers out of order, a frame outside the canvas, a frame without data, the file
// ending within the animation, unknown disposal or blending values): such a file is the still
// picture its IDAT chunks make. Looks at the chunk list only; decodes nothing.
std::optional<ApngLayout> readApngLayout(std::span<const std::uint8_t> file);

// A whole PNG holding the frame alone: the signature, the IHDR with the frame's size, the
// shared chunks, the frame's data as IDAT chunks and IEND.
std::vector<std::uint8_t> frameAsPng(const ApngLayout& layout, const ApngFrame& frame);

}  // namespace pelmora

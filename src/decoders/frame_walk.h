#pragma once
// Pages of an animation: each frame is drawn over what the frames before it left, so page N is
// the canvas after frames 0..N. A FrameCursor holds that canvas and steps to the next frame;
// loadFramePage goes on from the cursor that the last load of the same file left, so loading
// every page of a file walks its frames once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "decoders/image_reader.h"
#include "decoders/live_source.h"

namespace pelmora {

class FrameCursor {
 public:
  virtual ~FrameCursor() = default;
  // The frame the canvas shows, -1 before the first.
  virtual int position() const = 0;
  // Whether the frame shown is the file's last (false when that cannot be told).
  virtual bool atLast() = 0;
  // Draws the next frame over the canvas. page is the frame the load asked for: its drawing
  // reports progress, and a file that ends before it is refused naming it. Throws Error.
  virtual void advance(int page, const LoadOptions& options, LoadProgress& progress) = 0;
  // The page as the canvas shows it; info, when given, receives what the frame tells of it.
  virtual ImageBuffer render(ImageInfo* info) const = 0;
  // Memory held.
  virtual std::size_t bytes() const = 0;
};

// Opens a cursor before the first frame of the animation in data (which outlive it).
using OpenCursor = std::function<std::unique_ptr<FrameCursor>(std::span<const std::uint8_t> data)>;

// Page `page` of the animation in data, with render's info. When data are the bytes of
// options.file, the walk goes on from where the last load of that file left it and is kept
// for the next one; otherwise it starts at the first frame and ends with the load.
ImageBuffer loadFramePage(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                          LoadProgress& progress, ImageInfo* info, SourceKind kind,
                          const OpenCursor& open);

}  // namespace pelmora

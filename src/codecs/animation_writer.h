#pragma once
// Animated output (GIF, WebP, PNG as APNG, JPEG XL): begun on a stream with what the whole
// animation is, frames added in display order, finished by finish(). Frames stream through:
// a writer keeps only what its format needs between frames (the previous frame for the pixels
// that did not change, the palette of the animation), never every frame. A writer dropped
// without finish() releases everything; what it wrote onto the stream is no complete file.

#include <memory>

#include "codecs/io_params.h"
#include "codecs/write_plan.h"
#include "image/image_buffer.h"
#include "image/stream.h"

namespace pelmora {

struct AnimationHeader {
  int width = 0;  // every frame has this size
  int height = 0;
  int frameCount = 0;  // the frames that will be added (APNG states it before the first)
  int loopCount = 0;   // times the animation plays; 0 plays it for ever
  bool alpha = false;  // whether any frame may be transparent
};

class AnimationWriter {
 public:
  virtual ~AnimationWriter() = default;
  // Adds the next frame: the whole picture as it is shown (width x height of the header, in
  // one of the pixel formats the writer's registry row accepts, with its alpha plane when it
  // has one), shown for delayMs milliseconds. Throws Error; stops early (returning) when
  // progress is aborted.
  virtual void addFrame(const ImageBuffer& frame, int delayMs, ProgressRecord& progress) = 0;
  // Writes what is left and completes the file. Throws Error.
  virtual WritePlan finish(ProgressRecord& progress) = 0;
};

}  // namespace pelmora

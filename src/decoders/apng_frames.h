#pragma once
// The pages of an APNG animation: the canvas after each frame, the frames composed as the APNG
// format says (each frame's region disposed of before the next is drawn: left, cleared to
// transparent black, or put back as it was before the frame; the frame's pixels replacing the
// region or composited over it by their alpha). Pages are 8-bit RGB with an alpha plane where
// the canvas is not opaque everywhere.

#include <cstdint>
#include <memory>
#include <span>

#include "decoders/apng_layout.h"
#include "decoders/frame_walk.h"
#include "decoders/image_reader.h"

namespace pelmora {

// Whether layout is read as an animation: more than one frame, or a single frame that is not
// the default image. (A single frame that is the default image is the still picture.)
bool readsAsAnimation(const ApngLayout& layout);

// What readInfo reports of page `page` of the animation; still is what the file's header says
// of its default image (resolution, profile, EXIF stay).
ImageInfo apngPageInfo(const ImageInfo& still, const ApngLayout& layout, int page);

// A cursor before the first frame of the animation layout describes; the bytes layout points
// into outlive the cursor. still as for apngPageInfo. Throws Error for a canvas beyond the
// pixel limit.
std::unique_ptr<FrameCursor> openApngCursor(ApngLayout layout, const ImageInfo& still);

}  // namespace pelmora

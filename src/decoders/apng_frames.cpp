/*
 * Replays an APNG's frames onto one RGBA canvas and hands out the canvas after each frame as a
 * page. On each advance, ApngCursor first disposes of the previous frame's region as that frame
 * asked. It saves the new region when the new frame is to be undone later, then decodes the frame
 * with decodePngToRgba and copies or blends it in. render turns the canvas into a pf24RGB buffer,
 * adding an alpha plane only when some pixel is not opaque. apngPageInfo describes a page without
 * decoding, and readsAsAnimation decides whether the layout is read through this cursor at all.
 */
#include "decoders/apng_frames.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "decoders/frames_decoded.h"
#include "decoders/png_decoder.h"
#include "image/error.h"

namespace pelmora {

namespace {

constexpr int kOpaque = 255;

// Composites the pixel src over dst, both unassociated 8-bit RGBA.
void blendOver(const std::uint8_t* src, std::uint8_t* dst) {
  // Both pixels are unassociated, so each colour is weighted by its own alpha. total is never 0
  // past the two early returns, because sa is at least 1.
  const std::uint32_t sa = src[3];
  if (sa == kOpaque) {
    std::copy(src, src + 4, dst);
    return;
  }
  if (sa == 0) return;
  // Both weights scaled by 255 * 255: the source's alpha, and what of the canvas shows through.
  const std::uint32_t ws = sa * kOpaque;
  const std::uint32_t wd = dst[3] * (kOpaque - sa);
  const std::uint32_t total = ws + wd;
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((src[c] * ws + dst[c] * wd + total / 2) / total);
  dst[3] = static_cast<std::uint8_t>((total + kOpaque / 2) / kOpaque);
}

class ApngCursor final : public FrameCursor {
 public:
  // Canvas sizes above 0x7FFFFFFF are clamped to it, so checkSize rejects them instead of
  // receiving an overflowed int.
  ApngCursor(ApngLayout layout, const ImageInfo& still)
      : layout_(std::move(layout)),
        still_(still),
        width_(static_cast<int>(std::min<std::uint32_t>(layout_.canvasWidth, 0x7FFFFFFF))),
        height_(static_cast<int>(std::min<std::uint32_t>(layout_.canvasHeight, 0x7FFFFFFF))) {
    ImageBuffer::checkSize(width_, height_);
  }

  int position() const override { return position_; }

  // position_ starts at -1, so the cursor is at its last page only after advancing onto the final
  // frame.
  bool atLast() override { return position_ == frameCount() - 1; }

  void advance(int page, const LoadOptions&, LoadProgress& progress) override {
    const int next = position_ + 1;
    // checkPage is consulted only when no frame remains, with the requested page and the frame
    // count.
    if (next >= frameCount()) checkPage(page, frameCount());
    progress.step(next, page + 1);
    // The canvas is allocated on the first advance. Zero bytes are transparent black, the canvas
    // an APNG starts from.
    if (canvas_.empty()) canvas_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
    // Order matters here: disposal_ still holds the previous frame's mode and must be applied
    // before it is set for the new frame.
    if (position_ >= 0) dispose(layout_.frames[static_cast<std::size_t>(position_)]);
    const ApngFrame& frame = layout_.frames[static_cast<std::size_t>(next)];
    // Undoing the first frame leaves the canvas it started on: transparent black.
    disposal_ = frame.disposal == ApngDisposal::Previous && next == 0 ? ApngDisposal::Background
                                                                      : frame.disposal;
    // The region is saved before drawing, so disposing later puts back what lay under this frame.
    if (disposal_ == ApngDisposal::Previous) saveRegion(frame);
    ImageBuffer::checkSize(frame.width, frame.height);
    const RgbaPicture picture = decodePngToRgba(frameAsPng(layout_, frame));
    // The size check keeps draw's row arithmetic, which takes the size from the frame control,
    // within the decoded pixels.
    if (static_cast<std::uint32_t>(picture.width) != frame.width ||
        static_cast<std::uint32_t>(picture.height) != frame.height)
      throw Error("PNG: an animation frame has another size than its frame control states");
    draw(frame, picture);
    // position_ moves only once the frame has been drawn.
    position_ = next;
    countFramesDecoded(FrameFormat::Apng);
    progress.step(next + 1, page + 1);
  }

  ImageBuffer render(ImageInfo* infoOut) const override {
    // Each pixel is written in reverse channel order, dst[0] from src[2]. The alpha plane exists
    // only when some alpha is below 255, and the scan stops at the first such pixel.
    ImageBuffer image(width_, height_, pf24RGB);
    bool clear = false;
    for (std::size_t i = 3; i < canvas_.size() && !clear; i += 4) clear = canvas_[i] != kOpaque;
    ImageBuffer* alpha = clear ? &image.alphaChannel() : nullptr;
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* src = canvas_.data() + static_cast<std::size_t>(y) * width_ * 4;
      std::uint8_t* dst = image.scanLine(y);
      std::uint8_t* a = alpha ? alpha->scanLine(y) : nullptr;
      for (int x = 0; x < width_; ++x, src += 4, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        if (a) a[x] = src[3];
      }
    }
    if (infoOut) {
      *infoOut = apngPageInfo(still_, layout_, position_);
      // Replaces apngPageInfo's estimate with what the pixels show.
      infoOut->hasAlpha = clear;
      infoOut->samplesPerPixel = clear ? 4 : 3;
    }
    return image;
  }

  // An estimate of the memory held: the capacities of both buffers plus the frame table.
  std::size_t bytes() const override {
    return canvas_.capacity() + saved_.capacity() +
           layout_.frames.capacity() * sizeof(ApngFrame);
  }

 private:
  int frameCount() const { return static_cast<int>(layout_.frames.size()); }

  // Calls f(canvas row, frame row index) for each row of the frame's region.
  template <class F>
  void eachRow(const ApngFrame& frame, F f) {
    // Expects the frame's region to lie inside the canvas. The byte offset is ((top + r) * width +
    // left) * 4, so top 2, left 3, width 10 and row 0 give byte 92.
    for (std::uint32_t r = 0; r < frame.height; ++r) {
      std::uint8_t* row =
          canvas_.data() + ((std::size_t{frame.top} + r) * width_ + frame.left) * 4;
      f(row, r);
    }
  }

  // saved_ holds a single region, rows packed at width * 4 bytes. That is enough, because only the
  // frame shown can be undone.
  void saveRegion(const ApngFrame& frame) {
    const std::size_t rowBytes = std::size_t{frame.width} * 4;
    saved_.resize(rowBytes * frame.height);
    eachRow(frame, [&](std::uint8_t* row, std::uint32_t r) {
      std::copy(row, row + rowBytes, saved_.begin() + static_cast<std::ptrdiff_t>(r * rowBytes));
    });
  }

  // With None the region stays as drawn. Previous copies the saved rows back in the same packing
  // that saveRegion used.
  void dispose(const ApngFrame& frame) {
    const std::size_t rowBytes = std::size_t{frame.width} * 4;
    if (disposal_ == ApngDisposal::Background) {
      eachRow(frame, [&](std::uint8_t* row, std::uint32_t) { std::fill(row, row + rowBytes, 0); });
    } else if (disposal_ == ApngDisposal::Previous) {
      eachRow(frame, [&](std::uint8_t* row, std::uint32_t r) {
        const auto from = saved_.begin() + static_cast<std::ptrdiff_t>(r * rowBytes);
        std::copy(from, from + static_cast<std::ptrdiff_t>(rowBytes), row);
      });
    }
  }

  // Source replaces the region, alpha included; Over blends each pixel onto the canvas.
  void draw(const ApngFrame& frame, const RgbaPicture& picture) {
    const std::size_t rowBytes = std::size_t{frame.width} * 4;
    eachRow(frame, [&](std::uint8_t* row, std::uint32_t r) {
      const std::uint8_t* src = picture.rgba.data() + r * rowBytes;
      if (frame.blending == ApngBlending::Source) {
        std::copy(src, src + rowBytes, row);
        return;
      }
      for (std::uint32_t x = 0; x < frame.width; ++x) blendOver(src + 4 * x, row + 4 * x);
    });
  }

  ApngLayout layout_;
  ImageInfo still_;
  int width_, height_;
  std::vector<std::uint8_t> canvas_;  // RGBA, allocated with the first frame
  std::vector<std::uint8_t> saved_;   // the region of the frame shown, as before it was drawn
  ApngDisposal disposal_ = ApngDisposal::None;  // how the frame shown is left
  int position_ = -1;
};

}  // namespace

// For example, a single frame that is not the default image reads as a one-page animation.
bool readsAsAnimation(const ApngLayout& layout) {
  return layout.frames.size() > 1 || !layout.defaultImageIsFrame;
}

// A page outside the frames, such as -1, gets delay 0. Reading frames.front() requires at least
// one frame in the layout.
ImageInfo apngPageInfo(const ImageInfo& still, const ApngLayout& layout, int page) {
  ImageInfo info = still;
  info.width = static_cast<int>(std::min<std::uint32_t>(layout.canvasWidth, 0x7FFFFFFF));
  info.height = static_cast<int>(std::min<std::uint32_t>(layout.canvasHeight, 0x7FFFFFFF));
  info.pageCount = static_cast<int>(layout.frames.size());
  info.animated = layout.frames.size() > 1;
  // The play count is clamped at 0x7FFFFFFF, as the canvas size is.
  info.loopCount = static_cast<int>(std::min<std::uint32_t>(layout.plays, 0x7FFFFFFF));
  info.frameDelayMs = page >= 0 && page < info.pageCount
                          ? layout.frames[static_cast<std::size_t>(page)].delayMs
                          : 0;
  // Composed pages are 8-bit colour; a first frame that leaves part of the canvas uncovered
  // shows it transparent (the pixels tell for certain once loaded).
  const ApngFrame& first = layout.frames.front();
  info.hasAlpha = still.hasAlpha || first.width != layout.canvasWidth ||
                  first.height != layout.canvasHeight;
  info.bitsPerSample = 8;
  info.samplesPerPixel = info.hasAlpha ? 4 : 3;
  info.pixelFormat = pf24RGB;
  return info;
}

std::unique_ptr<FrameCursor> openApngCursor(ApngLayout layout, const ImageInfo& still) {
  return std::make_unique<ApngCursor>(std::move(layout), still);
}

}  // namespace pelmora

#include "decoders/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "decoders/frame_walk.h"
#include "decoders/frames_decoded.h"
#include "image/error.h"

namespace pelmora {

namespace {

struct GifSource {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

extern "C" int readGifData(GifFileType* gif, GifByteType* out, int length) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(length), s->data.size() - s->pos);
  std::memcpy(out, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

std::string gifError(int code) {
  const char* text = GifErrorString(code);
  if (code == D_GIF_ERR_READ_FAILED) return "GIF: the file is truncated";
  return std::string("GIF: ") + (text ? text : "cannot read the file");
}

class GifFile {
 public:
  explicit GifFile(std::span<const std::uint8_t> data) {
    src_.data = data;
    int err = 0;
    gif_ = DGifOpen(&src_, readGifData, &err);
    if (!gif_) throw Error(gifError(err));
  }
  ~GifFile() {
    int err = 0;
    if (gif_) DGifCloseFile(gif_, &err);
  }
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;

  GifFileType* operator->() const { return gif_; }
  GifFileType* get() const { return gif_; }
  void check(int result) const {
    if (result == GIF_ERROR) throw Error(gifError(gif_->Error));
  }

 private:
  GifSource src_;
  GifFileType* gif_ = nullptr;
};

struct FrameControl {
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  int delayMs = 0;
  // The loop count of a NETSCAPE2.0 (or ANIMEXTS1.0) application extension met among the
  // frame's records, -1 when there was none.
  int loops = -1;
};

// The play count an animation has without a loop extension: it plays once.
constexpr int kPlaysOnce = 1;

// The loop count of a looping application extension, read from its first data sub-block
// (block[0] its length, block[1] the sub-block id 1, then the count, least significant byte
// first); -1 when the block is not one.
int loopsOf(const GifByteType* block) {
  if (!block || block[0] < 3 || block[1] != 1) return -1;
  return block[2] | (block[3] << 8);
}

bool isLoopExtension(const GifByteType* block) {
  return block && block[0] == 11 &&
         (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
          std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
}

// What a frame callback did with the frame's pixels.
enum class FrameStep { Skip, Stop };

// Reads the records up to the next frame's descriptor and that descriptor (gif->Image); false
// at the end of the file. control receives the graphic control that came with the frame.
bool nextFrame(GifFile& gif, FrameControl& control) {
  control = FrameControl{};
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    gif.check(DGifGetRecordType(gif.get(), &record));
    if (record == TERMINATE_RECORD_TYPE) return false;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      gif.check(DGifGetExtension(gif.get(), &code, &block));
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
          control.disposal = gcb.DisposalMode;
          control.transparent = gcb.TransparentColor;
          control.delayMs = gcb.DelayTime * 10;
        }
      }
      const bool looping = code == APPLICATION_EXT_FUNC_CODE && isLoopExtension(block);
      for (bool first = true; block; first = false) {
        gif.check(DGifGetExtensionNext(gif.get(), &block));
        if (looping && first && loopsOf(block) >= 0) control.loops = loopsOf(block);
      }
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      gif.check(DGifGetImageDesc(gif.get()));
      // giflib keeps every descriptor it meets; a walk needs only the current one.
      if (gif->SavedImages && gif->ImageCount > 0) {
        SavedImage& saved = gif->SavedImages[gif->ImageCount - 1];
        if (saved.ImageDesc.ColorMap) GifFreeMapObject(saved.ImageDesc.ColorMap);
        saved.ImageDesc.ColorMap = nullptr;
      }
      return true;
    } else {
      throw Error("GIF: damaged record");
    }
  }
}

// Passes over the pixels of the frame whose descriptor was read last.
void skipPixels(GifFile& gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  gif.check(DGifGetCode(gif.get(), &codeSize, &block));
  while (block) gif.check(DGifGetCodeNext(gif.get(), &block));
}

// Walks the frames of a GIF without decoding their pixels. onFrame(desc, control, index) is
// called at every frame descriptor and returns Skip (the walk goes on) or Stop (it ends there).
// frames counts the complete frames met, also when the walk ends in an error.
template <class OnFrame>
void walkFrames(GifFile& gif, int& frames, OnFrame onFrame) {
  frames = 0;
  FrameControl control;
  while (nextFrame(gif, control)) {
    const FrameStep step = onFrame(gif->Image, control, frames);
    if (step == FrameStep::Skip) skipPixels(gif);
    ++frames;
    if (step == FrameStep::Stop) return;
  }
}

int countFrames(std::span<const std::uint8_t> data) {
  GifFile gif(data);
  int frames = 0;
  try {
    walkFrames(gif, frames,
               [](const GifImageDesc&, const FrameControl&, int) { return FrameStep::Skip; });
  } catch (const Error&) {
    // A file cut short after its first frames still shows those frames.
    if (frames == 0) throw;
  }
  if (frames == 0) throw Error("GIF: the file holds no image");
  return frames;
}

// What every page of an animation states alike: whether the file has more than one frame and
// how many times it plays. Both are taken from the records up to the second frame's pixels (a
// loop extension comes before the first frame), so that finding them stays cheap.
struct AnimationFacts {
  bool animated = false;
  int loops = kPlaysOnce;
};

AnimationFacts animationFacts(std::span<const std::uint8_t> data) {
  AnimationFacts facts;
  int frames = 0;
  bool loopsSeen = false;
  try {
    GifFile gif(data);
    walkFrames(gif, frames, [&](const GifImageDesc&, const FrameControl& control, int index) {
      if (index >= 2) return FrameStep::Stop;
      // The extension counts the repeats after the first play, as browsers (and gif2webp)
      // read it: N > 0 plays N + 1 times; 0 plays for ever.
      if (control.loops >= 0 && !loopsSeen)
        facts.loops = control.loops == 0 ? 0 : control.loops + 1, loopsSeen = true;
      return FrameStep::Skip;
    });
  } catch (const Error&) {
    // As when counting the pages: the frames complete before the damage are the animation.
  }
  facts.animated = frames >= 2;
  return facts;
}

ImageInfo baseInfo(GifFile& gif) {
  ImageInfo info;
  info.fileType = ftGIF;
  info.samplesPerPixel = 1;
  info.bitsPerSample = gif->SColorMap ? gif->SColorMap->BitsPerPixel : 8;
  info.pixelFormat = pf8p;
  info.width = gif->SWidth;
  info.height = gif->SHeight;
  return info;
}

struct Rgba {
  std::uint8_t b = 0, g = 0, r = 0, a = 0;
};

template <class T>
std::size_t heldBytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// The screen as a viewer shows it after each frame, one frame after another. Every pixel is
// kept twice: as a colour (frames may have colour tables of their own) and as an index into
// the global table (the page stays a palette image while no frame drawn has a table of its own).
class GifCursor final : public FrameCursor {
 public:
  explicit GifCursor(std::span<const std::uint8_t> data)
      : data_(data),
        gif_(data),
        info_(baseInfo(gif_)),
        facts_(animationFacts(data)),
        global_(gif_->SColorMap),
        width_(gif_->SWidth),
        height_(gif_->SHeight),
        singlePalette_(global_ != nullptr) {}

  int position() const override { return position_; }

  bool atLast() override {
    if (frameCount_ == 0) {
      try {
        frameCount_ = countFrames(data_);
      } catch (const std::exception&) {
        frameCount_ = -1;
      }
    }
    return position_ == frameCount_ - 1;
  }

  void advance(int page, const LoadOptions&, LoadProgress& progress) override {
    // The frame shown leaves the canvas as the next frame finds it.
    if (position_ >= 0) dispose();
    FrameControl control;
    if (!nextFrame(gif_, control)) checkPage(page, position_ + 1);
    draw(gif_->Image, control, position_ + 1 == page, progress);
    ++position_;
    countFramesDecoded(FrameFormat::Gif);
  }

  ImageBuffer render(ImageInfo* infoOut) const override {
    // One colour table for every frame drawn keeps the page a palette image.
    const bool anyClear =
        std::any_of(canvas_.begin(), canvas_.end(), [](const Rgba& p) { return p.a == 0; });
    ImageBuffer image(width_, height_, singlePalette_ ? pf8p : pf24RGB);
    if (singlePalette_) {
      for (int i = 0; i < global_->ColorCount; ++i)
        image.palette().push_back(
            Rgb{global_->Colors[i].Red, global_->Colors[i].Green, global_->Colors[i].Blue});
    }
    ImageBuffer* alpha = anyClear ? &image.alphaChannel() : nullptr;
    for (int y = 0; y < height_; ++y) {
      std::uint8_t* dst = image.scanLine(y);
      std::uint8_t* a = alpha ? alpha->scanLine(y) : nullptr;
      const Rgba* src = canvas_.data() + static_cast<std::size_t>(y) * width_;
      const std::uint8_t* idx = indices_.data() + static_cast<std::size_t>(y) * width_;
      for (int x = 0; x < width_; ++x) {
        if (singlePalette_) {
          dst[x] = idx[x];
        } else {
          dst[3 * x] = src[x].b;
          dst[3 * x + 1] = src[x].g;
          dst[3 * x + 2] = src[x].r;
        }
        if (a) a[x] = src[x].a;
      }
    }
    if (infoOut) {
      ImageInfo info = info_;
      info.hasAlpha = frameAlpha_;
      info.bitsPerSample = frameBits_;
      info.pixelFormat = image.pixelFormat();
      info.width = width_;
      info.height = height_;
      info.animated = facts_.animated;
      info.loopCount = facts_.loops;
      info.frameDelayMs = frameDelayMs_;
      *infoOut = std::move(info);
    }
    return image;
  }

  std::size_t bytes() const override {
    return heldBytes(canvas_) + heldBytes(saved_) + heldBytes(indices_) + heldBytes(savedIndices_) +
           heldBytes(line_) +
           static_cast<std::size_t>(std::max(0, gif_->ImageCount)) * sizeof(SavedImage);
  }

 private:
  void draw(const GifImageDesc& desc, const FrameControl& control, bool asked,
            LoadProgress& progress) {
    if (canvas_.empty()) {
      // A screen of size 0 (seen in the wild) takes the first frame's extent.
      if (width_ <= 0 || height_ <= 0)
        width_ = desc.Left + desc.Width, height_ = desc.Top + desc.Height;
      ImageBuffer::checkSize(width_, height_);
      canvas_.assign(static_cast<std::size_t>(width_) * height_, Rgba{});
      indices_.assign(canvas_.size(), static_cast<std::uint8_t>(gif_->SBackGroundColor));
    }
    progress.step(0, 1);
    if (desc.Width <= 0 || desc.Height <= 0) throw Error("GIF: frame of invalid size");
    ImageBuffer::checkSize(desc.Width, desc.Height);
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : global_;
    if (!map) throw Error("GIF: frame without colour table");
    if (desc.ColorMap) singlePalette_ = false;
    if (control.disposal == DISPOSE_PREVIOUS) saved_ = canvas_, savedIndices_ = indices_;

    line_.resize(static_cast<std::size_t>(desc.Width));
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    int done = 0;
    for (int pass = 0; pass < passes; ++pass) {
      for (int r = desc.Interlace ? kStart[pass] : 0; r < desc.Height;
           r += desc.Interlace ? kStep[pass] : 1) {
        gif_.check(DGifGetLine(gif_.get(), line_.data(), desc.Width));
        const int y = desc.Top + r;
        if (y >= 0 && y < height_) {
          for (int c = 0; c < desc.Width; ++c) {
            const int x = desc.Left + c;
            if (x < 0 || x >= width_ || line_[c] == control.transparent) continue;
            const std::size_t at = static_cast<std::size_t>(y) * width_ + x;
            const GifColorType colour =
                line_[c] < map->ColorCount ? map->Colors[line_[c]] : GifColorType{0, 0, 0};
            canvas_[at] = Rgba{colour.Blue, colour.Green, colour.Red, 255};
            indices_[at] = line_[c];
          }
        }
        if (asked) progress.step(++done, desc.Height);
      }
    }
    frameAlpha_ = control.transparent != NO_TRANSPARENT_COLOR;
    frameBits_ = map->BitsPerPixel;
    frameDelayMs_ = control.delayMs;
    disposal_ = control.disposal;
    left_ = desc.Left, top_ = desc.Top, frameWidth_ = desc.Width, frameHeight_ = desc.Height;
  }

  void dispose() {
    if (disposal_ == DISPOSE_BACKGROUND) {
      for (int r = std::max(0, top_); r < std::min(height_, top_ + frameHeight_); ++r)
        for (int c = std::max(0, left_); c < std::min(width_, left_ + frameWidth_); ++c) {
          const std::size_t at = static_cast<std::size_t>(r) * width_ + c;
          canvas_[at] = Rgba{};
          indices_[at] = static_cast<std::uint8_t>(gif_->SBackGroundColor);
        }
    } else if (disposal_ == DISPOSE_PREVIOUS && !saved_.empty()) {
      canvas_.swap(saved_);
      indices_.swap(savedIndices_);
    }
  }

  std::span<const std::uint8_t> data_;
  GifFile gif_;
  ImageInfo info_;
  AnimationFacts facts_;
  const ColorMapObject* global_;
  int width_, height_;
  bool singlePalette_;
  std::vector<Rgba> canvas_, saved_;
  std::vector<std::uint8_t> indices_, savedIndices_;
  std::vector<GifPixelType> line_;
  int position_ = -1;
  int frameCount_ = 0;  // 0 until counted, -1 when the file cannot be counted
  // The frame shown: what it tells of the page and how it leaves the canvas.
  bool frameAlpha_ = false;
  int frameBits_ = 8;
  int frameDelayMs_ = 0;
  int disposal_ = DISPOSAL_UNSPECIFIED;
  int left_ = 0, top_ = 0, frameWidth_ = 0, frameHeight_ = 0;
};

class GifReader final : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    return data.size() >= 6 && (std::memcmp(data.data(), "GIF87a", 6) == 0 ||
                                std::memcmp(data.data(), "GIF89a", 6) == 0);
  }

  int pageCount(std::span<const std::uint8_t> data) const override { return countFrames(data); }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    if (page < 0) checkPage(page, 1);
    GifFile gif(data);
    ImageInfo info = baseInfo(gif);
    bool found = false;
    int frames = 0;
    walkFrames(gif, frames, [&](const GifImageDesc& desc, const FrameControl& control, int index) {
      if (info.width <= 0 || info.height <= 0) {
        info.width = desc.Left + desc.Width;
        info.height = desc.Top + desc.Height;
      }
      if (index != page) return FrameStep::Skip;
      found = true;
      info.hasAlpha = control.transparent != NO_TRANSPARENT_COLOR;
      info.frameDelayMs = control.delayMs;
      if (desc.ColorMap) info.bitsPerSample = desc.ColorMap->BitsPerPixel;
      return FrameStep::Stop;
    });
    if (!found) checkPage(page, frames);
    const AnimationFacts facts = animationFacts(data);
    info.animated = facts.animated;
    info.loopCount = facts.loops;
    return info;
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* infoOut) const override {
    if (page < 0) checkPage(page, 1);
    LoadProgress progress(options);
    progress.start();
    ImageInfo info;
    ImageBuffer image = loadFramePage(
        data, page, options, progress, &info, SourceKind::GifFrames,
        [](std::span<const std::uint8_t> bytes) { return std::make_unique<GifCursor>(bytes); });
    progress.finish();
    if (infoOut) *infoOut = std::move(info);
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeGifReader() {
  return std::make_shared<GifReader>();
}

}  // namespace pelmora

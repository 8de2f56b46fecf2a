// The animated WebP writer: libwebp's animation encoder, set up from the record's WebP options
// as the still writer sets up its encoder. The encoder keeps the frames it still needs (it
// chooses key frames and sub-rectangles itself) until the file is assembled.

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <string>

#include "codecs/animation_frames.h"
#include "codecs/interleaved_pixels.h"
#include "codecs/webp_shared.h"
#include "codecs/webp_writer.h"
#include "image/error.h"

namespace pelmora {

namespace {

// Lets the animation encoder sit in a unique_ptr, so it is freed on every exit, including throws
// from the constructor body.
struct AnimEncoderDeleter {
  void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

// Frees the picture's buffers when addFrame leaves, whether the import, the add or a later step
// threw.
struct PictureGuard {
  WebPPicture* picture;
  ~PictureGuard() { WebPPictureFree(picture); }
};

class WebpAnimationWriter : public AnimationWriter {
 public:
  // The header is checked and config_ derived before the encoder exists. config_ is then passed
  // with every frame, so all frames share quality, method and the lossless choice.
  WebpAnimationWriter(std::unique_ptr<Stream> out, const IOParams& params,
                      const AnimationHeader& header)
      : out_(std::move(out)), header_(header), options_(params.Webp) {
    checkAnimationHeader(header, "WebP", WEBP_MAX_DIMENSION);
    options_.metadata = loadedMetadata(params);
    config_ = webpConfigFor(options_);
    WebPAnimEncoderOptions anim;
    if (!WebPAnimEncoderOptionsInit(&anim))
      throw Error("WebP encoding failed: the library version does not match");
    // The ANIM chunk counts plays, 0 for ever, as the header does.
    anim.anim_params.loop_count = header.loopCount;
    // The encoder's canvas takes the header's size; checkFrameSize holds each frame to the header
    // before import.
    encoder_.reset(WebPAnimEncoderNew(header.width, header.height, &anim));
    if (!encoder_) throw Error("WebP encoding failed: out of memory");
  }

  // timestamp_ is this frame's start time, and its delay sets the next start. For example, delays
  // 100 and 50 put the frames at 0 and 100 ms, and the closing call at 150.
  void addFrame(const ImageBuffer& frame, int delayMs, ProgressRecord& progress) override {
    // After an abort nothing more is added, and finish then writes nothing.
    if (progress.aborted()) return;
    checkFrameSize(frame, header_, "WebP");
    // The plan reports the pixel format of the first frame handed in.
    if (frames_ == 0) handed_ = frame.pixelFormat();
    const InterleavedPixels px = interleavePixels(frame, true);
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
      throw Error("WebP encoding failed: the library version does not match");
    PictureGuard guard{&picture};
    // The animation encoder works on ARGB pictures.
    picture.use_argb = 1;
    picture.width = px.width;
    picture.height = px.height;
    const int stride = static_cast<int>(px.stride());
    // Alpha reaches the file only when both the header and the frame have it. A frame with alpha
    // under a header without it is imported as RGBX, so its fourth byte is ignored.
    const bool alpha = header_.alpha && px.alpha();
    const int imported =
        alpha ? WebPPictureImportRGBA(&picture, px.samples.data(), stride)
              : (px.alpha() ? WebPPictureImportRGBX(&picture, px.samples.data(), stride)
                            : WebPPictureImportRGB(&picture, px.samples.data(), stride));
    if (!imported) throw Error("WebP encoding failed: out of memory");
    if (!WebPAnimEncoderAdd(encoder_.get(), &picture, timestamp_, &config_))
      throw Error(std::string("WebP encoding failed: ") + errorText());
    // A negative delay counts as 0, so timestamps never go back.
    timestamp_ += std::max(delayMs, 0);
    ++frames_;
    // With frameCount 10, the third frame reports 300 / 10 = 30. If more frames arrive than
    // announced, the divisor frames_ + 1 keeps the figure under 100 until finish reports 100.
    progress.report(frames_ * 100 / std::max(header_.frameCount, frames_ + 1));
  }

  WritePlan finish(ProgressRecord& progress) override {
    WritePlan plan;
    if (progress.aborted()) return plan;
    if (frames_ == 0) throw Error("an animated WebP needs at least one frame");
    // The closing call gives the last frame its duration.
    if (!WebPAnimEncoderAdd(encoder_.get(), nullptr, timestamp_, nullptr))
      throw Error(std::string("WebP encoding failed: ") + errorText());
    WebPData assembled;
    WebPDataInit(&assembled);
    // Assemble builds the whole file in assembled, which DataGuard frees on every path out of
    // finish.
    if (!WebPAnimEncoderAssemble(encoder_.get(), &assembled))
      throw Error(std::string("WebP encoding failed: ") + errorText());
    struct DataGuard {
      WebPData* data;
      ~DataGuard() { WebPDataClear(data); }
    } dataGuard{&assembled};
    // The encoder is dropped once the file bytes exist; errorText copes with the null pointer
    // afterwards.
    encoder_.reset();
    const EmbeddedMetadata& m = options_.metadata;
    // Without metadata the encoder's file is written as is. Otherwise libwebpmux parses a copy of
    // it and assembles it again with the chunks added.
    if (m.icc.empty() && m.exif.empty() && m.xmp.empty()) {
      out_->write(assembled.bytes, assembled.size);
    } else {
      std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&assembled, 1));
      if (!mux) throw Error("WebP encoding failed: the animation cannot be wrapped");
      const std::vector<std::uint8_t> bytes = assembleWithMetadata(mux.get(), m);
      out_->write(bytes.data(), bytes.size());
    }
    // Like the still writer, the plan reports 8-bit samples and three colour samples whatever
    // format was handed in.
    plan.handed = handed_;
    plan.bitsPerSample = 8;
    plan.samplesPerPixel = 3;
    progress.report(100);
    return plan;
  }

 private:
  // Used only after a libwebp call failed; an empty or missing message becomes the generic text.
  std::string errorText() const {
    const char* text = encoder_ ? WebPAnimEncoderGetError(encoder_.get()) : nullptr;
    return text && *text ? text : "the animation encoder failed";
  }

  std::unique_ptr<Stream> out_;
  AnimationHeader header_;
  WebpOptions options_;
  WebPConfig config_;
  std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder_;
  int timestamp_ = 0;  // milliseconds from the start to the next frame
  int frames_ = 0;
  PixelFormat handed_ = pfNone;
};

}  // namespace

std::unique_ptr<AnimationWriter> beginWebpAnimation(std::unique_ptr<Stream> out,
                                                    const IOParams& params,
                                                    const AnimationHeader& header) {
  // A null stream is refused before the header is checked or any encoder is made.
  if (!out) throw Error("no stream to write the WebP animation to");
  return std::make_unique<WebpAnimationWriter>(std::move(out), params, header);
}

}  // namespace pelmora

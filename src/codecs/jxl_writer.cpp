#include "codecs/jxl_writer.h"

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <memory>
#include <string>

#include "codecs/animation_frames.h"
#include "codecs/deep_samples.h"
#include "codecs/interleaved_pixels.h"
#include "image/error.h"

namespace pelmora {

namespace {

struct EncoderDeleter {
  void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

std::string errorText(JxlEncoder* encoder) {
  switch (JxlEncoderGetError(encoder)) {
    case JXL_ENC_ERR_OOM:
      return "out of memory";
    case JXL_ENC_ERR_BAD_INPUT:
      return "the picture or its colour profile was refused";
    case JXL_ENC_ERR_NOT_SUPPORTED:
      return "a setting is not supported by this libjxl";
    default:
      return "the encoder failed";
  }
}

void check(JxlEncoder* encoder, JxlEncoderStatus status, const char* step) {
  if (status == JXL_ENC_SUCCESS) return;
  throw Error(std::string("JPEG XL encoding failed: ") + step + " (" + errorText(encoder) + ")");
}

// The layout of the samples handed to the encoder.
struct Samples {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  int bits = 8;      // 8, or 16 for a deep page
  const void* data = nullptr;
  std::size_t bytes = 0;
  bool grey() const { return channels <= 2; }
  bool alpha() const { return channels == 2 || channels == 4; }
};

void setColour(JxlEncoder* e, const Samples& px, const EmbeddedMetadata& m) {
  if (iccProfileFits(m.icc, px.grey())) {
    check(e, JxlEncoderSetICCProfile(e, m.icc.data(), m.icc.size()), "the ICC profile");
    return;
  }
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, px.grey() ? JXL_TRUE : JXL_FALSE);
  check(e, JxlEncoderSetColorEncoding(e, &colour), "the colour description");
}

// EXIF and XMP boxes. The EXIF box starts with the offset of the TIFF header within the rest.
void addBoxes(JxlEncoder* e, const EmbeddedMetadata& m) {
  const auto tiff = exifTiffStructure(m.exif);
  if (!tiff.empty()) {
    std::vector<std::uint8_t> box(4, 0);
    box.insert(box.end(), tiff.begin(), tiff.end());
    check(e, JxlEncoderAddBox(e, "Exif", box.data(), box.size(), JXL_FALSE), "the EXIF box");
  }
  if (!m.xmp.empty())
    check(e,
          JxlEncoderAddBox(e, "xml ", reinterpret_cast<const std::uint8_t*>(m.xmp.data()),
                           m.xmp.size(), JXL_FALSE),
          "the XMP box");
}

// The header, colour and frame settings; an animation gets millisecond ticks and its loops.
void configure(JxlEncoder* e, JxlEncoderFrameSettings* frame, const Samples& px,
               const JxlOptions& o, const AnimationHeader* animation = nullptr) {
  const bool boxes = !o.metadata.exif.empty() || !o.metadata.xmp.empty();
  if (boxes) check(e, JxlEncoderUseBoxes(e), "the metadata boxes");
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(px.width);
  info.ysize = static_cast<std::uint32_t>(px.height);
  info.bits_per_sample = static_cast<std::uint32_t>(px.bits);
  info.num_color_channels = px.grey() ? 1 : 3;
  if (px.alpha()) {
    info.alpha_bits = static_cast<std::uint32_t>(px.bits);
    info.num_extra_channels = 1;
  }
  if (animation) {
    info.have_animation = JXL_TRUE;
    info.animation.tps_numerator = 1000;
    info.animation.tps_denominator = 1;
    info.animation.num_loops = static_cast<std::uint32_t>(animation->loopCount);
  }
  // Lossless keeps the samples as they are; lossy works in the encoder's own colour space.
  info.uses_original_profile = o.lossless ? JXL_TRUE : JXL_FALSE;
  check(e, JxlEncoderSetBasicInfo(e, &info), "the picture header");
  setColour(e, px, o.metadata);
  check(e,
        JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT,
                                         std::clamp(o.effort, 1, 9)),
        "the effort");
  if (o.lossless) {
    check(e, JxlEncoderSetFrameLossless(frame, JXL_TRUE), "lossless mode");
  } else {
    check(e, JxlEncoderSetFrameDistance(frame, jxlDistanceForQuality(o.quality)), "the distance");
  }
  if (boxes) addBoxes(e, o.metadata);
}

// Writes what the encoder has coded so far onto out; false when the save was stopped.
bool writeOutput(JxlEncoder* e, Stream& out, const ProgressRecord& progress) {
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    if (progress.aborted()) return false;
    std::uint8_t* next = chunk.data();
    std::size_t room = chunk.size();
    const JxlEncoderStatus status = JxlEncoderProcessOutput(e, &next, &room);
    out.write(chunk.data(), chunk.size() - room);
    if (status == JXL_ENC_SUCCESS) return true;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) check(e, status, "the encoder gave up");
  }
}

}  // namespace

void WriteJxlStream(Stream& out, const ImageBuffer& image, const JxlOptions& options,
                    ProgressRecord& progress) {
  // A deep page goes in as 16-bit samples and is stored at 16 bits; others at 8.
  const bool deep = isDeep(image.pixelFormat());
  InterleavedPixels narrow;
  InterleavedSamples16 wide;
  Samples px;
  if (deep) {
    wide = interleaveDeepPixels(image);
    px = {wide.width, wide.height, wide.channels, 16, wide.samples.data(), wide.samples.size() * 2};
  } else {
    narrow = interleavePixels(image);
    px = {narrow.width, narrow.height, narrow.channels, 8, narrow.samples.data(),
          narrow.samples.size()};
  }
  std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
  std::unique_ptr<void, RunnerDeleter> runner(
      JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
  if (!encoder || !runner) throw Error("JPEG XL encoding failed: out of memory");
  JxlEncoder* e = encoder.get();
  check(e, JxlEncoderSetParallelRunner(e, JxlThreadParallelRunner, runner.get()), "threads");
  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(e, nullptr);
  if (!frame) throw Error("JPEG XL encoding failed: out of memory");
  configure(e, frame, px, options);

  const JxlPixelFormat format{static_cast<std::uint32_t>(px.channels),
                              deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  check(e, JxlEncoderAddImageFrame(frame, &format, px.data, px.bytes), "the picture");
  JxlEncoderCloseInput(e);

  if (!writeOutput(e, out, progress)) return;
  progress.report(100);
}

namespace {

// The animated JPEG XL writer. libjxl codes a frame when its output is asked for, and marks
// the frame it codes last when the input is closed by then; so each frame is handed over only
// once the next one has come (or at the end), and the output is written after each hand-over:
// the writer holds one frame's samples, the encoder no more than the frame it codes.
class JxlAnimationWriter : public AnimationWriter {
 public:
  JxlAnimationWriter(std::unique_ptr<Stream> out, const IOParams& params,
                     const AnimationHeader& header)
      : out_(std::move(out)), header_(header), options_(params.Jxl) {
    checkAnimationHeader(header, "JPEG XL", 1 << 30);
    options_.metadata = loadedMetadata(params);
    encoder_.reset(JxlEncoderCreate(nullptr));
    runner_.reset(
        JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    if (!encoder_ || !runner_) throw Error("JPEG XL encoding failed: out of memory");
    JxlEncoder* e = encoder_.get();
    check(e, JxlEncoderSetParallelRunner(e, JxlThreadParallelRunner, runner_.get()), "threads");
    settings_ = JxlEncoderFrameSettingsCreate(e, nullptr);
    if (!settings_) throw Error("JPEG XL encoding failed: out of memory");
    // Every frame is 8-bit RGB, with alpha when the animation has it.
    const int channels = header.alpha ? 4 : 3;
    const Samples px{header.width, header.height, channels, 8, nullptr, 0};
    configure(e, settings_, px, options_, &header_);
  }

  void addFrame(const ImageBuffer& frame, int delayMs, ProgressRecord& progress) override {
    if (progress.aborted()) return;
    checkFrameSize(frame, header_, "JPEG XL");
    if (frames_ == 0) handed_ = frame.pixelFormat();
    std::vector<std::uint8_t> rgba = rgbaSamples(frame, header_.alpha);
    if (!header_.alpha) {
      // The alpha samples are dropped in place: 4 to a pixel become 3.
      const std::size_t pixels = rgba.size() / 4;
      for (std::size_t i = 0; i < pixels; ++i)
        for (int k = 0; k < 3; ++k) rgba[3 * i + k] = rgba[4 * i + k];
      rgba.resize(pixels * 3);
    }
    if (frames_ > 0 && !handOver(&progress)) return;
    waiting_ = std::move(rgba);
    // A frame of no duration would be merged with the next one into a single picture; the
    // shortest tick keeps it a frame of its own.
    waitingDuration_ = static_cast<std::uint32_t>(std::max(delayMs, 1));
    ++frames_;
    progress.report(frames_ * 100 / std::max(header_.frameCount, frames_ + 1));
  }

  WritePlan finish(ProgressRecord& progress) override {
    WritePlan plan;
    if (progress.aborted()) return plan;
    if (frames_ == 0) throw Error("an animated JPEG XL needs at least one frame");
    handOver(nullptr);
    JxlEncoderCloseInput(encoder_.get());
    if (!writeOutput(encoder_.get(), *out_, progress)) return plan;
    plan.handed = handed_;
    plan.bitsPerSample = 8;
    plan.samplesPerPixel = 3;
    progress.report(100);
    return plan;
  }

 private:
  // Gives the waiting frame to the encoder and, given progress, writes what it codes: with the
  // input still open the frame is coded as one that others follow. False when the save was
  // stopped.
  bool handOver(const ProgressRecord* progress) {
    JxlEncoder* e = encoder_.get();
    JxlFrameHeader frameHeader;
    JxlEncoderInitFrameHeader(&frameHeader);
    frameHeader.duration = waitingDuration_;
    check(e, JxlEncoderSetFrameHeader(settings_, &frameHeader), "the frame header");
    const JxlPixelFormat format{header_.alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    check(e, JxlEncoderAddImageFrame(settings_, &format, waiting_.data(), waiting_.size()),
          "a frame");
    std::vector<std::uint8_t>().swap(waiting_);
    return !progress || writeOutput(e, *out_, *progress);
  }

  std::unique_ptr<Stream> out_;
  AnimationHeader header_;
  JxlOptions options_;
  std::unique_ptr<JxlEncoder, EncoderDeleter> encoder_;
  std::unique_ptr<void, RunnerDeleter> runner_;
  JxlEncoderFrameSettings* settings_ = nullptr;  // owned by the encoder
  std::vector<std::uint8_t> waiting_;
  std::uint32_t waitingDuration_ = 0;
  int frames_ = 0;
  PixelFormat handed_ = pfNone;
};

}  // namespace

std::unique_ptr<AnimationWriter> beginJxlAnimation(std::unique_ptr<Stream> out,
                                                   const IOParams& params,
                                                   const AnimationHeader& header) {
  if (!out) throw Error("no stream to write the JPEG XL animation to");
  return std::make_unique<JxlAnimationWriter>(std::move(out), params, header);
}

namespace {

class JxlWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    JxlOptions options = params.Jxl;
    options.metadata = loadedMetadata(params);
    WriteJxlStream(out, image, options, progress);
    WritePlan plan;
    plan.handed = image.pixelFormat();
    plan.bitsPerSample = isDeep(image.pixelFormat()) ? 16 : 8;
    plan.samplesPerPixel = image.pixelFormat() == pf8g || image.pixelFormat() == pf16g ? 1 : 3;
    return plan;
  }
  std::unique_ptr<AnimationWriter> beginAnimation(std::unique_ptr<Stream> out,
                                                  const IOParams& params,
                                                  const AnimationHeader& header) const override {
    return beginJxlAnimation(std::move(out), params, header);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> jxlWriter() {
  return std::make_shared<const JxlWriter>();
}

}  // namespace pelmora

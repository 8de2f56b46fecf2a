#include "codecs/jxl_writer.h"

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <memory>
#include <string>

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

void configure(JxlEncoder* e, JxlEncoderFrameSettings* frame, const Samples& px,
               const JxlOptions& o) {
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

  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    if (progress.aborted()) return;
    std::uint8_t* next = chunk.data();
    std::size_t room = chunk.size();
    const JxlEncoderStatus status = JxlEncoderProcessOutput(e, &next, &room);
    out.write(chunk.data(), chunk.size() - room);
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) check(e, status, "the encoder gave up");
  }
  progress.report(100);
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
};

}  // namespace

std::shared_ptr<const ImageWriter> jxlWriter() {
  return std::make_shared<const JxlWriter>();
}

}  // namespace pelmora

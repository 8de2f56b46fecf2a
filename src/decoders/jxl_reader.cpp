#include "decoders/jxl_reader.h"

#include <jxl/decode.h>
#include <jxl/encode.h>  // JxlColorEncodingSetToSRGB
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "decoders/deep_alpha.h"
#include "decoders/frame_walk.h"
#include "decoders/frames_decoded.h"
#include "image/error.h"

namespace pelmora {
namespace {

struct DecoderDeleter {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDeleter>;

// A decoder over the whole file, subscribed to events.
DecoderPtr openDecoder(std::span<const std::uint8_t> data, int events) {
  DecoderPtr d(JxlDecoderCreate(nullptr));
  if (!d) throw Error("cannot start the JPEG XL decoder: out of memory");
  if (JxlDecoderSubscribeEvents(d.get(), events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(d.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
    throw Error("cannot start the JPEG XL decoder");
  JxlDecoderCloseInput(d.get());
  return d;
}

[[noreturn]] void failed(JxlDecoderStatus status, const char* what) {
  if (status == JXL_DEC_NEED_MORE_INPUT)
    throw Error(std::string("cannot read the JPEG XL ") + what + ": the file is truncated");
  throw Error(std::string("cannot read the JPEG XL ") + what + ": the file is damaged");
}

ImageInfo infoFrom(const JxlBasicInfo& basic) {
  ImageInfo info;
  info.fileType = ftJXL;
  info.width = static_cast<int>(basic.xsize);
  info.height = static_cast<int>(basic.ysize);
  info.hasAlpha = basic.alpha_bits > 0;
  const bool grey = basic.num_color_channels == 1;
  info.samplesPerPixel = (grey ? 1 : 3) + (info.hasAlpha ? 1 : 0);
  // Pictures of more than 8 bits are decoded to 16 bits per sample, scaled by libjxl.
  const bool deep = basic.bits_per_sample > 8;
  info.bitsPerSample = deep ? 16 : 8;
  info.pixelFormat = grey ? (deep ? pf16g : pf8g) : (deep ? pfRGB48 : pf24RGB);
  return info;
}

bool isSrgb(const JxlColorEncoding& c) {
  const bool colours = c.color_space == JXL_COLOR_SPACE_GRAY ||
                       (c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB);
  return colours && c.white_point == JXL_WHITE_POINT_D65 &&
         c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// Decides the colours the pixels come out in and returns the profile describing them, empty
// for sRGB. Must be called at the colour-encoding event. Pixels stored in the encoder's own
// colour space (XYB) can be turned into any colour space libjxl describes without a profile:
// sRGB when the picture was sRGB, else the space it was made in so that nothing is clipped
// to the sRGB gamut; a picture made in a space only an ICC profile describes comes out as
// sRGB, since libjxl cannot convert to a profile by itself. All other pictures keep the
// colours they were stored in, and their profile must travel with them.
std::vector<std::uint8_t> chooseColours(JxlDecoder* d, const JxlBasicInfo& basic) {
  JxlColorEncoding target;
  JxlColorEncodingSetToSRGB(&target, basic.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
  JxlColorEncoding original;
  if (!basic.uses_original_profile &&
      JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                         &original) == JXL_DEC_SUCCESS &&
      original.color_space != JXL_COLOR_SPACE_XYB &&
      original.color_space != JXL_COLOR_SPACE_UNKNOWN)
    target = original;
  JxlDecoderSetPreferredColorProfile(d, &target);
  JxlColorEncoding data;
  if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &data) ==
          JXL_DEC_SUCCESS &&
      isSrgb(data))
    return {};
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
          JXL_DEC_SUCCESS ||
      size == 0)
    return {};
  std::vector<std::uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                     icc.size()) != JXL_DEC_SUCCESS)
    return {};
  // A CMYK picture comes out as its three colour channels without the black one; its profile
  // would describe pixels that are not there.
  const char* space = basic.num_color_channels == 1 ? "GRAY" : "RGB ";
  if (icc.size() < 20 || std::memcmp(icc.data() + 16, space, 4) != 0) return {};
  return icc;
}

// The EXIF box as in a JPEG APP1 segment; its first 4 bytes give the offset of the TIFF
// header within the rest.
std::vector<std::uint8_t> exifFromBox(const std::vector<std::uint8_t>& box) {
  if (box.size() <= 4) return {};
  const std::uint64_t skip = (std::uint64_t{box[0]} << 24) | (std::uint64_t{box[1]} << 16) |
                             (std::uint64_t{box[2]} << 8) | box[3];
  if (skip >= box.size() - 4) return {};
  std::vector<std::uint8_t> exif{'E', 'x', 'i', 'f', 0, 0};
  exif.insert(exif.end(), box.begin() + 4 + static_cast<std::ptrdiff_t>(skip), box.end());
  return exif;
}

// The display time of a frame of `ticks` ticks of the animation's clock, in milliseconds.
int frameDelayMs(const JxlBasicInfo& basic, std::uint32_t ticks) {
  if (!basic.have_animation || basic.animation.tps_numerator == 0) return 0;
  const double ms = 1000.0 * ticks * basic.animation.tps_denominator /
                    basic.animation.tps_numerator;
  return static_cast<int>(std::min(ms + 0.5, double{std::numeric_limits<int>::max()}));
}

// What every page states of the file: the header, the colour profile, the EXIF box and, for an
// animation, how often it plays. frameDelays receives the display time of each displayed frame
// (as libjxl composes them, that is of each page) in milliseconds. Decodes no pixels.
ImageInfo scanHeader(std::span<const std::uint8_t> data, std::vector<int>& frameDelays) {
  DecoderPtr d = openDecoder(data, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX |
                                       JXL_DEC_FRAME);
  frameDelays.clear();
  JxlDecoderSetDecompressBoxes(d.get(), JXL_TRUE);
  ImageInfo info;
  bool haveInfo = false;
  JxlBasicInfo basic{};
  std::vector<std::uint8_t> box;
  bool inExif = false;
  auto finishBox = [&] {
    if (!inExif) return;
    box.resize(box.size() - JxlDecoderReleaseBoxBuffer(d.get()));
    if (info.exif.empty()) info.exif = exifFromBox(box);
    inExif = false;
  };
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(d.get());
    if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(d.get(), &basic) != JXL_DEC_SUCCESS) failed(status, "header");
      const std::vector<std::uint8_t> exif = std::move(info.exif);
      info = infoFrom(basic);
      info.exif = exif;
      haveInfo = true;
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      info.iccProfile = chooseColours(d.get(), basic);
    } else if (status == JXL_DEC_FRAME) {
      JxlFrameHeader frame{};
      if (JxlDecoderGetFrameHeader(d.get(), &frame) != JXL_DEC_SUCCESS) failed(status, "frame");
      frameDelays.push_back(frameDelayMs(basic, frame.duration));
    } else if (status == JXL_DEC_BOX) {
      finishBox();
      JxlBoxType type;
      if (JxlDecoderGetBoxType(d.get(), type, JXL_TRUE) == JXL_DEC_SUCCESS &&
          std::memcmp(type, "Exif", 4) == 0) {
        box.assign(4096, 0);
        inExif = JxlDecoderSetBoxBuffer(d.get(), box.data(), box.size()) == JXL_DEC_SUCCESS;
      }
    } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT && inExif) {
      // The box grows in steps; what was written so far stays at the front.
      const std::size_t unused = JxlDecoderReleaseBoxBuffer(d.get());
      const std::size_t used = box.size() - unused;
      constexpr std::size_t kMaxExif = 1 << 26;
      if (box.size() >= kMaxExif)
        throw Error("cannot read the JPEG XL file: its EXIF box is too large");
      box.resize(box.size() * 2);
      JxlDecoderSetBoxBuffer(d.get(), box.data() + used, box.size() - used);
    } else if (status == JXL_DEC_SUCCESS) {
      finishBox();
      break;
    } else {
      failed(status, "header");
    }
  }
  if (!haveInfo) failed(JXL_DEC_NEED_MORE_INPUT, "header");
  info.exifPresent = !info.exif.empty();
  if (frameDelays.empty()) frameDelays.push_back(0);
  info.pageCount = static_cast<int>(frameDelays.size());
  if (basic.have_animation) {
    info.animated = frameDelays.size() > 1;
    info.loopCount = static_cast<int>(std::min<std::uint32_t>(basic.animation.num_loops,
                                                              std::numeric_limits<int>::max()));
  }
  return info;
}

// The header of page `page` of the file: scanHeader's, with the page's display time.
ImageInfo pageInfo(std::span<const std::uint8_t> data, int page) {
  std::vector<int> frameDelays;
  ImageInfo info = scanHeader(data, frameDelays);
  checkPage(page, info.pageCount);
  info.frameDelayMs = frameDelays[static_cast<std::size_t>(page)];
  return info;
}

void storePixels(ImageBuffer& image, const std::vector<std::uint8_t>& px, int channels) {
  const bool grey = image.pixelFormat() == pf8g;
  const bool alpha = channels == 2 || channels == 4;
  ImageBuffer* a = alpha ? &image.alphaChannel() : nullptr;
  const std::size_t stride = static_cast<std::size_t>(image.width()) * channels;
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* s = px.data() + stride * y;
    std::uint8_t* d = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x, s += channels) {
      if (grey) {
        d[x] = s[0];
      } else {
        d[3 * x] = s[2];
        d[3 * x + 1] = s[1];
        d[3 * x + 2] = s[0];
      }
      if (a) storeAlpha8(*a, x, y, s[channels - 1]);
    }
  }
}

// 16-bit samples (native order) into a deep page: grey or red, green, blue as they come.
void storeWidePixels(ImageBuffer& image, const std::vector<std::uint8_t>& px, int channels) {
  const bool alpha = channels == 2 || channels == 4;
  const std::size_t colourBytes = static_cast<std::size_t>(alpha ? channels - 1 : channels) * 2;
  ImageBuffer* a = alpha ? &image.alphaChannel() : nullptr;
  const std::size_t stride = static_cast<std::size_t>(image.width()) * channels * 2;
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* s = px.data() + stride * y;
    std::uint8_t* d = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x, s += channels * 2, d += colourBytes) {
      std::memcpy(d, s, colourBytes);
      if (a) {
        std::uint16_t v;
        std::memcpy(&v, s + colourBytes, 2);
        storeAlpha16(*a, x, y, v);
      }
    }
  }
}

// Whether the embedded preview picture can stand for the page: only for fast loads that ask
// for a size the preview reaches.
bool usePreview(const JxlBasicInfo& basic, const LoadOptions& options) {
  if (!basic.have_preview || !options.fast) return false;
  if (options.desiredWidth <= 0 && options.desiredHeight <= 0) return false;
  return static_cast<int>(basic.preview.xsize) >= options.desiredWidth &&
         static_cast<int>(basic.preview.ysize) >= options.desiredHeight;
}

// The form libjxl hands the pixels over in, and the buffer they are stored in.
struct PixelPlan {
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  PixelFormat pixelFormat = pf24RGB;
  int width = 0, height = 0;
  std::size_t bytes = 0;
};

PixelPlan planPixels(const JxlBasicInfo& basic, int width, int height) {
  ImageBuffer::checkSize(width, height);
  PixelPlan plan;
  const bool grey = basic.num_color_channels == 1;
  plan.format.num_channels = (grey ? 1 : 3) + (basic.alpha_bits > 0 ? 1 : 0);
  // libjxl scales samples of more than 8 bits to the full 16-bit range.
  const bool deep = basic.bits_per_sample > 8;
  plan.format.data_type = deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
  plan.pixelFormat = grey ? (deep ? pf16g : pf8g) : (deep ? pfRGB48 : pf24RGB);
  plan.width = width;
  plan.height = height;
  plan.bytes = static_cast<std::size_t>(width) * height * plan.format.num_channels * (deep ? 2 : 1);
  return plan;
}

ImageBuffer storedImage(const PixelPlan& plan, const std::vector<std::uint8_t>& px) {
  ImageBuffer image(plan.width, plan.height, plan.pixelFormat);
  if (plan.format.data_type == JXL_TYPE_UINT16)
    storeWidePixels(image, px, static_cast<int>(plan.format.num_channels));
  else
    storePixels(image, px, static_cast<int>(plan.format.num_channels));
  return image;
}

// Decoding threads for d, and the colours as every other reader gives them: multiplying them by
// the opacity would make them darker wherever the picture is see-through.
std::unique_ptr<void, RunnerDeleter> prepareDecoder(JxlDecoder* d) {
  std::unique_ptr<void, RunnerDeleter> runner(
      JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
  if (runner) JxlDecoderSetParallelRunner(d, JxlThreadParallelRunner, runner.get());
  JxlDecoderSetUnpremultiplyAlpha(d, JXL_TRUE);
  return runner;
}

ImageBuffer decodePixels(std::span<const std::uint8_t> data, const LoadOptions& options) {
  DecoderPtr d = openDecoder(data, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                       JXL_DEC_PREVIEW_IMAGE | JXL_DEC_FULL_IMAGE);
  const auto runner = prepareDecoder(d.get());
  LoadProgress progress(options);
  progress.start();
  JxlBasicInfo basic{};
  PixelPlan plan;
  std::vector<std::uint8_t> px;
  bool preview = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(d.get());
    if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(d.get(), &basic) != JXL_DEC_SUCCESS) failed(status, "header");
      preview = usePreview(basic, options);
      plan = planPixels(basic, static_cast<int>(preview ? basic.preview.xsize : basic.xsize),
                        static_cast<int>(preview ? basic.preview.ysize : basic.ysize));
      px.resize(plan.bytes);
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      chooseColours(d.get(), basic);  // the same choice readInfo reported
    } else if (status == JXL_DEC_NEED_PREVIEW_OUT_BUFFER) {
      if (JxlDecoderSetPreviewOutBuffer(d.get(), &plan.format, px.data(), px.size()) !=
          JXL_DEC_SUCCESS)
        failed(status, "preview");
    } else if (status == JXL_DEC_PREVIEW_IMAGE) {
      if (preview) break;
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      progress.step(1, 2);
      if (JxlDecoderSetImageOutBuffer(d.get(), &plan.format, px.data(), px.size()) !=
          JXL_DEC_SUCCESS)
        failed(status, "image");
    } else if (status == JXL_DEC_FULL_IMAGE) {
      break;  // the first frame (or the whole still of an animation) is the page
    } else {
      failed(status, "image");
    }
  }
  ImageBuffer image = storedImage(plan, px);
  progress.finish();
  return image;
}

// The frames of an animation one after another, each as libjxl composes it for display (it
// coalesces the layers and blends each frame onto the ones before), from one decoder kept
// between steps.
class JxlCursor final : public FrameCursor {
 public:
  explicit JxlCursor(std::span<const std::uint8_t> data)
      : header_(scanHeader(data, frameDelays_)),
        decoder_(openDecoder(data, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                       JXL_DEC_FULL_IMAGE)),
        runner_(prepareDecoder(decoder_.get())) {}

  int position() const override { return position_; }

  bool atLast() override { return position_ == header_.pageCount - 1; }

  void advance(int page, const LoadOptions&, LoadProgress& progress) override {
    if (position_ + 1 >= header_.pageCount) checkPage(page, header_.pageCount);
    progress.step(position_ + 1, page + 1);
    for (;;) {
      const JxlDecoderStatus status = JxlDecoderProcessInput(decoder_.get());
      if (status == JXL_DEC_BASIC_INFO) {
        if (JxlDecoderGetBasicInfo(decoder_.get(), &basic_) != JXL_DEC_SUCCESS)
          failed(status, "header");
        plan_ = planPixels(basic_, static_cast<int>(basic_.xsize), static_cast<int>(basic_.ysize));
        px_.resize(plan_.bytes);
      } else if (status == JXL_DEC_COLOR_ENCODING) {
        chooseColours(decoder_.get(), basic_);
      } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
        if (JxlDecoderSetImageOutBuffer(decoder_.get(), &plan_.format, px_.data(), px_.size()) !=
            JXL_DEC_SUCCESS)
          failed(status, "image");
      } else if (status == JXL_DEC_FULL_IMAGE) {
        ++position_;
        countFramesDecoded(FrameFormat::Jxl);
        progress.step(position_ + 1, page + 1);
        return;
      } else if (status == JXL_DEC_SUCCESS) {
        checkPage(page, position_ + 1);
        failed(JXL_DEC_NEED_MORE_INPUT, "animation");
      } else {
        failed(status, "image");
      }
    }
  }

  ImageBuffer render(ImageInfo* info) const override {
    if (info) {
      *info = header_;
      info->frameDelayMs = frameDelays_[static_cast<std::size_t>(position_)];
    }
    return storedImage(plan_, px_);
  }

  // The frame handed over, and about as much again that libjxl keeps of the frames before it.
  std::size_t bytes() const override { return 2 * px_.capacity(); }

 private:
  std::vector<int> frameDelays_;
  ImageInfo header_;
  DecoderPtr decoder_;
  std::unique_ptr<void, RunnerDeleter> runner_;
  JxlBasicInfo basic_{};
  PixelPlan plan_;
  std::vector<std::uint8_t> px_;
  int position_ = -1;
};

class JxlReader final : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    const JxlSignature s = JxlSignatureCheck(data.data(), data.size());
    return s == JXL_SIG_CODESTREAM || s == JXL_SIG_CONTAINER;
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    if (!canRead(data)) throw Error("not a JPEG XL file: the signature is missing");
    std::vector<int> frameDelays;
    return scanHeader(data, frameDelays).pageCount;
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    if (!canRead(data)) throw Error("not a JPEG XL file: the signature is missing");
    return pageInfo(data, page);
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    ImageInfo header = readInfo(data, page);
    if (header.pageCount == 1) {
      ImageBuffer image = decodePixels(data, options);
      if (info) *info = std::move(header);
      return image;
    }
    // Each page is a frame as displayed; a walk goes on from the frame the last load left.
    LoadProgress progress(options);
    progress.start();
    ImageBuffer image = loadFramePage(
        data, page, options, progress, info, SourceKind::JxlFrames,
        [](std::span<const std::uint8_t> bytes) { return std::make_unique<JxlCursor>(bytes); });
    progress.finish();
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeJxlReader() {
  return std::make_shared<JxlReader>();
}

}  // namespace pelmora

/*
 * Reads WebP still images and animations through libwebp. loadStill decodes a still image in one
 * WebPDecode call, and the decoder can scale it while decoding. Without alpha it writes BGR
 * straight into the buffer; with alpha it goes through an RGBA scratch buffer that storeRgba
 * splits into colour and an alpha plane. For animations, load passes loadFramePage a factory for
 * WebpCursor, which steps libwebp's animation decoder one frame at a time and renders the composed
 * canvas. readInfo supplies the header for both kinds, plus the EXIF and ICC chunks, and RAII
 * wrappers release the libwebp objects on every path.
 */
#include "decoders/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "decoders/exif_block.h"
#include "decoders/frame_walk.h"
#include "decoders/frames_decoded.h"
#include "image/error.h"

namespace pelmora {
namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using AnimDecoderPtr = std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter>;

// Frees the output of WebPDecode even when a later step throws.
struct DecBufferGuard {
  WebPDecBuffer* buffer;
  ~DecBufferGuard() { WebPFreeDecBuffer(buffer); }
};

std::string statusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "the image data is damaged";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "the file uses a feature that is not supported";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_USER_ABORT:
      return "decoding was interrupted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file is truncated";
    default:
      return "unknown error";
  }
}

WebPData webpData(std::span<const std::uint8_t> data) {
  // The WebPData only points at the caller's bytes, so the span must outlive every demuxer or
  // decoder built from it.
  return WebPData{data.data(), data.size()};
}

WebPBitstreamFeatures features(std::span<const std::uint8_t> data) {
  WebPBitstreamFeatures f;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &f);
  // Any status other than OK becomes an Error with a readable reason.
  if (status != VP8_STATUS_OK) throw Error("cannot read the WebP header: " + statusText(status));
  return f;
}

DemuxPtr openDemux(std::span<const std::uint8_t> data) {
  const WebPData wd = webpData(data);
  DemuxPtr demux(WebPDemux(&wd));
  if (!demux) throw Error("cannot read the WebP file structure: the file is damaged or truncated");
  return demux;
}

// The payload of the first chunk named fourcc, empty when the file has none (or the flag that
// announces it is not set).
std::vector<std::uint8_t> readChunk(std::span<const std::uint8_t> data, std::uint32_t flag,
                                    const char* fourcc) {
  std::vector<std::uint8_t> bytes;
  const WebPData wd = webpData(data);
  DemuxPtr demux(WebPDemux(&wd));
  // Here a demuxer failure yields an empty result instead of an Error, so a damaged structure only
  // means that the metadata is missing.
  if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & flag)) return bytes;
  WebPChunkIterator it;
  // Chunk numbers start at 1, so this takes the first chunk with that name. The iterator is
  // released only when it was obtained.
  if (WebPDemuxGetChunk(demux.get(), fourcc, 1, &it)) {
    bytes.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  return bytes;
}

// The EXIF chunk kept as in a JPEG APP1 segment: "Exif\0\0" and the TIFF structure. Writers
// differ on whether the chunk already starts with that prefix.
std::vector<std::uint8_t> readExif(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> chunk = readChunk(data, EXIF_FLAG, "EXIF");
  static constexpr std::uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  // A chunk that starts straight with the TIFF header, or is shorter than 6 bytes, gets the prefix
  // added; a chunk that already starts with "Exif\0\0" is left as it is.
  if (!chunk.empty() && (chunk.size() < 6 || std::memcmp(chunk.data(), kPrefix, 6) != 0))
    chunk.insert(chunk.begin(), kPrefix, kPrefix + 6);
  return chunk;
}

// Copies RGBA rows (red, green, blue, alpha) into a pf24RGB buffer and its alpha plane.
void storeRgba(ImageBuffer& image, const std::uint8_t* rgba, std::size_t stride, bool withAlpha) {
  ImageBuffer* alpha = withAlpha ? &image.alphaChannel() : nullptr;
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * stride;
    std::uint8_t* dst = image.scanLine(y);
    std::uint8_t* a = alpha ? alpha->scanLine(y) : nullptr;
    for (int x = 0; x < image.width(); ++x, src += 4, dst += 3) {
      // Red and blue swap places because pf24RGB rows are stored blue, green, red: a source pixel
      // of 10, 20, 30 is stored as 30, 20, 10.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      if (a) a[x] = src[3];
    }
  }
}

// The canvas of an animation after each frame, as libwebp's animation decoder composes it.
class WebpCursor final : public FrameCursor {
 public:
  explicit WebpCursor(std::span<const std::uint8_t> data)
      : withAlpha_(features(data).has_alpha != 0) {
    WebPAnimDecoderOptions decOptions;
    if (!WebPAnimDecoderOptionsInit(&decOptions))
      throw Error("the WebP library version does not match");
    // RGBA output matches the byte order that storeRgba expects. Threads are turned off for the
    // decoder.
    decOptions.color_mode = MODE_RGBA;
    decOptions.use_threads = 0;
    const WebPData wd = webpData(data);
    decoder_.reset(WebPAnimDecoderNew(&wd, &decOptions));
    if (!decoder_) throw Error("cannot read the WebP animation: the file is damaged or truncated");
    if (!WebPAnimDecoderGetInfo(decoder_.get(), &anim_))
      throw Error("cannot read the WebP animation header");
    // The canvas size is checked before render casts it to int and allocates it.
    ImageBuffer::checkSize(anim_.canvas_width, anim_.canvas_height);
  }

  int position() const override { return position_; }

  // Positions start at 0, so with 3 frames the cursor is at the last one at position 2.
  bool atLast() override { return position_ == static_cast<int>(anim_.frame_count) - 1; }

  void advance(int page, const LoadOptions& options, LoadProgress&) override {
    // position_ starts at -1, so the first advance decodes frame 0.
    const int i = position_ + 1;
    if (options.cancel && options.cancel->load()) throw Error("loading was cancelled");
    int timestamp = 0;
    if (!WebPAnimDecoderHasMoreFrames(decoder_.get()) ||
        !WebPAnimDecoderGetNext(decoder_.get(), &rgba_, &timestamp))
      throw Error("cannot decode frame " + std::to_string(i + 1) +
                  " of the WebP animation: the file is damaged or truncated");
    position_ = i;
    countFramesDecoded(FrameFormat::Webp);
    // Progress is measured against the frames that the page needs: for page 4 (5 frames), after
    // frame index 1 it reports 2 * 100 / 5 = 40.
    if (options.progress) options.progress((i + 1) * 100 / (page + 1));
  }

  // The header of the page comes from the file, not from the frame.
  ImageBuffer render(ImageInfo*) const override {
    ImageBuffer image(static_cast<int>(anim_.canvas_width), static_cast<int>(anim_.canvas_height),
                      pf24RGB);
    storeRgba(image, rgba_, static_cast<std::size_t>(anim_.canvas_width) * 4, withAlpha_);
    return image;
  }

  // The decoder's canvas and its copy of the canvas before the last frame.
  std::size_t bytes() const override {
    // For a 100 x 50 canvas this is 100 * 50 * 4 * 2 = 40000 bytes.
    return std::size_t{anim_.canvas_width} * anim_.canvas_height * 4 * 2;
  }

 private:
  bool withAlpha_;
  AnimDecoderPtr decoder_;
  WebPAnimInfo anim_{};
  std::uint8_t* rgba_ = nullptr;
  int position_ = -1;
};

class WebpReader final : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    // The chunk name starts at offset 8, and "VP8" covers the "VP8 ", "VP8L" and "VP8X" forms. At
    // least 16 bytes are required before any of these reads.
    return data.size() >= 16 && std::memcmp(data.data(), "RIFF", 4) == 0 &&
           std::memcmp(data.data() + 8, "WEBPVP8", 7) == 0;
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    const WebPBitstreamFeatures f = features(data);
    if (!f.has_animation) return 1;
    DemuxPtr demux = openDemux(data);
    const int frames = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    if (frames < 1) throw Error("the WebP animation has no frames");
    return frames;
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    const WebPBitstreamFeatures f = features(data);
    ImageInfo info;
    info.fileType = ftWEBP;
    info.width = f.width;
    info.height = f.height;
    info.pageCount = 1;
    info.hasAlpha = f.has_alpha != 0;
    if (f.has_animation) {
      DemuxPtr demux = openDemux(data);
      // For an animation the canvas size replaces the size taken from the bitstream features.
      info.width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
      info.height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
      info.pageCount = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
      if (info.pageCount < 1) throw Error("the WebP animation has no frames");
      checkPage(page, info.pageCount);
      info.animated = info.pageCount > 1;
      // The ANIM chunk's loop count: 0 plays for ever, as in ImageInfo.
      info.loopCount = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
      WebPIterator frame;
      // Demuxer frame numbers start at 1, so page N is frame N + 1. A negative duration is clamped
      // to 0.
      if (WebPDemuxGetFrame(demux.get(), page + 1, &frame)) {
        info.frameDelayMs = std::max(0, frame.duration);
        WebPDemuxReleaseIterator(&frame);
      }
    }
    // This check covers still images, where pageCount stays 1 and only page 0 is valid.
    checkPage(page, info.pageCount);
    // With alpha, four samples are reported even though the pixel format is pf24RGB, because the
    // alpha is kept in a separate plane.
    info.samplesPerPixel = info.hasAlpha ? 4 : 3;
    info.bitsPerSample = 8;
    info.pixelFormat = pf24RGB;
    info.exif = readExif(data);
    info.exifPresent = !info.exif.empty();
    info.orientation = exifOrientation(info.exif);
    info.iccProfile = readChunk(data, ICCP_FLAG, "ICCP");
    return info;
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    // readInfo validates the page before any decoding. The header is moved into the caller's info
    // only after a successful load.
    ImageInfo header = readInfo(data, page);
    ImageBuffer::checkSize(header.width, header.height);
    if (options.progress) options.progress(0);
    ImageBuffer image;
    if (features(data).has_animation) {
      // Frames are composited onto the canvas one after another, so page N needs frames 0..N.
      LoadProgress progress(options);
      image = loadFramePage(
          data, page, options, progress, nullptr, SourceKind::WebpFrames,
          [](std::span<const std::uint8_t> bytes) { return std::make_unique<WebpCursor>(bytes); });
    } else {
      // A still image counts as one decoded frame.
      image = loadStill(data, header, options);
      countFramesDecoded(FrameFormat::Webp);
    }
    if (options.progress) options.progress(100);
    if (info) *info = std::move(header);
    return image;
  }

 private:
  static ImageBuffer loadStill(std::span<const std::uint8_t> data, const ImageInfo& header,
                               const LoadOptions& options) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw Error("the WebP library version does not match");
    int outW = header.width;
    int outH = header.height;
    if (options.desiredWidth > 0 || options.desiredHeight > 0) {
      // The decoder can scale while decoding; keep both sides at least the desired size.
      const double scale = std::max(static_cast<double>(options.desiredWidth) / header.width,
                                    static_cast<double>(options.desiredHeight) / header.height);
      // A scale of 1 or more would enlarge the image, so the decoder only ever scales down.
      if (scale < 1.0) {
        outW = std::max(1, static_cast<int>(std::ceil(header.width * scale)));
        outH = std::max(1, static_cast<int>(std::ceil(header.height * scale)));
        config.options.use_scaling = 1;
        config.options.scaled_width = outW;
        config.options.scaled_height = outH;
      }
    }
    if (options.fast) {
      // Skipping the in-loop filter and fancy chroma upsampling trades quality for speed.
      config.options.bypass_filtering = 1;
      config.options.no_fancy_upsampling = 1;
    }
    ImageBuffer image(outW, outH, pf24RGB);
    std::vector<std::uint8_t> rgba;
    if (header.hasAlpha) {
      // Alpha needs an RGBA scratch buffer, since the image keeps alpha in its own plane and
      // cannot take four-byte pixels directly.
      rgba.resize(static_cast<std::size_t>(outW) * outH * 4);
      config.output.colorspace = MODE_RGBA;
      config.output.u.RGBA.rgba = rgba.data();
      config.output.u.RGBA.stride = outW * 4;
      config.output.u.RGBA.size = rgba.size();
    } else {
      // Decode straight into the buffer: its rows are blue, green, red.
      config.output.colorspace = MODE_BGR;
      // MODE_BGR uses the RGBA member of the output union; the stride and size follow the buffer's
      // own row layout.
      config.output.u.RGBA.rgba = image.data();
      config.output.u.RGBA.stride = static_cast<int>(image.rowBytes());
      config.output.u.RGBA.size = image.byteSize();
    }
    // External memory tells libwebp to write into the buffers given above instead of allocating
    // its own.
    config.output.is_external_memory = 1;
    DecBufferGuard guard{&config.output};
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    if (status != VP8_STATUS_OK) throw Error("cannot decode the WebP image: " + statusText(status));
    // Splits the decoded RGBA into the colour rows and the alpha plane only after decoding
    // succeeded.
    if (header.hasAlpha) storeRgba(image, rgba.data(), static_cast<std::size_t>(outW) * 4, true);
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeWebpReader() {
  return std::make_shared<WebpReader>();
}

}  // namespace pelmora

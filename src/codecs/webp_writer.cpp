/*
 * Encodes one picture as a still WebP file and provides the WebP row's writer for the registry.
 * WriteWebpStream interleaves the pixels and imports them into a libwebp picture. It encodes into
 * a growing memory buffer, with reportProgress as the progress hook, then writes the bytes as they
 * are or, when metadata is present, rewraps them with libwebpmux through withMetadata and
 * assembleWithMetadata. webpConfigFor and assembleWithMetadata are also used by the animation
 * writer, so still and animated files take the same settings and chunks. Small guard structs free
 * the picture, the writer buffer and the mux on every exit, including throws.
 */
#include "codecs/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <string>

#include "codecs/interleaved_pixels.h"
#include "codecs/webp_shared.h"
#include "image/error.h"

namespace pelmora {

namespace {

struct PictureGuard {
  WebPPicture* picture;
  ~PictureGuard() { WebPPictureFree(picture); }
};

// Reaches the encoder through picture.user_data; lastPercent starts at -1, so the first callback
// always reports.
struct EncodeState {
  ProgressRecord* progress;
  int lastPercent = -1;
};

// Called by the encoder as it goes; returning 0 stops it.
int reportProgress(int percent, const WebPPicture* picture) {
  auto* state = static_cast<EncodeState*>(picture->user_data);
  // Returning 0 makes WebPEncode fail with VP8_ENC_ERROR_USER_ABORT, which WriteWebpStream treats
  // as a quiet stop.
  if (state->progress->aborted()) return 0;
  // Only changes are passed on, since the encoder may call back several times with the same
  // percent.
  if (percent != state->lastPercent) state->progress->report(state->lastPercent = percent);
  return 1;
}

// Gives the text that follows "WebP encoding failed: "; codes not listed here get the generic
// phrase.
std::string encodeErrorText(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "the picture is too large (WebP holds at most 16383 x 16383 pixels)";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "the picture has too much detail for one lossy WebP frame";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the file would exceed 4 GB";
    case VP8_ENC_ERROR_USER_ABORT:
      return "the save was stopped";
    default:
      return "the encoder failed";
  }
}

}  // namespace

// The lossless branch ignores quality. The lossy branch clamps it to 0 to 100, so 120 becomes 100.
// The method is clamped to 0 to 6 after the preset has run, so the option's method replaces the
// one the preset chose.
WebPConfig webpConfigFor(const WebpOptions& options) {
  WebPConfig config;
  if (!WebPConfigInit(&config))
    throw Error("WebP encoding failed: the library version does not match");
  if (options.lossless) {
    // Level 6 at method 4 is what cwebp -lossless uses by default; exact keeps the colours
    // under fully transparent pixels.
    WebPConfigLosslessPreset(&config, 6);
    config.exact = 1;
  } else {
    config.quality = static_cast<float>(std::clamp(options.quality, 0, 100));
  }
  config.method = std::clamp(options.method, 0, 6);
  if (!WebPValidateConfig(&config)) throw Error("WebP encoding failed: invalid settings");
  return config;
}

namespace {

// Empty data adds no chunk, so an empty EXIF or XMP leaves that chunk out of the file. Copy flag 1
// makes the mux keep its own copy, so data only has to live for this call.
void setChunk(WebPMux* mux, const char* fourcc, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const WebPData chunk{data, size};
  if (WebPMuxSetChunk(mux, fourcc, &chunk, 1) != WEBP_MUX_OK)
    throw Error(std::string("WebP encoding failed: cannot add the ") + fourcc + " chunk");
}

}  // namespace

std::vector<std::uint8_t> assembleWithMetadata(WebPMux* mux, const EmbeddedMetadata& m) {
  // The file is always RGB, so only an RGB profile describes it.
  if (iccProfileFits(m.icc, false)) setChunk(mux, "ICCP", m.icc.data(), m.icc.size());
  // The EXIF bytes are reshaped by exifTiffStructure before storing; if that yields nothing,
  // setChunk skips the chunk.
  const auto exif = exifTiffStructure(m.exif);
  setChunk(mux, "EXIF", exif.data(), exif.size());
  setChunk(mux, "XMP ", reinterpret_cast<const std::uint8_t*>(m.xmp.data()), m.xmp.size());
  WebPData assembled{nullptr, 0};
  if (WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK)
    throw Error("WebP encoding failed: the file cannot be assembled");
  // The assembled bytes are copied into a vector and the libwebp buffer is freed at once, so the
  // caller owns only the vector.
  std::vector<std::uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return bytes;
}

namespace {

// The bare bitstream becomes an extended file with the metadata chunks.
std::vector<std::uint8_t> withMetadata(const WebPMemoryWriter& bitstream,
                                       const EmbeddedMetadata& m) {
  // The copy flag on the image means the mux does not depend on the writer's buffer, which
  // WriterGuard frees when WriteWebpStream returns.
  std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
  if (!mux) throw Error("WebP encoding failed: out of memory");
  const WebPData image{bitstream.mem, bitstream.size};
  if (WebPMuxSetImage(mux.get(), &image, 1) != WEBP_MUX_OK)
    throw Error("WebP encoding failed: the encoded picture cannot be wrapped");
  return assembleWithMetadata(mux.get(), m);
}

}  // namespace

void WriteWebpStream(Stream& out, const ImageBuffer& image, const WebpOptions& options,
                     ProgressRecord& progress) {
  const InterleavedPixels px = interleavePixels(image, true);
  // Checked before the config and the import, so the error message can give the picture's actual
  // size.
  if (px.width > WEBP_MAX_DIMENSION || px.height > WEBP_MAX_DIMENSION)
    throw Error("WebP holds at most 16383 x 16383 pixels; this picture is " +
                std::to_string(px.width) + " x " + std::to_string(px.height));
  WebPConfig config = webpConfigFor(options);

  WebPPicture picture;
  if (!WebPPictureInit(&picture))
    throw Error("WebP encoding failed: the library version does not match");
  PictureGuard pictureGuard{&picture};
  // Lossless encoding works from ARGB. With 0, the lossy path lets the import convert straight to
  // YUV.
  picture.use_argb = options.lossless ? 1 : 0;
  picture.width = px.width;
  picture.height = px.height;
  const int stride = static_cast<int>(px.stride());
  // The RGBA import is used only when the interleaved pixels carry an alpha sample; otherwise the
  // RGB import is used.
  const int imported = px.alpha() ? WebPPictureImportRGBA(&picture, px.samples.data(), stride)
                                  : WebPPictureImportRGB(&picture, px.samples.data(), stride);
  if (!imported) throw Error("WebP encoding failed: out of memory");

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  struct WriterGuard {
    WebPMemoryWriter* w;
    ~WriterGuard() { WebPMemoryWriterClear(w); }
  } writerGuard{&writer};
  // WebPMemoryWrite appends each chunk of output to writer's buffer, which grows as needed.
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  EncodeState state{&progress};
  picture.user_data = &state;
  picture.progress_hook = reportProgress;

  if (!WebPEncode(&config, &picture)) {
    // Nothing reaches out and 100 is not reported on this path.
    if (picture.error_code == VP8_ENC_ERROR_USER_ABORT) return;  // the caller's cancel
    throw Error("WebP encoding failed: " + encodeErrorText(picture.error_code));
  }
  const EmbeddedMetadata& m = options.metadata;
  // Without any metadata the bare bitstream is written unchanged; otherwise it is rewrapped as an
  // extended file.
  if (m.icc.empty() && m.exif.empty() && m.xmp.empty()) {
    out.write(writer.mem, writer.size);
  } else {
    const std::vector<std::uint8_t> bytes = withMetadata(writer, m);
    out.write(bytes.data(), bytes.size());
  }
  progress.report(100);
}

namespace {

class WebpWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    // A copy of the record's options, so the loaded metadata is attached without changing params.
    WebpOptions options = params.Webp;
    options.metadata = loadedMetadata(params);
    WriteWebpStream(out, image, options, progress);
    WritePlan plan;
    plan.handed = image.pixelFormat();
    plan.bitsPerSample = 8;
    plan.samplesPerPixel = 3;  // grey pictures too: the format has no grey form
    return plan;
  }
  std::unique_ptr<AnimationWriter> beginAnimation(std::unique_ptr<Stream> out,
                                                  const IOParams& params,
                                                  const AnimationHeader& header) const override {
    return beginWebpAnimation(std::move(out), params, header);
  }
};

}  // namespace

// Each call builds a new writer; the writer keeps no state between calls.
std::shared_ptr<const ImageWriter> webpWriter() {
  return std::make_shared<const WebpWriter>();
}

}  // namespace pelmora

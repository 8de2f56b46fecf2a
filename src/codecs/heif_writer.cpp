/*
 * Encodes one picture as an AVIF or HEIC file through libheif. WriteHeifStream first sets up an
 * encoder from the options. It then copies the pixels into a heif_image at 8 bits, or at
 * heifStoredBits() for a deep page, and attaches the ICC and nclx colour descriptions. After
 * encoding it adds EXIF and XMP to the resulting handle and streams the assembled file to out
 * through a write callback. Each libheif object lives in a unique_ptr with its release function,
 * and each heif_error passes through check(), so a failure at any step throws Error and frees what
 * was already made. HeifWriter adapts this to the ImageWriter interface and reports the stored bit
 * depth in its plan.
 */
#include "codecs/heif_writer.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "codecs/deep_samples.h"
#include "codecs/interleaved_pixels.h"
#include "image/error.h"

namespace pelmora {

namespace {

// Both heifCanEncode and WriteHeifStream call this before any other libheif use. The
// function-local static makes heif_init run at most once, even when several threads make the first
// call together.
void initLibrary() {
  // Loads the codec plugins once; never undone, as other threads may still use them.
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

// Deleters pairing each libheif object with its release call, so an Error thrown by check()
// halfway through encoding leaves nothing allocated.
struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDeleter {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct OptionsDeleter {
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
struct NclxDeleter {
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};

// Any codec other than Avif is treated as HEIC, here and in formatOf.
const char* nameOf(HeifCodec codec) {
  return codec == HeifCodec::Avif ? "AVIF" : "HEIC";
}

heif_compression_format formatOf(HeifCodec codec) {
  return codec == HeifCodec::Avif ? heif_compression_AV1 : heif_compression_HEVC;
}

// Builds messages such as "AVIF encoding failed: the speed is not accepted (...)". A null or empty
// libheif message becomes "unknown error".
void check(const heif_error& err, HeifCodec codec, const char* step) {
  if (err.code == heif_error_Ok) return;
  throw Error(std::string(nameOf(codec)) + " encoding failed: " + step + " (" +
              (err.message && *err.message ? err.message : "unknown error") + ")");
}

// A 16-bit sample at the given bits, rounded.
std::uint16_t deepLevel(std::uint16_t v, int bits) {
  // Maps 0..65535 onto 0..2^bits−1, rounded to nearest. At 10 bits top is 1023, so 65535 gives
  // 1023 and 32768 gives (32768·1023 + 32767) / 65535 = 512. At 12 bits the product still stays
  // below 2^32.
  const std::uint32_t top = (1u << bits) - 1;
  return static_cast<std::uint16_t>((v * top + 32767u) / 65535u);
}

// The picture as libheif planes of bits bits (8, or more for the 16-bit samples of a deep page,
// scaled down and stored little-endian): interleaved RGB(A) for lossy colour, which libheif
// turns into YCbCr itself. Lossless colour is handed over as 4:4:4 planes with the identity
// matrix (Y = green, Cb = blue, Cr = red), because libheif's own conversion rounds the samples.
// Grey is one plane. The alpha plane goes along in every form.
template <class Pixels>
std::unique_ptr<heif_image, ImageDeleter> heifImage(const Pixels& px, const HeifOptions& o,
                                                    int bits) {
  const bool wide = bits > 8;
  // Grey always takes the monochrome path, lossy or lossless; only colour is split into identity
  // planes.
  const bool identity = o.lossless && !px.grey();
  const bool interleaved = !px.grey() && !identity;
  heif_image* raw = nullptr;
  const heif_colorspace space = px.grey()  ? heif_colorspace_monochrome
                                : identity ? heif_colorspace_YCbCr
                                           : heif_colorspace_RGB;
  // The _LE layouts take two bytes per sample, low byte first, which is how Plane::put stores wide
  // samples.
  const heif_chroma rgb = wide ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB;
  const heif_chroma rgba =
      wide ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA;
  const heif_chroma chroma = px.grey()    ? heif_chroma_monochrome
                             : identity   ? heif_chroma_444
                             : px.alpha() ? rgba
                                          : rgb;
  check(heif_image_create(px.width, px.height, space, chroma, &raw), o.codec, "out of memory");
  std::unique_ptr<heif_image, ImageDeleter> image(raw);

  // A view of one libheif plane. put takes a sample index, not a byte offset. An 8-bit plane
  // stores v as it is, so v must already be 0..255; a wider plane scales the 16-bit v with
  // deepLevel and writes it as two bytes.
  struct Plane {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    int bits = 8;
    // Sample i of row y.
    void put(int i, int y, std::uint16_t v) const {
      std::uint8_t* row = data + stride * static_cast<std::size_t>(y);
      if (bits == 8) {
        row[i] = static_cast<std::uint8_t>(v);
        return;
      }
      const std::uint16_t level = deepLevel(v, bits);
      row[2 * i] = static_cast<std::uint8_t>(level);
      row[2 * i + 1] = static_cast<std::uint8_t>(level >> 8);
    }
  };
  // Adds a full-size plane at the chosen bit depth and returns a view of libheif's buffer. The row
  // stride libheif picks can exceed the row's bytes, so put steps rows by stride.
  auto plane = [&](heif_channel channel) {
    check(heif_image_add_plane(image.get(), channel, px.width, px.height, bits), o.codec,
          "out of memory");
    int stride = 0;
    std::uint8_t* data = heif_image_get_plane(image.get(), channel, &stride);
    return Plane{data, static_cast<std::size_t>(stride), bits};
  };
  // RGB(A) samples keep their source order in one interleaved plane, matching the RGB or RGBA
  // chroma chosen above.
  if (interleaved) {
    const Plane all = plane(heif_channel_interleaved);
    for (int y = 0; y < px.height; ++y) {
      const auto* s = px.row(y);
      for (int i = 0; i < px.width * px.channels; ++i) all.put(i, y, s[i]);
    }
    return image;
  }
  // Sample c of each pixel goes to planes[c]: grey [alpha], or red, green, blue [alpha] into
  // Cr, Y, Cb [alpha].
  std::vector<Plane> planes;
  if (px.grey()) {
    planes.push_back(plane(heif_channel_Y));
  } else {
    planes.push_back(plane(heif_channel_Cr));
    planes.push_back(plane(heif_channel_Y));
    planes.push_back(plane(heif_channel_Cb));
  }
  if (px.alpha()) planes.push_back(plane(heif_channel_Alpha));
  // For an RGBA source pixel, sample 0 (red) goes to Cr, 1 to Y, 2 to Cb and 3 to Alpha, the
  // layout the identity matrix set later expects.
  for (int y = 0; y < px.height; ++y) {
    const auto* s = px.row(y);
    for (int x = 0; x < px.width; ++x)
      for (std::size_t c = 0; c < planes.size(); ++c)
        planes[c].put(x, y, s[x * px.channels + static_cast<int>(c)]);
  }
  return image;
}

// Asks the context for the codec's encoder and configures it. AVIF speed is clamped to 0..9 and
// quality to 0..100, while the HEVC preset string goes through as given, so libheif judges it.
// Lossless also requests lossless alpha and 4:4:4 chroma. Any setting the encoder rejects throws
// instead of being dropped.
std::unique_ptr<heif_encoder, EncoderDeleter> encoderFor(heif_context* context,
                                                         const HeifOptions& o) {
  heif_encoder* raw = nullptr;
  check(heif_context_get_encoder_for_format(context, formatOf(o.codec), &raw), o.codec,
        "this system's libheif has no encoder for it");
  std::unique_ptr<heif_encoder, EncoderDeleter> encoder(raw);
  heif_encoder* e = encoder.get();
  if (o.codec == HeifCodec::Avif) {
    check(heif_encoder_set_parameter_integer(e, "speed", std::clamp(o.avifSpeed, 0, 9)), o.codec,
          "the speed is not accepted");
  } else {
    check(heif_encoder_set_parameter_string(e, "preset", o.hevcPreset.c_str()), o.codec,
          "the preset is not accepted");
  }
  if (o.lossless) {
    check(heif_encoder_set_lossless(e, 1), o.codec, "lossless coding is not available");
    check(heif_encoder_set_parameter_boolean(e, "lossless-alpha", 1), o.codec,
          "lossless alpha is not available");
    check(heif_encoder_set_parameter_string(e, "chroma", "444"), o.codec,
          "4:4:4 colour is not available");
  } else {
    check(heif_encoder_set_lossy_quality(e, std::clamp(o.quality, 0, 100)), o.codec,
          "the quality is not accepted");
  }
  return encoder;
}

// Both blocks attach to the handle returned by encoding, so this must run after
// heif_context_encode_image. An empty EXIF block or empty XMP string is skipped.
void addMetadata(heif_context* context, heif_image_handle* handle, const HeifOptions& o) {
  const auto exif = exifTiffStructure(o.metadata.exif);
  if (!exif.empty())
    check(
        heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size())),
        o.codec, "the EXIF block cannot be added");
  const std::string& xmp = o.metadata.xmp;
  if (!xmp.empty())
    check(heif_context_add_XMP_metadata(context, handle, xmp.data(), static_cast<int>(xmp.size())),
          o.codec, "the XMP packet cannot be added");
}

// Carries the target stream through libheif's void* user data, together with any exception the
// stream threw.
struct StreamSink {
  Stream* out;
  std::exception_ptr failure;
};

// A C++ exception must not unwind through libheif, so it is stored in the sink and reported to
// libheif as a write error; WriteHeifStream rethrows it afterwards.
heif_error writeToStream(heif_context*, const void* data, size_t size, void* userdata) {
  auto* target = static_cast<StreamSink*>(userdata);
  try {
    target->out->write(data, size);
  } catch (...) {
    target->failure = std::current_exception();
    return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                      "cannot write"};
  }
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

int heifStoredBits(HeifCodec codec, PixelFormat handed) {
  if (!isDeep(handed)) return 8;
  // HEVC's Main 10 profile for HEIC. For AVIF 12 bits: libheif 1.15's aom plugin with aom 3.6
  // stops the process on an assertion for 10-bit input (heif-enc -b 10 does the same), and
  // takes 12-bit input in every form written here.
  return codec == HeifCodec::Avif ? 12 : 10;
}

bool heifCanEncode(HeifCodec codec) {
  // The encoder query needs the plugins that heif_init loads.
  initLibrary();
  return heif_have_encoder_for_format(formatOf(codec)) != 0;
}

void WriteHeifStream(Stream& out, const ImageBuffer& image, const HeifOptions& options,
                     ProgressRecord& progress) {
  // Refused before libheif is touched, so nothing is written.
  if (options.lossless && options.codec == HeifCodec::Heic)
    throw Error("HEIC is written lossy only; choose a quality");
  // A deep page is stored at heifStoredBits() bits, every other one at 8.
  const bool deep = isDeep(image.pixelFormat());
  initLibrary();
  std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
  if (!context) throw Error(std::string(nameOf(options.codec)) + " encoding failed: out of memory");
  // The encoder is set up before the pixels are copied, so a missing encoder or a rejected setting
  // fails without that work.
  const auto encoder = encoderFor(context.get(), options);
  bool grey = false;
  std::unique_ptr<heif_image, ImageDeleter> picture;
  if (deep) {
    const InterleavedSamples16 px = interleaveDeepPixels(image);
    grey = px.grey();
    picture = heifImage(px, options, heifStoredBits(options.codec, image.pixelFormat()));
  } else {
    const InterleavedPixels px = interleavePixels(image);
    grey = px.grey();
    picture = heifImage(px, options, 8);
  }
  const auto& icc = options.metadata.icc;
  // The profile is attached only when iccProfileFits accepts it for a grey or colour picture.
  if (iccProfileFits(icc, grey))
    check(heif_image_set_raw_color_profile(picture.get(), "prof", icc.data(), icc.size()),
          options.codec, "the ICC profile cannot be added");

  std::unique_ptr<heif_encoding_options, OptionsDeleter> encoding(heif_encoding_options_alloc());
  // sRGB primaries and transfer in full range. The same description is set on the image and as the
  // encoder's output profile.
  std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(heif_nclx_color_profile_alloc());
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->full_range_flag = 1;
  // Lossless colour stays in RGB: any YCbCr matrix would round the samples. Grey has no
  // chroma, and decoders refuse the identity matrix on it.
  nclx->matrix_coefficients = options.lossless && !grey
                                  ? heif_matrix_coefficients_RGB_GBR
                                  : heif_matrix_coefficients_ITU_R_BT_601_6;
  // Only a pointer is stored; nclx lives to the end of the function, past the encode call that
  // reads it.
  encoding->output_nclx_profile = nclx.get();
  check(heif_image_set_nclx_color_profile(picture.get(), nclx.get()), options.codec,
        "the colour description is not accepted");
  // With an ICC profile the matrix must still be stated for decoders to undo it.
  encoding->save_two_colr_boxes_when_ICC_and_nclx_available = 1;

  // An abort before or after encoding returns without writing any bytes to out.
  if (progress.aborted()) return;
  heif_image_handle* rawHandle = nullptr;
  check(heif_context_encode_image(context.get(), picture.get(), encoder.get(), encoding.get(),
                                  &rawHandle),
        options.codec, "the encoder gave up");
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
  addMetadata(context.get(), handle.get(), options);
  if (progress.aborted()) return;

  StreamSink target{&out, nullptr};
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = writeToStream;
  const heif_error written = heif_context_write(context.get(), &writer, &target);
  // The stream's own exception is rethrown ahead of libheif's generic write error.
  if (target.failure) std::rethrow_exception(target.failure);
  check(written, options.codec, "the file cannot be assembled");
  progress.report(100);
}

namespace {

class HeifWriter : public ImageWriter {
 public:
  explicit HeifWriter(HeifCodec codec) : codec_(codec) {}
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    // The codec's own options record is copied, its codec field is forced to match this writer,
    // and the loaded metadata is added.
    HeifOptions options = codec_ == HeifCodec::Avif ? params.Avif : params.Heic;
    options.codec = codec_;
    options.metadata = loadedMetadata(params);
    WriteHeifStream(out, image, options, progress);
    WritePlan plan;
    plan.handed = image.pixelFormat();
    plan.bitsPerSample = heifStoredBits(codec_, image.pixelFormat());
    // Counts colour samples only: 1 for the grey formats, 3 otherwise, with alpha not included.
    plan.samplesPerPixel = image.pixelFormat() == pf8g || image.pixelFormat() == pf16g ? 1 : 3;
    return plan;
  }

 private:
  HeifCodec codec_;
};

}  // namespace

// Each call makes a new writer that holds only its codec.
std::shared_ptr<const ImageWriter> avifWriter() {
  return std::make_shared<const HeifWriter>(HeifCodec::Avif);
}

std::shared_ptr<const ImageWriter> heicWriter() {
  return std::make_shared<const HeifWriter>(HeifCodec::Heic);
}

}  // namespace pelmora

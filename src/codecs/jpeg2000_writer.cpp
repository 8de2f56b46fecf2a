#include "codecs/jpeg2000_writer.h"

#include <openjpeg.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>

#include "codecs/jp2_colour_box.h"
#include "codecs/deep_samples.h"
#include "image/convert.h"
#include "image/error.h"

// How the options map onto OpenJPEG (the options text and its meaning are JasPer's):
// - rate r is the wanted size as a fraction of the uncompressed size; OpenJPEG asks for a
//   compression ratio instead, so one quality layer gets tcp_rates[0] = 1 / r. A rate of 1 or
//   more (nothing to save) and a rate of 0 or less (no target) both mean lossless, which OpenJPEG
//   spells as a ratio of 0.
// - JasPer's default integer mode is kept: the reversible 5/3 wavelet, so a lossless rate gives
//   back the exact samples, and the colour transform across red, green and blue.
// - prg=lrcp and prg=rlcp become OPJ_LRCP and OPJ_RLCP.
// - Grey is one component; colour is red, green, blue, plus an opacity component (marked as
//   alpha, which a JP2 file records in its channel definition box) when the buffer has alpha.
// - A JP2 file carries the record's colour profile (when it describes the written components)
//   in its colr box as a restricted ICC profile, the one form OpenJPEG's own reader takes.
//   OpenJPEG's encoder writes only the enumerated colour space, so such a file is coded in
//   memory and its header rewritten (withIccColourBox). A bare code stream has no place for it.

namespace pelmora {

namespace {

struct ImageDeleter {
  void operator()(opj_image_t* p) const { opj_image_destroy(p); }
};
struct CodecDeleter {
  void operator()(opj_codec_t* p) const { opj_destroy_codec(p); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* p) const { opj_stream_destroy(p); }
};

struct Sink {
  Stream* out = nullptr;
  std::uint64_t base = 0;  // where the file starts in the stream
  std::exception_ptr failure;
};

OPJ_SIZE_T writeData(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* sink = static_cast<Sink*>(user);
  try {
    sink->out->write(buffer, bytes);
    return bytes;
  } catch (...) {
    sink->failure = std::current_exception();
    return static_cast<OPJ_SIZE_T>(-1);
  }
}

OPJ_OFF_T skipData(OPJ_OFF_T bytes, void* user) {
  auto* sink = static_cast<Sink*>(user);
  try {
    sink->out->seek(
        static_cast<std::uint64_t>(static_cast<OPJ_OFF_T>(sink->out->position()) + bytes));
    return bytes;
  } catch (...) {
    sink->failure = std::current_exception();
    return -1;
  }
}

OPJ_BOOL seekData(OPJ_OFF_T position, void* user) {
  auto* sink = static_cast<Sink*>(user);
  try {
    sink->out->seek(sink->base + static_cast<std::uint64_t>(position));
    return OPJ_TRUE;
  } catch (...) {
    sink->failure = std::current_exception();
    return OPJ_FALSE;
  }
}

void keepError(const char* message, void* user) {
  auto* text = static_cast<std::string*>(user);
  if (text->empty() && message) {
    *text = message;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  }
}
void ignoreMessage(const char*, void*) {}

// An 8-bit sample at another precision, rounded.
OPJ_INT32 scaleSample(int v, int precision) {
  const std::int64_t top = (std::int64_t{1} << precision) - 1;
  return static_cast<OPJ_INT32>((v * top + 127) / 255);
}

// Row y of a pfRGB48 picture as 16-bit components at offset at: red, green, blue and the
// alpha plane when the image has an opacity component, or the grey level alone.
void storeDeepRow(const ImageBuffer& src, int y, bool grey, opj_image_t* img, std::size_t at) {
  const std::uint8_t* row = src.scanLine(y);
  const IODefaults& d = ioDefaults();
  for (int x = 0; x < src.width(); ++x) {
    const std::uint16_t r = nativeSample(row, 3 * x), g = nativeSample(row, 3 * x + 1),
                        b = nativeSample(row, 3 * x + 2);
    if (grey) {
      img->comps[0].data[at + x] = (d.greyRed * r + d.greyGreen * g + d.greyBlue * b) / 100;
      continue;
    }
    img->comps[0].data[at + x] = r;
    img->comps[1].data[at + x] = g;
    img->comps[2].data[at + x] = b;
    if (img->numcomps == 4) img->comps[3].data[at + x] = alpha16(*src.alphaChannelOrNull(), x, y);
  }
}

// As many resolution levels as the smaller side allows, at most OpenJPEG's default of 6.
int resolutionLevels(int width, int height) {
  int levels = 6;
  const int side = std::min(width, height);
  while (levels > 1 && (side >> (levels - 1)) == 0) --levels;
  return levels;
}

}  // namespace

std::string Jpeg2000OptionsText(const IOParams& params) {
  char number[64];
  // to_chars never looks at the locale: the point stays a point under any LC_NUMERIC.
  auto [end, ec] = std::to_chars(number, number + sizeof number, params.Jpeg2000Rate);
  std::string text = "rate=";
  text.append(number, ec == std::errc() ? end : number);
  text += params.Jpeg2000Progression == 1 ? " prg=rlcp" : " prg=lrcp";
  return text;
}

Jpeg2000Options parseJpeg2000Options(std::string_view text) {
  Jpeg2000Options options;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    const auto eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "rate") {
      double rate = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
      if (ec == std::errc() && ptr == value.data() + value.size()) options.rate = rate;
    } else if (key == "prg") {
      if (value == "lrcp") options.progression = Jpeg2000Progression::LayerResolution;
      if (value == "rlcp") options.progression = Jpeg2000Progression::ResolutionLayer;
    }
  }
  return options;
}

WritePlan WriteJpeg2000Stream(Stream& out, const ImageBuffer& image, const IOParams& params,
                              ProgressRecord& progress, FileTypeCode type) {
  if (image.empty()) {
    throw Error("The image is empty: a JPEG 2000 file needs at least one pixel");
  }
  // Grey buffers keep their own precision; the record's colour-space setting is left as the
  // caller set it, so the next image of a run is not turned grey by this one.
  const PixelFormat pf = image.pixelFormat();
  const bool nativeGrey = pf == pf1g || pf == pf8g || pf == pf16g;
  // A deep page (pf16g, pfRGB48) keeps its 16-bit samples.
  int precision = pf == pf1g                    ? 1
                  : pf == pf8g                  ? 8
                  : pf == pf16g || pf == pfRGB48 ? 16
                                                : std::clamp(params.BitsPerSample, 1, 16);
  const bool grey = nativeGrey || params.Jpeg2000ColorSpace == 0;

  ImageBuffer converted;
  const ImageBuffer* src = &image;
  if (!nativeGrey && pf != pf24RGB && pf != pfRGB48) {
    converted = convertTo(image, pf24RGB);
    src = &converted;
  }
  const ImageBuffer* alpha = grey ? nullptr : src->alphaChannelOrNull();
  const int comps = grey ? 1 : alpha ? 4 : 3;
  const int w = src->width(), h = src->height();

  opj_image_cmptparm_t cp[4];
  for (int i = 0; i < comps; ++i) {
    cp[i] = opj_image_cmptparm_t{};
    cp[i].dx = cp[i].dy = 1;
    cp[i].w = static_cast<OPJ_UINT32>(w);
    cp[i].h = static_cast<OPJ_UINT32>(h);
    cp[i].prec = static_cast<OPJ_UINT32>(precision);
    cp[i].sgnd = 0;
  }
  std::unique_ptr<opj_image_t, ImageDeleter> img(opj_image_create(
      static_cast<OPJ_UINT32>(comps), cp, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!img) throw Error("Not enough memory for the JPEG 2000 image");
  img->x0 = img->y0 = 0;
  img->x1 = static_cast<OPJ_UINT32>(w);
  img->y1 = static_cast<OPJ_UINT32>(h);
  if (alpha) img->comps[3].alpha = 1;

  WritePlan plan;
  plan.handed = pf;
  plan.bitsPerSample = precision;
  plan.samplesPerPixel = grey ? 1 : 3;
  const IODefaults& d = ioDefaults();
  progress.perRow = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    if (progress.aborted()) return plan;
    const std::uint8_t* row = src->scanLine(y);
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    if (pf == pf1g) {
      OPJ_INT32* g = img->comps[0].data + at;
      for (int x = 0; x < w; ++x) g[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (pf == pf8g) {
      std::copy(row, row + w, img->comps[0].data + at);
    } else if (pf == pf16g) {
      const auto* v = reinterpret_cast<const std::uint16_t*>(row);
      std::copy(v, v + w, img->comps[0].data + at);
    } else if (pf == pfRGB48) {
      storeDeepRow(*src, y, grey, img.get(), at);
    } else if (grey) {
      OPJ_INT32* g = img->comps[0].data + at;
      for (int x = 0; x < w; ++x, row += 3) {
        const int level = (d.greyRed * row[2] + d.greyGreen * row[1] + d.greyBlue * row[0]) / 100;
        g[x] = scaleSample(std::clamp(level, 0, 255), precision);
      }
    } else {
      OPJ_INT32* r = img->comps[0].data + at;
      OPJ_INT32* g = img->comps[1].data + at;
      OPJ_INT32* b = img->comps[2].data + at;
      for (int x = 0; x < w; ++x, row += 3) {
        r[x] = scaleSample(row[2], precision);
        g[x] = scaleSample(row[1], precision);
        b[x] = scaleSample(row[0], precision);
      }
      if (alpha) {
        OPJ_INT32* o = img->comps[3].data + at;
        for (int x = 0; x < w; ++x) o[x] = scaleSample(alpha8(*alpha, x, y), precision);
      }
    }
    progress.report(static_cast<int>(static_cast<std::int64_t>(y + 1) * 100 / h));
  }

  const Jpeg2000Options options = parseJpeg2000Options(Jpeg2000OptionsText(params));
  opj_cparameters_t cparams;
  opj_set_default_encoder_parameters(&cparams);
  cparams.tcp_numlayers = 1;
  cparams.tcp_rates[0] =
      options.rate > 0 && options.rate < 1 ? static_cast<float>(1.0 / options.rate) : 0.0f;
  cparams.cp_disto_alloc = 1;
  cparams.irreversible = 0;
  cparams.tcp_mct = comps >= 3 ? 1 : 0;
  cparams.prog_order =
      options.progression == Jpeg2000Progression::ResolutionLayer ? OPJ_RLCP : OPJ_LRCP;
  cparams.numresolution = resolutionLevels(w, h);

  std::string libraryError;
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(
      opj_create_compress(type == ftJ2K ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!codec) throw Error("Cannot start the JPEG 2000 encoder");
  opj_set_error_handler(codec.get(), keepError, &libraryError);
  opj_set_warning_handler(codec.get(), ignoreMessage, nullptr);
  opj_set_info_handler(codec.get(), ignoreMessage, nullptr);
  auto fail = [&](const char* what) {
    throw Error(std::string(what) + (libraryError.empty() ? "" : ": " + libraryError));
  };
  if (!opj_setup_encoder(codec.get(), &cparams, img.get()))
    fail("Cannot set up the JPEG 2000 encoder");

  const bool withProfile =
      type == ftJP2 && iccProfileFitsComponents(params.IccProfile, grey ? 1 : 3);
  MemoryStream coded;
  Sink sink;
  sink.out = withProfile ? &coded : &out;
  sink.base = sink.out->position();
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(
      opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
  if (!stream) throw Error("Cannot start the JPEG 2000 encoder");
  opj_stream_set_user_data(stream.get(), &sink, nullptr);
  opj_stream_set_write_function(stream.get(), writeData);
  opj_stream_set_skip_function(stream.get(), skipData);
  opj_stream_set_seek_function(stream.get(), seekData);

  const bool ok = opj_start_compress(codec.get(), img.get(), stream.get()) &&
                  opj_encode(codec.get(), stream.get()) &&
                  opj_end_compress(codec.get(), stream.get());
  if (sink.failure) std::rethrow_exception(sink.failure);
  if (!ok) fail("JPEG 2000 encoding failed");
  if (withProfile) {
    const std::vector<std::uint8_t> file = withIccColourBox(coded.bytes(), params.IccProfile);
    out.write(file.data(), file.size());
  }
  return plan;
}

namespace {

class Jpeg2000Writer : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget& target) const override {
    return WriteJpeg2000Stream(out, image, params, progress, target.type);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> jpeg2000Writer() {
  return std::make_shared<const Jpeg2000Writer>();
}

}  // namespace pelmora

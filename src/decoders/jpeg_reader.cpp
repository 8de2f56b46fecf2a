#include "decoders/jpeg_reader.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "decoders/exif_block.h"
#include "image/error.h"

namespace pelmora {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return. It jumps back to
// the setjmp in Decompressor::run; nothing with a destructor lives between the two.
struct JpegErrorManager {
  jpeg_error_mgr mgr;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void onJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings stay silent, except running out of data: libjpeg would fill the rest of the picture
// with grey and carry on, and a converted copy of a half image must not pass as a success.
extern "C" void onJpegMessage(j_common_ptr cinfo, int level) {
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "the file is truncated");
    std::longjmp(err->jump, 1);
  }
}

class Decompressor {
 public:
  Decompressor() {
    cinfo_.err = jpeg_std_error(&err_.mgr);
    err_.mgr.error_exit = onJpegError;
    err_.mgr.emit_message = onJpegMessage;
    err_.message[0] = 0;
    run([this] { jpeg_create_decompress(&cinfo_); });
    created_ = true;
  }
  ~Decompressor() {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct& cinfo() { return cinfo_; }

  // Runs libjpeg calls; f must hold no object with a destructor, since an error leaves it by
  // longjmp.
  template <class F>
  void run(F&& f) {
    if (setjmp(err_.jump)) throw Error(std::string("JPEG: ") + err_.message);
    f();
  }

 private:
  jpeg_decompress_struct cinfo_{};
  JpegErrorManager err_{};
  bool created_ = false;
};

constexpr int kAdobeMarker = JPEG_APP0 + 14;
constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;

void readHeader(Decompressor& d, std::span<const std::uint8_t> data) {
  auto& c = d.cinfo();
  d.run([&] {
    jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&c, kExifMarker, 0xFFFF);
    jpeg_save_markers(&c, kAdobeMarker, 0xFFFF);
    jpeg_save_markers(&c, kIccMarker, 0xFFFF);
    jpeg_read_header(&c, TRUE);
  });
}

// The colour profile carried in APP2 chunks, put together in their sequence order by
// libjpeg-turbo; empty when there is none or the chunks do not add up.
std::vector<std::uint8_t> iccProfileOf(Decompressor& d) {
  JOCTET* bytes = nullptr;
  unsigned int size = 0;
  d.run([&] {
    if (!jpeg_read_icc_profile(&d.cinfo(), &bytes, &size)) bytes = nullptr;
  });
  std::vector<std::uint8_t> icc;
  if (bytes) {
    icc.assign(bytes, bytes + size);
    std::free(bytes);
  }
  return icc;
}

bool isCmyk(const jpeg_decompress_struct& c) {
  return c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
}

ImageInfo infoOf(const jpeg_decompress_struct& c) {
  ImageInfo info;
  info.fileType = ftJPEG;
  info.width = static_cast<int>(c.image_width);
  info.height = static_cast<int>(c.image_height);
  info.bitsPerSample = c.data_precision;
  info.samplesPerPixel = c.num_components;
  info.pixelFormat = c.num_components == 1 ? pf8g : isCmyk(c) ? pfCMYK : pf24RGB;
  for (auto* m = c.marker_list; m; m = m->next) {
    if (m->marker == kExifMarker && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      info.exif.assign(m->data, m->data + m->data_length);
      info.exifPresent = true;
      info.orientation = exifOrientation(info.exif);
      break;
    }
  }
  if (c.saw_JFIF_marker && (c.density_unit == 1 || c.density_unit == 2) && c.X_density > 0 &&
      c.Y_density > 0) {
    const double f = c.density_unit == 2 ? 2.54 : 1.0;
    info.dpiX = static_cast<int>(std::lround(c.X_density * f));
    info.dpiY = static_cast<int>(std::lround(c.Y_density * f));
  } else if (auto r = exifResolution(info.exif)) {
    info.dpiX = r->first;
    info.dpiY = r->second;
  }
  return info;
}

// The smallest scale n/8 at which the image still reaches the desired box along one side,
// i.e. is not smaller than the image fitted into that box.
int dctScaleFor(int width, int height, int desiredWidth, int desiredHeight) {
  if (desiredWidth <= 0 && desiredHeight <= 0) return 8;
  for (int n = 1; n < 8; ++n) {
    const bool wideEnough =
        desiredWidth > 0 && std::int64_t{n} * width >= std::int64_t{8} * desiredWidth;
    const bool tallEnough =
        desiredHeight > 0 && std::int64_t{n} * height >= std::int64_t{8} * desiredHeight;
    if (wideEnough || tallEnough) return n;
  }
  return 8;
}

class JpegReader final : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    readInfo(data, 0);
    return 1;
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    checkPage(page, 1);
    Decompressor d;
    readHeader(d, data);
    ImageInfo info = infoOf(d.cinfo());
    info.iccProfile = iccProfileOf(d);
    return info;
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* infoOut) const override {
    checkPage(page, 1);
    LoadProgress progress(options);
    progress.start();
    Decompressor d;
    auto& c = d.cinfo();
    readHeader(d, data);
    ImageInfo info = infoOf(c);
    info.iccProfile = iccProfileOf(d);
    ImageBuffer::checkSize(info.width, info.height);

    const bool cmyk = isCmyk(c);
    c.out_color_space = c.num_components == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    const int n = dctScaleFor(info.width, info.height, options.desiredWidth, options.desiredHeight);
    c.scale_num = static_cast<unsigned>(n);
    c.scale_denom = 8;
    if (options.fast) {
      c.dct_method = JDCT_IFAST;
      c.do_fancy_upsampling = FALSE;
      c.do_block_smoothing = FALSE;
    }
    d.run([&] { jpeg_calc_output_dimensions(&c); });
    // Every row is written by the decoder (an error throws the page away).
    ImageBuffer image = ImageBuffer::unfilled(static_cast<int>(c.output_width),
                                              static_cast<int>(c.output_height), info.pixelFormat);
    if (c.output_components * c.output_width != image.rowBytes())
      throw Error("JPEG: unsupported component layout");

    d.run([&] { jpeg_start_decompress(&c); });
    const int rows = image.height();
    JSAMPROW batch[16];
    while (static_cast<int>(c.output_scanline) < rows) {
      const int first = static_cast<int>(c.output_scanline);
      const int count = std::min<int>(rows - first, 16);
      for (int i = 0; i < count; ++i) batch[i] = image.scanLine(first + i);
      d.run([&] { jpeg_read_scanlines(&c, batch, static_cast<JDIMENSION>(count)); });
      progress.step(c.output_scanline, rows);
    }
    d.run([&] { jpeg_finish_decompress(&c); });

    // Adobe writes CMYK with every sample inverted (255 = no ink).
    if (cmyk && c.saw_Adobe_marker) {
      std::uint8_t* p = image.data();
      for (std::size_t i = 0, n = image.byteSize(); i < n; ++i)
        p[i] = static_cast<std::uint8_t>(~p[i]);
    }
    progress.finish();
    if (infoOut) *infoOut = std::move(info);
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeJpegReader() {
  return std::make_shared<JpegReader>();
}

}  // namespace pelmora

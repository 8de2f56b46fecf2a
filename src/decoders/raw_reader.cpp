/*
 * Decodes camera raw files with LibRaw, or takes the embedded preview instead. Each step opens its
 * own Session on the data. infoOf reads sizes and orientation. preview unpacks the thumbnail and
 * decodes it with libjpeg, or copies a plain RGB one. develop unpacks, demosaics and converts
 * LibRaw's 8-bit output. load runs infoOf first and tries preview only in fast mode with a desired
 * size. It falls back to develop when no usable preview results. Both paths leave BGR byte order
 * in the buffer and turn the picture as the camera was held.
 */
#include "decoders/raw_reader.h"

#include <libraw/libraw.h>
// libjpeg needs size_t and FILE declared before its header.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "image/error.h"
#include "image/transform.h"

namespace pelmora {
namespace {

// ---- the embedded JPEG preview, decoded with libjpeg ----

struct JpegError {
  // mgr has to stay first, because jpegErrorExit casts the error manager pointer that libjpeg
  // hands back into the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which exits the process. It formats the message into the
// struct and jumps back to the caller's setjmp instead.
void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Drops libjpeg's warnings and trace messages so nothing is printed.
void jpegSilence(j_common_ptr, int) {}

struct JpegHeader {
  int width = 0, height = 0, components = 0;
};

// libjpeg reports errors by longjmp, so these two functions hold nothing that needs a
// destructor; everything allocated lives in the caller.
bool readJpegHeader(const std::uint8_t* data, std::size_t size, int scaleDenom, JpegHeader& out,
                    std::string& error) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegSilence;
  // Reached a second time only through longjmp from jpegErrorExit, carrying the formatted message
  // out as the error.
  if (setjmp(err.jump)) {
    error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Setting the scale and then calling jpeg_calc_output_dimensions gives the size a 1/scaleDenom
  // decode would produce, without decoding anything.
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
  jpeg_calc_output_dimensions(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.components = cinfo.num_components;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool decodeJpeg(const std::uint8_t* data, std::size_t size, int scaleDenom, ImageBuffer* image,
                std::string& error) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegSilence;
  if (setjmp(err.jump)) {
    error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
  // The fast integer DCT gives up a little accuracy for speed.
  cinfo.dct_method = JDCT_IFAST;
  // Grey previews decode to one byte per pixel; all others are converted to BGR to match the
  // buffer layout.
  cinfo.out_color_space = image->pixelFormat() == pf8g ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  // The buffer was allocated from readJpegHeader's dimensions, so a mismatch would let scanlines
  // overrun it; the mismatch goes through the same error path as libjpeg's errors.
  if (static_cast<int>(cinfo.output_width) != image->width() ||
      static_cast<int>(cinfo.output_height) != image->height()) {
    std::strcpy(err.message, "the preview changed size while decoding");
    std::longjmp(err.jump, 1);
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each call decodes one scanline straight into the buffer row.
    JSAMPROW row = image->scanLine(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The largest DCT reduction (1/1 .. 1/8) that keeps both sides at least the desired size.
int scaleFor(const std::uint8_t* data, std::size_t size, const LoadOptions& options) {
  // Example: a 1600x1200 preview with a desired 300x300 gives 800x600 at 1/2 and 400x300 at 1/4,
  // but 200x150 at 1/8 is too small, so 4 is returned. A failed header read also stops the search
  // at the last good scale.
  int best = 1;
  for (int denom : {2, 4, 8}) {
    JpegHeader h;
    std::string ignored;
    if (!readJpegHeader(data, size, denom, h, ignored)) break;
    if (h.width < options.desiredWidth || h.height < options.desiredHeight) break;
    best = denom;
  }
  return best;
}

// ---- LibRaw ----

struct ProcessedDeleter {
  // LibRaw allocates the processed image, so it is released through LibRaw rather than with
  // delete.
  void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

int onProgress(void* data, LibRaw_progress, int, int) {
  // data is the cancel flag given to set_progress_handler; once it is set, returning 1 makes
  // LibRaw stop with LIBRAW_CANCELLED_BY_CALLBACK, which check turns into an Error.
  const auto* cancel = static_cast<const std::atomic<bool>*>(data);
  return cancel && cancel->load() ? 1 : 0;  // non-zero stops LibRaw
}

// Owns one LibRaw instance opened on the data. The constructor throws on empty, unreadable or
// oversized input, so a constructed Session always has a non-zero sensor and output size.
class Session {
 public:
  Session(std::span<const std::uint8_t> data, const LoadOptions* options) {
    if (data.empty()) throw Error("not a camera raw file: the file is empty");
    // Without these flags LibRaw prints its own complaints on stderr.
    raw_ = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK |
                                    LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    // The handler is installed only when there is a cancel flag to watch.
    if (options && options->cancel)
      raw_->set_progress_handler(onProgress, const_cast<std::atomic<bool>*>(options->cancel));
    // LibRaw only reads from the buffer; its interface predates const.
    check(raw_->open_buffer(const_cast<std::uint8_t*>(data.data()), data.size()),
          "cannot read the camera raw file");
    const libraw_image_sizes_t& s = raw_->imgdata.sizes;
    if (s.width == 0 || s.height == 0 || s.raw_width == 0 || s.raw_height == 0)
      throw Error("cannot read the camera raw file: it holds no picture");
    // Both the sensor size and the output size are checked before any decoding allocates memory.
    ImageBuffer::checkSize(s.raw_width, s.raw_height);
    ImageBuffer::checkSize(s.width, s.height);
  }

  LibRaw& raw() { return *raw_; }

  // Maps LibRaw return codes to Error: cancellation and unsupported formats get their own
  // messages, and any other failure appends LibRaw's text to what.
  void check(int code, const std::string& what) {
    if (code == LIBRAW_SUCCESS) return;
    if (code == LIBRAW_CANCELLED_BY_CALLBACK) throw Error("loading was cancelled");
    if (code == LIBRAW_FILE_UNSUPPORTED) throw Error(what + ": the format is not supported");
    throw Error(what + ": " + libraw_strerror(code));
  }

 private:
  std::unique_ptr<LibRaw> raw_;
};

// LibRaw's flip (bit 0 mirror, bit 1 upside down, bit 2 transposed) as an EXIF orientation.
int orientationOfFlip(int flip) {
  // Indexed by the flip value: flip 3 (mirrored and upside down) gives 3 and flip 6 gives 6;
  // anything outside 0..7 counts as upright.
  static constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kOrientation[flip] : 1;
}

// The header: the size of the processed picture, turned as the camera was held.
ImageInfo infoOf(std::span<const std::uint8_t> data) {
  Session s(data, nullptr);
  // adjust_sizes_info_only fills in the output sizes without unpacking any pixels.
  s.check(s.raw().adjust_sizes_info_only(), "cannot read the camera raw file");
  ImageInfo info;
  info.fileType = ftRAW;
  // After adjust_sizes_info_only the output size, quarter turn included, is in iwidth/iheight.
  info.width = s.raw().imgdata.sizes.iwidth;
  info.height = s.raw().imgdata.sizes.iheight;
  // Any picture with more than one colour is reported as three-channel RGB, matching the 8-bit
  // grey or RGB that develop produces.
  info.samplesPerPixel = s.raw().imgdata.idata.colors == 1 ? 1 : 3;
  info.pixelFormat = info.samplesPerPixel == 1 ? pf8g : pf24RGB;
  info.bitsPerSample = 8;
  // LibRaw hands EXIF out only tag by tag, not as a block that could be written back.
  info.exifPresent = false;
  // LibRaw turns the developed picture (and we the preview) as the camera was held.
  info.orientation = orientationOfFlip(s.raw().imgdata.sizes.flip);
  info.orientationApplied = true;
  return info;
}

class RawReader final : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    // at is false when the data is too short to hold the magic at that offset.
    auto at = [&](std::size_t offset, std::string_view magic) {
      return data.size() >= offset + magic.size() &&
             std::memcmp(data.data() + offset, magic.data(), magic.size()) == 0;
    };
    using namespace std::string_view_literals;
    return at(0, "II*\0"sv) || at(0, "MM\0*"sv) ||                    // TIFF based
           at(0, "IIRO"sv) || at(0, "IIRS"sv) || at(0, "MMOR"sv) ||   // Olympus
           at(0, "IIU\0"sv) ||                                        // Panasonic, Leica
           at(0, "II\x1a\0\0\0HEAPCCDR"sv) || at(4, "ftypcrx "sv) ||  // Canon CRW, CR3
           at(0, "FUJIFILMCCD-RAW"sv) || at(0, "\0MRM"sv) ||          // Fujifilm, Minolta
           at(0, "FOVb"sv) || at(0, "IIII"sv);                        // Sigma, Phase One
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    // Only opens a session, which throws on unreadable data; a raw file is always reported as one
    // page.
    Session s(data, nullptr);
    return 1;
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    checkPage(page, 1);
    return infoOf(data);
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    checkPage(page, 1);
    // The header is read first, so load fails early on unreadable data and can hand the header
    // back through info.
    ImageInfo header = infoOf(data);
    if (options.progress) options.progress(0);
    ImageBuffer image;
    // Without a desired size the preview is never tried, since nothing would say it is large
    // enough.
    const bool wantsSmall = options.desiredWidth > 0 || options.desiredHeight > 0;
    if (options.fast && wantsSmall) image = preview(data, options);
    // An empty buffer from preview means no usable preview, so the full development runs.
    if (image.empty()) image = develop(data, options, header);
    if (options.progress) options.progress(100);
    if (info) *info = std::move(header);
    return image;
  }

 private:
  // The embedded JPEG (or plain RGB) preview when it is at least the desired size, else an
  // empty buffer.
  static ImageBuffer preview(std::span<const std::uint8_t> data, const LoadOptions& options) {
    // Most failures here return an empty buffer instead of throwing, which lets load fall back to
    // develop; the Session constructor and checkSize can still throw.
    Session s(data, &options);
    if (s.raw().unpack_thumb() != LIBRAW_SUCCESS) return {};
    const libraw_thumbnail_t& t = s.raw().imgdata.thumbnail;
    if (!t.thumb || t.tlength == 0) return {};
    const int flip = s.raw().imgdata.sizes.flip;
    // Flip values 5 and 6 are treated as quarter turns. The preview is stored unturned, so its
    // sides are swapped before they are compared with the desired size.
    const bool quarterTurn = flip == 5 || flip == 6;
    auto bigEnough = [&](int w, int h) {
      if (quarterTurn) std::swap(w, h);
      return w >= options.desiredWidth && h >= options.desiredHeight;
    };
    ImageBuffer image;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(t.thumb);
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
      JpegHeader h;
      std::string error;
      // The first header read, at full scale, confirms that the preview decodes and is large
      // enough before a scale is chosen.
      if (!readJpegHeader(bytes, t.tlength, 1, h, error) || h.width < 1 || h.height < 1) return {};
      if (!bigEnough(h.width, h.height)) return {};
      LoadOptions turned = options;
      // scaleFor compares unturned sizes, so the desired sides are swapped to match them.
      if (quarterTurn) std::swap(turned.desiredWidth, turned.desiredHeight);
      const int denom = scaleFor(bytes, t.tlength, turned);
      if (!readJpegHeader(bytes, t.tlength, denom, h, error)) return {};
      ImageBuffer::checkSize(h.width, h.height);
      image.allocate(h.width, h.height, h.components == 1 ? pf8g : pf24RGB);
      if (!decodeJpeg(bytes, t.tlength, denom, &image, error)) return {};
    } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors == 3) {
      // A plain bitmap preview must hold at least twidth*theight*3 bytes; a shorter or empty one
      // is ignored.
      if (t.twidth == 0 || t.theight == 0 ||
          static_cast<std::size_t>(t.twidth) * t.theight * 3 > t.tlength)
        return {};
      if (!bigEnough(t.twidth, t.theight)) return {};
      ImageBuffer::checkSize(t.twidth, t.theight);
      image.allocate(t.twidth, t.theight, pf24RGB);
      for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* src = bytes + static_cast<std::size_t>(y) * t.twidth * 3;
        std::uint8_t* dst = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, src += 3, dst += 3) {
          // LibRaw's bitmap is RGB; the bytes are swapped into the buffer's BGR order.
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
        }
      }
    } else {
      return {};
    }
    // Turns the preview the way LibRaw turns a developed picture, so both paths come out the same
    // way up.
    applyOrientation(image, orientationOfFlip(flip));
    return image;
  }

  static ImageBuffer develop(std::span<const std::uint8_t> data, const LoadOptions& options,
                             const ImageInfo& header) {
    Session s(data, &options);
    libraw_output_params_t& params = s.raw().imgdata.params;
    // Camera white balance and 8-bit output, matching the 8-bit formats that infoOf reports.
    params.use_camera_wb = 1;
    params.output_bps = 8;
    // Half size skips demosaicing; good enough when the caller shrinks the result anyway.
    if ((options.fast || options.halfSizeRaw) &&
        (options.desiredWidth > 0 || options.desiredHeight > 0) &&
        header.width / 2 >= options.desiredWidth && header.height / 2 >= options.desiredHeight)
      params.half_size = 1;
    s.check(s.raw().unpack(), "cannot decode the camera raw file");
    // Progress is reported at fixed points, 40 after unpacking and 90 after development, between
    // load's 0 and 100.
    if (options.progress) options.progress(40);
    s.check(s.raw().dcraw_process(), "cannot develop the camera raw picture");
    if (options.progress) options.progress(90);
    int code = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, ProcessedDeleter> out(
        s.raw().dcraw_make_mem_image(&code));
    s.check(code, "cannot develop the camera raw picture");
    // Confirms the form that the copy below relies on: an 8-bit bitmap with one or three colours
    // whose data holds at least width*height*colors bytes.
    if (!out || out->type != LIBRAW_IMAGE_BITMAP || out->bits != 8 ||
        (out->colors != 1 && out->colors != 3) || out->width == 0 || out->height == 0 ||
        static_cast<std::size_t>(out->width) * out->height * out->colors > out->data_size)
      throw Error("cannot develop the camera raw picture: the result has an unexpected form");
    ImageBuffer::checkSize(out->width, out->height);
    ImageBuffer image(out->width, out->height, out->colors == 1 ? pf8g : pf24RGB);
    for (int y = 0; y < image.height(); ++y) {
      const std::uint8_t* src = out->data + static_cast<std::size_t>(y) * out->width * out->colors;
      std::uint8_t* dst = image.scanLine(y);
      if (out->colors == 1) {
        // Grey rows need no reordering and are copied as they are.
        std::memcpy(dst, src, out->width);
        continue;
      }
      for (int x = 0; x < image.width(); ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeRawReader() {
  return std::make_shared<RawReader>();
}

}  // namespace pelmora

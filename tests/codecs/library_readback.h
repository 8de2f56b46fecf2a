#pragma once
// Reads back what the JPEG and PNG writers produce through libjpeg and libpng themselves, the
// independent readers, keeping what the tests look at: header fields, markers, chunks, pixels.

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/io_params.h"
#include "image/error.h"
#include "image/stream.h"

namespace pelmora::testing {

// A stream whose writes fail once limit bytes have gone through, as a full disk does.
class FailingStream : public MemoryStream {
 public:
  explicit FailingStream(std::size_t limit) : limit_(limit) {}
  void write(const void* data, std::size_t size) override {
    if (position() + size > limit_) throw Error("cannot write: no space left on device");
    MemoryStream::write(data, size);
  }

 private:
  std::size_t limit_;
};

struct DecodedJpeg {
  int width = 0, height = 0, components = 0;
  J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
  bool jfif = false;
  int densityUnit = 0, xDensity = 0, yDensity = 0;
  bool progressive = false;
  bool adobe = false;
  std::vector<std::pair<int, int>> sampling;  // h, v per component
  std::vector<JpegMarker> markers;            // APPn and COM segments in file order
  std::vector<std::uint8_t> pixels;           // rows in the requested output colour space
  int outComponents = 0;
};

namespace detail {
struct JpegReadError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
[[noreturn]] inline void jpegReadErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegReadError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
struct JpegReadState {
  jpeg_decompress_struct cinfo{};
  JpegReadError err{};
  bool created = false;
  ~JpegReadState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};
// Only trivially destructible locals here: the error exit jumps over this frame.
inline bool runJpegRead(JpegReadState& s, const std::vector<std::uint8_t>& bytes, J_COLOR_SPACE out,
                        DecodedJpeg& d) {
  s.cinfo.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = jpegReadErrorExit;
  if (setjmp(s.err.jump)) return false;
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  jpeg_mem_src(&s.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&s.cinfo, JPEG_APP0 + m, 0xFFFF);
  jpeg_save_markers(&s.cinfo, JPEG_COM, 0xFFFF);
  jpeg_read_header(&s.cinfo, TRUE);
  // The saved markers live until the decompression finishes.
  for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m; m = m->next)
    d.markers.push_back({static_cast<std::uint8_t>(m->marker),
                         std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
  s.cinfo.out_color_space = out;
  jpeg_start_decompress(&s.cinfo);
  // Header fields and component info are freed when the decompression finishes.
  const jpeg_decompress_struct& c = s.cinfo;
  d.width = static_cast<int>(c.image_width);
  d.height = static_cast<int>(c.image_height);
  d.components = c.num_components;
  d.colorSpace = c.jpeg_color_space;
  d.jfif = c.saw_JFIF_marker;
  d.densityUnit = c.density_unit;
  d.xDensity = c.X_density;
  d.yDensity = c.Y_density;
  d.progressive = c.progressive_mode;
  d.adobe = c.saw_Adobe_marker;
  for (int i = 0; i < c.num_components; ++i)
    d.sampling.emplace_back(c.comp_info[i].h_samp_factor, c.comp_info[i].v_samp_factor);
  d.outComponents = s.cinfo.output_components;
  const std::size_t stride = static_cast<std::size_t>(s.cinfo.output_width) * d.outComponents;
  d.pixels.resize(stride * s.cinfo.output_height);
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    JSAMPROW row = d.pixels.data() + stride * s.cinfo.output_scanline;
    jpeg_read_scanlines(&s.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&s.cinfo);
  return true;
}
}  // namespace detail

// Decodes a whole JPEG; out chooses the colour space of the pixels (JCS_RGB, JCS_GRAYSCALE,
// JCS_CMYK). Throws std::runtime_error with libjpeg's message when the data is not a JPEG.
inline DecodedJpeg decodeJpeg(const std::vector<std::uint8_t>& bytes, J_COLOR_SPACE out = JCS_RGB) {
  DecodedJpeg d;
  detail::JpegReadState s;
  if (!detail::runJpegRead(s, bytes, out, d))
    throw std::runtime_error(std::string("libjpeg: ") + s.err.message);
  return d;
}

struct DecodedPng {
  int width = 0, height = 0, bitDepth = 0, colorType = -1, interlace = 0;
  std::vector<png_color> palette;
  std::vector<png_byte> transparency;  // tRNS alpha per palette entry
  bool hasBackground = false;
  png_color_16 background{};
  bool hasPhys = false;
  png_uint_32 physX = 0, physY = 0;
  int physUnit = 0;
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::vector<png_byte>> rows;  // as stored: packed bits, indexes or samples
};

namespace detail {
struct PngSource {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos = 0;
};
inline void pngReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->pos + n > src->bytes->size()) png_error(png, "read past the end");
  std::memcpy(out, src->bytes->data() + src->pos, n);
  src->pos += n;
}
[[noreturn]] inline void pngReadError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
inline void pngReadWarning(png_structp, png_const_charp) {}
struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadState() { png_destroy_read_struct(&png, &info, nullptr); }
};
inline bool runPngRead(PngReadState& s, PngSource& src, DecodedPng& d) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &src, pngReadData);
  png_read_info(s.png, s.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  d.width = static_cast<int>(w);
  d.height = static_cast<int>(h);
  d.bitDepth = depth;
  d.colorType = type;
  d.interlace = interlace;
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  const png_size_t rowBytes = png_get_rowbytes(s.png, s.info);
  d.rows.assign(h, std::vector<png_byte>(rowBytes));
  std::vector<png_bytep> pointers;
  for (auto& r : d.rows) pointers.push_back(r.data());
  png_read_image(s.png, pointers.data());
  png_read_end(s.png, s.info);
  return true;
}
}  // namespace detail

// Decodes a whole PNG without transformations. Throws std::runtime_error when libpng refuses it.
inline DecodedPng decodePng(const std::vector<std::uint8_t>& bytes) {
  DecodedPng d;
  detail::PngReadState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::pngReadError,
                                 detail::pngReadWarning);
  s.info = png_create_info_struct(s.png);
  detail::PngSource src{&bytes};
  if (!detail::runPngRead(s, src, d)) throw std::runtime_error("libpng refused the data");
  png_colorp pal = nullptr;
  int n = 0;
  if (png_get_PLTE(s.png, s.info, &pal, &n)) d.palette.assign(pal, pal + n);
  png_bytep trans = nullptr;
  int nTrans = 0;
  png_color_16p transColor = nullptr;
  if (png_get_tRNS(s.png, s.info, &trans, &nTrans, &transColor) && trans)
    d.transparency.assign(trans, trans + nTrans);
  png_color_16p bg = nullptr;
  if (png_get_bKGD(s.png, s.info, &bg)) {
    d.hasBackground = true;
    d.background = *bg;
  }
  d.hasPhys = png_get_pHYs(s.png, s.info, &d.physX, &d.physY, &d.physUnit) != 0;
  png_textp text = nullptr;
  int nText = 0;
  png_get_text(s.png, s.info, &text, &nText);
  for (int i = 0; i < nText; ++i)
    d.texts.emplace_back(text[i].key,
                         std::string(text[i].text, text[i].compression > 0 ? text[i].itxt_length
                                                                           : text[i].text_length));
  return d;
}

}  // namespace pelmora::testing

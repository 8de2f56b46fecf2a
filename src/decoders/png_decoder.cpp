/*
 * Feeds libpng bytes from a span through a read callback that advances a cursor in PngSource, and
 * turns libpng's errors into a stored message and a longjmp that PngDecoder::run rethrows as
 * Error. decodePngToRgba reads the header inside one run, checks the size and allocates the
 * picture and its row pointers outside any run, then sets the transforms and reads the whole image
 * inside a second run.
 */
#include "decoders/png_decoder.h"

#include <cstdio>
#include <cstring>

#include "image/image_buffer.h"

namespace pelmora {

namespace {

// The message is copied into the source's fixed buffer before the jump, because run builds its
// Error from that buffer once setjmp returns; a null message becomes a fixed text, and snprintf
// cuts a long one to 255 characters.
extern "C" void onPngError(png_structp png, png_const_charp msg) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(src->message, sizeof src->message, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}

// An empty handler rather than none, so libpng has no warning printer of its own to fall back on.
extern "C" void onPngWarning(png_structp, png_const_charp) {}

extern "C" void readPngData(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // pos never passes the data size, so the subtraction cannot wrap; a request past the end raises
  // a libpng error instead of a short read.
  if (length > src->data.size() - src->pos) png_error(png, "the file is truncated");
  std::memcpy(out, src->data.data() + src->pos, length);
  src->pos += length;
}

}  // namespace

PngDecoder::PngDecoder(std::span<const std::uint8_t> data) {
  src_.data = data;
  // &src_ serves as both error pointer and io pointer, so both handlers above reach the message
  // buffer and the read cursor through it.
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src_, onPngError, onPngWarning);
  if (!png_) throw Error("PNG: cannot start the PNG library");
  info_ = png_create_info_struct(png_);
  if (!info_) {
    png_destroy_read_struct(&png_, nullptr, nullptr);
    throw Error("PNG: cannot start the PNG library");
  }
  png_set_read_fn(png_, &src_, readPngData);
}

PngDecoder::~PngDecoder() {
  png_destroy_read_struct(&png_, &info_, nullptr);
}

RgbaPicture decodePngToRgba(std::span<const std::uint8_t> bytes) {
  PngDecoder d(bytes);
  png_structp png = d.png();
  png_infop info = d.info();
  png_uint_32 width = 0, height = 0;
  d.run([&] {
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
  });
  ImageBuffer::checkSize(width, height);
  RgbaPicture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  // checkSize has already run, so width * height * 4 is counted in size_t on a size the pixel
  // limit allows.
  picture.rgba.resize(std::size_t{width} * height * 4);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = picture.rgba.data() + std::size_t{y} * width * 4;
  d.run([&] {
    // Every transform must be set before png_read_update_info, which fixes the row layout that the
    // check below tests.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers were laid out for four bytes per pixel before the transforms were applied;
    // any other layout is refused before png_read_image writes through them.
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4)
      png_error(png, "unexpected row layout");
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  });
  return picture;
}

}  // namespace pelmora

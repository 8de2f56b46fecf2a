/*
 * Reads PNG files through PngDecoder, keeping the stored pixel format, and treats a file whose
 * APNG layout reads as an animation as one page per frame. A still load reads the header into
 * ImageInfo, sets libpng transforms so that rows arrive in the buffer's own layout, then reads row
 * by row; rows carrying an alpha sample pass through a staging buffer that splitAlpha divides into
 * colour and an alpha plane, and palette transparency is applied afterwards from the tRNS table.
 * Animated pages go to loadFramePage with a cursor factory. Every public call decodes afresh from
 * the bytes.
 */
#include "decoders/png_reader.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decoders/apng_frames.h"
#include "decoders/apng_layout.h"
#include "decoders/deep_alpha.h"
#include "decoders/exif_block.h"
#include "decoders/png_decoder.h"
#include "image/error.h"

namespace pelmora {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct Header {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
};

// No transform is set yet, so the IHDR values are the file's own; png_read_info must be the first
// read on the decoder.
Header readHeader(PngDecoder& d) {
  Header h;
  d.run([&] {
    png_read_info(d.png(), d.info());
    png_get_IHDR(d.png(), d.info(), &h.width, &h.height, &h.bitDepth, &h.colorType, &h.interlace,
                 nullptr, nullptr);
  });
  return h;
}

ImageInfo infoOf(PngDecoder& d, const Header& h) {
  ImageInfo info;
  info.fileType = ftPNG;
  // Clamped so that a width beyond int stays positive here; the pixel limit is checked only when a
  // still picture is loaded.
  info.width = static_cast<int>(std::min<png_uint_32>(h.width, 0x7FFFFFFF));
  info.height = static_cast<int>(std::min<png_uint_32>(h.height, 0x7FFFFFFF));
  info.bitsPerSample = h.bitDepth;
  // No transform is set at this point, so this counts stored samples: 1 for palette and grey, 2
  // for grey with alpha, 3 for RGB, 4 for RGBA.
  info.samplesPerPixel = png_get_channels(d.png(), d.info());
  const bool trns = png_get_valid(d.png(), d.info(), PNG_INFO_tRNS) != 0;
  info.hasAlpha = trns || (h.colorType & PNG_COLOR_MASK_ALPHA) != 0;
  const bool colour = (h.colorType & PNG_COLOR_MASK_COLOR) != 0;
  // Grey with alpha or tRNS stays pf8g even at 1 bit, so that loadStill widens its rows to a byte
  // per sample; 2- and 4-bit grey become pf8g too.
  if (h.colorType == PNG_COLOR_TYPE_PALETTE)
    info.pixelFormat = pf8p;
  else if (colour)
    info.pixelFormat = h.bitDepth == 16 ? pfRGB48 : pf24RGB;
  else if (h.bitDepth == 16)
    info.pixelFormat = pf16g;
  else if (h.bitDepth == 1 && !info.hasAlpha)
    info.pixelFormat = pf1g;
  else
    info.pixelFormat = pf8g;

  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(d.png(), d.info(), &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER &&
      resX > 0 && resY > 0) {
    // pHYs counts pixels per metre and an inch is 0.0254 m, so 2835 px/m gives 72.009, rounded to
    // 72; the floor of 1 keeps a tiny density from becoming 0.
    info.dpiX = std::max(1, static_cast<int>(std::lround(resX * 0.0254)));
    info.dpiY = std::max(1, static_cast<int>(std::lround(resY * 0.0254)));
  }
#ifdef PNG_eXIf_SUPPORTED
  png_bytep exif = nullptr;
  png_uint_32 exifSize = 0;
  // The eXIf payload comes without the six-byte Exif header, which is put in front of it before
  // exifOrientation reads the block.
  if (png_get_eXIf_1(d.png(), d.info(), &exifSize, &exif) && exif && exifSize > 0) {
    static constexpr std::uint8_t kExifHead[6] = {'E', 'x', 'i', 'f', 0, 0};
    info.exif.assign(kExifHead, kExifHead + 6);
    info.exif.insert(info.exif.end(), exif, exif + exifSize);
    info.exifPresent = true;
    info.orientation = exifOrientation(info.exif);
  }
#endif
  png_charp iccName = nullptr;
  int iccCompression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccSize = 0;
  if (png_get_iCCP(d.png(), d.info(), &iccName, &iccCompression, &icc, &iccSize) && icc &&
      iccSize > 0)
    info.iccProfile.assign(icc, icc + iccSize);
  return info;
}

class PngReader final : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    return data.size() >= 8 && std::memcmp(data.data(), kSignature, 8) == 0;
  }

  // stillInfo runs for its throw alone: a header libpng refuses fails the call even when an
  // animation layout could be read.
  int pageCount(std::span<const std::uint8_t> data) const override {
    stillInfo(data);
    // A layout that readsAsAnimation rejects is dropped, so such a file counts as one page, its
    // still picture.
    const std::optional<ApngLayout> animation = animationOf(data);
    return animation ? static_cast<int>(animation->frames.size()) : 1;
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    const ImageInfo still = stillInfo(data);
    const std::optional<ApngLayout> animation = animationOf(data);
    if (!animation) {
      checkPage(page, 1);
      return still;
    }
    checkPage(page, static_cast<int>(animation->frames.size()));
    return apngPageInfo(still, *animation, page);
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* infoOut) const override {
    const std::optional<ApngLayout> animation = animationOf(data);
    if (!animation) {
      checkPage(page, 1);
      return loadStill(data, options, infoOut);
    }
    checkPage(page, static_cast<int>(animation->frames.size()));
    LoadProgress progress(options);
    progress.start();
    ImageInfo info;
    // Frames are composed onto the canvas one after another, so page N needs frames 0..N.
    ImageBuffer image = loadFramePage(
        data, page, options, progress, &info, SourceKind::ApngFrames,
        [](std::span<const std::uint8_t> bytes) {
          // The lambda has no captures; it reads the layout and the still info again from the
          // bytes it is handed.
          std::optional<ApngLayout> layout = animationOf(bytes);
          if (!layout) throw Error("PNG: the animation cannot be read");
          return openApngCursor(std::move(*layout), stillInfo(bytes));
        });
    progress.finish();
    if (infoOut) *infoOut = std::move(info);
    return image;
  }

 private:
  // What the header says of the default image (the still picture).
  static ImageInfo stillInfo(std::span<const std::uint8_t> data) {
    PngDecoder d(data);
    return infoOf(d, readHeader(d));
  }

  // The animation the file holds, if it is read as one.
  static std::optional<ApngLayout> animationOf(std::span<const std::uint8_t> data) {
    std::optional<ApngLayout> layout = readApngLayout(data);
    if (layout && !readsAsAnimation(*layout)) layout.reset();
    return layout;
  }

  static ImageBuffer loadStill(std::span<const std::uint8_t> data, const LoadOptions& options,
                               ImageInfo* infoOut) {
    LoadProgress progress(options);
    progress.start();
    PngDecoder d(data);
    png_structp png = d.png();
    png_infop pi = d.info();
    const Header h = readHeader(d);
    ImageInfo info = infoOf(d, h);
    // The unclamped header values are checked, so a side beyond int is refused before the image is
    // allocated.
    ImageBuffer::checkSize(h.width, h.height);
    const int width = info.width, height = info.height;

    // Palette transparency becomes an alpha plane looked up per index, so the palette stays.
    std::vector<std::uint8_t> paletteAlpha;
    // png_set_interlace_handling returns 7 for Adam7 and 1 otherwise.
    int passes = 1;
    int channels = 0;  // bytes per sample times samples of the rows libpng hands over
    d.run([&] {
      // Palette indices stay indices for pf8p: packing spreads 1-, 2- and 4-bit indices one per
      // byte, and tRNS is kept aside instead of expanded.
      if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_bytep trans = nullptr;
        int numTrans = 0;
        if (png_get_tRNS(png, pi, &trans, &numTrans, nullptr) && trans && numTrans > 0)
          paletteAlpha.assign(trans, trans + numTrans);
        if (h.bitDepth < 8) png_set_packing(png);
      } else {
        // Grey or colour tRNS becomes a real alpha sample, which widens rows to two or four
        // samples and sends them through splitAlpha.
        if (png_get_valid(png, pi, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        // 1-bit grey without alpha stays packed eight pixels per byte for pf1g; other low depths
        // are widened to 8 bits.
        if (h.bitDepth < 8 && info.pixelFormat != pf1g) png_set_expand_gray_1_2_4_to_8(png);
      }
      if (h.bitDepth == 16) png_set_swap(png);  // native little-endian samples
      // Only 8-bit colour is reordered; pfRGB48 rows keep the file's red, green, blue order.
      if (info.pixelFormat == pf24RGB) png_set_bgr(png);
      passes = png_set_interlace_handling(png);
      png_read_update_info(png, pi);
      // Counted in bytes: 16-bit RGBA gives 4 * 2 = 8 bytes per pixel.
      channels = png_get_channels(png, pi) * (h.bitDepth == 16 ? 2 : 1);
    });

    ImageBuffer image(width, height, info.pixelFormat);
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_colorp pal = nullptr;
      int count = 0;
      d.run([&] { png_get_PLTE(png, pi, &pal, &count); });
      for (int i = 0; i < count && pal; ++i)
        image.palette().push_back(Rgb{pal[i].red, pal[i].green, pal[i].blue});
    }

    // Rows with an alpha sample are read into a separate buffer and split afterwards.
    const bool split = (h.colorType == PNG_COLOR_TYPE_PALETTE)
                           ? false
                           : (png_get_channels(png, pi) == 2 || png_get_channels(png, pi) == 4);
    // For example, 100 pixels of 8-bit grey with alpha give 100 * 2 = 200 bytes.
    const std::size_t srcRow = static_cast<std::size_t>(width) * channels;
    std::vector<std::uint8_t> staging;
    // A deep page's alpha plane is 16-bit and keeps 16-bit alpha whole.
    ImageBuffer* alpha = nullptr;
    if (split) {
      // Each interlace pass adds pixels to rows an earlier pass began, so every row must be kept
      // until the last pass; without interlace one row is reused and split at once.
      staging.resize(passes > 1 ? srcRow * height : srcRow);
      alpha = &image.alphaChannel();
    }

    // Progress counts rows over all passes, so an Adam7 image 10 rows high reports steps up to 70.
    const std::int64_t total = std::int64_t{passes} * height;
    for (int pass = 0; pass < passes; ++pass) {
      for (int y = 0; y < height; ++y) {
        // Without alpha libpng writes straight into the image row, which the transforms above have
        // shaped to the buffer's layout.
        png_bytep row = !split ? image.scanLine(y) : staging.data() + (passes > 1 ? srcRow * y : 0);
        d.run([&] { png_read_row(png, row, nullptr); });
        if (split && passes == 1) splitAlpha(image, *alpha, y, row);
        progress.step(std::int64_t{pass} * height + y + 1, total);
      }
    }
    // With interlace the split waits until the last pass has completed every staging row.
    if (split && passes > 1)
      for (int y = 0; y < height; ++y) splitAlpha(image, *alpha, y, staging.data() + srcRow * y);
    // Chunks after the image data are read too, and an error among them still throws.
    d.run([&] { png_read_end(png, nullptr); });

    // The tRNS table may be shorter than the palette; padding it to 256 with 255 makes the missing
    // indices opaque and lets any byte index it, e.g. 3 entries leave indices 3 to 255 opaque.
    if (!paletteAlpha.empty()) {
      paletteAlpha.resize(256, 255);
      ImageBuffer& alpha = image.alphaChannel();
      for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = image.scanLine(y);
        std::uint8_t* a = alpha.scanLine(y);
        for (int x = 0; x < width; ++x) a[x] = paletteAlpha[s[x]];
      }
    }
    progress.finish();
    if (infoOut) *infoOut = std::move(info);
    return image;
  }

  // Moves the colour samples of a row with alpha into the image and the alpha samples into the
  // plane: whole into a 16-bit plane, the high byte of 16-bit alpha into an 8-bit one.
  static void splitAlpha(ImageBuffer& image, ImageBuffer& alpha, int y, const std::uint8_t* src) {
    const int width = image.width();
    std::uint8_t* dst = image.scanLine(y);
    std::uint8_t* a = alpha.scanLine(y);
    const int colourBytes = static_cast<int>(image.rowBytes() / static_cast<std::size_t>(width));
    const bool wide = image.pixelFormat() == pf16g || image.pixelFormat() == pfRGB48;
    const int sampleBytes = wide ? 2 : 1;
    const int planeBytes = alpha.pixelFormat() == pf16g ? 2 : 1;
    // A source pixel is its colour followed by one alpha sample of the colour's width: 8-bit RGBA
    // is 3 + 1 = 4 bytes, 16-bit grey with alpha 2 + 2 = 4.
    const int pixelBytes = colourBytes + sampleBytes;
    for (int x = 0; x < width; ++x, src += pixelBytes, dst += colourBytes, a += planeBytes) {
      std::memcpy(dst, src, static_cast<std::size_t>(colourBytes));
      const std::uint8_t* sample = src + colourBytes;
      // Equal widths copy whole; a 16-bit sample into an 8-bit plane keeps sample[1], the high
      // byte once png_set_swap made samples little-endian; an 8-bit sample into a 16-bit plane is
      // multiplied by 257, so 255 becomes 65535.
      if (planeBytes == sampleBytes)
        std::memcpy(a, sample, static_cast<std::size_t>(planeBytes));
      else if (wide)
        *a = sample[1];
      else
        storeNative16(a, static_cast<std::uint16_t>(sample[0] * 257));
    }
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makePngReader() {
  return std::make_shared<PngReader>();
}

}  // namespace pelmora

/*
 * Writes a still GIF. WriteGifStream checks the record and turns the picture into one index byte
 * per pixel: black and white for 1 bit, otherwise the quantizer's palette or the picture's own
 * indexes. It then writes the header, the global table, the control extension and the descriptor,
 * followed by the LZW data through the encoder hook and the comments with the trailer.
 * appendGifImageHead and gifCommentsAndTrailer also serve the animation writer. Progress goes 0,
 * 30, 70, 100, and a stop is honoured between steps.
 */
#include "codecs/gif_writer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/colour_reduction.h"
#include "codecs/gif_lzw.h"
#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

namespace {

// GIF's 16-bit fields are little-endian: 300 is written 0x2C, 0x01.
void putLE16(std::vector<std::uint8_t>& v, int x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

// True when every index byte is below limit; with 8 bits and alpha, limit 255 keeps index 255 free
// for transparent pixels.
bool indexesBelow(const ImageBuffer& image, int limit) {
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x)
      if (p[x] >= limit) return false;
  }
  return true;
}

// Bits above 8 pass this check; the caller caps them to 8.
void refuseWhatGifCannotHold(const ImageBuffer& image, const IOParams& params) {
  if (image.empty()) throw Error("cannot write an empty picture as GIF");
  if (image.width() > 0xFFFF || image.height() > 0xFFFF)
    throw Error("a GIF image can be at most 65535 pixels wide and high");
  if (params.GifVersion.size() != 6)
    throw Error("the GIF version must be six characters, such as GIF89a");
  if (params.BitsPerSample < 1) throw Error("a GIF image needs 1 to 8 bits per pixel");
}

}  // namespace

// A graphic control extension (0x21 0xF9, four data bytes, terminator) followed by an image
// descriptor (0x2C, position, size, flags). The first flags byte holds disposal from bit 2 and
// transparency in bit 0, so disposal 2 with transparency gives 9.
void appendGifImageHead(std::vector<std::uint8_t>& bytes, const GifImageHead& h) {
  bytes.insert(bytes.end(), {0x21, 0xF9, 4});
  bytes.push_back(static_cast<std::uint8_t>((h.transparent ? 1 : 0) + h.disposal * 4));
  putLE16(bytes, h.delay);
  bytes.push_back(static_cast<std::uint8_t>(h.transparentIndex));
  bytes.push_back(0);
  bytes.push_back(0x2C);
  putLE16(bytes, h.left);
  putLE16(bytes, h.top);
  putLE16(bytes, h.width);
  putLE16(bytes, h.height);
  bytes.push_back(h.packed);
}

std::vector<std::uint8_t> gifCommentsAndTrailer(const std::vector<std::string>& comments) {
  // Long lines go out as several sub-blocks; an empty line has no sub-block, as a zero length
  // byte would end the extension early. Without any text the extension is left out: an empty
  // comment block is legal, but giflib's DGifSlurp (and the programs built on it) refuse it.
  std::vector<std::uint8_t> tail{0x21, 0xFE};
  for (const std::string& line : comments) {
    // A line of 600 bytes becomes sub-blocks of 255, 255 and 90 bytes.
    for (std::size_t at = 0; at < line.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, line.size() - at);
      tail.push_back(static_cast<std::uint8_t>(n));
      tail.insert(tail.end(), line.begin() + static_cast<std::ptrdiff_t>(at),
                  line.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
  }
  // A size of 2 means only the introducer is there, so there is no text.
  if (tail.size() == 2) {
    tail.clear();
  } else {
    tail.push_back(0);
  }
  tail.push_back(0x3B);
  return tail;
}

WritePlan WriteGifStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress) {
  WritePlan plan;
  plan.handed = image.pixelFormat();
  progress.report(0);
  if (progress.aborted()) return plan;
  refuseWhatGifCannotHold(image, params);
  const int bits = std::min(params.BitsPerSample, 8);
  plan.bitsPerSample = bits;
  plan.samplesPerPixel = 1;

  const int width = image.width();
  const int height = image.height();
  // The transparency of this save follows this picture alone; the record's own flag is the
  // caller's and is not changed, so one save cannot leave transparency to the next.
  const bool hasAlpha = image.hasAlphaChannel() || image.pixelFormat() == pfRGBA32;
  // With alpha the last entry is reserved: 8 bits give 255 colours and transparent index 255.
  const int tableSize = 1 << bits;
  const int colours = hasAlpha ? tableSize - 1 : tableSize;
  const int transparentIndex = colours;

  // Entries the palette leaves unset stay zero and are written black.
  std::array<Rgb, 256> table{};
  std::vector<std::uint8_t> indexes(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height));
  std::optional<ImageBuffer> converted;
  std::unique_ptr<Quantizer> quantizer;

  // TwoColourReduce is tried before plain conversion. Bits unpack most significant first, so x 10
  // reads bit 5 of byte 1; 0 maps to black and 1 to white.
  if (bits == 1) {
    const ImageBuffer* bitsImage = &image;
    if (image.pixelFormat() != pf1g) {
      if (auto two = TwoColourReduce(image))
        converted = std::move(two->bits);
      else
        converted = convertTo(image, pf1g);
      bitsImage = &*converted;
    }
    table[0] = Rgb{0, 0, 0};
    table[1] = Rgb{255, 255, 255};
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = bitsImage->scanLine(y);
      std::uint8_t* o = &indexes[static_cast<std::size_t>(y) * width];
      for (int x = 0; x < width; ++x) o[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
  } else {
    // Palette pictures keep their index bytes only when these fit the table (and stay clear
    // of the transparent entry); any other picture is quantized from 24-bit colour.
    const bool ownIndexes = image.pixelFormat() == pf8p && indexesBelow(image, colours);
    if (!ownIndexes && image.pixelFormat() != pf24RGB) converted = convertTo(image, pf24RGB);
    const ImageBuffer& work = converted ? *converted : image;
    quantizer = std::make_unique<Quantizer>(work, colours);
    const std::vector<Rgb>& palette = quantizer->palette();
    std::copy_n(palette.begin(), std::min<std::size_t>(palette.size(), colours), table.begin());
    // A pixel whose alpha is below 255 takes the transparent index, whatever colour it was given.
    const ImageBuffer* alpha = hasAlpha ? work.alphaChannelOrNull() : nullptr;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* o = &indexes[static_cast<std::size_t>(y) * width];
      if (ownIndexes)
        std::copy_n(work.scanLine(y), width, o);
      else
        quantizer->indexRow(work.scanLine(y), width, o);
      if (alpha) {
        const std::uint8_t* a = alpha->scanLine(y);
        for (int x = 0; x < width; ++x)
          if (a[x] < 255) o[x] = static_cast<std::uint8_t>(transparentIndex);
      }
    }
  }

  progress.report(30);
  if (progress.aborted()) return plan;

  // A colour the quantizer's palette lacks still maps to an entry inside the written table.
  const bool rgbSource = quantizer && quantizer->kind() != QuantizerKind::OwnPalette;
  // The quantizer's answer counts only inside the written colours; otherwise the nearest of the
  // first colours entries is used. The 1-bit path has no quantizer and always takes the nearest.
  auto lookUp = [&](Rgb c) {
    if (rgbSource) {
      const int i = quantizer->IndexOf(c);
      if (i >= 0 && i < colours) return i;
    }
    return nearestPaletteIndex(std::vector<Rgb>(table.begin(), table.begin() + colours),
                               static_cast<std::size_t>(colours), c);
  };
  const int background = lookUp(params.GifBackgroundColor);
  const bool transparent = params.GifTransparent || hasAlpha;
  // With alpha it is the reserved index; otherwise it is the entry nearest GifTransparentColor,
  // flagged only when GifTransparent is set.
  const int transparentWritten = hasAlpha ? transparentIndex : lookUp(params.GifTransparentColor);

  std::vector<std::uint8_t> head;
  // This reserves the largest head: 13 bytes of signature and screen descriptor, 256 three-byte
  // entries, an 8-byte extension and a 10-byte descriptor.
  head.reserve(13 + 3 * 256 + 8 + 10);
  head.insert(head.end(), params.GifVersion.begin(), params.GifVersion.end());
  putLE16(head, width);
  putLE16(head, height);
  // Global table flag 0x80, colour resolution bits - 1 from bit 4 and table size bits - 1 from bit
  // 0: 8 bits give 0xF7.
  head.push_back(static_cast<std::uint8_t>(0x80 + ((bits - 1) << 4) + (bits - 1)));
  head.push_back(static_cast<std::uint8_t>(background));
  head.push_back(0);
  for (int i = 0; i < tableSize; ++i) {
    head.push_back(table[i].r);
    head.push_back(table[i].g);
    head.push_back(table[i].b);
  }
  // One image covering the whole picture at GifLeft, GifTop, with disposal kept to three bits and
  // no local table.
  appendGifImageHead(head,
                     GifImageHead{params.GifDisposal & 7, transparent, params.GifDelayTime,
                                  transparentWritten, params.GifLeft, params.GifTop, width, height,
                                  static_cast<std::uint8_t>(params.GifInterlaced ? 0x40 : 0)});
  out.write(head);
  plan.palette.assign(table.begin(), table.begin() + tableSize);

  progress.report(70);
  if (progress.aborted()) return plan;

  // The record's hook comes first and the process-wide default next; when both are null the save
  // ends with an error.
  const GifLzwEncoderHook encoder =
      params.GifLzwEncoder ? params.GifLzwEncoder : defaultGifLzwEncoder();
  if (!encoder) {
    throw Error("no GIF image encoder is available");
  }
  encoder(out, height, width, params.GifInterlaced, indexes.data(), bits);
  // The pixels, quantizer and indexes are released before the trailer; the swap frees the vector's
  // storage too.
  converted.reset();
  quantizer.reset();
  std::vector<std::uint8_t>().swap(indexes);

  out.write(gifCommentsAndTrailer(params.GifComments));
  progress.report(100);
  return plan;
}

namespace {

// Holds no state: stills go to WriteGifStream and animations to beginGifAnimation, and the write
// target is ignored.
class GifWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    return WriteGifStream(out, image, params, progress);
  }
  std::unique_ptr<AnimationWriter> beginAnimation(std::unique_ptr<Stream> out,
                                                  const IOParams& params,
                                                  const AnimationHeader& header) const override {
    return beginGifAnimation(std::move(out), params, header);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> gifWriter() {
  return std::make_shared<const GifWriter>();
}

}  // namespace pelmora

/*
 * Rewrites a whole working buffer to another colour depth row by row and reports progress through
 * RowProgress after each row. DitherToBlackAndWhite, ConvertToGrey and ReduceColours first bring
 * the buffer to pf24RGB, whose pixel bytes are handled in blue, green, red order. The dither and
 * the expansion build a new buffer in the other format, copy the alpha plane onto it, and then
 * move it over the original. TwoColourReduce works on a converted copy and gives up as soon as a
 * third colour appears.
 */
#include "codecs/colour_reduction.h"

#include <string>
#include <utility>
#include <vector>

#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

// Cells range over 0..63, and a pixel's bit is set when its cell is below the pixel's level. A
// level of 0 therefore never sets the bit, and a level of 64 always does.
const int kDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// The weighted sum is kept in hundredths and divided by 100, with halves going to the even
// quotient. For example, r=10, g=0, b=5 gives 250, so q=2 with remainder 50; 2 is even, so the
// result stays 2.
int roundedGreyLevel(Rgb c) {
  const int v = 21 * c.r + 71 * c.g + 8 * c.b;
  int q = v / 100;
  const int rem = v % 100;
  if (rem > 50 || (rem == 50 && (q & 1))) ++q;
  return q;
}

namespace {

class RowProgress {
 public:
  // Holds a reference to the callback, so a RowProgress must not outlive the argument it was built
  // from.
  RowProgress(const ReductionProgress& callback, int height)
      : callback_(callback), height_(height) {}
  void rowDone(int rowsDone) const {
    // Dividing by height + 0.5 keeps the last row below 100: a height of 10 gives trunc(1000 /
    // 10.5) = 95.
    if (callback_) callback_(static_cast<int>(rowsDone * 100.0 / (height_ + 0.5)));
  }

 private:
  const ReductionProgress& callback_;
  int height_;
};

void ensureRgb24(ImageBuffer& image) {
  if (image.empty()) throw Error("the picture is empty");
  if (image.pixelFormat() != pf24RGB) convertInPlace(image, pf24RGB);
}

// Moves the alpha plane of from (if any) onto to, which has the same size.
void carryAlpha(ImageBuffer& from, ImageBuffer& to) {
  if (from.hasAlphaChannel()) to.setAlphaChannel(ImageBuffer(from.alphaChannel()));
}

}  // namespace

void DitherToBlackAndWhite(ImageBuffer& image, const ReductionProgress& progress) {
  ensureRgb24(image);
  ImageBuffer out(image.width(), image.height(), pf1g);
  const RowProgress rows(progress, image.height());
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.scanLine(y);
    std::uint8_t* o = out.scanLine(y);
    for (int x = 0; x < image.width(); ++x, p += 3) {
      // Near-white pixels, with every byte 251 or more, take level 64, which beats every matrix
      // cell, so they always become 1 bits.
      const int level =
          (p[0] >= 251 && p[1] >= 251 && p[2] >= 251) ? 64 : greyLevel(p[2], p[1], p[0]) / 4;
      if (kDitherMatrix[x & 7][y & 7] < level)
        o[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
    rows.rowDone(y + 1);
  }
  // The alpha plane is copied before the move below replaces the original buffer.
  carryAlpha(image, out);
  image = std::move(out);
}

void ConvertToGrey(ImageBuffer& image, const ReductionProgress& progress) {
  ensureRgb24(image);
  const RowProgress rows(progress, image.height());
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* p = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x, p += 3)
      p[0] = p[1] = p[2] = greyLevel(p[2], p[1], p[0]);
    rows.rowDone(y + 1);
  }
}

void ReduceColours(ImageBuffer& image, int colours, const ReductionProgress& progress) {
  if (colours < 3 || colours > 1024)
    throw Error("cannot reduce a picture to " + std::to_string(colours) + " colours");
  ensureRgb24(image);
  // The palette is built from the whole picture before any row is rewritten. Each row is indexed
  // before the loop overwrites it.
  const Quantizer quantizer(image, colours);
  const std::vector<Rgb>& palette = quantizer.palette();
  // 16-bit indices are enough for palettes of up to 1024 entries.
  std::vector<std::uint16_t> index(static_cast<std::size_t>(image.width()));
  const RowProgress rows(progress, image.height());
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* p = image.scanLine(y);
    quantizer.indexRow(p, image.width(), index.data());
    for (int x = 0; x < image.width(); ++x, p += 3) {
      const Rgb& c = palette[index[x]];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
    rows.rowDone(y + 1);
  }
}

void ExpandToTrueColour(ImageBuffer& image, const ReductionProgress& progress) {
  // Other formats are left untouched, and no progress is reported for them.
  if (image.pixelFormat() != pf1g) return;
  ImageBuffer out(image.width(), image.height(), pf24RGB);
  const RowProgress rows(progress, image.height());
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* bits = image.scanLine(y);
    std::uint8_t* o = out.scanLine(y);
    for (int x = 0; x < image.width(); ++x, o += 3) {
      const std::uint8_t v = (bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      o[0] = o[1] = o[2] = v;
    }
    rows.rowDone(y + 1);
  }
  carryAlpha(image, out);
  image = std::move(out);
}

std::optional<TwoColourResult> TwoColourReduce(const ImageBuffer& source) {
  if (source.empty()) return std::nullopt;
  ImageBuffer converted;
  const ImageBuffer* image = &source;
  if (source.pixelFormat() != pf24RGB) {
    converted = convertTo(source, pf24RGB);
    image = &converted;
  }
  ImageBuffer bits(image->width(), image->height(), pf1g);
  std::uint32_t first = 0, second = 0;
  int found = 0;
  for (int y = 0; y < image->height(); ++y) {
    const std::uint8_t* p = image->scanLine(y);
    std::uint8_t* o = bits.scanLine(y);
    for (int x = 0; x < image->width(); ++x, p += 3) {
      // Packs the pixel as red, green, blue from high to low so that colours compare as one
      // number.
      const std::uint32_t c = (static_cast<std::uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
      // The first pixel fixes colour a, whose pixels keep 0 bits. The first different colour
      // becomes b with 1 bits, and any third colour ends the search with nothing.
      if (found == 0) {
        first = c;
        found = 1;
      }
      if (c == first) continue;
      if (found == 1) {
        second = c;
        found = 2;
      } else if (c != second) {
        return std::nullopt;
      }
      o[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
  }
  // A picture with a single colour leaves found at 1 and gives nothing.
  if (found != 2) return std::nullopt;
  auto rgb = [](std::uint32_t c) {
    return Rgb{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
               static_cast<std::uint8_t>(c)};
  };
  TwoColourResult result{std::move(bits), rgb(first), rgb(second)};
  // On equal rounded grey levels, the first pixel's colour stays a.
  if (roundedGreyLevel(result.b) < roundedGreyLevel(result.a)) {
    // Keep 0 bits for the darker colour.
    for (int y = 0; y < result.bits.height(); ++y) {
      std::uint8_t* o = result.bits.scanLine(y);
      for (std::size_t i = 0; i < result.bits.rowBytes(); ++i)
        o[i] = static_cast<std::uint8_t>(~o[i]);
      // Inverting also sets the padding bits past the width, so they are cleared again. For
      // example, a width of 10 in 2 bytes gives spare 6, and the mask 0xFF << 6 keeps only the top
      // two bits of the last byte.
      const int spare = static_cast<int>(result.bits.rowBytes() * 8) - result.bits.width();
      if (spare > 0) o[result.bits.rowBytes() - 1] &= static_cast<std::uint8_t>(0xFF << spare);
    }
    std::swap(result.a, result.b);
  }
  return result;
}

}  // namespace pelmora

/*
 * Writes one picture as a TGA file. It checks the size, then picks a pixel depth from the
 * requested samples and bits. It brings the rows into that form: a two-colour reduction for 1 bit,
 * a quantizer's palette for 4 and 8 bits, a 24-bit copy otherwise. It then writes the header, the
 * image id and the colour map, the rows top first (run-length coded at 8 and 24 bits when asked),
 * the extension area and the footer. The returned plan tells the caller the layout actually
 * written, and TgaWriter passes the picture's transparency mask, which is what turns 24 bits into
 * 32.
 */
#include "codecs/tga_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "codecs/colour_reduction.h"
#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

namespace {

constexpr int kMaxSide = 65535;  // width and height are 16-bit fields
// The extension area's fixed size, which the area also stores as its own first field.
constexpr std::size_t kExtensionSize = 495;
constexpr std::size_t kTextField = 41;  // 40 characters and the terminating zero

// Stores v as a little-endian 16-bit field. Values outside 0..65535 are held at the nearer end, so
// a negative origin is written as 0.
void put16(std::uint8_t* p, int v) {
  const int c = std::clamp(v, 0, 65535);
  p[0] = static_cast<std::uint8_t>(c);
  p[1] = static_cast<std::uint8_t>(c >> 8);
}

// Copies at most 40 characters. The terminating zero and the rest of the field come from the
// zero-filled buffer the caller passes, so longer text is cut instead of running into the next
// field.
void putText(std::uint8_t* p, const std::string& text) {
  std::memcpy(p, text.data(), std::min(text.size(), kTextField - 1));
}

// A ratio stored as numerator / 10000; values past the 16-bit field are held at its ends.
void putRatio(std::uint8_t* p, double value) {
  // Example: 1.5 gives 15000 / 10000, and 7.0 gives 70000, which is held at 65535. A negative
  // value gives 0, and so do NaN and infinities, which fail the isfinite test.
  const double scaled = std::trunc(value * 10000.0);
  put16(p, std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, 0.0, 65535.0)) : 0);
  put16(p + 2, 10000);
}

// Builds the area in a zeroed array, so every field not set below (comments, job time, software id
// and the trailing offsets) is written as zeros.
std::array<std::uint8_t, kExtensionSize> extensionArea(const IOParams& params) {
  std::array<std::uint8_t, kExtensionSize> e{};
  put16(e.data(), static_cast<int>(kExtensionSize));
  putText(e.data() + 2, params.TgaAuthor);
  const TgaDateTime& d = params.TgaDate;
  const int stamp[6] = {d.month, d.day, d.year, d.hour, d.minute, d.second};
  // Six 16-bit fields from byte 367 in the order month, day, year, hour, minute, second.
  for (int i = 0; i < 6; ++i) put16(e.data() + 367 + 2 * i, stamp[i]);
  putText(e.data() + 379, params.TgaJobName);
  // The key colour goes as four bytes: a zero, then red, green and blue.
  const Rgb key = rgbOf(params.TgaKeyColour);
  e[470] = 0;
  e[471] = key.r;
  e[472] = key.g;
  e[473] = key.b;
  putRatio(e.data() + 474, params.TgaAspectRatio);
  putRatio(e.data() + 478, params.TgaGamma);
  return e;
}

}  // namespace

// Greedy pass: at each position a run of two or more equal pixels wins, otherwise a raw packet is
// grown. Example with pixels A A A B C D D: a run packet 0x82 A, then a raw packet 0x01 B C that
// stops before the equal pair D D, then 0x81 D.
void TgaRleEncodeRow(const std::uint8_t* pixels, int count, int bytesPerPixel,
                     std::vector<std::uint8_t>& out) {
  const auto bpp = static_cast<std::size_t>(bytesPerPixel);
  auto at = [&](int i) { return pixels + static_cast<std::size_t>(i) * bpp; };
  auto same = [&](int a, int b) { return std::memcmp(at(a), at(b), bpp) == 0; };
  int i = 0;
  while (i < count) {
    int run = 1;
    while (run < 128 && i + run < count && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(0x80 + run - 1));
      out.insert(out.end(), at(i), at(i) + bpp);
      i += run;
      continue;
    }
    int end = i;
    while (end < count && end - i < 128 && !(end + 1 < count && same(end, end + 1))) ++end;
    // The count byte is the number of raw pixels minus one, with the top bit clear.
    out.push_back(static_cast<std::uint8_t>(end - i - 1));
    out.insert(out.end(), at(i), at(end));
    i = end;
  }
}

namespace {

// The layout the header is written for: bits per pixel, whether the rows are palette indices or
// grey levels, and whether they are run-length coded.
struct TgaForm {
  int depth;
  bool mapped, grey, compressed;
};

// The header, the image id and the colour map.
void writeHeader(Stream& out, const IOParams& params, const TgaForm& form,
                 const std::vector<Rgb>& palette, int width, int height) {
  const int depth = form.depth;
  const bool mapped = form.mapped, grey = form.grey, compressed = form.compressed;
  std::uint8_t header[18] = {};
  // At most 254 characters are kept so that, with the zero written after the id, the length still
  // fits in one byte.
  const std::string id = params.TgaImageId.substr(0, 254);  // the length byte counts the zero
  header[0] = static_cast<std::uint8_t>(id.size() + 1);
  header[1] = mapped ? 1 : 0;
  // Image type: 3 for 1-bit rows, 1 or 9 for colour-mapped rows, 3 or 11 for grey, 2 or 10 for
  // true colour. The second value of each pair is the run-length coded one.
  if (depth == 1)
    header[2] = 3;
  else if (mapped)
    header[2] = compressed ? 9 : 1;
  else if (grey)
    header[2] = compressed ? 11 : 3;
  else
    header[2] = compressed ? 10 : 2;
  // The map starts at index 0 (bytes 3 and 4 stay zero), has one entry per palette colour, and
  // uses 24 bits per entry.
  if (mapped) {
    put16(header + 5, static_cast<int>(palette.size()));
    header[7] = 24;
  }
  put16(header + 8, params.TgaXOrigin);
  put16(header + 10, params.TgaYOrigin);
  put16(header + 12, width);
  put16(header + 14, height);
  header[16] = static_cast<std::uint8_t>(depth);
  // Bit 5 puts the first row at the top. The low bits give the alpha bits per pixel, which is 8
  // for 32-bit rows.
  header[17] = depth == 32 ? 0x28 : 0x20;
  out.write(header, sizeof header);
  out.write(id.data(), id.size());
  out.writeByte(0);
  if (mapped) {
    std::vector<std::uint8_t> map;
    map.reserve(3 * palette.size());
    // Each map entry is stored blue, green, red.
    for (const Rgb& c : palette) map.insert(map.end(), {c.b, c.g, c.r});
    out.write(map);
  }
}

}  // namespace

WritePlan WriteTgaStream(Stream& out, const ImageBuffer& given, const ImageBuffer* mask,
                         const IOParams& params, ProgressRecord& progress) {
  if (given.empty()) {
    throw Error("the image to save as TGA is empty");
  }
  // Checked before anything is written, since the header holds the width and height in 16 bits.
  if (given.width() > kMaxSide || given.height() > kMaxSide) {
    throw Error("a TGA file holds at most 65535 x 65535 pixels; this picture is " +
                std::to_string(given.width()) + " x " + std::to_string(given.height()));
  }
  std::optional<ImageBuffer> rgb;
  // Formats other than 24-bit colour and 1-bit are read through a 24-bit copy, so the code below
  // deals with only these two.
  if (given.pixelFormat() != pf24RGB && given.pixelFormat() != pf1g)
    rgb = convertTo(given, pf24RGB);
  const ImageBuffer& image = rgb ? *rgb : given;
  const bool oneBitSource = image.pixelFormat() == pf1g;
  const int width = image.width();
  const int height = image.height();

  // Anything but one sample per pixel is true colour, 32 bits when a mask is given. One sample at
  // 1 bit is bilevel. One sample below 4 bits takes the 4-bit map, and 5 bits or more take the
  // 8-bit map.
  int depth = 24;
  if (params.SamplesPerPixel != 1) {
    depth = mask ? 32 : 24;
  } else if (params.BitsPerSample == 1) {
    depth = 1;
  } else {
    // 32, 64 and 128 colours (5 to 7 bits) and other odd requests get the nearest colour-map
    // layout TGA has, as the BMP and PNG writers do.
    depth = params.BitsPerSample < 4 ? 4 : params.BitsPerSample == 4 ? 4 : 8;
  }
  // Reached only with a mask, because depth 32 is chosen only when mask is non-null.
  if (depth == 32 && (mask->width() != width || mask->height() != height))
    throw Error("the transparency mask does not match the picture's size");
  // Grey rows take the place of the 8-bit colour map; rows at other depths are never grey.
  const bool grey = depth == 8 && params.TgaGrey;
  const bool mapped = (depth == 4 || depth == 8) && !grey;
  // The compression flag takes effect only at 8 and 24 bits. At 1, 4 and 32 bits the rows are
  // stored raw.
  const bool compressed = params.TgaCompressed && (depth == 8 || depth == 24);

  const int bytesPerPixel = depth / 8;
  // Bytes per row. At 1 bit the width rounds up to whole bytes (width 10 gives 2). At 4 bits each
  // byte holds two pixels (width 5 gives 3).
  const std::size_t rowBytes = depth == 1   ? static_cast<std::size_t>(width + 7) / 8
                               : depth == 4 ? static_cast<std::size_t>(width + 1) / 2
                                            : static_cast<std::size_t>(width) * bytesPerPixel;
  // The footer points at the extension area with 32 bits.
  if (static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(height) > 0xFFFF0000u) {
    // The bound is taken on the uncompressed rows. The position reached after writing is checked
    // again before the footer.
    throw Error("the picture is too large for a TGA file");
  }

  // The rows come from work: the caller's buffer, or a copy in the form the depth needs.
  std::optional<ImageBuffer> converted;
  std::unique_ptr<Quantizer> quantizer;
  std::vector<Rgb> palette;
  // 1-bit output uses the two-colour reduction when it gives a result and a plain conversion
  // otherwise.
  if (depth == 1 && !oneBitSource) {
    if (auto two = TwoColourReduce(image))
      converted = std::move(two->bits);
    else
      converted = convertTo(image, pf1g);
  } else if ((depth == 24 || depth == 32) && oneBitSource) {
    converted = convertTo(image, pf24RGB);
  } else if (depth == 4 || depth == 8) {
    // The map always has its full 16 or 256 entries; entries the quantizer does not fill stay
    // black.
    palette.assign(depth == 4 ? 16 : 256, Rgb{});
    if (oneBitSource) {
      // The 0 and 1 bits keep their meaning: black and white.
      palette[1] = Rgb{255, 255, 255};
    } else {
      // The quantizer made here supplies the map and, in the row loop, turns each row into
      // indices.
      quantizer = std::make_unique<Quantizer>(image, depth == 4 ? 16 : 256);
      const auto& q = quantizer->palette();
      std::copy_n(q.begin(), std::min(q.size(), palette.size()), palette.begin());
    }
  }
  const ImageBuffer& work = converted ? *converted : image;
  WritePlan plan;
  plan.handed = given.pixelFormat();
  // Both 24 and 32 bits are reported as 3 samples of 8 bits. The palette is reported only for
  // colour-mapped rows, not for grey.
  plan.bitsPerSample = depth >= 24 ? 8 : depth;
  plan.samplesPerPixel = depth >= 24 ? 3 : 1;
  plan.runLength = compressed;
  if (mapped) plan.palette = palette;

  writeHeader(out, params, TgaForm{depth, mapped, grey, compressed}, palette, width, height);

  std::vector<std::uint8_t> row(rowBytes);
  std::vector<std::uint8_t> indices(depth == 4 || depth == 8 ? width : 0);
  std::vector<std::uint8_t> packed;
  std::array<std::uint8_t, 256> greyOf{};
  // For grey rows each index is replaced by the grey level of its palette colour, so the file
  // holds levels rather than indices.
  if (grey)
    for (std::size_t i = 0; i < palette.size(); ++i)
      greyOf[i] = greyLevel(palette[i].r, palette[i].g, palette[i].b);
  progress.perRow = 100.0 / height;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = work.scanLine(y);
    switch (depth) {
      case 1:
      case 24:
        // At 1 and 24 bits the rows of work already have the file's byte layout.
        std::memcpy(row.data(), src, rowBytes);
        break;
      case 32: {
        const std::uint8_t* m = mask->scanLine(y);
        for (int x = 0; x < width; ++x) {
          // A 32-bit pixel is the three colour bytes followed by the mask value as alpha.
          std::memcpy(&row[4 * static_cast<std::size_t>(x)], src + 3 * x, 3);
          row[4 * static_cast<std::size_t>(x) + 3] = m[x];
        }
        break;
      }
      default:  // 4 and 8 bits
        if (oneBitSource) {
          // 1-bit source pixels become indices 0 and 1, read most significant bit first.
          for (int x = 0; x < width; ++x) indices[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        } else {
          quantizer->indexRow(src, width, indices.data());
        }
        if (depth == 8) {
          for (int x = 0; x < width; ++x) row[x] = grey ? greyOf[indices[x]] : indices[x];
        } else {
          std::fill(row.begin(), row.end(), std::uint8_t{0});
          // The first pixel of each pair goes in the high nibble: x = 0 shifts by 4, and x = 1 by
          // 0.
          for (int x = 0; x < width; ++x)
            row[x / 2] |= static_cast<std::uint8_t>((indices[x] & 0x0F) << (x % 2 ? 0 : 4));
        }
        break;
    }
    if (compressed) {
      packed.clear();
      // Each row is coded on its own, so no packet crosses a row boundary; bytesPerPixel is 1 at 8
      // bits and 3 at 24.
      TgaRleEncodeRow(row.data(), width, bytesPerPixel, packed);
      out.write(packed);
    } else {
      out.write(row);
    }
    // Reports the share of rows written, reaching 100 with the last row.
    progress.report(static_cast<int>(static_cast<std::int64_t>(y + 1) * 100 / height));
  }

  // The extension area starts where the rows end, and its offset must fit the footer's 32-bit
  // field.
  const std::uint64_t extensionOffset = out.position();
  if (extensionOffset > 0xFFFFFFFFu) throw Error("the picture is too large for a TGA file");
  const auto extension = extensionArea(params);
  out.write(extension.data(), extension.size());
  std::uint8_t footer[26] = {};
  // Footer layout: the extension offset in bytes 0 to 3, a zero developer-directory offset in
  // bytes 4 to 7, then the signature and a closing zero already present in the zeroed array.
  for (int i = 0; i < 4; ++i) footer[i] = static_cast<std::uint8_t>(extensionOffset >> (8 * i));
  std::memcpy(footer + 8, "TRUEVISION-XFILE.", 17);  // and the closing zero already in place
  out.write(footer, sizeof footer);
  return plan;
}

namespace {

class TgaWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    // An empty mask means there is no transparency to keep, and the picture is written without
    // alpha.
    const ImageBuffer mask = transparencyMask(image);
    return WriteTgaStream(out, image, mask.empty() ? nullptr : &mask, params, progress);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> tgaWriter() {
  return std::make_shared<const TgaWriter>();
}

}  // namespace pelmora

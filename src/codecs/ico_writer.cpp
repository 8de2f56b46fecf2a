/*
 * Writes ICO files: a 6-byte header and one 16-byte directory record per entry, then each entry's
 * image. An image is either a bitmap (40-byte header, a palette for 1, 4 or 8 bits, bottom-up
 * colour rows, then a 1-bit mask) or an embedded PNG. WriteIcoStream resamples one picture to each
 * size in IcoSizes; WriteIconFileStream writes one entry per given picture at its own size. Both
 * first write a zeroed directory to reserve room, then append the entries while recording each
 * size and offset relative to the start. They finish by seeking back to rewrite the directory and
 * returning to the end, so out must be seekable. An abort returns early and leaves the zeroed
 * directory in place.
 */
#include "codecs/ico_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "codecs/colour_reduction.h"
#include "codecs/png_writer.h"
#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"
#include "image/resample.h"

namespace pelmora {

namespace {

constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;  // offsets and sizes are 32-bit fields

// Little-endian, the byte order of every ICO and bitmap field.
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Bitmap rows start on 4-byte boundaries: 5 becomes 8, and 8 stays 8.
std::size_t padded4(std::size_t bytes) {
  return (bytes + 3) & ~std::size_t{3};
}

// For width 10: 4 bits need 40 bits = 5 bytes, padded to 8; 24 bits need 30 bytes, padded to 32.
std::size_t colourRowBytes(int width, int depth) {
  return padded4((static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 7) / 8);
}
// One bit per pixel, padded: width 10 takes 2 bytes, padded to 4.
std::size_t maskRowBytes(int width) {
  return padded4((static_cast<std::size_t>(width) + 7) / 8);
}

// 1, 4 and 8 bits give 2, 16 and 256 entries; true colour has no palette.
int paletteEntries(int depth) {
  return depth <= 8 ? 1 << depth : 0;
}

// Bits per pixel of an entry: 15 counts as 24; anything but 1, 4, 8, 24 and 32 gives 24.
int normalisedDepth(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 32 ? bits : 24;
}

// Converts inches to metres: 96 dpi is 96 / 2.54 · 100 = 3779.53, rounded to 3780. A negative
// value gives 0.
std::uint32_t pixelsPerMetre(int dpi) {
  return static_cast<std::uint32_t>(std::max(0.0, std::nearbyint(dpi / 2.54 * 100)));
}

// A 1-bit form of a picture that a 1-bit entry needs. A pf1g picture stretched by nearest
// neighbour holds only black and white, so it is split at mid-grey and keeps every pixel; other
// pictures go through the exact two-colour reduction (darker colour black) or the threshold.
ImageBuffer oneBitForm(const ImageBuffer& picture, bool blackAndWhite) {
  if (picture.pixelFormat() == pf1g) return picture;
  // A set bit is index 1, the white entry of a 1-bit palette, so grey levels from 128 up become
  // white.
  if (blackAndWhite) {
    ImageBuffer bits(picture.width(), picture.height(), pf1g);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) {
        const Rgb c = colorAt(picture, x, y);
        if (greyLevel(c.r, c.g, c.b) >= 128)
          bits.scanLine(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    // The alpha channel is carried over so the mask, and any PNG alpha, still see the
    // transparency.
    if (const ImageBuffer* a = picture.alphaChannelOrNull()) bits.setAlphaChannel(*a);
    return bits;
  }
  ImageBuffer bits;
  if (auto two = TwoColourReduce(picture))
    bits = std::move(two->bits);
  else
    bits = convertTo(picture, pf1g);
  if (const ImageBuffer* a = picture.alphaChannelOrNull()) bits.setAlphaChannel(*a);
  return bits;
}

// One bitmap entry ready to write: picture is pf1g for 1 bit, pf8p or pf24RGB for 4 and 8
// bits (the latter through a quantizer), pf24RGB for 24 and 32 bits.
struct Dib {
  // Not owned; the caller keeps the picture alive until writeDib has run.
  const ImageBuffer* picture = nullptr;
  int depth = 24;
  // Entry 0 is black and stands for every pixel that is not fully opaque.
  bool transparentEntry = false;
  bool sizeFieldFor24 = false;  // 24-bit entries state their size instead of 0
  std::vector<Rgb> palette;
  // Made by preparePalette only at 4 or 8 bits for a picture that is not pf8p. writeDib maps each
  // row to indices through it.
  std::unique_ptr<Quantizer> quantizer;

  // A 40-byte header, 4 bytes per palette entry, then the padded colour and mask bytes of each
  // row. For 16×16 at 4 bits this gives 40 + 64 + 16 · (8 + 4) = 296.
  std::uint64_t byteSize() const {
    const auto h = static_cast<std::uint64_t>(picture->height());
    return 40 + 4 * static_cast<std::uint64_t>(paletteEntries(depth)) +
           h * (colourRowBytes(picture->width(), depth) + maskRowBytes(picture->width()));
  }
};

// Leaves exactly paletteEntries(depth) colours. These are black and white for 1 bit, none for true
// colour, a pf8p picture's own palette (cut to size or padded with black), or a quantizer palette.
void preparePalette(Dib& dib) {
  const int entries = paletteEntries(dib.depth);
  dib.palette.assign(static_cast<std::size_t>(entries), Rgb{});
  if (dib.depth == 1) {
    dib.palette[1] = Rgb{255, 255, 255};
    return;
  }
  if (dib.depth != 4 && dib.depth != 8) {
    dib.palette.clear();
    return;
  }
  if (dib.picture->pixelFormat() == pf8p) {
    const auto& own = dib.picture->palette();
    std::copy_n(own.begin(), std::min(own.size(), dib.palette.size()), dib.palette.begin());
    return;
  }
  // With a transparent entry the quantizer gets one colour fewer and its palette starts at entry
  // 1; at 8 bits this gives 255 colours in entries 1..255.
  const int reserved = dib.transparentEntry ? 1 : 0;
  dib.quantizer = std::make_unique<Quantizer>(*dib.picture, entries - reserved);
  const auto& q = dib.quantizer->palette();
  std::copy_n(q.begin(), std::min<std::size_t>(q.size(), entries - reserved),
              dib.palette.begin() + reserved);
}

void writeDib(Stream& out, const Dib& dib, const IOParams& params) {
  const ImageBuffer& pic = *dib.picture;
  const int width = pic.width();
  const int height = pic.height();
  const std::size_t rowBytes = colourRowBytes(width, dib.depth);
  const std::size_t maskBytes = maskRowBytes(width);

  std::uint8_t header[40] = {};
  put32(header, 40);
  put32(header + 4, static_cast<std::uint32_t>(width));
  // The height field counts the colour rows and the mask rows together, hence twice the picture
  // height.
  put32(header + 8, static_cast<std::uint32_t>(height) * 2);
  put16(header + 12, 1);
  put16(header + 14, static_cast<std::uint32_t>(dib.depth));
  std::uint64_t sizeField = 0;
  const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  // Palette depths state the colour rows plus w·h/8 mask bytes. 24 bits state the colour rows only
  // when sizeFieldFor24 is set; every other case leaves 0.
  if (dib.depth <= 8)
    sizeField = h * rowBytes + w * h / 8;
  else if (dib.depth == 24 && dib.sizeFieldFor24)
    sizeField = h * rowBytes;
  put32(header + 20, static_cast<std::uint32_t>(sizeField));
  put32(header + 24, pixelsPerMetre(params.DpiX));
  put32(header + 28, pixelsPerMetre(params.DpiY));
  out.write(header, sizeof header);

  if (!dib.palette.empty()) {
    std::vector<std::uint8_t> pal;
    // Each colour is stored as blue, green, red and a zero byte.
    for (const Rgb& c : dib.palette) pal.insert(pal.end(), {c.b, c.g, c.r, 0});
    out.write(pal);
  }

  const ImageBuffer* alpha = pic.alphaChannelOrNull();
  std::vector<std::uint8_t> row(rowBytes);
  std::vector<std::uint8_t> indices(dib.depth == 4 || dib.depth == 8 ? width : 0);
  // Bitmap rows run bottom-up, so the last scan line goes first.
  for (int y = height - 1; y >= 0; --y) {
    // Cleared for each row because 4-bit packing ORs into it, and so padding bytes are written as
    // 0.
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    const std::uint8_t* src = pic.scanLine(y);
    const std::uint8_t* a = alpha ? alpha->scanLine(y) : nullptr;
    switch (dib.depth) {
      case 1:
        std::memcpy(row.data(), src, (static_cast<std::size_t>(width) + 7) / 8);
        break;
      case 24:
        // 24- and 32-bit rows take the picture's three bytes per pixel in their stored order. 32
        // bits add alpha, which is 255 where the picture has none.
        std::memcpy(row.data(), src, 3 * static_cast<std::size_t>(width));
        break;
      case 32:
        for (int x = 0; x < width; ++x) {
          std::memcpy(&row[4 * static_cast<std::size_t>(x)], src + 3 * x, 3);
          row[4 * static_cast<std::size_t>(x) + 3] = a ? a[x] : 255;
        }
        break;
      default:  // 4 and 8 bits
        if (dib.quantizer) {
          dib.quantizer->indexRow(src, width, indices.data());
          // Entry 0 is reserved, so pixels with alpha below 255 get index 0 and every other index
          // shifts up by one: quantizer index 4 is written as 5.
          if (dib.transparentEntry)
            for (int x = 0; x < width; ++x)
              indices[x] = a && a[x] < 255 ? 0 : static_cast<std::uint8_t>(indices[x] + 1);
        } else {
          // A pf8p picture's bytes are already indexes into the copied palette.
          std::memcpy(indices.data(), src, static_cast<std::size_t>(width));
        }
        if (dib.depth == 8)
          std::memcpy(row.data(), indices.data(), static_cast<std::size_t>(width));
        else
          for (int x = 0; x < width; ++x)
            row[x / 2] |= static_cast<std::uint8_t>((indices[x] & 0x0F) << (x % 2 ? 0 : 4));
        break;
    }
    out.write(row);
  }

  std::vector<std::uint8_t> mask(maskBytes);
  for (int y = height - 1; y >= 0; --y) {
    std::fill(mask.begin(), mask.end(), std::uint8_t{0});
    // A set bit marks a pixel that is not fully opaque; without an alpha channel every mask bit is
    // 0.
    if (alpha) {
      const std::uint8_t* a = alpha->scanLine(y);
      for (int x = 0; x < width; ++x)
        if (a[x] != 255) mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.write(mask);
  }
}

// Fields of one 16-byte directory record. writeDirectory keeps only the low byte of width, height
// and colourCount.
struct DirectoryEntry {
  int width = 0, height = 0;  // the bytes as written
  int colourCount = 0, planes = 0, bitCount = 0;
  std::uint32_t size = 0, offset = 0;
};

// True colour states one plane and its bit count, with a colour count of 0. Lower depths state
// only the colour count, capped to fit a byte: 1 bit gives 2, 4 bits 16, 8 bits 255.
DirectoryEntry entryFields(int depthBits) {
  DirectoryEntry e;
  if (depthBits == 24 || depthBits == 32) {
    e.planes = 1;
    e.bitCount = depthBits;
  } else {
    e.colourCount = std::min(1 << depthBits, 255);
  }
  return e;
}

void writeDirectory(Stream& out, const std::vector<DirectoryEntry>& entries) {
  // Reserved 0, type 1 and the count, then the records. Called with default entries, it writes an
  // all-zero directory of the final size.
  std::vector<std::uint8_t> bytes(6 + 16 * entries.size());
  put16(&bytes[2], 1);
  put16(&bytes[4], static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* p = &bytes[6 + 16 * i];
    const DirectoryEntry& e = entries[i];
    p[0] = static_cast<std::uint8_t>(e.width);
    p[1] = static_cast<std::uint8_t>(e.height);
    p[2] = static_cast<std::uint8_t>(e.colourCount);
    put16(p + 4, static_cast<std::uint32_t>(e.planes));
    put16(p + 6, static_cast<std::uint32_t>(e.bitCount));
    put32(p + 8, e.size);
    put32(p + 12, e.offset);
  }
  out.write(bytes);
}

// Never returns false: an entry that would end past 0xFFFFFFFF bytes from the start throws
// instead.
bool fitsInFile(std::uint64_t position, std::uint64_t bytes) {
  if (position + bytes <= kMaxFileSize) return true;
  throw Error("the icon images are too large for an icon file");
}

// Only values strictly between 0 and 255 count; plain on/off transparency fits the 1-bit mask.
bool hasPartialAlpha(const ImageBuffer& picture) {
  const ImageBuffer* a = picture.alphaChannelOrNull();
  if (!a) return false;
  for (int y = 0; y < a->height(); ++y) {
    const std::uint8_t* p = a->scanLine(y);
    for (int x = 0; x < a->width(); ++x)
      if (p[x] != 0 && p[x] != 255) return true;
  }
  return false;
}

// A directory entry states sizes up to 256 only (0 meaning 256); a larger picture is stored as
// PNG, whose own header gives its size, as every icon reader expects.
bool needsPng(int width, int height) {
  return width > 256 || height > 256;
}

// Used to tell whether a pf8p picture's indexes fit a 16-entry palette.
bool indicesBelow(const ImageBuffer& picture, int limit) {
  for (int y = 0; y < picture.height(); ++y) {
    const std::uint8_t* p = picture.scanLine(y);
    for (int x = 0; x < picture.width(); ++x)
      if (p[x] >= limit) return false;
  }
  return true;
}

// The embedded PNG of one single-picture entry, at the entry's depth.
std::vector<std::uint8_t> pngEntry(const ImageBuffer& copy, int depth, bool fromBits,
                                   const IOParams& params, ProgressRecord& progress) {
  // A fresh record that takes over only the resolution. 24 and 32 map to three 8-bit samples;
  // lower depths map to one sample of that many bits.
  IOParams png;
  png.DpiX = params.DpiX;
  png.DpiY = params.DpiY;
  png.SamplesPerPixel = depth >= 24 ? 3 : 1;
  png.BitsPerSample = depth >= 24 ? 8 : depth;
  // Alpha goes along at every depth but 24.
  const ImageBuffer* mask = depth == 24 ? nullptr : copy.alphaChannelOrNull();
  MemoryStream s;
  // A separate record keeps the PNG writer's progress out of the caller's, while copying its
  // aborting field.
  ProgressRecord quiet;
  quiet.aborting = progress.aborting;
  if (depth == 1) {
    const ImageBuffer bits = oneBitForm(copy, fromBits);
    WritePngStream(s, bits, nullptr, png, quiet);
  } else {
    WritePngStream(s, copy, mask, png, quiet);
  }
  return std::move(s.bytes());
}

// A picture of a several-picture icon file as a PNG entry: 1 bit stays 1 bit, everything else
// is written in true colour, with its alpha when it has one. Fills the directory entry.
bool writePngIconEntry(Stream& out, const ImageBuffer& picture, int depth, std::uint64_t offset,
                       const IOParams& params, ProgressRecord& progress, DirectoryEntry& e) {
  std::optional<ImageBuffer> rgb;
  // A palette picture is expanded first, so only 1 bit stays below true colour. True colour takes
  // 32 bits when the source has alpha.
  if (picture.pixelFormat() == pf8p) rgb = convertTo(picture, pf24RGB);
  const ImageBuffer& source = rgb ? *rgb : picture;
  const int pngDepth = depth == 1 ? 1 : source.hasAlphaChannel() ? 32 : 24;
  const std::vector<std::uint8_t> png = pngEntry(source, pngDepth, depth == 1, params, progress);
  // An abort returns false before any byte is written, and the caller stops.
  if (progress.aborted() || !fitsInFile(offset, png.size())) return false;
  out.write(png);
  e = entryFields(pngDepth);
  e.size = static_cast<std::uint32_t>(png.size());
  e.offset = static_cast<std::uint32_t>(offset);
  e.width = 0;  // the size is in the PNG header
  e.height = 0;
  return true;
}

}  // namespace

WritePlan WriteIcoStream(Stream& out, const ImageBuffer& given, const IOParams& params,
                         ProgressRecord& progress) {
  if (given.empty()) {
    throw Error("the image to save as an icon is empty");
  }
  std::optional<ImageBuffer> rgb;
  // Anything but pf24RGB and pf1g is converted to pf24RGB first, so the rest handles only these
  // two.
  if (given.pixelFormat() != pf24RGB && given.pixelFormat() != pf1g)
    rgb = convertTo(given, pf24RGB);
  const ImageBuffer& image = rgb ? *rgb : given;
  // A 1-bit picture makes 1-bit entries wherever the record leaves the depth to the picture.
  const bool fromBits = image.pixelFormat() != pf24RGB;
  // For example, BitsPerSample 8 with SamplesPerPixel 3 gives 24, and 4 with 1 gives 4.
  const int recordDepth = fromBits ? 1 : params.BitsPerSample * params.SamplesPerPixel;
  WritePlan plan;
  plan.handed = given.pixelFormat();
  plan.bitsPerSample = fromBits ? 1 : params.BitsPerSample;
  plan.samplesPerPixel = fromBits ? 1 : params.SamplesPerPixel;
  std::size_t n = 0;
  while (n < params.IcoSizes.size() && params.IcoSizes[n].first >= 1) ++n;
  for (std::size_t i = 0; i < n; ++i)
    if (params.IcoSizes[i].second < 1) {
      throw Error("icon size " + std::to_string(params.IcoSizes[i].first) + " x " +
                  std::to_string(params.IcoSizes[i].second) + " has no height");
    }

  // Entry offsets count from here, the start of the directory, not from the beginning of the
  // stream.
  const std::uint64_t start = out.position();
  std::vector<DirectoryEntry> entries(n);
  writeDirectory(out, entries);  // room for the entries, completed at the end
  for (std::size_t i = 0; i < n; ++i) {
    progress.report(static_cast<int>(i * 100 / n));
    if (progress.aborted()) return plan;
    const auto [w, h] = params.IcoSizes[i];
    // Nearest neighbour keeps a 1-bit picture black and white, as oneBitForm expects; colour is
    // scaled linearly.
    const ImageBuffer copy = resample(image, w, h, fromBits ? rfNone : rfFastLinear);
    const int requested = params.IcoBitCount[i];
    // An IcoBitCount of 0 takes the record's depth. For example, 15 becomes 24, and so does 2.
    const int depth = normalisedDepth(requested == 0 ? recordDepth : requested);

    DirectoryEntry& e = entries[i];
    const std::uint64_t offset = out.position() - start;
    if (params.IcoPngEntries || needsPng(w, h)) {
      // A size only PNG can carry keeps its transparency in the PNG's alpha.
      const bool forced = !params.IcoPngEntries;
      // Only a forced PNG with alpha is raised to 32 bits; a requested PNG keeps the depth asked
      // for.
      const int pngDepth = forced && depth >= 24 && copy.hasAlphaChannel() ? 32 : depth;
      const std::vector<std::uint8_t> png = pngEntry(copy, pngDepth, fromBits, params, progress);
      if (progress.aborted() || !fitsInFile(offset, png.size())) return plan;
      out.write(png);
      // A forced entry describes the PNG's own depth; a requested one passes depth / 8, at least
      // 1.
      e = forced ? entryFields(pngDepth) : entryFields(std::max(1, depth / 8));
      e.size = static_cast<std::uint32_t>(png.size());
    } else {
      std::optional<ImageBuffer> bits;
      Dib dib;
      dib.depth = depth;
      // Bitmap entries here reserve palette entry 0 for pixels that are not fully opaque.
      dib.transparentEntry = true;
      if (depth == 1) bits = oneBitForm(copy, fromBits);
      dib.picture = bits ? &*bits : &copy;
      if (!fitsInFile(offset, dib.byteSize())) return plan;
      preparePalette(dib);
      writeDib(out, dib, params);
      // The plan reports the palette of the last bitmap entry written.
      plan.palette = dib.palette;
      e = entryFields(depth);
      e.size = static_cast<std::uint32_t>(dib.byteSize());
    }
    // 256 is written as 0; a PNG entry past 256 states its size in its own header only.
    const bool pngSized = needsPng(w, h) && !params.IcoPngEntries;
    e.width = pngSized ? 0 : w & 0xFF;
    e.height = pngSized ? 0 : h & 0xFF;
    e.offset = static_cast<std::uint32_t>(offset);
  }
  const std::uint64_t end = out.position();
  // The placeholder is overwritten with the filled records, then the stream returns to the end so
  // later writes follow the file.
  out.seek(start);
  writeDirectory(out, entries);
  out.seek(end);
  return plan;
}

// Writes each picture at its own size, without resampling; the depth starts from the record and is
// adjusted per picture. An empty list gives a directory with no records, and an empty picture
// throws.
WritePlan WriteIconFileStream(Stream& out, const std::vector<const ImageBuffer*>& images,
                              const IOParams& params, ProgressRecord& progress) {
  const std::uint64_t start = out.position();
  std::vector<DirectoryEntry> entries(images.size());
  writeDirectory(out, entries);
  const int recordDepth = normalisedDepth(params.BitsPerSample * params.SamplesPerPixel);
  WritePlan plan;
  for (std::size_t i = 0; i < images.size(); ++i) {
    progress.report(static_cast<int>(i * 100 / images.size()));
    if (progress.aborted()) return plan;
    const ImageBuffer& source = *images[i];
    if (source.empty()) {
      throw Error("picture " + std::to_string(i + 1) + " of the icon file is empty");
    }
    // Pictures whose rows a bitmap entry cannot take as they are get a converted copy: other
    // formats become pf24RGB, a palette picture asked for true colour (or for 4 bits with
    // indexes past 15) becomes pf24RGB, and a 1-bit entry gets a 1-bit picture.
    std::optional<ImageBuffer> converted;
    const PixelFormat pf = source.pixelFormat();
    if (pf != pf24RGB && pf != pf8p && pf != pf1g) converted = convertTo(source, pf24RGB);
    int depth = recordDepth;
    // A 1-bit picture is always written at 1 bit.
    if (pf == pf1g) depth = 1;
    // For example, a pf8p picture at 4 bits with an index of 20 is expanded to true colour, then
    // written at 4 bits through the quantizer.
    if (pf == pf8p && (depth >= 24 || (depth == 4 && !indicesBelow(source, 16))))
      converted = convertTo(source, pf24RGB);
    const ImageBuffer* picture = converted ? &*converted : &source;
    // Partial alpha needs the 32-bit alpha channel, whatever depth was asked for.
    if (picture->pixelFormat() == pf24RGB && hasPartialAlpha(*picture)) depth = 32;
    if (depth == 1 && picture->pixelFormat() != pf1g) {
      converted = oneBitForm(*picture, false);
      picture = &*converted;
    }

    const std::uint64_t offset = out.position() - start;
    DirectoryEntry& e = entries[i];
    // Above 256 in either dimension the picture becomes a PNG entry, which fills e itself.
    if (needsPng(picture->width(), picture->height())) {
      if (!writePngIconEntry(out, *picture, depth, offset, params, progress, e)) return plan;
      continue;
    }
    Dib dib;
    dib.picture = picture;
    dib.depth = depth;
    // transparentEntry stays false, so the quantizer may use every palette entry.
    dib.sizeFieldFor24 = true;
    if (!fitsInFile(offset, dib.byteSize())) return plan;
    preparePalette(dib);
    writeDib(out, dib, params);
    plan.palette = dib.palette;

    e = entryFields(depth);
    e.size = static_cast<std::uint32_t>(dib.byteSize());
    e.offset = static_cast<std::uint32_t>(offset);
    // Only a side of exactly 256 reaches here as not small, and it is written as 0.
    const bool small = picture->width() < 256 && picture->height() < 256;
    e.width = small ? picture->width() : 0;
    e.height = small ? picture->height() : 0;
  }
  const std::uint64_t end = out.position();
  out.seek(start);
  writeDirectory(out, entries);
  out.seek(end);
  return plan;
}

namespace {

class IcoWriter : public ImageWriter {
 public:
  // The write target is ignored; all output goes to out.
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    return WriteIcoStream(out, image, params, progress);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> icoWriter() {
  return std::make_shared<const IcoWriter>();
}

}  // namespace pelmora

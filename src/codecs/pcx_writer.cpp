/*
 * Writes ZSoft PCX pages and DCX multi-page files. WritePcxStream picks a depth of 1, 4, 8 or 24
 * bits and reduces the picture to two colours, a quantised palette or RGB planes. It then writes
 * the 128-byte header, each scan line plane by plane (raw or run-length coded) and, for 8 bits, a
 * palette trailer. writeDcx rebuilds the whole DCX in memory with the new page and only then
 * overwrites the stream.
 */
#include "codecs/pcx_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "codecs/colour_reduction.h"
#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

namespace {

constexpr std::uint32_t kDcxMagic = 987654321;  // 0x3ADE68B1
constexpr std::size_t kDcxMaxEntries = 1024;    // readers stop the page table here

void put16(std::uint8_t* p, int v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

// A count byte has its top two bits set and the count in the low six, hence the cap of 63. A lone
// byte of 0xC0 or more would read as a count, so it takes a count of 1: AA AA AA C5 becomes C3 AA
// C1 C5.
void pcxRunLength(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& out) {
  std::size_t i = 0;
  while (i < count) {
    std::size_t run = 1;
    while (run < 63 && i + run < count && data[i + run] == data[i]) ++run;
    if (run > 1 || data[i] >= 0xC0) out.push_back(static_cast<std::uint8_t>(0xC0 + run));
    out.push_back(data[i]);
    i += run;
  }
}

WritePlan WritePcxStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress) {
  if (image.empty()) {
    throw Error("the image to save as PCX is empty");
  }
  const int samplesPerPixel = std::min(params.SamplesPerPixel, 3);
  int depth = params.BitsPerSample * samplesPerPixel;
  // Worked: 2 bits with one sample gives depth 2, raised to 4; 16 bits with three samples gives
  // 48, lowered to 24.
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
    // 32, 64 and 128 colours (5 to 7 bits) and other odd requests: the nearest layout PCX
    // has, an 8-bit palette for one sample, as the BMP and PNG writers do.
    depth = samplesPerPixel == 1 ? (params.BitsPerSample < 4 ? 4 : 8) : 24;
  }
  WritePlan plan;
  plan.handed = image.pixelFormat();
  plan.bitsPerSample = depth == 24 ? 8 : depth;
  plan.samplesPerPixel = depth == 24 ? 3 : 1;

  const int width = image.width();
  const int height = image.height();
  std::optional<ImageBuffer> converted;
  std::array<Rgb, 256> palette{};
  std::unique_ptr<Quantizer> quantizer;
  // A pf1g picture keeps its bits under black and white. Otherwise TwoColourReduce supplies the
  // bits and its two colours, and only when it gives nothing is the picture converted to pf1g.
  if (depth == 1) {
    if (image.pixelFormat() == pf1g) {
      palette[1] = Rgb{255, 255, 255};
    } else if (auto two = TwoColourReduce(image)) {
      converted = std::move(two->bits);
      palette[0] = two->a;
      palette[1] = two->b;
    } else {
      converted = convertTo(image, pf1g);
      palette[1] = Rgb{255, 255, 255};
    }
  } else {
    // The palette depths quantise 24-bit RGB to 16 or 256 colours; entries the quantiser leaves
    // unused stay black.
    if (image.pixelFormat() != pf24RGB) converted = convertTo(image, pf24RGB);
    if (depth == 4 || depth == 8) {
      quantizer =
          std::make_unique<Quantizer>(converted ? *converted : image, depth == 4 ? 16 : 256);
      const auto& pal = quantizer->palette();
      std::copy_n(pal.begin(), std::min<std::size_t>(pal.size(), 256), palette.begin());
    }
  }
  const ImageBuffer& work = converted ? *converted : image;

  // Worked for width 13: 1 bit gives 2 bytes, 4 bits 7 padded to 8, 8 bits 13 padded to 14;
  // samples keeps the unpadded count.
  int bytesPerLine = depth == 1 ? (width + 7) / 8 : depth == 4 ? (width + 1) / 2 : width;
  const int samples = bytesPerLine;  // samples of one scan line before padding
  if (bytesPerLine & 1) ++bytesPerLine;

  std::uint8_t header[128] = {};
  header[0] = 10;
  header[1] = params.PcxVersion;
  header[2] = params.PcxCompression ? 1 : 0;
  header[3] = static_cast<std::uint8_t>(depth == 24 ? 8 : depth);
  put16(header + 8, width - 1);
  put16(header + 10, height - 1);
  put16(header + 12, params.DpiX);
  put16(header + 14, params.DpiY);
  // Only the 1- and 4-bit layouts carry their colours in the header's 16-entry table; 8 bits uses
  // the trailer and 24 bits none.
  if (depth == 1 || depth == 4)
    for (int i = 0; i < (depth == 1 ? 2 : 16); ++i) {
      header[16 + 3 * i] = palette[i].r;
      header[17 + 3 * i] = palette[i].g;
      header[18 + 3 * i] = palette[i].b;
    }
  header[65] = depth == 24 ? 3 : 1;
  put16(header + 66, bytesPerLine);
  put16(header + 68, depth == 24 ? 0 : 1);
  out.write(header, sizeof header);
  if (depth != 24) plan.palette.assign(palette.begin(), palette.begin() + (1 << depth));

  const int planes = depth == 24 ? 3 : 1;
  std::vector<std::uint8_t> lines(static_cast<std::size_t>(bytesPerLine) * planes);
  std::vector<std::uint8_t> indices(depth == 4 || depth == 8 ? width : 0);
  std::vector<std::uint8_t> encoded;
  progress.perRow = 100.0 / height;
  bool aborted = false;
  for (int y = 0; y < height; ++y) {
    // Progress goes out before each row; a stop leaves the rows written so far and no trailer.
    progress.report(static_cast<int>(static_cast<std::int64_t>(y) * 100 / height));
    if (progress.aborted()) {
      aborted = true;
      break;
    }
    // Clearing each row keeps the pad bytes zero and lets the 4-bit nibbles be ORed in.
    std::fill(lines.begin(), lines.end(), std::uint8_t{0});
    const std::uint8_t* src = work.scanLine(y);
    if (depth == 1) {
      std::memcpy(lines.data(), src, static_cast<std::size_t>(samples));
    } else if (depth == 24) {
      for (int x = 0; x < width; ++x) {
        lines[x] = src[3 * x + 2];
        lines[bytesPerLine + x] = src[3 * x + 1];
        lines[2 * bytesPerLine + x] = src[3 * x];
      }
    } else {
      quantizer->indexRow(src, width, indices.data());
      if (depth == 8) {
        std::memcpy(lines.data(), indices.data(), static_cast<std::size_t>(width));
      } else {
        // Even x fills the high nibble: indices 3 and 10 at x 0 and 1 give the byte 0x3A.
        for (int x = 0; x < width; ++x)
          lines[x / 2] |= static_cast<std::uint8_t>((indices[x] & 0x0F) << (x % 2 ? 0 : 4));
      }
    }
    for (int plane = 0; plane < planes; ++plane) {
      const std::uint8_t* line = lines.data() + static_cast<std::size_t>(plane) * bytesPerLine;
      if (params.PcxCompression) {
        encoded.clear();
        pcxRunLength(line, static_cast<std::size_t>(samples), encoded);
        // The zero byte stands for the pad byte, so each coded line still decodes to bytesPerLine
        // bytes.
        if (samples & 1) encoded.push_back(0);
        out.write(encoded.data(), encoded.size());
      } else {
        out.write(line, static_cast<std::size_t>(bytesPerLine));
      }
    }
  }
  // The trailer is the 0x0C marker and 256 RGB triples, written only for an unstopped 8-bit page.
  if (depth == 8 && !aborted) {
    std::uint8_t trailer[769];
    trailer[0] = 0x0C;
    for (int i = 0; i < 256; ++i) {
      trailer[1 + 3 * i] = palette[i].r;
      trailer[2 + 3 * i] = palette[i].g;
      trailer[3 + 3 * i] = palette[i].b;
    }
    out.write(trailer, sizeof trailer);
  }
  return plan;
}

namespace {

// An empty stream counts as a DCX with no pages. Otherwise the file is read whole and its page
// table parsed from byte 4, up to a zero entry, the data's end or 1024 entries.
WritePlan writeDcx(Stream& io, const ImageBuffer& image, const IOParams& params,
                   ProgressRecord& progress) {
  const std::uint64_t size = io.size();
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint8_t> old;
  if (size > 0) {
    if (size > 0xFFFFFFFFu) throw Error("the DCX file is larger than the format allows");
    old.resize(static_cast<std::size_t>(size));
    io.seek(0);
    io.readExact(old.data(), old.size());
    auto u32 = [&](std::size_t at) {
      return std::uint32_t{old[at]} | std::uint32_t{old[at + 1]} << 8 |
             std::uint32_t{old[at + 2]} << 16 | std::uint32_t{old[at + 3]} << 24;
    };
    bool valid = old.size() >= 4 && u32(0) == kDcxMagic;
    for (std::size_t i = 0; valid && i < kDcxMaxEntries; ++i) {
      const std::size_t at = 4 + 4 * i;
      if (at + 4 > old.size()) break;
      const std::uint32_t o = u32(at);
      if (o == 0) break;
      if (o >= old.size()) valid = false;
      offsets.push_back(o);
    }
    if (!valid) {
      throw Error("the file is not a DCX file");
    }
  }
  const std::size_t count = offsets.size();
  // After the insert, the pages and the closing zero must fit in 1024 entries, so a file already
  // holding 1023 pages is refused.
  if (count >= kDcxMaxEntries - 1) {
    throw Error("a DCX file holds at most 1023 pages");
  }
  if (params.ImageIndex < 0 || static_cast<std::size_t>(params.ImageIndex) > count) {
    throw Error("the page position lies outside the DCX file");
  }

  // Each old page runs to the next larger offset of another page or to the end.
  std::vector<std::uint32_t> sizes(count);
  // Worked: offsets 5000, 9000 and 20 in a 12000-byte file give sizes 4000, 3000 and 4980, so
  // pages stored out of order are measured right.
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t end = static_cast<std::uint32_t>(old.size());
    for (std::uint32_t o : offsets)
      if (o > offsets[i] && o < end) end = o;
    sizes[i] = end - offsets[i];
  }

  MemoryStream built;
  built.writeLE32(kDcxMagic);
  // The zeros leave room for the old pages, the new one and the closing zero; with two old pages
  // the first page starts at 20.
  std::vector<std::uint8_t> zeros((count + 2) * 4, 0);
  built.write(zeros.data(), zeros.size());
  std::vector<std::uint32_t> table;
  WritePlan plan;
  // The new page goes before old page r when r equals ImageIndex, so the old pages keep their
  // order around it.
  for (std::size_t r = 0; r <= count; ++r) {
    if (r == static_cast<std::size_t>(params.ImageIndex)) {
      table.push_back(static_cast<std::uint32_t>(built.position()));
      plan = WritePcxStream(built, image, params, progress);
      if (progress.aborted()) return plan;  // the file stays as it was
    }
    if (r < count) {
      table.push_back(static_cast<std::uint32_t>(built.position()));
      built.write(old.data() + offsets[r], sizes[r]);
    }
  }
  if (built.size() > 0xFFFFFFFFu) throw Error("the DCX file would grow beyond 4 GB");
  // Page offsets are known only now, so the table is written over the zeros left for it.
  built.seek(4);
  for (std::uint32_t o : table) built.writeLE32(o);

  // The stream is touched only here, after everything was built. It is truncated when it was
  // longer and left positioned at its new end.
  io.seek(0);
  io.write(built.bytes().data(), built.bytes().size());
  if (io.size() > built.bytes().size()) io.truncate(built.bytes().size());
  io.seek(built.bytes().size());
  return plan;
}

}  // namespace

WritePlan WriteDcxStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress) {
  return writeDcx(out, image, params, progress);
}

WritePlan InsertDcxStream(Stream& io, const ImageBuffer& image, const IOParams& params,
                          ProgressRecord& progress) {
  return writeDcx(io, image, params, progress);
}

namespace {

class PcxWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    return WritePcxStream(out, image, params, progress);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> pcxWriter() {
  return std::make_shared<const PcxWriter>();
}

namespace {

class DcxWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    return WriteDcxStream(out, image, params, progress);
  }
  WritePlan insertPage(Stream& io, const ImageBuffer& image, const IOParams& params,
                       ProgressRecord& progress) const override {
    return InsertDcxStream(io, image, params, progress);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> dcxWriter() {
  return std::make_shared<const DcxWriter>();
}

}  // namespace pelmora

#pragma once
// APNG files built chunk by chunk in the tests, as the APNG format lays them out: frames of
// 8-bit RGBA at any place of the canvas, each disposal and blending, and chunk lists a test can
// damage before they are written out (sequence numbers, counts, sizes).

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora::test {

struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

struct ApngFramePlan {
  int left = 0, top = 0, width = 0, height = 0;
  std::uint8_t disposal = 0;  // 0 none, 1 background, 2 previous
  std::uint8_t blending = 0;  // 0 source, 1 over
  std::uint16_t delayNumerator = 1, delayDenominator = 10;
  std::vector<std::uint8_t> rgba;  // width * height pixels, row by row
};

inline void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void appendBe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// zlib data of RGBA rows, each behind filter type 0.
inline std::vector<std::uint8_t> compressedRgba(const std::vector<std::uint8_t>& rgba, int width,
                                                int height) {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgba.begin() + static_cast<std::ptrdiff_t>(y) * width * 4;
    raw.insert(raw.end(), row, row + width * 4);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(size);
  compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

inline std::vector<std::uint8_t> frameControl(std::uint32_t sequence, const ApngFramePlan& f) {
  std::vector<std::uint8_t> p;
  appendBe32(p, sequence);
  appendBe32(p, static_cast<std::uint32_t>(f.width));
  appendBe32(p, static_cast<std::uint32_t>(f.height));
  appendBe32(p, static_cast<std::uint32_t>(f.left));
  appendBe32(p, static_cast<std::uint32_t>(f.top));
  appendBe16(p, f.delayNumerator);
  appendBe16(p, f.delayDenominator);
  p.push_back(f.disposal);
  p.push_back(f.blending);
  return p;
}

// The chunks of an APNG of width x height (8-bit RGBA) playing `plays` times. With
// stillRgba empty the first frame (which then covers the canvas) is the default image;
// otherwise stillRgba is a default image outside the animation.
inline std::vector<PngChunk> apngChunks(int width, int height,
                                        const std::vector<ApngFramePlan>& frames,
                                        std::uint32_t plays,
                                        const std::vector<std::uint8_t>& stillRgba = {}) {
  std::vector<PngChunk> chunks;
  std::vector<std::uint8_t> ihdr;
  appendBe32(ihdr, static_cast<std::uint32_t>(width));
  appendBe32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunks.push_back({"IHDR", ihdr});
  std::vector<std::uint8_t> actl;
  appendBe32(actl, static_cast<std::uint32_t>(frames.size()));
  appendBe32(actl, plays);
  chunks.push_back({"acTL", actl});
  std::uint32_t sequence = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ApngFramePlan& f = frames[i];
    if (i == 0 && !stillRgba.empty())
      chunks.push_back({"IDAT", compressedRgba(stillRgba, width, height)});
    chunks.push_back({"fcTL", frameControl(sequence++, f)});
    const std::vector<std::uint8_t> data = compressedRgba(f.rgba, f.width, f.height);
    if (i == 0 && stillRgba.empty()) {
      chunks.push_back({"IDAT", data});
    } else {
      std::vector<std::uint8_t> fdat;
      appendBe32(fdat, sequence++);
      fdat.insert(fdat.end(), data.begin(), data.end());
      chunks.push_back({"fdAT", fdat});
    }
  }
  chunks.push_back({"IEND", {}});
  return chunks;
}

inline std::vector<std::uint8_t> pngBytes(const std::vector<PngChunk>& chunks) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const PngChunk& c : chunks) {
    appendBe32(out, static_cast<std::uint32_t>(c.data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    appendBe32(out, static_cast<std::uint32_t>(
                        crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start))));
  }
  return out;
}

// A frame of one colour (red, green, blue, alpha) everywhere.
inline ApngFramePlan solidFrame(int left, int top, int width, int height,
                                std::vector<std::uint8_t> colour, std::uint8_t disposal = 0,
                                std::uint8_t blending = 0) {
  ApngFramePlan f;
  f.left = left, f.top = top, f.width = width, f.height = height;
  f.disposal = disposal, f.blending = blending;
  for (int i = 0; i < width * height; ++i)
    f.rgba.insert(f.rgba.end(), colour.begin(), colour.end());
  return f;
}

}  // namespace pelmora::test

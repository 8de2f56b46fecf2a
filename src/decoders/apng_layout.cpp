/*
 * Walks a PNG file's chunk list once, in file order, checks it against the APNG rules and collects
 * spans into the file: the IHDR payload, the chunks every frame's PNG shares, and each frame's
 * compressed data. readApngLayout runs one LayoutWalk and returns its layout, or nothing when any
 * step fails or the file ends early. The layout's spans point into the caller's bytes, so those
 * bytes must outlive the layout and every call of frameAsPng. frameAsPng then rebuilds a
 * standalone PNG for one frame from those spans, writing a new IHDR with the frame's size and
 * computing each new chunk's CRC with zlib.
 */
#include "decoders/apng_layout.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace pelmora {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kChunkFrame = 12;  // length, type and CRC around the data
// An fcTL payload holds the sequence number, width, height, x and y offsets, delay numerator and
// denominator, then one byte each for disposal and blending.
constexpr std::size_t kFrameControlSize = 26;

// Packs a four-letter name into the big-endian value a chunk's type field holds, so chunk types
// compare as integers; the literal's terminator in the fifth char is ignored.
constexpr std::uint32_t chunkType(const char (&name)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(name[3])};
}

constexpr std::uint32_t kIhdr = chunkType("IHDR"), kIdat = chunkType("IDAT"),
                        kIend = chunkType("IEND"), kActl = chunkType("acTL"),
                        kFctl = chunkType("fcTL"), kFdat = chunkType("fdAT");
// The chunks a frame's PNG needs from the file to decode as the default image does.
constexpr std::uint32_t kShared[] = {chunkType("PLTE"), chunkType("tRNS"), chunkType("gAMA"),
                                     chunkType("cHRM"), chunkType("sRGB"), chunkType("sBIT")};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// data is the payload alone; whole also spans the 4-byte length and type before it and the CRC
// after it, and it is what sharedChunks copies verbatim into each frame's PNG.
struct Chunk {
  std::uint32_t type = 0;
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> whole;
};

// The chunk at pos, false when no whole chunk is left there.
bool chunkAt(std::span<const std::uint8_t> file, std::size_t pos, Chunk& chunk) {
  // pos only advances by whole chunks, so it never passes the end and this subtraction cannot
  // wrap; fewer than 12 bytes left ends the walk as if the file stopped there.
  if (file.size() - pos < kChunkFrame) return false;
  const std::uint32_t length = be32(file.data() + pos);
  // PNG limits a chunk's length to 2^31 - 1.
  if (length > 0x7FFFFFFFu || file.size() - pos - kChunkFrame < length) return false;
  chunk.type = be32(file.data() + pos + 4);
  chunk.data = file.subspan(pos + 8, length);
  chunk.whole = file.subspan(pos, length + kChunkFrame);
  return true;
}

// The display time of delay_num / delay_den seconds in milliseconds; a denominator of 0
// means hundredths.
int delayMs(std::uint16_t numerator, std::uint16_t denominator) {
  // Rounded to the nearest millisecond: 1/3 s gives (1000 + 1) / 3 = 333, and 7 over a zero
  // denominator gives (7000 + 50) / 100 = 70.
  const std::uint32_t den = denominator == 0 ? 100 : denominator;
  return static_cast<int>((std::uint32_t{numerator} * 1000 + den / 2) / den);
}

// Reads an fcTL payload into frame; false when its values cannot describe a frame of the
// canvas.
bool readFrameControl(std::span<const std::uint8_t> p, const ApngLayout& layout,
                      ApngFrame& frame) {
  // Offset 0 holds the sequence number, which the caller has already checked.
  frame.width = be32(p.data() + 4);
  frame.height = be32(p.data() + 8);
  frame.left = be32(p.data() + 12);
  frame.top = be32(p.data() + 16);
  frame.delayMs = delayMs(be16(p.data() + 20), be16(p.data() + 22));
  // Values outside the two enums are rejected before the casts below.
  if (p[24] > 2 || p[25] > 1) return false;
  frame.disposal = static_cast<ApngDisposal>(p[24]);
  frame.blending = static_cast<ApngBlending>(p[25]);
  // The sums are widened to 64 bits so a large offset cannot wrap past the canvas check: left
  // 0xFFFFFFF0 with width 0x20 sums to 2^32 + 16, not 16.
  return frame.width > 0 && frame.height > 0 &&
         std::uint64_t{frame.left} + frame.width <= layout.canvasWidth &&
         std::uint64_t{frame.top} + frame.height <= layout.canvasHeight;
}

// The walk through the chunk list; each step returns false when the animation cannot stand.
class LayoutWalk {
 public:
  explicit LayoutWalk(std::span<const std::uint8_t> file) : file_(file) {}

  // Chunks are taken in order until IEND or until no whole chunk remains; every other chunk goes
  // through step, which is told whether it sits straight after the signature.
  std::optional<ApngLayout> run() {
    if (file_.size() < sizeof kSignature || std::memcmp(file_.data(), kSignature, 8) != 0)
      return std::nullopt;
    std::size_t pos = sizeof kSignature;
    bool ended = false;
    for (Chunk chunk; chunkAt(file_, pos, chunk); pos += chunk.whole.size()) {
      if (chunk.type == kIend) {
        ended = true;
        break;
      }
      if (!step(chunk, pos == sizeof kSignature)) return std::nullopt;
      // Recorded only after a successful step, so imageData compares against the chunk just before
      // the current IDAT.
      lastType_ = chunk.type;
    }
    // A file cut short is read as the still picture it starts with.
    if (!ended || !announced_ || !sawImageData_ || layout_.frames.size() != frameCount_ ||
        layout_.frames.back().data.empty())
      return std::nullopt;
    return std::move(layout_);
  }

 private:
  bool step(const Chunk& chunk, bool first) {
    const std::span<const std::uint8_t> p = chunk.data;
    // IHDR must be the first chunk, and any IHDR elsewhere fails.
    if (first != (chunk.type == kIhdr)) return false;
    switch (chunk.type) {
      case kIhdr:
        // 13 bytes: width, height, then the five one-byte fields frameAsPng copies unchanged.
        if (p.size() != 13) return false;
        layout_.header = p;
        layout_.canvasWidth = be32(p.data());
        layout_.canvasHeight = be32(p.data() + 4);
        return true;
      case kActl:
        return control(p);
      case kFctl:
        return frameControl(p);
      case kIdat:
        return imageData(p);
      case kFdat:
        return frameData(p);
      default:
        // Only the listed chunks met before the first IDAT are kept; any other chunk, or a listed
        // one after IDAT, is passed over.
        for (std::uint32_t shared : kShared)
          if (chunk.type == shared && !sawImageData_) layout_.sharedChunks.push_back(chunk.whole);
        return true;
    }
  }

  bool control(std::span<const std::uint8_t> p) {
    // acTL must come once and before any IDAT.
    if (announced_ || sawImageData_ || p.size() != 8) return false;
    frameCount_ = be32(p.data());
    layout_.plays = be32(p.data() + 4);
    // Every frame needs an fcTL chunk: a count the file cannot hold is damage.
    const std::size_t room = file_.size() / (kChunkFrame + kFrameControlSize);
    announced_ = true;
    return frameCount_ > 0 && frameCount_ <= room;
  }

  // fcTL and fdAT share one counter that starts at 0 and rises by one per check, so the first of
  // them must carry 0; callers check that the payload holds 4 bytes first.
  bool nextSequence(std::span<const std::uint8_t> p) { return be32(p.data()) == sequence_++; }

  bool frameControl(std::span<const std::uint8_t> p) {
    if (!announced_ || p.size() != kFrameControlSize || !nextSequence(p)) return false;
    if (layout_.frames.size() >= frameCount_) return false;
    // The previous frame must have received its data before another fcTL starts a frame.
    if (!layout_.frames.empty() && layout_.frames.back().data.empty()) return false;
    ApngFrame frame;
    if (!readFrameControl(p, layout_, frame)) return false;
    // An fcTL before any IDAT makes the default image the first frame.
    if (!sawImageData_) {
      // The default image as the first frame: it covers the canvas.
      if (frame.left != 0 || frame.top != 0 || frame.width != layout_.canvasWidth ||
          frame.height != layout_.canvasHeight)
        return false;
      layout_.defaultImageIsFrame = true;
    }
    layout_.frames.push_back(std::move(frame));
    return true;
  }

  bool imageData(std::span<const std::uint8_t> p) {
    // The IDAT chunks follow one another without a break.
    if (sawImageData_ && lastType_ != kIdat) return false;
    sawImageData_ = true;
    // When no fcTL came before IDAT, the default image belongs to no frame and its data is not
    // recorded.
    if (layout_.defaultImageIsFrame) {
      if (layout_.frames.size() != 1) return false;
      layout_.frames.front().data.push_back(p);
    }
    return true;
  }

  bool frameData(std::span<const std::uint8_t> p) {
    // fdAT counts only after the IDAT run and after some fcTL; its first 4 bytes are the sequence
    // number and are left out of the stored data.
    if (!sawImageData_ || p.size() < 4 || !nextSequence(p) || layout_.frames.empty()) return false;
    // Frame data of the default image is IDAT only.
    if (layout_.defaultImageIsFrame && layout_.frames.size() == 1) return false;
    layout_.frames.back().data.push_back(p.subspan(4));
    return true;
  }

  std::span<const std::uint8_t> file_;
  ApngLayout layout_;
  // Whether acTL has been seen; fcTL is refused before it.
  bool announced_ = false;
  bool sawImageData_ = false;
  // The frame count acTL announced, which run compares with the frames found.
  std::uint32_t frameCount_ = 0;
  std::uint32_t sequence_ = 0;
  std::uint32_t lastType_ = 0;
};

std::array<std::uint8_t, 4> be32Bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::array<std::uint8_t, 4> bytes = be32Bytes(v);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Appends a chunk of the given type; its payload is head followed by rest.
void putChunk(std::vector<std::uint8_t>& out, std::uint32_t type,
              std::span<const std::uint8_t> head, std::span<const std::uint8_t> rest = {}) {
  // The length counts only the payload; the CRC covers type and payload from start, skipping the
  // length as PNG requires.
  putBe32(out, static_cast<std::uint32_t>(head.size() + rest.size()));
  const std::size_t start = out.size();
  putBe32(out, type);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), rest.begin(), rest.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  putBe32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::optional<ApngLayout> readApngLayout(std::span<const std::uint8_t> file) {
  return LayoutWalk(file).run();
}

std::vector<std::uint8_t> frameAsPng(const ApngLayout& layout, const ApngFrame& frame) {
  // A capacity estimate from the signature, three chunk frames, the IHDR payload, the shared
  // chunks and every IDAT, so the appends below need not reallocate.
  std::size_t size = sizeof kSignature + 3 * kChunkFrame + layout.header.size();
  for (const auto& chunk : layout.sharedChunks) size += chunk.size();
  for (const auto& part : frame.data) size += part.size() + kChunkFrame;
  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  out.reserve(size);
  const std::array<std::uint8_t, 4> width = be32Bytes(frame.width), height = be32Bytes(frame.height);
  std::array<std::uint8_t, 8> frameSize{};
  std::copy(width.begin(), width.end(), frameSize.begin());
  std::copy(height.begin(), height.end(), frameSize.begin() + 4);
  // The new IHDR takes the frame's width and height and keeps the file's remaining five bytes (bit
  // depth, colour type, compression, filter, interlace) from header offset 8.
  putChunk(out, kIhdr, frameSize, layout.header.subspan(8));
  for (const auto& chunk : layout.sharedChunks) out.insert(out.end(), chunk.begin(), chunk.end());
  // Each stored part becomes its own IDAT; fdAT parts already had their sequence numbers removed,
  // so they read as plain IDAT data.
  for (const auto& part : frame.data) putChunk(out, kIdat, part);
  putChunk(out, kIend, {});
  return out;
}

}  // namespace pelmora

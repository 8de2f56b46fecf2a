// The animated GIF writer. Frames stream through: the writer holds the canvas as it is shown
// before the frame waiting to be written, that frame (its table indexes and the colours they
// show) and the global colour table, never the frames before. A frame waits for the next one
// because what the next one shows decides how it is disposed of: when the next frame turns
// shown pixels transparent, the waiting frame is restored to the background (disposal 2) over
// a box that covers them; otherwise it stays (disposal 1, "do not dispose") and the next frame
// writes only what changed.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/animation_frames.h"
#include "codecs/gif_lzw.h"
#include "codecs/gif_writer.h"
#include "codecs/quantizer.h"
#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

namespace {

// A frame whose colours the global table shows with a mean error above this many levels per
// sample (0..255) is tried with a table of its own, and gets it when that at least halves the
// error. Quantizing a photograph to 256 colours costs about 2 to 3 levels; 4 lies above that,
// so frames like the first keep the global table, while a frame of colours the first lacked
// (tens of levels off) gets its own.
constexpr double kLocalTableError = 4.0;

// A shown pixel: 0 for transparent, otherwise 0xFF000000 with the colour of its entry.
using Shown = std::uint32_t;
constexpr Shown shownColour(Rgb c) {
  return 0xFF000000u | colorOf(c);
}

void putLE16(std::vector<std::uint8_t>& v, int x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

// A colour table: the entries in use, the quantizer that made them (none for the black and
// white table) and the entries found so far for colours.
class GifTable {
 public:
  // At most colours entries for the picture, as the still writer makes them: black and white
  // for a 1-bit table, otherwise the quantizer's palette.
  GifTable(const ImageBuffer& rgb, int colours, int bits) {
    if (bits == 1 && colours == 2) {
      entries_ = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
      return;
    }
    quantizer_ = std::make_unique<Quantizer>(rgb, colours);
    const std::vector<Rgb>& palette = quantizer_->palette();
    entries_.assign(palette.begin(),
                    palette.begin() + std::min<std::ptrdiff_t>(
                                          static_cast<std::ptrdiff_t>(palette.size()), colours));
    if (entries_.empty()) entries_.push_back(Rgb{0, 0, 0});
  }

  int indexOf(Rgb c) {
    const Color key = colorOf(c);
    if (const auto it = found_.find(key); it != found_.end()) return it->second;
    int i = quantizer_ ? quantizer_->IndexOf(c) : -1;
    if (i < 0 || i >= static_cast<int>(entries_.size()))
      i = nearestPaletteIndex(entries_, entries_.size(), c);
    // Bounded: a frame of a photograph may hold a million colours.
    if (found_.size() >= (std::size_t{1} << 16)) found_.clear();
    found_.emplace(key, static_cast<std::uint8_t>(i));
    return i;
  }
  Rgb entry(int i) const { return entries_[static_cast<std::size_t>(i)]; }

  // The table as written: tableSize entries, the unused ones black.
  void appendTo(std::vector<std::uint8_t>& bytes, int tableSize) const {
    for (int i = 0; i < tableSize; ++i) {
      const Rgb c = i < static_cast<int>(entries_.size()) ? entry(i) : Rgb{};
      bytes.insert(bytes.end(), {c.r, c.g, c.b});
    }
  }
  std::vector<Rgb> written(int tableSize) const {
    std::vector<Rgb> t(entries_);
    t.resize(static_cast<std::size_t>(tableSize));
    return t;
  }

 private:
  std::unique_ptr<Quantizer> quantizer_;
  std::vector<Rgb> entries_;
  std::unordered_map<Color, std::uint8_t> found_;
};

// A frame mapped onto a table: its indexes, the colours they show and the mean error.
struct MappedFrame {
  std::vector<std::uint8_t> indexes;
  std::vector<Shown> shown;
  double meanError = 0;
};

class GifAnimationWriter : public AnimationWriter {
 public:
  GifAnimationWriter(std::unique_ptr<Stream> out, const IOParams& params,
                     const AnimationHeader& header)
      : out_(std::move(out)), params_(params), header_(header) {
    checkAnimationHeader(header, "GIF", 0xFFFF);
    if (params.BitsPerSample < 1) throw Error("a GIF image needs 1 to 8 bits per pixel");
    bits_ = std::min(params.BitsPerSample, 8);
    tableSize_ = 1 << bits_;
    // The transparent entry serves transparent pixels and pixels left as the frame before
    // showed them. A 1-bit table without alpha keeps both its entries for colours.
    transparentSlot_ = header.alpha || bits_ >= 2;
    colours_ = transparentSlot_ ? tableSize_ - 1 : tableSize_;
    transparentIndex_ = transparentSlot_ ? colours_ : 0;
    encoder_ = params.GifLzwEncoder ? params.GifLzwEncoder : defaultGifLzwEncoder();
    if (!encoder_) throw Error("no GIF image encoder is available");
    const std::size_t pixels = static_cast<std::size_t>(header.width) * header.height;
    canvas_.assign(pixels, 0);
  }

  void addFrame(const ImageBuffer& frame, int delayMs, ProgressRecord& progress) override {
    if (progress.aborted()) return;
    checkFrameSize(frame, header_, "GIF");
    const std::vector<std::uint8_t> rgba = rgbaSamples(frame, header_.alpha);
    // A table is quantized from the 24-bit picture, as the still writer quantizes.
    const auto tableFor = [&](std::optional<GifTable>& table) {
      if (frame.pixelFormat() == pf24RGB)
        table.emplace(frame, colours_, bits_);
      else
        table.emplace(convertTo(frame, pf24RGB), colours_, bits_);
    };
    std::optional<GifTable> local;
    if (!global_) {
      plan_.handed = frame.pixelFormat();
      tableFor(global_);
      writeHead();
    }
    std::optional<MappedFrame> mapped = map(rgba, *global_, progress);
    if (!mapped) return;
    if (frames_ > 0 && mapped->meanError > kLocalTableError) {
      tableFor(local);
      std::optional<MappedFrame> withOwn = map(rgba, *local, progress);
      if (!withOwn) return;
      if (withOwn->meanError * 2 <= mapped->meanError)
        mapped = std::move(withOwn);
      else
        local.reset();
    }
    if (pending_) {
      // Pixels the new frame shows transparent that are shown now can only be cleared by
      // restoring the waiting frame's box to the background.
      FrameBox clear;
      for (int y = 0; y < header_.height; ++y)
        for (int x = 0; x < header_.width; ++x) {
          const std::size_t i = at(x, y);
          if (mapped->shown[i] == 0 && pending_->frame.shown[i] != 0)
            clear = unite(clear, FrameBox{x, y, 1, 1});
        }
      writePending(clear);
    }
    pending_.emplace(Pending{std::move(*mapped), std::move(local), delayCentiseconds(delayMs)});
    ++frames_;
    progress.report(frames_ * 100 / std::max(header_.frameCount, frames_ + 1));
  }

  WritePlan finish(ProgressRecord& progress) override {
    if (progress.aborted()) return plan_;
    if (!pending_) throw Error("an animated GIF needs at least one frame");
    writePending({});
    out_->write(gifCommentsAndTrailer(params_.GifComments));
    plan_.bitsPerSample = bits_;
    plan_.samplesPerPixel = 1;
    plan_.palette = global_->written(tableSize_);
    progress.report(100);
    return plan_;
  }

 private:
  struct Pending {
    MappedFrame frame;
    std::optional<GifTable> local;
    int delay = 0;  // centiseconds
  };

  // The graphic control extension holds hundredths of a second: the milliseconds rounded.
  // Many viewers show 0 and 1 as 10 (a tenth of a second); the file keeps what the source said.
  static int delayCentiseconds(int ms) { return std::clamp((ms + 5) / 10, 0, 0xFFFF); }

  std::size_t at(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(header_.width) +
           static_cast<std::size_t>(x);
  }

  // The frame on the table; nothing when the save was stopped on the way.
  std::optional<MappedFrame> map(const std::vector<std::uint8_t>& rgba, GifTable& table,
                                 ProgressRecord& progress) const {
    MappedFrame m;
    const std::size_t pixels = canvas_.size();
    m.indexes.resize(pixels);
    m.shown.resize(pixels);
    double error = 0;
    std::size_t opaque = 0;
    for (int y = 0; y < header_.height; ++y) {
      if (progress.aborted()) return std::nullopt;
      for (int x = 0; x < header_.width; ++x) {
        const std::size_t i = at(x, y);
        const std::uint8_t* p = &rgba[4 * i];
        // As in a still GIF, a pixel that is not fully opaque becomes transparent.
        if (p[3] < 255) {
          m.indexes[i] = static_cast<std::uint8_t>(transparentIndex_);
          m.shown[i] = 0;
          continue;
        }
        const Rgb c{p[0], p[1], p[2]};
        const int index = table.indexOf(c);
        const Rgb e = table.entry(index);
        m.indexes[i] = static_cast<std::uint8_t>(index);
        m.shown[i] = shownColour(e);
        error += std::abs(c.r - e.r) + std::abs(c.g - e.g) + std::abs(c.b - e.b);
        ++opaque;
      }
    }
    m.meanError = opaque ? error / (3.0 * static_cast<double>(opaque)) : 0;
    return m;
  }

  void writeHead() {
    std::vector<std::uint8_t> head;
    // Animation needs the extensions of the 89a version, whatever the record asks.
    const std::string version = "GIF89a";
    head.insert(head.end(), version.begin(), version.end());
    putLE16(head, header_.width);
    putLE16(head, header_.height);
    head.push_back(static_cast<std::uint8_t>(0x80 + ((bits_ - 1) << 4) + (bits_ - 1)));
    head.push_back(static_cast<std::uint8_t>(global_->indexOf(params_.GifBackgroundColor)));
    head.push_back(0);
    global_->appendTo(head, tableSize_);
    // The loop extension counts repeats after the first play, which is how browsers read it:
    // loopCount 0 (for ever) is written as 0, loopCount N as N - 1 (at most 65535), and a
    // single play (loopCount 1) leaves the extension out, since 0 in it means for ever.
    if (header_.loopCount != 1) {
      head.insert(head.end(), {0x21, 0xFF, 0x0B});
      const std::string app = "NETSCAPE2.0";
      head.insert(head.end(), app.begin(), app.end());
      head.insert(head.end(), {0x03, 0x01});
      putLE16(head, header_.loopCount == 0 ? 0 : std::min(header_.loopCount - 1, 0xFFFF));
      head.push_back(0);
    }
    out_->write(head);
  }

  // Writes the waiting frame over the box of what it changed and, when clear is not empty,
  // of clear too, which it then restores to the background.
  void writePending(const FrameBox& clear) {
    Pending& p = *pending_;
    FrameBox box = !wroteFrame_
                       ? FrameBox{0, 0, header_.width, header_.height}
                       : changedBox(reinterpret_cast<const std::uint8_t*>(canvas_.data()),
                                    reinterpret_cast<const std::uint8_t*>(p.frame.shown.data()),
                                    header_.width, header_.height, sizeof(Shown));
    box = unite(box, clear);
    // An unchanged frame still needs one pixel to be a frame.
    if (box.empty()) box = FrameBox{0, 0, 1, 1};
    const int disposal = clear.empty() ? 1 : 2;

    std::vector<std::uint8_t> plain(static_cast<std::size_t>(box.width) * box.height);
    std::vector<std::uint8_t> kept(plain.size());
    bool anyKept = false;
    for (int y = 0; y < box.height; ++y)
      for (int x = 0; x < box.width; ++x) {
        const std::size_t i = at(box.x + x, box.y + y);
        const std::size_t o = static_cast<std::size_t>(y) * box.width + x;
        plain[o] = p.frame.indexes[i];
        const bool same = transparentSlot_ && canvas_[i] == p.frame.shown[i];
        kept[o] = same ? static_cast<std::uint8_t>(transparentIndex_) : plain[o];
        anyKept = anyKept || (same && p.frame.shown[i] != 0);
      }
    // Pixels left as they were are written transparent when that codes smaller.
    std::vector<std::uint8_t> data = encode(plain, box);
    if (anyKept) {
      std::vector<std::uint8_t> smaller = encode(kept, box);
      if (smaller.size() < data.size()) data.swap(smaller);
    }

    std::uint8_t packed = params_.GifInterlaced ? 0x40 : 0;
    if (p.local) packed = static_cast<std::uint8_t>(packed | 0x80 | (bits_ - 1));
    std::vector<std::uint8_t> head;
    appendGifImageHead(head, GifImageHead{disposal, transparentSlot_, p.delay, transparentIndex_,
                                          box.x, box.y, box.width, box.height, packed});
    if (p.local) p.local->appendTo(head, tableSize_);
    out_->write(head);
    out_->write(data);
    wroteFrame_ = true;

    // What is shown once the frame has been drawn and disposed of.
    canvas_.swap(p.frame.shown);
    if (disposal == 2)
      for (int y = box.y; y < box.y + box.height; ++y)
        std::fill_n(&canvas_[at(box.x, y)], box.width, Shown{0});
    pending_.reset();
  }

  // The image data of the box's indexes: code size, sub-blocks and terminator.
  std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& indexes,
                                   const FrameBox& box) const {
    MemoryStream s;
    encoder_(s, box.height, box.width, params_.GifInterlaced, indexes.data(), bits_);
    return std::move(s.bytes());
  }

  std::unique_ptr<Stream> out_;
  IOParams params_;
  AnimationHeader header_;
  GifLzwEncoderHook encoder_ = nullptr;
  int bits_ = 8;
  int tableSize_ = 256;
  int colours_ = 255;
  bool transparentSlot_ = true;
  int transparentIndex_ = 255;
  std::optional<GifTable> global_;
  std::vector<Shown> canvas_;  // shown before the waiting frame is drawn
  std::optional<Pending> pending_;
  int frames_ = 0;
  bool wroteFrame_ = false;
  WritePlan plan_;
};

}  // namespace

std::unique_ptr<AnimationWriter> beginGifAnimation(std::unique_ptr<Stream> out,
                                                   const IOParams& params,
                                                   const AnimationHeader& header) {
  if (!out) throw Error("no stream to write the GIF animation to");
  return std::make_unique<GifAnimationWriter>(std::move(out), params, header);
}

}  // namespace pelmora

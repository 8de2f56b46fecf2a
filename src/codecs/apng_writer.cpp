// The animated PNG (APNG) writer. The chunks are written here, the rows filtered and
// compressed by what the still writer uses (png_chunks.h). The colour type is settled once:
// 8-bit RGBA when the animation has alpha, 8-bit RGB otherwise. The first frame is the
// default image (fcTL, then IDAT) and covers the whole canvas; every later frame is an fcTL
// and numbered fdAT chunks over the box of what changed, never disposed of (dispose_op NONE).
// The writer keeps the frame before to find that box.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/animation_frames.h"
#include "codecs/deflate_block.h"
#include "codecs/interleaved_pixels.h"
#include "codecs/png_chunks.h"
#include "codecs/png_writer.h"
#include "image/error.h"
#include "image/page_threads.h"

namespace pelmora {

namespace {

constexpr std::uint8_t kBlendSource = 0;
constexpr std::uint8_t kBlendOver = 1;

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.insert(v.end(), {static_cast<std::uint8_t>(x >> 24), static_cast<std::uint8_t>(x >> 16),
                     static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)});
}
void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.insert(v.end(), {static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)});
}

// A frame's delay as the fraction fcTL holds: milliseconds over 1000 while they fit 16 bits,
// then hundredths, then seconds (at most 65535).
std::pair<std::uint16_t, std::uint16_t> delayFraction(int ms) {
  ms = std::max(ms, 0);
  if (ms <= 0xFFFF) return {static_cast<std::uint16_t>(ms), 1000};
  if ((ms + 5) / 10 <= 0xFFFF) return {static_cast<std::uint16_t>((ms + 5) / 10), 100};
  return {static_cast<std::uint16_t>(std::min((ms + 500) / 1000, 0xFFFF)), 1};
}

class ApngWriter : public AnimationWriter {
 public:
  ApngWriter(std::unique_ptr<Stream> out, const IOParams& params, const AnimationHeader& header)
      : out_(std::move(out)), params_(params), header_(header) {
    // PNG's sizes are 31-bit; the pixel limit of the buffers is far below that.
    checkAnimationHeader(header, "PNG", 0x7FFFFFFF);
    if (header.frameCount < 1)
      throw Error("an animated PNG states its number of frames first; the animation has none");
    channels_ = header.alpha ? 4 : 3;
    writeHead();
  }

  void addFrame(const ImageBuffer& frame, int delayMs, ProgressRecord& progress) override {
    if (progress.aborted() || stopped_) return;
    checkFrameSize(frame, header_, "PNG");
    if (frames_ >= header_.frameCount)
      throw Error("the animated PNG was begun for " + std::to_string(header_.frameCount) +
                  " frames; another one cannot be added");
    if (frames_ == 0) handed_ = frame.pixelFormat();
    std::vector<std::uint8_t> rgba = rgbaSamples(frame, header_.alpha);

    FrameBox box{0, 0, header_.width, header_.height};
    std::uint8_t blend = kBlendSource;
    if (frames_ > 0) {
      box = changedBox(previous_.data(), rgba.data(), header_.width, header_.height, 4);
      // An unchanged frame still covers one pixel.
      if (box.empty()) box = FrameBox{0, 0, 1, 1};
      // With alpha, a box whose changed pixels are all opaque is blended over what is shown,
      // and its unchanged pixels go out fully transparent, which compresses better.
      if (header_.alpha && changedOpaque(rgba, box)) blend = kBlendOver;
    }

    std::vector<std::uint8_t> control;
    put32(control, sequence_++);
    put32(control, static_cast<std::uint32_t>(box.width));
    put32(control, static_cast<std::uint32_t>(box.height));
    put32(control, static_cast<std::uint32_t>(box.x));
    put32(control, static_cast<std::uint32_t>(box.y));
    const auto [num, den] = delayFraction(delayMs);
    put16(control, num);
    put16(control, den);
    control.push_back(0);  // dispose_op NONE
    control.push_back(blend);
    writePngChunk(*out_, "fcTL", control.data(), control.size());

    PngDataChunks chunks(*out_, frames_ == 0 ? "IDAT" : "fdAT",
                         frames_ == 0 ? nullptr : &sequence_);
    const std::size_t pieceBytes = std::min(kDeflatePieceBytes, DeflateBlockLimit());
    DeflatePieces z(
        BlockDeflateLevel(params_.PngCompression, DeflateData::Filtered), pieceBytes,
        [&chunks](const std::uint8_t* data, std::size_t size) { chunks.add(data, size); },
        PageThreads());
    const auto fill = [&](int y, std::uint8_t* row) {
      const std::size_t start = (static_cast<std::size_t>(box.y + y) * header_.width + box.x) * 4;
      const std::uint8_t* now = rgba.data() + start;
      const std::uint8_t* before = frames_ > 0 ? previous_.data() + start : nullptr;
      for (int x = 0; x < box.width; ++x, now += 4, row += channels_) {
        if (blend == kBlendOver && std::memcmp(now, before + 4 * x, 4) == 0) {
          std::memset(row, 0, 4);
          continue;
        }
        std::memcpy(row, now, static_cast<std::size_t>(channels_));
      }
    };
    const auto step = [&progress](int) { return !progress.aborted(); };
    if (!deflatePngRows(box.width, box.height, static_cast<std::size_t>(box.width) * channels_,
                        channels_, pngFilterFlags(params_.PngFilter), fill, step, z)) {
      stopped_ = true;
      return;
    }
    chunks.flush();
    previous_ = std::move(rgba);
    ++frames_;
    progress.report(frames_ * 100 / std::max(header_.frameCount, frames_ + 1));
  }

  WritePlan finish(ProgressRecord& progress) override {
    WritePlan plan;
    if (progress.aborted() || stopped_) return plan;
    if (frames_ != header_.frameCount)
      throw Error("the animated PNG was begun for " + std::to_string(header_.frameCount) +
                  " frames but " + std::to_string(frames_) + " were added");
    writePngChunk(*out_, "IEND", nullptr, 0);
    plan.handed = handed_;
    plan.bitsPerSample = 8;
    plan.samplesPerPixel = 3;
    progress.report(100);
    return plan;
  }

 private:
  bool changedOpaque(const std::vector<std::uint8_t>& rgba, const FrameBox& box) const {
    for (int y = box.y; y < box.y + box.height; ++y) {
      const std::size_t start = (static_cast<std::size_t>(y) * header_.width + box.x) * 4;
      for (std::size_t i = start; i < start + static_cast<std::size_t>(box.width) * 4; i += 4)
        if (rgba[i + 3] != 255 && std::memcmp(&rgba[i], &previous_[i], 4) != 0) return false;
    }
    return true;
  }

  void writeHead() {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out_->write(kSignature, sizeof kSignature);
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, static_cast<std::uint32_t>(header_.width));
    put32(ihdr, static_cast<std::uint32_t>(header_.height));
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(header_.alpha ? 6 : 2), 0, 0, 0});
    writePngChunk(*out_, "IHDR", ihdr.data(), ihdr.size());
    if (!params_.IccProfile.empty() && iccProfileFits(params_.IccProfile, false)) {
      const std::vector<std::uint8_t> iccp = pngIccpChunk(params_.IccProfile);
      writePngChunk(*out_, "iCCP", iccp.data(), iccp.size());
    }
    if (params_.DpiX > 0 && params_.DpiY > 0) {
      std::vector<std::uint8_t> phys;
      const auto perMetre = [](int dpi) {
        return static_cast<std::uint32_t>(std::nearbyint(static_cast<double>(dpi) * 100.0 / 2.54));
      };
      put32(phys, perMetre(params_.DpiX));
      put32(phys, perMetre(params_.DpiY));
      phys.push_back(1);  // metres
      writePngChunk(*out_, "pHYs", phys.data(), phys.size());
    }
    if (params_.ExifPresent) {
      const auto exif = exifTiffStructure(params_.Exif);
      if (!exif.empty()) writePngChunk(*out_, "eXIf", exif.data(), exif.size());
    }
    // num_plays counts plays, 0 for ever, as the header does.
    std::vector<std::uint8_t> actl;
    put32(actl, static_cast<std::uint32_t>(header_.frameCount));
    put32(actl, static_cast<std::uint32_t>(header_.loopCount));
    writePngChunk(*out_, "acTL", actl.data(), actl.size());
  }

  std::unique_ptr<Stream> out_;
  IOParams params_;
  AnimationHeader header_;
  int channels_ = 4;
  std::vector<std::uint8_t> previous_;  // the frame before, RGBA
  std::uint32_t sequence_ = 0;          // of the fcTL and fdAT chunks
  int frames_ = 0;
  bool stopped_ = false;
  PixelFormat handed_ = pfNone;
};

}  // namespace

std::unique_ptr<AnimationWriter> beginApngAnimation(std::unique_ptr<Stream> out,
                                                    const IOParams& params,
                                                    const AnimationHeader& header) {
  if (!out) throw Error("no stream to write the animated PNG to");
  return std::make_unique<ApngWriter>(std::move(out), params, header);
}

}  // namespace pelmora

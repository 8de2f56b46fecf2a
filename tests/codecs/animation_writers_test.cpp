// The animated writers (GIF, WebP, APNG, JPEG XL), each read back by a reader that is not
// ours: giflib's DGifSlurp, libwebp's animation decoder, libpng on the frames of an APNG
// taken apart chunk by chunk, and libjxl's decoder. The frames are composited here as the
// formats define it and compared with the frames written.

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/animation_writer.h"
#include "codecs/gif_writer.h"
#include "codecs/io_params.h"
#include "codecs/writer_registry.h"
#include "image/convert.h"
#include "image/error.h"
#include "image/stream.h"
#include "library_readback.h"
#include "support/gif_memory.h"

namespace pelmora {
namespace {

// The canvas is 64 x 48. In the last frame, i = 4, the square covers x 38..49 and y 28..39, so
// every frame's square stays inside it.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 5;
// Every delay is a multiple of 10 ms, so GIF's hundredths hold each one exactly. That lets the
// round trip compare the delays for equality in every format.
const std::array<int, kFrames> kDelays = {100, 40, 250, 70, 120};

// A shown frame: red, green, blue, alpha per pixel.
using Rgba = std::vector<std::uint8_t>;

// Frame i: a smooth background, a 12 x 12 square moving right and down; frame 2 has a fully
// transparent 10 x 8 hole in its top left corner when withAlpha.
ImageBuffer movingSquare(int i, bool withAlpha) {
  // The 24-bit buffer stores each pixel as blue, green, red: p[0] is blue and p[2] is red. shown()
  // swaps them back to red, green, blue.
  ImageBuffer image(kWidth, kHeight, pf24RGB);
  ImageBuffer alpha(kWidth, kHeight, pf8g);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = image.scanLine(y) + 3 * x;
      // For frame 1 the square spans x 14..25 and y 10..21. Each frame moves it 8 right and 6
      // down.
      const bool square = x >= 6 + 8 * i && x < 18 + 8 * i && y >= 4 + 6 * i && y < 16 + 6 * i;
      p[2] = square ? 220 : static_cast<std::uint8_t>(40 + x);  // red
      p[1] = square ? 30 : static_cast<std::uint8_t>(60 + y);   // green
      p[0] = square ? 40 : 150;                                 // blue
      // Only frame 2 gets the 10 x 8 transparent hole, and only when withAlpha. In every other
      // case the alpha plane is all 255.
      alpha.scanLine(y)[x] = withAlpha && i == 2 && x < 10 && y < 8 ? 0 : 255;
    }
  // Without alpha no channel is attached, so alphaChannelOrNull() returns null and shown() fills
  // alpha with 255.
  if (withAlpha) image.setAlphaChannel(std::move(alpha));
  return image;
}

// Converts a written frame into the same RGBA layout the readers return, so compare() can walk
// both arrays in steps of 4.
Rgba shown(const ImageBuffer& frame) {
  Rgba out(static_cast<std::size_t>(kWidth) * kHeight * 4);
  const ImageBuffer* alpha = frame.alphaChannelOrNull();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = frame.scanLine(y) + 3 * x;
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
      o[3] = alpha ? alpha->scanLine(y)[x] : 255;
    }
  return out;
}

// What a reader gives back.
struct Readback {
  std::vector<Rgba> frames;  // composited, kWidth x kHeight
  std::vector<int> delaysMs;
  // The -1 survives only when a reader gives up before it learns the loop count, such as when the
  // WebP decoder cannot be created. The test then sees a mismatch.
  int loopCount = -1;  // plays, 0 for ever
};

// ---- GIF through giflib

Readback readGif(const std::vector<std::uint8_t>& bytes, GifFileType** keep = nullptr) {
  // Decodes the whole file into memory, then composites each frame onto a shared canvas. With keep
  // set, the GifFileType is handed to the caller, who must then call DGifCloseFile.
  test::MemoryReader reader{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, test::readFromMemory, &error);
  EXPECT_NE(gif, nullptr);
  Readback r;
  if (!gif) return r;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  EXPECT_EQ(gif->SWidth, kWidth);
  EXPECT_EQ(gif->SHeight, kHeight);
  // The loop extension counts repeats after the first play; without it the file plays once.
  r.loopCount = 1;
  // A NETSCAPE2.0 application block is followed by its data sub-block, so each block is paired
  // with the one after it. The b + 1 bound keeps the pair inside the array.
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    for (int b = 0; b + 1 < image.ExtensionBlockCount; ++b) {
      const ExtensionBlock& app = image.ExtensionBlocks[b];
      const ExtensionBlock& data = image.ExtensionBlocks[b + 1];
      if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
          std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && data.ByteCount == 3 &&
          data.Bytes[0] == 1) {
        // The repeat count is little-endian. Repeats 2 means three plays, 0 means for ever, so
        // "GifThreePlaysWithAlpha" needs the writer to store 2.
        const int repeats = data.Bytes[1] | (data.Bytes[2] << 8);
        r.loopCount = repeats == 0 ? 0 : repeats + 1;
      }
    }
  }
  // The canvas starts as transparent black. A frame's transparent pixels therefore read as
  // transparent until some frame paints them.
  Rgba canvas(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    // These defaults stand when a frame has no graphics control extension: no transparent index,
    // and a delay of 0.
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    // GIF stores delays in hundredths of a second. A written 104 ms is stored as 10 and reads back
    // as 100.
    r.delaysMs.push_back(gcb.DelayTime * 10);
    // A frame's local colour table wins over the global one. The local-table test relies on this
    // to see which frames carry their own.
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    EXPECT_FALSE(d.Interlace);
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        // The transparent index leaves the canvas pixel as the earlier frames left it. This is how
        // the writer's unchanged pixels show through.
        if (index == gcb.TransparentColor) continue;
        const GifColorType c = map->Colors[index];
        std::uint8_t* o = &canvas[(static_cast<std::size_t>(d.Top + y) * kWidth + d.Left + x) * 4];
        o[0] = c.Red;
        o[1] = c.Green;
        o[2] = c.Blue;
        o[3] = 255;
      }
    // The frame is recorded before its disposal is applied, because disposal only affects what the
    // next frame is drawn onto.
    r.frames.push_back(canvas);
    // Background disposal clears the frame's rectangle to transparent black, the same value the
    // canvas started with.
    if (gcb.DisposalMode == DISPOSE_BACKGROUND)
      for (int y = 0; y < d.Height; ++y)
        std::memset(&canvas[(static_cast<std::size_t>(d.Top + y) * kWidth + d.Left) * 4], 0,
                    static_cast<std::size_t>(d.Width) * 4);
    // Restoring the previous canvas is not composited here, so the test requires the writer never
    // to use it.
    EXPECT_NE(gcb.DisposalMode, DISPOSE_PREVIOUS);
  }
  // A kept handle must stay open: its SavedImages are still read through it after this function
  // returns.
  if (keep) {
    *keep = gif;
  } else {
    DGifCloseFile(gif, &error);
  }
  return r;
}

// ---- WebP through libwebp's animation decoder

Readback readWebp(const std::vector<std::uint8_t>& bytes) {
  Readback r;
  // WebPData only points into bytes, so the vector must outlive the decoder.
  const WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  EXPECT_TRUE(WebPAnimDecoderOptionsInit(&options));
  // With RGBA output, libwebp's animation decoder returns each frame already composited on the
  // full canvas, in red, green, blue, alpha order.
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  EXPECT_NE(decoder, nullptr);
  if (!decoder) return r;
  WebPAnimInfo info;
  EXPECT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
  EXPECT_EQ(info.canvas_width, static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(info.canvas_height, static_cast<std::uint32_t>(kHeight));
  // libwebp's loop_count uses the same rule as Readback: 0 means for ever, otherwise it is the
  // number of plays.
  r.loopCount = static_cast<int>(info.loop_count);
  int before = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;  // when the frame ends
    if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) break;
    r.frames.emplace_back(pixels, pixels + static_cast<std::size_t>(kWidth) * kHeight * 4);
    // Timestamps are cumulative end times. Delays 100 and 40 arrive as 100 and 140, and
    // subtracting the previous timestamp gives 100 and 40 back.
    r.delaysMs.push_back(timestamp - before);
    before = timestamp;
  }
  EXPECT_EQ(r.frames.size(), info.frame_count);
  WebPAnimDecoderDelete(decoder);
  return r;
}

// ---- APNG taken apart: every frame becomes a PNG of its own that libpng decodes

std::uint32_t be32(const std::uint8_t* p) {
  // Reads a big-endian 32-bit value, the byte order PNG uses for lengths, sizes and sequence
  // numbers.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Appends a PNG chunk: a 4-byte length, the 4-byte type, the data, then a CRC-32. The CRC covers
// the type and data but not the length, so it starts at the saved offset.
void appendChunk(std::vector<std::uint8_t>& png, const char* name, const std::uint8_t* data,
                 std::size_t size) {
  const auto put = [&png](std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(x >> s));
  };
  put(static_cast<std::uint32_t>(size));
  const std::size_t at = png.size();
  png.insert(png.end(), name, name + 4);
  png.insert(png.end(), data, data + size);
  put(static_cast<std::uint32_t>(crc32(0, png.data() + at, static_cast<uInt>(size + 4))));
}

struct ApngFrame {
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  int delayMs = 0;
  int dispose = 0, blend = 0;
  std::vector<std::uint8_t> data;  // the zlib stream of its rows
};

// Splits the APNG into its chunks, then rebuilds each frame as a standalone PNG for libpng. The
// decoded frames are then composited according to each frame's offsets, blend and dispose ops.
Readback readApng(const std::vector<std::uint8_t>& bytes) {
  Readback r;
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(std::memcmp(bytes.data(), kSignature, 8), 0);
  std::vector<std::uint8_t> ihdr;
  std::vector<ApngFrame> frames;
  std::uint32_t expectedSequence = 0;
  int declaredFrames = -1;
  bool sawIdat = false;
  // Each chunk needs at least 12 bytes: the length, the type and the CRC. Trailing bytes too short
  // for a chunk end the scan.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(&bytes[at]);
    const std::string name(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    const std::uint8_t* data = &bytes[at + 8];
    // The CRC covers the type and data, which are the length + 4 bytes starting at at + 4. The CRC
    // itself sits right after the data.
    EXPECT_EQ(crc32(0, &bytes[at + 4], length + 4), be32(data + length)) << name;
    if (name == "IHDR") ihdr.assign(data, data + length);
    if (name == "acTL") {
      // acTL holds the number of frames and then the number of plays, where 0 means for ever,
      // matching Readback.
      declaredFrames = static_cast<int>(be32(data));
      r.loopCount = static_cast<int>(be32(data + 4));
    }
    if (name == "fcTL") {
      // fcTL and fdAT chunks share one sequence counter starting at 0. Any gap or reordering
      // between them fails here.
      EXPECT_EQ(be32(data), expectedSequence++);
      ApngFrame f;
      f.width = be32(data + 4);
      f.height = be32(data + 8);
      f.x = be32(data + 12);
      f.y = be32(data + 16);
      // The delay is num / den seconds, and a den of 0 means hundredths. For example, 104 / 1000
      // gives 104 ms, and 7 / 0 gives 70 ms.
      const int num = (data[20] << 8) | data[21];
      const int den = (data[22] << 8) | data[23];
      f.delayMs = static_cast<int>(std::lround(1000.0 * num / (den == 0 ? 100 : den)));
      f.dispose = data[24];
      f.blend = data[25];
      frames.push_back(std::move(f));
    }
    if (name == "IDAT") {
      // The IDAT data must follow exactly one fcTL, so the default image is also frame 0 of the
      // animation.
      EXPECT_EQ(frames.size(), 1u) << "the default image is the first frame";
      sawIdat = true;
      if (!frames.empty()) frames.back().data.insert(frames.back().data.end(), data, data + length);
    }
    if (name == "fdAT") {
      // fdAT begins with its sequence number. Only the bytes after it continue the frame's zlib
      // stream, which is why data + 4 is used.
      EXPECT_EQ(be32(data), expectedSequence++);
      EXPECT_GT(frames.size(), 1u);
      if (!frames.empty())
        frames.back().data.insert(frames.back().data.end(), data + 4, data + length);
    }
    at += 12 + length;
  }
  EXPECT_TRUE(sawIdat);
  EXPECT_EQ(declaredFrames, static_cast<int>(frames.size()));
  EXPECT_EQ(ihdr.size(), 13u);
  if (ihdr.size() != 13) return r;
  // Colour type 6 is RGBA. Any other value is decoded as RGB. The bit depth must be 8 for the
  // one-byte-per-sample copy below to hold.
  const int channels = ihdr[9] == 6 ? 4 : 3;
  EXPECT_EQ(ihdr[8], 8);

  Rgba canvas(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
  for (const ApngFrame& f : frames) {
    std::vector<std::uint8_t> png(kSignature, kSignature + 8);
    // The file's IHDR is reused with only its width and height replaced by the frame's, so the
    // depth, colour type and interlace method carry over.
    std::vector<std::uint8_t> head = ihdr;
    for (int k = 0; k < 4; ++k) {
      head[k] = static_cast<std::uint8_t>(f.width >> (24 - 8 * k));
      head[4 + k] = static_cast<std::uint8_t>(f.height >> (24 - 8 * k));
    }
    appendChunk(png, "IHDR", head.data(), head.size());
    appendChunk(png, "IDAT", f.data.data(), f.data.size());
    appendChunk(png, "IEND", nullptr, 0);
    const testing::DecodedPng decoded = testing::decodePng(png);
    // This snapshot of the canvas from before the frame is what dispose op 2 (previous) restores.
    const Rgba before = canvas;
    for (std::uint32_t y = 0; y < f.height; ++y)
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const png_byte* s = &decoded.rows[y][x * channels];
        // The frame's x and y offsets place its rows inside the 64-pixel-wide canvas. Each pixel
        // takes 4 bytes.
        std::uint8_t* o = &canvas[((f.y + y) * kWidth + f.x + x) * 4];
        const int a = channels == 4 ? s[3] : 255;
        // blend_op OVER is exact here for alpha 0 and 255, the only values written with it.
        if (f.blend == 1 && a == 0) continue;
        EXPECT_TRUE(f.blend == 0 || a == 255) << "partial alpha blended over";
        std::memcpy(o, s, 3);
        o[3] = static_cast<std::uint8_t>(a);
      }
    r.frames.push_back(canvas);
    r.delaysMs.push_back(f.delayMs);
    // Dispose op 1 clears the frame's region to transparent black after the frame has been
    // recorded.
    if (f.dispose == 1)
      for (std::uint32_t y = 0; y < f.height; ++y)
        std::memset(&canvas[((f.y + y) * kWidth + f.x) * 4], 0, f.width * 4);
    if (f.dispose == 2) canvas = before;
  }
  return r;
}

// ---- JPEG XL through libjxl's decoder

Readback readJxl(const std::vector<std::uint8_t>& bytes) {
  Readback r;
  // The decoder emits basic info once, then a frame header and a full image for each frame. The
  // loop below handles each event in turn.
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  EXPECT_EQ(
      JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE),
      JXL_DEC_SUCCESS);
  JxlDecoderSetInput(decoder, bytes.data(), bytes.size());
  // Closing the input tells libjxl that the whole file has been given, so a truncated file ends
  // the loop as an error instead of waiting for more input.
  JxlDecoderCloseInput(decoder);
  // Four 8-bit channels match the RGBA layout of Rgba. The buffer is sized for the full 64 x 48
  // canvas.
  const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  Rgba buffer(static_cast<std::size_t>(kWidth) * kHeight * 4);
  JxlBasicInfo info{};
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_BASIC_INFO) {
      EXPECT_EQ(JxlDecoderGetBasicInfo(decoder, &info), JXL_DEC_SUCCESS);
      EXPECT_TRUE(info.have_animation);
      EXPECT_EQ(info.xsize, static_cast<std::uint32_t>(kWidth));
      r.loopCount = static_cast<int>(info.animation.num_loops);
    } else if (status == JXL_DEC_FRAME) {
      JxlFrameHeader header;
      EXPECT_EQ(JxlDecoderGetFrameHeader(decoder, &header), JXL_DEC_SUCCESS);
      // A duration is counted in ticks, at tps_numerator / tps_denominator ticks per second. At
      // 1000 ticks per second, 104 ticks give 104 ms.
      r.delaysMs.push_back(
          static_cast<int>(std::lround(1000.0 * header.duration * info.animation.tps_denominator /
                                       info.animation.tps_numerator)));
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      EXPECT_EQ(JxlDecoderSetImageOutBuffer(decoder, &format, buffer.data(), buffer.size()),
                JXL_DEC_SUCCESS);
    } else if (status == JXL_DEC_FULL_IMAGE) {
      // The one output buffer is reused for every frame, so each finished image is copied into the
      // result.
      r.frames.push_back(buffer);
    } else {
      // JXL_DEC_SUCCESS is the normal end of the file. Any other status, such as an error, fails
      // here and stops the loop.
      EXPECT_EQ(status, JXL_DEC_SUCCESS) << "libjxl refused the file";
      break;
    }
  }
  JxlDecoderDestroy(decoder);
  return r;
}

// ---- writing

struct Written {
  std::vector<std::uint8_t> bytes;
  WritePlan plan;
};

Written writeAnimation(FileTypeCode type, const IOParams& params, int loopCount, bool alpha,
                       const std::vector<ImageBuffer>& frames, const std::vector<int>& delays) {
  const WritableType* row = WriterRegistry::instance().forType(type);
  EXPECT_NE(row, nullptr);
  EXPECT_TRUE(row->capabilities.animation);
  // The writer takes ownership of the stream. The raw pointer stays usable because the writer is
  // still alive when bytes() is read after finish().
  auto stream = std::make_unique<MemoryStream>();
  MemoryStream* bytes = stream.get();
  AnimationHeader header{kWidth, kHeight, static_cast<int>(frames.size()), loopCount, alpha};
  std::unique_ptr<AnimationWriter> writer =
      row->writer->beginAnimation(std::move(stream), params, header);
  EXPECT_NE(writer, nullptr);
  ProgressRecord progress;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Each frame is first converted to the pixel format the writer's capabilities ask for, as a
    // caller handing it frames would do.
    const ImageBuffer handed =
        convertTo(frames[i], handedFormat(frames[i].pixelFormat(), row->capabilities));
    writer->addFrame(handed, delays[i], progress);
  }
  Written w;
  w.plan = writer->finish(progress);
  w.bytes = bytes->bytes();
  return w;
}

// Mean absolute difference per colour sample over the pixels opaque in both, and whether
// transparency is where it should be.
struct Difference {
  double meanError = 0;
  int transparencyMismatches = 0;
};
// For example, frame 2 with alpha has 80 transparent pixels. When both sides agree they are
// transparent, those pixels are left out of the mean.
Difference compare(const Rgba& want, const Rgba& got) {
  Difference d;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < want.size(); i += 4) {
    const bool wantOpaque = want[i + 3] == 255;
    const bool gotOpaque = got[i + 3] == 255;
    // Only exact 255 counts as opaque, so partial alpha on either side counts as a transparency
    // mismatch.
    if (wantOpaque != gotOpaque) {
      ++d.transparencyMismatches;
      continue;
    }
    if (!wantOpaque) continue;
    for (int k = 0; k < 3; ++k) sum += std::abs(want[i + k] - got[i + k]);
    n += 3;
  }
  // If no pixel is opaque in both, the error is 0 rather than a division by zero.
  d.meanError = n ? sum / static_cast<double>(n) : 0;
  return d;
}

enum class Reader { Gif, Webp, Apng, Jxl };

struct Case {
  const char* name;
  FileTypeCode type;
  Reader reader;
  int loopCount;
  bool alpha;
  bool lossless;
  double maxMeanError;  // per colour sample, 0..255
};

// gtest prints parameters with this, so failures show the case name instead of raw struct bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

Readback readBack(Reader reader, const std::vector<std::uint8_t>& bytes) {
  switch (reader) {
    case Reader::Gif:
      return readGif(bytes);
    case Reader::Webp:
      return readWebp(bytes);
    case Reader::Apng:
      return readApng(bytes);
    case Reader::Jxl:
      return readJxl(bytes);
  }
  // Reached only if reader holds a value outside the four enumerators.
  return {};
}

class AnimationRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(AnimationRoundTrip, FramesDelaysAndLoopsComeBack) {
  const Case& c = GetParam();
  IOParams params;
  // Both lossless flags are set together; each writer reads only its own.
  params.Webp.lossless = c.lossless;
  params.Jxl.lossless = c.lossless;
  std::vector<ImageBuffer> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(movingSquare(i, c.alpha));
  const Written w = writeAnimation(c.type, params, c.loopCount, c.alpha, frames,
                                   std::vector<int>(kDelays.begin(), kDelays.end()));
  const Readback r = readBack(c.reader, w.bytes);
  // The read loop count must equal the one written, such as 3 plays for GIF or 2 for lossy WebP.
  EXPECT_EQ(r.loopCount, c.loopCount);
  // ASSERT stops the test here, so the indexing below never runs past the frames read back.
  ASSERT_EQ(r.frames.size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(r.delaysMs, std::vector<int>(kDelays.begin(), kDelays.end()));
  for (int i = 0; i < kFrames; ++i) {
    const Difference d =
        compare(shown(frames[static_cast<std::size_t>(i)]), r.frames[static_cast<std::size_t>(i)]);
    EXPECT_LE(d.meanError, c.maxMeanError) << "frame " << i;
    EXPECT_EQ(d.transparencyMismatches, 0) << "frame " << i;
  }
}

// A tolerance of 0.0 demands exact colours for lossless cases. GIF and lossy cases get the
// per-sample mean error allowed.
INSTANTIATE_TEST_SUITE_P(
    Writers, AnimationRoundTrip,
    ::testing::Values(
        // The smooth background holds more than 255 colours: GIF is within palette error.
        Case{"GifForEver", ftGIF, Reader::Gif, 0, false, false, 3.0},
        Case{"GifThreePlaysWithAlpha", ftGIF, Reader::Gif, 3, true, false, 3.0},
        Case{"GifOnePlay", ftGIF, Reader::Gif, 1, false, false, 3.0},
        Case{"WebpLosslessWithAlpha", ftWEBP, Reader::Webp, 0, true, true, 0.0},
        Case{"WebpLossyTwoPlays", ftWEBP, Reader::Webp, 2, false, false, 6.0},
        Case{"ApngWithAlpha", ftPNG, Reader::Apng, 0, true, true, 0.0},
        Case{"ApngFourPlays", ftPNG, Reader::Apng, 4, false, true, 0.0},
        Case{"JxlLosslessWithAlpha", ftJXL, Reader::Jxl, 0, true, true, 0.0},
        Case{"JxlLossyOnePlay", ftJXL, Reader::Jxl, 1, false, false, 4.0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Frames 0 to 2 are grey ramps, frame 3 is saturated colours the grey table cannot show:
// only frame 3 gets a table of its own, and its colours come back close.
TEST(GifAnimation, LocalTableOnlyForAFrameTheGlobalTableServesBadly) {
  std::vector<ImageBuffer> frames;
  for (int i = 0; i < 4; ++i) {
    ImageBuffer image(kWidth, kHeight, pf24RGB);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* p = image.scanLine(y) + 3 * x;
        if (i < 3) {
          // The grey level wraps at 256. For example, frame 2 at x 63, y 47 gives 252 + 47 + 40 =
          // 339, which becomes 83.
          const auto g = static_cast<std::uint8_t>((x * 4 + y + 20 * i) % 256);
          p[0] = p[1] = p[2] = g;
        } else {
          // Six saturated hues in bands, brighter downwards.
          static constexpr std::array<std::array<int, 3>, 6> kHues = {
              {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}}};
          // x * 6 / kWidth splits the 64 columns into six hue bands, with indices 0 through 5.
          const auto& h = kHues[static_cast<std::size_t>(x * 6 / kWidth)];
          // The level rises from 128 at y 0 to 255 at y 47, so each hue is scaled from about half
          // to full strength.
          const int level = 128 + y * 127 / (kHeight - 1);
          p[2] = static_cast<std::uint8_t>(h[0] * level / 255);
          p[1] = static_cast<std::uint8_t>(h[1] * level / 255);
          p[0] = static_cast<std::uint8_t>(h[2] * level / 255);
        }
      }
    frames.push_back(std::move(image));
  }
  const Written w = writeAnimation(ftGIF, IOParams{}, 0, false, frames, {50, 50, 50, 50});
  GifFileType* gif = nullptr;
  // The handle is kept so each frame's ColorMap can be inspected after compositing. It is closed
  // below.
  const Readback r = readGif(w.bytes, &gif);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(gif->ImageCount, 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(gif->SavedImages[i].ImageDesc.ColorMap != nullptr, i == 3) << "frame " << i;
  int error = 0;
  DGifCloseFile(gif, &error);
  ASSERT_EQ(r.frames.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_LE(
        compare(shown(frames[static_cast<std::size_t>(i)]), r.frames[static_cast<std::size_t>(i)])
            .meanError,
        3.0)
        << "frame " << i;
}

// Frames after the first carry only the box of what changed, mostly as the transparent
// index, so the animation is far smaller than its frames written whole.
TEST(GifAnimation, UnchangedPixelsMakeFramesSmaller) {
  std::vector<ImageBuffer> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(movingSquare(i, false));
  const Written w = writeAnimation(ftGIF, IOParams{}, 0, false, frames,
                                   std::vector<int>(kDelays.begin(), kDelays.end()));
  std::size_t whole = 0;
  for (const ImageBuffer& f : frames) {
    MemoryStream still;
    ProgressRecord progress;
    // Each frame is written as a still GIF. The animation must take less than half their total
    // size.
    WriteGifStream(still, f, IOParams{}, progress);
    whole += still.bytes().size();
  }
  EXPECT_LT(w.bytes.size() * 2, whole);
  GifFileType* gif = nullptr;
  readGif(w.bytes, &gif);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(gif->ImageCount, kFrames);
  const GifImageDesc& first = gif->SavedImages[0].ImageDesc;
  // The first frame has nothing to differ from, so it covers the whole canvas.
  EXPECT_EQ(first.Width * first.Height, kWidth * kHeight);
  for (int i = 1; i < kFrames; ++i) {
    // The square moves 8 right and 6 down: the old and new squares span 20 x 18 pixels.
    const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
    EXPECT_EQ(d.Left, 6 + 8 * (i - 1)) << i;
    EXPECT_EQ(d.Top, 4 + 6 * (i - 1)) << i;
    EXPECT_EQ(d.Width, 20) << i;
    EXPECT_EQ(d.Height, 18) << i;
  }
  int error = 0;
  DGifCloseFile(gif, &error);
}

// A stopped save: the frames after the stop are not taken, finish() completes nothing and
// throws nothing, and what was written is no complete animation.
class AnimationStop : public ::testing::TestWithParam<Case> {};

TEST_P(AnimationStop, FinishWritesNothingMore) {
  const Case& c = GetParam();
  const WritableType* row = WriterRegistry::instance().forType(c.type);
  ASSERT_NE(row, nullptr);
  auto stream = std::make_unique<MemoryStream>();
  MemoryStream* bytes = stream.get();
  const AnimationHeader header{kWidth, kHeight, kFrames, c.loopCount, c.alpha};
  auto writer = row->writer->beginAnimation(std::move(stream), IOParams{}, header);
  ASSERT_NE(writer, nullptr);
  // The writer sees the stop through progress.aborting. It is set before frame 2, so frames 2 to 4
  // arrive after the stop.
  std::atomic<bool> aborting{false};
  ProgressRecord progress;
  progress.aborting = &aborting;
  for (int i = 0; i < kFrames; ++i) {
    if (i == 2) aborting = true;
    writer->addFrame(movingSquare(i, c.alpha), kDelays[static_cast<std::size_t>(i)], progress);
  }
  // Size before finish(). finish() must leave the stream exactly this long.
  const std::size_t before = bytes->bytes().size();
  const WritePlan plan = writer->finish(progress);
  EXPECT_EQ(plan.bitsPerSample, 0);
  EXPECT_EQ(bytes->bytes().size(), before);
  // Each format's last bytes: the GIF trailer, the PNG IEND chunk; WebP and JPEG XL files are
  // only written once finished.
  const std::vector<std::uint8_t>& b = bytes->bytes();
  if (c.type == ftGIF) {
    // 0x3B is the GIF trailer byte. It must not end a stopped file.
    EXPECT_TRUE(b.empty() || b.back() != 0x3B);
  }
  if (c.type == ftPNG) {
    // A PNG ends with the IEND type followed by its 4-byte CRC, so the type would sit 8 bytes from
    // the end.
    EXPECT_TRUE(b.size() < 8 || std::memcmp(&b[b.size() - 8], "IEND", 4) != 0);
  }
  if (c.type == ftWEBP) {
    EXPECT_TRUE(b.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, AnimationStop,
                         ::testing::Values(Case{"Gif", ftGIF, Reader::Gif, 0, true, false, 0},
                                           Case{"Webp", ftWEBP, Reader::Webp, 0, false, false, 0},
                                           Case{"Apng", ftPNG, Reader::Apng, 0, true, true, 0},
                                           Case{"Jxl", ftJXL, Reader::Jxl, 0, false, false, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The animated WebP carries the record's metadata as the still writer adds it.
TEST(WebpAnimation, KeepsTheMetadataChunks) {
  IOParams params;
  // This XMP text must come back byte for byte from the XMP chunk.
  params.XmpText = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  std::vector<ImageBuffer> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(movingSquare(i, false));
  const Written w = writeAnimation(ftWEBP, params, 0, false, frames,
                                   std::vector<int>(kDelays.begin(), kDelays.end()));
  const WebPData data{w.bytes.data(), w.bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  ASSERT_NE(demux, nullptr);
  // The VP8X flags must announce both the XMP metadata and the animation.
  EXPECT_TRUE(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & XMP_FLAG);
  EXPECT_TRUE(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG);
  WebPChunkIterator chunk;
  // The chunk id "XMP " ends in a space, and index 1 selects the first such chunk.
  ASSERT_TRUE(WebPDemuxGetChunk(demux, "XMP ", 1, &chunk));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size),
            params.XmpText);
  WebPDemuxReleaseChunkIterator(&chunk);
  EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT), static_cast<std::uint32_t>(kFrames));
  WebPDemuxDelete(demux);
  EXPECT_EQ(readWebp(w.bytes).frames.size(), static_cast<std::size_t>(kFrames));
}

// A delay of 0 stays 0 where the format can say it (many viewers then show such a frame for
// a tenth of a second); JPEG XL would merge a frame of no duration into the next one, so it
// gets the shortest tick, 1 ms. Odd milliseconds round to GIF's hundredths.
TEST(AnimationDelays, ZeroAndRoundedDelays) {
  struct Expect {
    FileTypeCode type;
    Reader reader;
    std::vector<int> delays;
  };
  // Two zero delays, plus 104 and 35 ms, which GIF cannot hold exactly: they become 10.4 and 3.5
  // hundredths and round to 10 and 4.
  const std::vector<int> written = {0, 0, 104, 35};
  const std::vector<Expect> cases = {{ftGIF, Reader::Gif, {0, 0, 100, 40}},
                                     {ftWEBP, Reader::Webp, {0, 0, 104, 35}},
                                     {ftPNG, Reader::Apng, {0, 0, 104, 35}},
                                     {ftJXL, Reader::Jxl, {1, 1, 104, 35}}};
  std::vector<ImageBuffer> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(movingSquare(i, false));
  for (const Expect& e : cases) {
    IOParams params;
    params.Webp.lossless = true;
    const Written w = writeAnimation(e.type, params, 0, false, frames, written);
    const Readback r = readBack(e.reader, w.bytes);
    EXPECT_EQ(r.frames.size(), 4u) << e.type;
    EXPECT_EQ(r.delaysMs, e.delays) << e.type;
  }
}

// The rows that say they animate give a writer of frames, the others none; the animated ones
// are exactly the four formats that have animation.
TEST(AnimationRows, TheCapabilityMatchesTheWriter) {
  std::vector<FileTypeCode> animated;
  // Every row in the registry is tried, not only the animated ones. A row without animation must
  // return null from beginAnimation.
  for (const WritableType& row : WriterRegistry::instance().types()) {
    const AnimationHeader header{kWidth, kHeight, 2, 0, false};
    const auto writer =
        row.writer->beginAnimation(std::make_unique<MemoryStream>(), IOParams{}, header);
    EXPECT_EQ(writer != nullptr, row.capabilities.animation) << row.name;
    if (row.capabilities.animation) animated.push_back(row.code);
  }
  // Exactly four rows may animate, and all four listed formats must be among them.
  EXPECT_EQ(animated.size(), 4u);
  for (const FileTypeCode code : {ftGIF, ftWEBP, ftPNG, ftJXL})
    EXPECT_NE(std::find(animated.begin(), animated.end(), code), animated.end()) << code;
}

// What a writer refuses, with a reason: sizes beyond the format, and a frame of another size.
struct Refusal {
  const char* name;
  FileTypeCode type;
  int width, height;
  int frameWidth, frameHeight;  // 0: no frame is added
  const char* reasonPart;
};

class AnimationRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(AnimationRefusal, ThrowsAReason) {
  const Refusal& c = GetParam();
  const WritableType* row = WriterRegistry::instance().forType(c.type);
  ASSERT_NE(row, nullptr);
  // The header announces 2 frames. The too-large sizes must be refused by beginAnimation itself,
  // before any frame is added.
  const AnimationHeader header{c.width, c.height, 2, 0, false};
  try {
    auto writer = row->writer->beginAnimation(std::make_unique<MemoryStream>(), IOParams{}, header);
    ASSERT_NE(writer, nullptr);
    ProgressRecord progress;
    // The zero-size frames of the size cases are never reached, since beginAnimation throws first.
    // The other cases throw here because the frame differs from the 64 x 48 canvas.
    writer->addFrame(ImageBuffer(c.frameWidth, c.frameHeight, pf24RGB), 10, progress);
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message must name the limit, which is 65535 for GIF and 16383 for WebP, or the canvas
    // size the frame failed to match.
    EXPECT_NE(std::string(e.what()).find(c.reasonPart), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, AnimationRefusal,
    ::testing::Values(Refusal{"GifTooWide", ftGIF, 70000, 10, 0, 0, "65535"},
                      Refusal{"WebpTooHigh", ftWEBP, 10, 20000, 0, 0, "16383"},
                      Refusal{"GifFrameSize", ftGIF, 64, 48, 32, 48, "64 x 48"},
                      Refusal{"WebpFrameSize", ftWEBP, 64, 48, 64, 47, "64 x 48"},
                      Refusal{"ApngFrameSize", ftPNG, 64, 48, 65, 48, "64 x 48"},
                      Refusal{"JxlFrameSize", ftJXL, 64, 48, 16, 16, "64 x 48"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora

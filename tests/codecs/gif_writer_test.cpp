#include "codecs/gif_writer.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/quantizer.h"
#include "support/gif_memory.h"
#include "support/pixels.h"

namespace pelmora {
namespace {

ImageBuffer rgbImage(int width, int height, const std::vector<Rgb>& pixels) {
  ImageBuffer image(width, height, pf24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb& c = pixels[static_cast<std::size_t>(y) * width + x];
      std::uint8_t* p = image.scanLine(y) + 3 * x;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  return image;
}

using test::sameBuffer;

struct Saved {
  std::vector<std::uint8_t> bytes;
  bool aborted = false;
  std::vector<int> percents;
  WritePlan plan;
};

// Saves and checks on the way that the caller's buffer came through unchanged.
Saved save(const ImageBuffer& image, IOParams& params) {
  const ImageBuffer before = image;
  std::atomic<bool> aborting{false};
  Saved saved;
  ProgressRecord progress;
  progress.aborting = &aborting;
  progress.callback = [&](int p) { saved.percents.push_back(p); };
  MemoryStream out;
  try {
    saved.plan = WriteGifStream(out, image, params, progress);
  } catch (const Error&) {
    saved.aborted = true;
  }
  EXPECT_TRUE(sameBuffer(image, before)) << "the caller's buffer changed";
  saved.bytes = out.bytes();
  saved.aborted = saved.aborted || aborting;
  return saved;
}

using test::MemoryReader;
using test::readFromMemory;

// What giflib makes of a file: the colours of the pixels, the transparent index and comments.
struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<Rgb> colours;  // row by row
  std::vector<int> indexes;
  int transparentIndex = -1;  // -1 without transparency
  std::string comment;        // all comment sub-blocks joined
  int commentBlocks = 0;
};

// Reads record by record with giflib, so every record can be checked on its own.
Decoded decode(const std::vector<std::uint8_t>& bytes) {
  Decoded d;
  MemoryReader reader{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
  if (!gif) return d;
  bool good = gif->SColorMap != nullptr;
  int images = 0;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  while (good && record != TERMINATE_RECORD_TYPE) {
    good = DGifGetRecordType(gif, &record) == GIF_OK;
    if (!good) break;
    if (record == IMAGE_DESC_RECORD_TYPE) {
      good = DGifGetImageDesc(gif) == GIF_OK && ++images == 1;
      if (!good) break;
      d.width = gif->Image.Width;
      d.height = gif->Image.Height;
      std::vector<GifPixelType> raster(static_cast<std::size_t>(d.width) * d.height);
      std::vector<int> order;
      if (gif->Image.Interlace) {
        const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
          for (int y = first[pass]; y < d.height; y += step[pass]) order.push_back(y);
      } else {
        for (int y = 0; y < d.height; ++y) order.push_back(y);
      }
      for (int y : order)
        good = good &&
               DGifGetLine(gif, &raster[static_cast<std::size_t>(y) * d.width], d.width) == GIF_OK;
      for (GifPixelType index : raster) {
        d.indexes.push_back(index);
        const GifColorType& c = gif->SColorMap->Colors[index];
        d.colours.push_back(Rgb{c.Red, c.Green, c.Blue});
      }
    } else if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      good = DGifGetExtension(gif, &code, &block) == GIF_OK;
      if (good && code == GRAPHICS_EXT_FUNC_CODE && block) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
          d.transparentIndex = gcb.TransparentColor;
      }
      while (good && block) {
        if (code == COMMENT_EXT_FUNC_CODE) {
          d.comment.append(reinterpret_cast<const char*>(block + 1), block[0]);
          ++d.commentBlocks;
        }
        good = DGifGetExtensionNext(gif, &block) == GIF_OK;
      }
    }
  }
  d.ok = good && images == 1;
  DGifCloseFile(gif, &error);
  return d;
}

TEST(GifWriter, TinyImageAsExactBytes) {
  // Four colours fit a 2-bit table exactly, in order of first appearance.
  const ImageBuffer image =
      rgbImage(2, 2, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}});
  IOParams params;
  params.BitsPerSample = 2;
  const std::vector<std::uint8_t> expected = {
      'G',  'I',  'F',  '8',  '9',  'a', 2, 0, 2, 0,
      0x91,  // global table, resolution 1, size 1 (4 entries)
      0,     // background: black is not in the table, its nearest entry is red
      0,    255,  0,    0,    0,    255, 0, 0, 0, 255, 255, 255, 255,  // table, red green blue
      0x21, 0xF9, 4,    0x08, 0,    0,   0, 0,        // disposal 2, no transparency
      0x2C, 0,    0,    0,    0,    2,   0, 2, 0, 0,  // descriptor
      2,    3,    0x44, 0x34, 0x05, 0,                // clear 0 1 2 | 3 end
      0x3B};                                          // no comment extension without comments
  const Saved saved = save(image, params);
  EXPECT_FALSE(saved.aborted);
  EXPECT_EQ(saved.bytes, expected);
  EXPECT_EQ(saved.percents, (std::vector<int>{0, 30, 70, 100}));
}

TEST(GifWriter, WholeFileReadersAcceptOutputWithAndWithoutComments) {
  // DGifSlurp is what most giflib-based programs call; it refuses an extension without any
  // sub-block, so a file without comments must not carry an empty comment extension.
  const ImageBuffer image =
      rgbImage(3, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  for (const std::vector<std::string>& comments :
       {std::vector<std::string>{}, std::vector<std::string>{"made here"}}) {
    IOParams params;
    params.BitsPerSample = 8;
    params.GifComments = comments;
    const std::vector<std::uint8_t> bytes = save(image, params).bytes;
    MemoryReader reader{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(DGifSlurp(gif), GIF_OK) << comments.size();
    EXPECT_EQ(gif->ImageCount, 1);
    DGifCloseFile(gif, &error);
  }
}

TEST(GifWriter, HeaderFieldsFollowTheRecord) {
  const ImageBuffer image = rgbImage(3, 1, {{10, 20, 30}, {40, 50, 60}, {10, 20, 30}});
  IOParams params;
  params.BitsPerSample = 24;  // lowered to 8
  params.GifVersion = "GIF87a";
  params.GifLeft = 0x102;
  params.GifTop = 7;
  params.GifDelayTime = 300;
  params.GifDisposal = 1;
  params.GifInterlaced = true;
  params.GifBackgroundColor = Rgb{40, 50, 60};
  const Saved saved = save(image, params);
  EXPECT_EQ(saved.plan.bitsPerSample, 8);
  EXPECT_EQ(params.BitsPerSample, 24) << "the record is only read";
  EXPECT_EQ(saved.plan.palette.size(), 256u);
  const auto& b = saved.bytes;
  ASSERT_GT(b.size(), 13u + 768 + 18);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
  EXPECT_EQ(b[10], 0xF7);
  EXPECT_EQ(b[11], 1) << "background index of the second colour";
  const std::size_t gce = 13 + 768;
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + gce, b.begin() + gce + 8)),
            (std::vector<std::uint8_t>{0x21, 0xF9, 4, 4, 0x2C, 0x01, 2, 0}))
      << "black, not in the picture, is nearest to the unused (zero) entry 2";
  const std::size_t desc = gce + 8;
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + desc, b.begin() + desc + 10)),
            (std::vector<std::uint8_t>{0x2C, 0x02, 0x01, 7, 0, 3, 0, 1, 0, 0x40}));
}

// Pictures of every kind read back by giflib to the colours they were written with.
TEST(GifWriter, GiflibReadsBackThePixels) {
  std::mt19937 rng(5);
  auto randomColours = [&](int n, int palette) {
    std::vector<Rgb> choices(static_cast<std::size_t>(palette));
    for (auto& c : choices)
      c = Rgb{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
              static_cast<std::uint8_t>(rng())};
    std::vector<Rgb> px(static_cast<std::size_t>(n));
    for (auto& c : px) c = choices[rng() % choices.size()];
    return px;
  };
  struct Case {
    const char* name;
    ImageBuffer image;
    int bits;
    bool interlaced;
    std::vector<Rgb> expected;  // empty: the picture's own colours
  };
  std::vector<Case> cases;
  cases.push_back(
      {"24-bit, 200 colours, 8 bits", rgbImage(37, 23, randomColours(37 * 23, 200)), 8, false, {}});
  cases.push_back({"24-bit, 16 colours, 4 bits, interlaced",
                   rgbImage(19, 13, randomColours(19 * 13, 16)),
                   4,
                   true,
                   {}});
  for (int h = 1; h <= 9; ++h)
    cases.push_back({"interlaced heights", rgbImage(3, h, randomColours(3 * h, 4)), 2, true, {}});
  {
    ImageBuffer p(5, 2, pf8p);
    p.palette() = {{1, 2, 3}, {200, 100, 50}, {9, 9, 9}};
    const std::uint8_t idx[] = {0, 1, 2, 1, 0, 2, 2, 1, 0, 0};
    std::memcpy(p.scanLine(0), idx, 5);
    std::memcpy(p.scanLine(1), idx + 5, 5);
    std::vector<Rgb> want;
    for (auto i : idx) want.push_back(p.palette()[i]);
    cases.push_back({"palette picture keeps its indexes", std::move(p), 2, false, want});
  }
  {
    ImageBuffer g(4, 1, pf8g);
    const std::uint8_t v[] = {0, 64, 200, 255};
    std::memcpy(g.scanLine(0), v, 4);
    cases.push_back({"grey picture, 8 bits",
                     std::move(g),
                     8,
                     false,
                     {{0, 0, 0}, {64, 64, 64}, {200, 200, 200}, {255, 255, 255}}});
  }
  {
    ImageBuffer bw(10, 2, pf1g);
    bw.scanLine(0)[0] = 0xA5;
    bw.scanLine(0)[1] = 0x40;
    bw.scanLine(1)[0] = 0xFF;
    std::vector<Rgb> want;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool white = (bw.scanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
        want.push_back(white ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
      }
    cases.push_back({"1-bit picture", std::move(bw), 1, false, want});
  }
  // Two colours at one bit: the darker becomes black, the other white, whichever comes first.
  cases.push_back({"two colours, one bit",
                   rgbImage(3, 1, {{250, 200, 0}, {0, 0, 90}, {250, 200, 0}}),
                   1,
                   false,
                   {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}}});

  for (const auto& c : cases) {
    IOParams params;
    params.BitsPerSample = c.bits;
    params.GifInterlaced = c.interlaced;
    const Saved saved = save(c.image, params);
    const Decoded d = decode(saved.bytes);
    ASSERT_TRUE(d.ok) << c.name;
    std::vector<Rgb> want = c.expected;
    if (want.empty())
      for (int y = 0; y < c.image.height(); ++y)
        for (int x = 0; x < c.image.width(); ++x) want.push_back(test::rgbAt(c.image, x, y));
    EXPECT_EQ(d.colours, want) << c.name << " " << c.image.width() << "x" << c.image.height();
    EXPECT_EQ(d.transparentIndex, -1) << c.name;
  }
}

TEST(GifWriter, ManyColoursComeBackClose) {
  ImageBuffer image(64, 48, pf24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = image.scanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>((x + y) * 2);
    }
  for (int bits : {4, 8}) {
    IOParams params;
    params.BitsPerSample = bits;
    const Decoded d = decode(save(image, params).bytes);
    ASSERT_TRUE(d.ok);
    double error = 0;
    for (int i = 0; i < 64 * 48; ++i) {
      const Rgb want = test::rgbAt(image, i % 64, i / 64);
      error += std::abs(d.colours[i].r - want.r) + std::abs(d.colours[i].g - want.g) +
               std::abs(d.colours[i].b - want.b);
    }
    // About what other quantizers reach on this picture; a swapped channel costs over 100.
    EXPECT_LT(error / (64 * 48), bits == 8 ? 25 : 55) << bits << " bits";
  }
}

TEST(GifWriter, AlphaPlaneGivesTheLastEntryAsTransparent) {
  ImageBuffer image = rgbImage(4, 1, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 0}});
  ImageBuffer& alpha = image.alphaChannel();
  alpha.scanLine(0)[1] = 0;
  alpha.scanLine(0)[3] = 254;
  {
    IOParams params;
    params.BitsPerSample = 8;
    const Decoded d = decode(save(image, params).bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.transparentIndex, 255);
    EXPECT_EQ(d.indexes, (std::vector<int>{0, 255, 2, 255}));
    EXPECT_EQ(d.colours[0], (Rgb{255, 0, 0}));
    EXPECT_EQ(d.colours[2], (Rgb{0, 0, 255}));
    EXPECT_FALSE(params.GifTransparent) << "the record keeps the caller's setting";
  }
  {
    // At one bit the table stays black, white and white is the transparent entry; the pixels
    // are not remapped by their alpha.
    IOParams params;
    params.BitsPerSample = 1;
    const Saved saved = save(image, params);
    EXPECT_EQ((std::vector<std::uint8_t>(saved.bytes.begin() + 13, saved.bytes.begin() + 19)),
              (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}));
    const Decoded d = decode(saved.bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.transparentIndex, 1);
    EXPECT_EQ(d.indexes.size(), 4u);
  }
}

TEST(GifWriter, FullyOpaqueAlphaStillReservesTheTransparentEntry) {
  ImageBuffer image = rgbImage(2, 2, {{1, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 9, 1}});
  image.alphaChannel();
  IOParams params;
  params.BitsPerSample = 2;
  const Decoded d = decode(save(image, params).bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.transparentIndex, 3);
  for (int i : d.indexes) EXPECT_LT(i, 3);
}

TEST(GifWriter, TransparencyDoesNotLeakIntoTheNextSave) {
  IOParams params;  // one record for both saves, as in a batch run
  params.BitsPerSample = 8;
  ImageBuffer withAlpha = rgbImage(2, 1, {{0, 0, 0}, {200, 0, 0}});
  withAlpha.alphaChannel().scanLine(0)[0] = 0;
  EXPECT_EQ(decode(save(withAlpha, params).bytes).transparentIndex, 255);

  const ImageBuffer plain = rgbImage(2, 1, {{0, 0, 0}, {200, 0, 0}});
  const Saved second = save(plain, params);
  const Decoded d = decode(second.bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.transparentIndex, -1) << "black pixels of the second picture must stay visible";
  EXPECT_FALSE(params.GifTransparent);

  // A caller who asks for a transparent colour still gets it.
  params.GifTransparent = true;
  params.GifTransparentColor = Rgb{200, 0, 0};
  EXPECT_EQ(decode(save(plain, params).bytes).transparentIndex, 1);
}

TEST(GifWriter, CommentsAsSubBlocks) {
  const ImageBuffer image = rgbImage(1, 1, {{5, 5, 5}});
  const std::string longLine(300, 'x');
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::uint8_t> blockSizes;
  } cases[] = {
      {{}, {}},
      {{"hello", "world"}, {5, 5}},
      {{longLine}, {255, 45}},
      {{std::string(255, 'y'), "", "z"}, {255, 1}},
  };
  for (const auto& c : cases) {
    IOParams params;
    params.BitsPerSample = 8;
    params.GifComments = c.lines;
    const auto bytes = save(image, params).bytes;
    std::string text;
    for (const auto& l : c.lines) text += l;
    if (c.blockSizes.empty()) {
      // No text: no comment extension at all, the image data ends right before the trailer.
      ASSERT_GE(bytes.size(), 2u);
      EXPECT_EQ(bytes[bytes.size() - 2], 0);
      EXPECT_EQ(bytes.back(), 0x3B);
      EXPECT_TRUE(decode(bytes).ok);
      continue;
    }
    std::size_t expectedTail = 3 + 1;  // 21 FE ... 00 3B
    for (auto n : c.blockSizes) expectedTail += 1 + n;
    ASSERT_GE(bytes.size(), expectedTail);
    std::size_t at = bytes.size() - expectedTail;
    EXPECT_EQ(bytes[at], 0x21);
    EXPECT_EQ(bytes[at + 1], 0xFE);
    at += 2;
    for (auto n : c.blockSizes) {
      EXPECT_EQ(bytes[at], n);
      at += 1 + n;
    }
    EXPECT_EQ(bytes[at], 0);
    EXPECT_EQ(bytes.back(), 0x3B);
    const Decoded d = decode(bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.comment, text);
  }
}

TEST(GifWriter, AbortPoints) {
  const ImageBuffer image = rgbImage(2, 1, {{1, 2, 3}, {4, 5, 6}});
  // Abort before, at 30 (nothing written) and at 70 (header and descriptor only).
  struct Case {
    int abortAt;
    std::size_t written;
  } cases[] = {{0, 0}, {30, 0}, {70, 13 + 3 * 256 + 8 + 10}};
  for (const auto& c : cases) {
    IOParams params;
    std::atomic<bool> aborting{false};
    ProgressRecord progress;
    progress.aborting = &aborting;
    progress.callback = [&](int p) {
      if (p == c.abortAt) aborting = true;
    };
    MemoryStream out;
    WriteGifStream(out, image, params, progress);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(out.bytes().size(), c.written) << "abort at " << c.abortAt;
  }
}

TEST(GifWriter, NoEncoderAbortsAfterTheDescriptor) {
  const ImageBuffer image = rgbImage(1, 1, {{1, 2, 3}});
  IOParams params;
  params.GifLzwEncoder = nullptr;
  const GifLzwEncoderHook saved = defaultGifLzwEncoder();
  defaultGifLzwEncoder() = nullptr;
  const Saved result = save(image, params);
  defaultGifLzwEncoder() = saved;
  EXPECT_TRUE(result.aborted);
  EXPECT_EQ(result.bytes.size(), 13u + 3 * 256 + 8 + 10);
}

TEST(GifWriter, RecordStartsWithTheDefaultsAndResetKeepsTheVersion) {
  IOParams params;
  EXPECT_EQ(params.GifVersion, "GIF89a");
  EXPECT_EQ(params.GifDisposal, 2);
  EXPECT_EQ(params.GifLzwEncoder, &GifLzwEncode);
  params.GifVersion = "GIF87a";
  params.GifComments = {"a"};
  params.ResetInfo();
  EXPECT_EQ(params.GifVersion, "GIF87a");
  EXPECT_TRUE(params.GifComments.empty());
}

}  // namespace
}  // namespace pelmora

// Animations read as pages: what each page states of its frame (its display time, the loop
// count, that the file is an animation), and APNG and JPEG XL pages against the pages another
// program composes from the same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoders/apng_layout.h"
#include "decoders/gif_reader.h"
#include "decoders/jxl_reader.h"
#include "decoders/png_reader.h"
#include "decoders/reader_registry.h"
#include "decoders/webp_reader.h"
#include "image/convert.h"
#include "image/error.h"
#include "support/animated_jxl.h"
#include "support/apng_builder.h"
#include "support/fixtures.h"

namespace pelmora {
namespace {

using test::Bytes;
using test::readFixture;

using ReaderFactory = std::shared_ptr<const ImageReader> (*)();

struct TimingCase {
  const char* file;
  ReaderFactory reader;
  std::vector<int> delaysMs;  // one per page
  int loopCount;
};

void PrintTo(const TimingCase& c, std::ostream* os) {
  *os << c.file;
}

class AnimationTiming : public testing::TestWithParam<TimingCase> {};

// readInfo and load agree on every page: the frame's own delay, the file's loop count, and
// that the file is an animation.
TEST_P(AnimationTiming, EveryPageStatesItsDelayAndTheLoopCount) {
  const TimingCase& c = GetParam();
  const Bytes bytes = readFixture(c.file);
  const auto reader = c.reader();
  const int pages = static_cast<int>(c.delaysMs.size());
  ASSERT_EQ(reader->pageCount(bytes), pages);
  for (int page = 0; page < pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const ImageInfo header = reader->readInfo(bytes, page);
    ImageInfo loaded;
    const ImageBuffer image = reader->load(bytes, page, {}, &loaded);
    for (const ImageInfo* info : {&header, static_cast<const ImageInfo*>(&loaded)}) {
      EXPECT_EQ(info->animated, pages > 1);
      EXPECT_EQ(info->frameDelayMs, c.delaysMs[static_cast<std::size_t>(page)]);
      EXPECT_EQ(info->loopCount, c.loopCount);
    }
    EXPECT_EQ(image.width(), header.width);
    EXPECT_EQ(image.height(), header.height);
  }
  EXPECT_THROW(reader->readInfo(bytes, pages), Error);
  EXPECT_THROW(reader->load(bytes, pages, {}, nullptr), Error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AnimationTiming,
    // The GIF's loop extension says 3 repeats after the first play (as browsers read it): it
    // plays 4 times. WebP and APNG state plays.
    testing::Values(TimingCase{"gif_anim_loop3.gif", makeGifReader, {100, 250, 40}, 4},
                    // No loop extension: the animation plays once.
                    TimingCase{"gif_anim_once.gif", makeGifReader, {70, 0, 1230}, 1},
                    TimingCase{"webp_anim_loop3.webp", makeWebpReader, {100, 250, 40}, 3},
                    TimingCase{
                        "apng_dispose_blend.png", makePngReader, {100, 250, 40, 1000, 70}, 3},
                    TimingCase{"apng_default_image.png", makePngReader, {500, 20, 30}, 0},
                    // cjxl 0.7 keeps the APNG's delays but not its play count: the file plays
                    // for ever. Its third frame is stored as a layer of no duration and a
                    // frame; libjxl shows them as one.
                    TimingCase{"jxl_anim.jxl", makeJxlReader, {100, 250, 40, 1000, 70}, 0}),
    [](const testing::TestParamInfo<TimingCase>& i) {
      std::string name = i.param.file;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

// A JPEG XL animation from libjxl's encoder that plays twice, frames of 40 ms.
TEST(AnimationTiming, JpegXlPlayCountAndDelaysAsEncoded) {
  const Bytes bytes = test::animatedJxl(6, 0, 2, 40);
  ASSERT_FALSE(bytes.empty());
  const auto reader = makeJxlReader();
  ASSERT_EQ(reader->pageCount(bytes), 6);
  for (int page : {0, 5}) {
    ImageInfo loaded;
    reader->load(bytes, page, {}, &loaded);
    for (const ImageInfo& info : {reader->readInfo(bytes, page), loaded}) {
      EXPECT_TRUE(info.animated);
      EXPECT_EQ(info.loopCount, 2);
      EXPECT_EQ(info.frameDelayMs, 40);
    }
  }
}

// Files of every format that animates are opened to count their pages.
TEST(AnimationTiming, FormatsThatAnimateAreCountedForPages) {
  for (const char* extension : {"gif", "webp", "png", "jxl"}) {
    const ReadableType* type = ReaderRegistry::instance().forExtension(extension);
    ASSERT_NE(type, nullptr) << extension;
    EXPECT_TRUE(type->pages) << extension;
  }
}

// A still file is no animation.
TEST(AnimationTiming, AStillFileIsNoAnimation) {
  const struct {
    const char* file;
    ReaderFactory reader;
  } stills[] = {{"png_rgba.png", makePngReader},
                {"gif_transparent.gif", makeGifReader},
                {"webp_rgb_lossless.webp", makeWebpReader},
                {"jxl_rgba_lossless.jxl", makeJxlReader}};
  for (const auto& still : stills) {
    const Bytes bytes = readFixture(still.file);
    const auto reader = still.reader();
    EXPECT_EQ(reader->pageCount(bytes), 1) << still.file;
    ImageInfo loaded;
    reader->load(bytes, 0, {}, &loaded);
    EXPECT_FALSE(reader->readInfo(bytes, 0).animated) << still.file;
    EXPECT_FALSE(loaded.animated) << still.file;
  }
}

// Page p of ours against the picture in `expected` (8-bit RGBA PNG): alpha within 1, colour
// within tolerance wherever the pixel is not fully transparent.
void expectSamePicture(const ImageBuffer& ours, const ImageBuffer& expected, int tolerance) {
  ASSERT_EQ(ours.width(), expected.width());
  ASSERT_EQ(ours.height(), expected.height());
  const ImageBuffer* ourAlpha = ours.alphaChannelOrNull();
  const ImageBuffer* theirAlpha = expected.alphaChannelOrNull();
  for (int y = 0; y < ours.height(); ++y)
    for (int x = 0; x < ours.width(); ++x) {
      const int a = ourAlpha ? ourAlpha->scanLine(y)[x] : 255;
      const int b = theirAlpha ? theirAlpha->scanLine(y)[x] : 255;
      ASSERT_NEAR(a, b, 1) << x << "," << y;
      if (b == 0) continue;
      const Rgb p = colorAt(ours, x, y), q = colorAt(expected, x, y);
      ASSERT_NEAR(p.r, q.r, tolerance) << x << "," << y;
      ASSERT_NEAR(p.g, q.g, tolerance) << x << "," << y;
      ASSERT_NEAR(p.b, q.b, tolerance) << x << "," << y;
    }
}

struct ComposedCase {
  const char* file;
  ReaderFactory reader;
  const char* pagesOf;  // the APNG whose pages Pillow composed (<name>_page<N>.png)
  int pages;
};

void PrintTo(const ComposedCase& c, std::ostream* os) {
  *os << c.file;
}

class ComposedPages : public testing::TestWithParam<ComposedCase> {};

TEST_P(ComposedPages, MatchThosePillowComposes) {
  const ComposedCase& c = GetParam();
  const Bytes bytes = readFixture(c.file);
  const auto reader = c.reader();
  ASSERT_EQ(reader->pageCount(bytes), c.pages);
  const std::string stem = std::string(c.pagesOf).substr(0, std::string(c.pagesOf).size() - 4);
  for (int page = 0; page < c.pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const ImageBuffer expected = makePngReader()->load(
        readFixture(stem + "_page" + std::to_string(page) + ".png"), 0, {}, nullptr);
    expectSamePicture(reader->load(bytes, page, {}, nullptr), expected, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ComposedPages,
    testing::Values(
        ComposedCase{"apng_dispose_blend.png", makePngReader, "apng_dispose_blend.png", 5},
        ComposedCase{"apng_default_image.png", makePngReader, "apng_default_image.png", 3},
        // cjxl made the JPEG XL file from that APNG, losslessly; libjxl composes its frames.
        ComposedCase{"jxl_anim.jxl", makeJxlReader, "apng_dispose_blend.png", 5}),
    [](const testing::TestParamInfo<ComposedCase>& i) {
      std::string name = i.param.file;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

// A 4x3 canvas: red; a half-transparent green pair over it that is then undone; a blue corner
// that is then cleared; a transparent pixel in the opposite corner. Frames sit off the origin.
std::vector<test::ApngFramePlan> placedFrames() {
  return {test::solidFrame(0, 0, 4, 3, {255, 0, 0, 255}),
          test::solidFrame(1, 1, 2, 1, {0, 255, 0, 128}, /*previous*/ 2, /*over*/ 1),
          test::solidFrame(0, 0, 1, 1, {0, 0, 255, 255}, /*background*/ 1, /*source*/ 0),
          test::solidFrame(3, 2, 1, 1, {9, 9, 9, 0})};
}

struct Pixel {
  int x, y;
  int r, g, b, a;
};

TEST(ApngComposition, FramesOffTheOriginDisposeAndBlendAsTheApngFormatSays) {
  const Bytes bytes = test::pngBytes(test::apngChunks(4, 3, placedFrames(), 0));
  const auto reader = makePngReader();
  ASSERT_EQ(reader->pageCount(bytes), 4);
  const std::vector<std::vector<Pixel>> expected = {
      {{0, 0, 255, 0, 0, 255}, {1, 1, 255, 0, 0, 255}, {3, 2, 255, 0, 0, 255}},
      // Green at alpha 128 over opaque red.
      {{1, 1, 127, 128, 0, 255}, {2, 1, 127, 128, 0, 255}, {0, 1, 255, 0, 0, 255}},
      // The pair undone, the corner blue.
      {{1, 1, 255, 0, 0, 255}, {2, 1, 255, 0, 0, 255}, {0, 0, 0, 0, 255, 255}},
      // The corner cleared to transparent black, the far corner replaced by a clear pixel.
      {{0, 0, 0, 0, 0, 0}, {3, 2, 9, 9, 9, 0}, {1, 1, 255, 0, 0, 255}}};
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    ImageInfo info;
    const ImageBuffer image = reader->load(bytes, page, {}, &info);
    EXPECT_EQ(info.frameDelayMs, 100);
    EXPECT_EQ(info.hasAlpha, image.hasAlphaChannel());
    for (const Pixel& p : expected[static_cast<std::size_t>(page)]) {
      const ImageBuffer* alpha = image.alphaChannelOrNull();
      const int a = alpha ? alpha->scanLine(p.y)[p.x] : 255;
      EXPECT_EQ(a, p.a) << p.x << "," << p.y;
      if (p.a == 0) continue;
      const Rgb c = colorAt(image, p.x, p.y);
      EXPECT_NEAR(c.r, p.r, 1) << p.x << "," << p.y;
      EXPECT_NEAR(c.g, p.g, 1) << p.x << "," << p.y;
      EXPECT_NEAR(c.b, p.b, 1) << p.x << "," << p.y;
    }
  }
  // Opaque everywhere until the corner is cleared.
  EXPECT_FALSE(reader->load(bytes, 2, {}, nullptr).hasAlphaChannel());
}

// Damage to the animation's chunks: the file is read as the still picture its IDAT chunks make.
struct Damage {
  const char* name;
  void (*apply)(std::vector<test::PngChunk>& chunks);
};

void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.name;
}

test::PngChunk& nth(std::vector<test::PngChunk>& chunks, const char* type, int n) {
  for (test::PngChunk& c : chunks)
    if (c.type == type && n-- == 0) return c;
  throw std::runtime_error("no such chunk");
}

void setBe32(std::vector<std::uint8_t>& data, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

const Damage kDamages[] = {
    {"NoFrames", [](auto& c) { setBe32(nth(c, "acTL", 0).data, 0, 0); }},
    {"AbsurdFrameCount", [](auto& c) { setBe32(nth(c, "acTL", 0).data, 0, 0x7FFFFFFF); }},
    {"OneFrameMoreThanStored", [](auto& c) { setBe32(nth(c, "acTL", 0).data, 0, 5); }},
    {"OneFrameFewerThanStored", [](auto& c) { setBe32(nth(c, "acTL", 0).data, 0, 3); }},
    {"SequenceOutOfOrder",
     [](auto& c) {
       setBe32(nth(c, "fcTL", 2).data, 0, 4);
       setBe32(nth(c, "fdAT", 1).data, 0, 3);
     }},
    {"SequenceRepeated", [](auto& c) { setBe32(nth(c, "fdAT", 2).data, 0, 4); }},
    {"FrameBeyondTheRightEdge", [](auto& c) { setBe32(nth(c, "fcTL", 1).data, 12, 3); }},
    {"AbsurdFrameWidth", [](auto& c) { setBe32(nth(c, "fcTL", 3).data, 4, 0x7FFFFFFF); }},
    {"OffsetWrapsAround", [](auto& c) { setBe32(nth(c, "fcTL", 3).data, 16, 0xFFFFFFFF); }},
    {"FrameOfNoWidth", [](auto& c) { setBe32(nth(c, "fcTL", 1).data, 4, 0); }},
    {"UnknownDisposal", [](auto& c) { nth(c, "fcTL", 1).data[24] = 3; }},
    {"FirstFrameSmallerThanTheDefaultImage",
     [](auto& c) { setBe32(nth(c, "fcTL", 0).data, 4, 3); }},
    {"FrameWithoutData",
     [](auto& c) {
       c.erase(c.begin() + (&nth(c, "fdAT", 0) - c.data()));
       // The sequence stays whole: only the data is missing.
       std::uint32_t sequence = 0;
       for (test::PngChunk& chunk : c)
         if (chunk.type == "fcTL" || chunk.type == "fdAT") setBe32(chunk.data, 0, sequence++);
     }},
    {"ControlAfterTheImageData",
     [](auto& c) {
       auto actl = nth(c, "acTL", 0);
       c.erase(c.begin() + 1);
       c.insert(c.end() - 1, actl);
     }},
    {"FrameDataBeforeTheImageData",
     [](auto& c) {
       auto fdat = nth(c, "fdAT", 0);
       c.insert(c.begin() + 2, fdat);
     }},
};

class ApngDamaged : public testing::TestWithParam<Damage> {};

TEST_P(ApngDamaged, IsReadAsItsStillPicture) {
  std::vector<test::PngChunk> chunks = test::apngChunks(4, 3, placedFrames(), 0);
  GetParam().apply(chunks);
  const Bytes bytes = test::pngBytes(chunks);
  EXPECT_FALSE(readApngLayout(bytes).has_value());
  const auto reader = makePngReader();
  ASSERT_EQ(reader->pageCount(bytes), 1);
  ImageInfo info;
  const ImageBuffer image = reader->load(bytes, 0, {}, &info);
  EXPECT_FALSE(info.animated);
  EXPECT_FALSE(reader->readInfo(bytes, 0).animated);
  ASSERT_EQ(image.width(), 4);
  ASSERT_EQ(image.height(), 3);
  EXPECT_EQ(colorAt(image, 3, 2), (Rgb{255, 0, 0}));
  EXPECT_THROW(reader->load(bytes, 1, {}, nullptr), Error);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ApngDamaged, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& i) {
                           return std::string(i.param.name);
                         });

// A file cut short anywhere (the animation then lacks its end): one page, the still picture or
// an Error, never a page of the animation.
TEST(ApngDamaged, AFileCutShortIsTheStillPictureOrAnError) {
  const Bytes whole = test::pngBytes(test::apngChunks(4, 3, placedFrames(), 0));
  const auto reader = makePngReader();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    int pages = 0;
    try {
      pages = reader->pageCount(cut);
    } catch (const Error&) {
      continue;
    }
    ASSERT_EQ(pages, 1) << size;
    try {
      const ImageBuffer image = reader->load(cut, 0, {}, nullptr);
      EXPECT_EQ(colorAt(image, 3, 2), (Rgb{255, 0, 0})) << size;
    } catch (const Error&) {
    }
  }
}

// Frame data that does not inflate: the pages before it load, that page is an Error.
TEST(ApngDamaged, DamagedFrameDataFailsItsPageOnly) {
  std::vector<test::PngChunk> chunks = test::apngChunks(4, 3, placedFrames(), 0);
  std::vector<std::uint8_t>& data = nth(chunks, "fdAT", 1).data;
  for (std::size_t i = 4; i < data.size(); ++i) data[i] = 0xA5;
  const Bytes bytes = test::pngBytes(chunks);
  const auto reader = makePngReader();
  ASSERT_EQ(reader->pageCount(bytes), 4);
  EXPECT_NO_THROW(reader->load(bytes, 1, {}, nullptr));
  EXPECT_THROW(reader->load(bytes, 2, {}, nullptr), Error);
  EXPECT_THROW(reader->load(bytes, 3, {}, nullptr), Error);
}

// A frame and a canvas over the pixel limit are refused before they are allocated.
TEST(ApngDamaged, ACanvasOverThePixelLimitIsAnError) {
  std::vector<test::PngChunk> chunks = test::apngChunks(4, 3, placedFrames(), 0);
  setBe32(nth(chunks, "IHDR", 0).data, 0, 1 << 20);
  setBe32(nth(chunks, "IHDR", 0).data, 4, 1 << 20);
  setBe32(nth(chunks, "fcTL", 0).data, 4, 1 << 20);
  setBe32(nth(chunks, "fcTL", 0).data, 8, 1 << 20);
  const Bytes bytes = test::pngBytes(chunks);
  EXPECT_THROW(makePngReader()->load(bytes, 0, {}, nullptr), Error);
  EXPECT_THROW(makePngReader()->load(bytes, 3, {}, nullptr), Error);
}

}  // namespace
}  // namespace pelmora

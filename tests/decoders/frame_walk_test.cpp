/*
 * Checks that loading animation pages by path, through ImageInput and its kept frame walks, gives
 * exactly the pages and ImageInfo of a decode from the bytes alone. It also counts the frames each
 * request order decodes, through framesDecodedForTests, and the walks kept between loads, through
 * liveSourcesForTests. The suites run over GIF, APNG, JPEG XL and, when built with libwebp's mux,
 * WebP. They cover request orders, threads sharing a file, a file rewritten under the same name,
 * the cap on kept walks, a GIF cut inside a frame, and ImageMagick's whole-file decode. The
 * FrameWalk fixture drops every kept walk before and after each test, so counts never carry over.
 */
#include <gtest/gtest.h>

#ifdef PELMORA_TEST_WEBPMUX
#include <webp/encode.h>
#include <webp/mux.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "decoders/frames_decoded.h"
#include "decoders/gif_reader.h"
#include "decoders/image_input.h"
#include "decoders/live_source.h"
#include "decoders/magick_reader.h"
#include "decoders/jxl_reader.h"
#include "decoders/mapped_file.h"
#include "decoders/png_reader.h"
#include "decoders/webp_reader.h"
#include "image/error.h"
#include "support/animated_gif.h"
#include "support/animated_jxl.h"
#include "support/apng_builder.h"
#include "support/fixtures.h"
#include "support/pixels.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

using test::animatedGif;
using test::Bytes;
using test::sameBuffer;
using test::TempDir;

// Every generated animation has this many frames, and the frame counts in kOrders are derived from
// it.
constexpr int kFrames = 50;

#ifdef PELMORA_TEST_WEBPMUX
// An animation written with libwebp's own encoder: a square moving over a half transparent
// ground, so that the encoder stores most frames as blended sub-rectangles. variant changes the
// colour of the ground.
Bytes animatedWebp(int frames, int variant) {
  constexpr int kWidth = 36, kHeight = 28;
  WebPAnimEncoderOptions options;
  WebPConfig config;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) return {};
  // Lossless coding at method 0, the lowest effort setting.
  config.lossless = 1;
  config.method = 0;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(kWidth, kHeight, &options);
  if (!encoder) return {};
  for (int k = 0; k < frames; ++k) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = kWidth;
    picture.height = kHeight;
    if (!WebPPictureAlloc(&picture)) break;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // The 8x8 square starts at (k % 28, k % 20), at most (27, 19), so it always lies inside
        // the 36 x 28 canvas.
        const bool square = x >= k % 28 && x < k % 28 + 8 && y >= k % 20 && y < k % 20 + 8;
        // The ground's opacity rises with x, from 0 at x = 0 to 245 at x = 35; the square is
        // opaque.
        const std::uint32_t a = square ? 255u : static_cast<std::uint32_t>((x * 7) & 255);
        const std::uint32_t r = square ? static_cast<std::uint32_t>(k * 5) : 40u;
        const std::uint32_t g = static_cast<std::uint32_t>(y * 9 + variant * 50);
        const std::uint32_t b = x == 0 && y == 0 ? static_cast<std::uint32_t>(k) : 90u;
        picture.argb[y * picture.argb_stride + x] = a << 24 | r << 16 | g << 8 | b;
      }
    // Timestamps are k * 40 ms apart.
    WebPAnimEncoderAdd(encoder, &picture, k * 40, &config);
    WebPPictureFree(&picture);
  }
  // The closing null frame at frames * 40 gives the last frame its 40 ms too.
  WebPAnimEncoderAdd(encoder, nullptr, frames * 40, nullptr);
  WebPData data;
  WebPDataInit(&data);
  Bytes out;
  // If assembly fails, the result stays empty.
  if (WebPAnimEncoderAssemble(encoder, &data)) out.assign(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}
#endif

// One animated format under test: its bytes for variant 0 or 1, the FrameFormat whose decode
// counter it raises, the extension given to its file, and the reader used for fresh decodes.
struct Animation {
  const char* name;
  const char* extension;
  FrameFormat format;
  // Two different animations of kFrames frames (variant 0 and 1).
  Bytes (*make)(int variant);
  std::shared_ptr<const ImageReader> (*reader)();
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Animation& a, std::ostream* os) {
  *os << a.name;
}

Bytes fiftyFrameGif(int variant) {
  // The variants differ only in animatedGif's second argument; the rewrite test needs files of
  // different sizes.
  return animatedGif(kFrames, variant == 0 ? 30 : 2);
}

// An APNG of a half transparent ground and a square moving over it, each frame with another
// disposal and blending; variant changes the ground.
Bytes fiftyFrameApng(int variant) {
  constexpr int kWidth = 36, kHeight = 28;
  test::ApngFramePlan ground;
  ground.width = kWidth, ground.height = kHeight;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ground.rgba.insert(ground.rgba.end(),
                         {static_cast<std::uint8_t>(40 + variant * 7 * x), static_cast<std::uint8_t>(y * 9),
                          90, static_cast<std::uint8_t>((x * 7) & 255)});
  std::vector<test::ApngFramePlan> frames = {ground};
  // Frame 0 is the whole ground. Frames 1 to 49 are 8x8 squares at (k % 28, k % 20), with their
  // last two arguments cycling as k % 3 and k % 2.
  for (int k = 1; k < kFrames; ++k)
    frames.push_back(test::solidFrame(k % 28, k % 20, 8, 8,
                                      {static_cast<std::uint8_t>(k * 5), 200,
                                       static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k * 37)},
                                      static_cast<std::uint8_t>(k % 3),
                                      static_cast<std::uint8_t>(k % 2)));
  return test::pngBytes(test::apngChunks(kWidth, kHeight, frames, 0));
}

// The formats every parameterised suite runs over; WebP joins only when PELMORA_TEST_WEBPMUX is
// defined.
std::vector<Animation> animations() {
  std::vector<Animation> all = {{"Gif", "gif", FrameFormat::Gif, fiftyFrameGif, makeGifReader},
                                {"Apng", "png", FrameFormat::Apng, fiftyFrameApng, makePngReader},
                                {"Jxl", "jxl", FrameFormat::Jxl,
                                 [](int variant) { return test::animatedJxl(kFrames, variant, 0, 40); },
                                 makeJxlReader}};
#ifdef PELMORA_TEST_WEBPMUX
  all.push_back({"Webp", "webp", FrameFormat::Webp,
                 [](int variant) { return animatedWebp(kFrames, variant); }, makeWebpReader});
#endif
  return all;
}

struct Page {
  ImageBuffer image;
  ImageInfo info;
};

// Compares pixels and each ImageInfo field separately, and tags each failure with the page.
void expectSamePage(const Page& got, const Page& want, int page) {
  EXPECT_TRUE(sameBuffer(got.image, want.image)) << "page " << page;
  EXPECT_EQ(got.info.width, want.info.width) << "page " << page;
  EXPECT_EQ(got.info.height, want.info.height) << "page " << page;
  EXPECT_EQ(got.info.bitsPerSample, want.info.bitsPerSample) << "page " << page;
  EXPECT_EQ(got.info.samplesPerPixel, want.info.samplesPerPixel) << "page " << page;
  EXPECT_EQ(got.info.pixelFormat, want.info.pixelFormat) << "page " << page;
  EXPECT_EQ(got.info.hasAlpha, want.info.hasAlpha) << "page " << page;
  EXPECT_EQ(got.info.pageCount, want.info.pageCount) << "page " << page;
  EXPECT_EQ(got.info.fileType, want.info.fileType) << "page " << page;
  EXPECT_EQ(got.info.animated, want.info.animated) << "page " << page;
  EXPECT_EQ(got.info.frameDelayMs, want.info.frameDelayMs) << "page " << page;
  EXPECT_EQ(got.info.loopCount, want.info.loopCount) << "page " << page;
}

// Every page decoded from the bytes alone: nothing is kept from one of these loads to the next.
std::vector<Page> freshPages(const ImageReader& reader, const Bytes& bytes, int pages) {
  std::vector<Page> out(static_cast<std::size_t>(pages));
  for (int p = 0; p < pages; ++p) {
    Page& page = out[static_cast<std::size_t>(p)];
    // The reader gets the bytes directly, not a path, so no kept walk is involved.
    page.image = reader.load(bytes, p, {}, &page.info);
  }
  return out;
}

Page loadPage(const fs::path& path, int page) {
  Page out;
  // The path route through ImageInput, whose walks and frame counts these tests watch.
  out.image = ImageInput::load(path, page, {}, &out.info);
  return out;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  // Truncates, so a rewrite leaves nothing of the old bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class FrameWalk : public testing::Test {
 protected:
  // Walks left over would change both frame counts and liveSourcesForTests, so each test starts
  // and ends with none.
  void SetUp() override { dropLiveSourcesForTests(); }
  void TearDown() override { dropLiveSourcesForTests(); }

  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_.path() / name;
    writeFile(path, bytes);
    return path;
  }

  TempDir dir_;
};

// The order pages are asked for, and the frames decoding them takes: a page asked for again or
// passed over shortly before is not decoded again; an earlier one further back starts the walk
// again; the last page ends the walk.
struct Order {
  const char* name;
  std::vector<int> pages;
  std::uint64_t frames;
};

void PrintTo(const Order& o, std::ostream* os) {
  *os << o.name;
}

std::vector<int> inOrder() {
  std::vector<int> pages;
  for (int p = 0; p < kFrames; ++p) pages.push_back(p);
  return pages;
}

// Traced frame counts: {49, 3} decodes 50 frames, the last page ends the walk, then 4 more for
// page 3. {5, 5, 6} is 6 + 0 + 1. {7, 6, 5, 8} is 8, then nothing for 6 and 5, then 1. {20, 2, 3}
// is 21, a restart of 3, then 1. {49, 49} decodes all 50 twice.
const Order kOrders[] = {
    {"InOrder", inOrder(), kFrames},
    {"LastThenAnEarlyOne", {kFrames - 1, 3}, kFrames + 4},
    {"SamePageAgain", {5, 5, 6}, 7},
    {"LaterBeforeEarlier", {7, 6, 5, 8}, 9},
    {"FarBackStartsAgain", {20, 2, 3}, 21 + 3 + 1},
    {"LastTwiceStartsAgain", {kFrames - 1, kFrames - 1}, 2 * kFrames},
};

class FramePages : public FrameWalk,
                   public testing::WithParamInterface<std::tuple<Animation, Order>> {};

TEST_P(FramePages, AreThoseOfAFreshDecodeAndDecodeEachFrameOnce) {
  const auto& [animation, order] = GetParam();
  const Bytes bytes = animation.make(0);
  const auto reader = animation.reader();
  // Every page an order asks for indexes fresh, so the count must hold first.
  ASSERT_EQ(reader->pageCount(bytes), kFrames);
  const std::vector<Page> fresh = freshPages(*reader, bytes, kFrames);
  const fs::path path = write(std::string("anim.") + animation.extension, bytes);

  // The counter only grows and is shared by all uses of the format, so the test takes a difference
  // that leaves out the fresh decodes above.
  const std::uint64_t before = framesDecodedForTests(animation.format);
  for (int page : order.pages) expectSamePage(loadPage(path, page), fresh[page], page);
  EXPECT_EQ(framesDecodedForTests(animation.format) - before, order.frames);
}

INSTANTIATE_TEST_SUITE_P(Orders, FramePages,
                         testing::Combine(testing::ValuesIn(animations()),
                                          testing::ValuesIn(kOrders)),
                         [](const testing::TestParamInfo<std::tuple<Animation, Order>>& i) {
                           // Names each instance by format then order, for example GifInOrder.
                           return std::string(std::get<0>(i.param).name) +
                                  std::get<1>(i.param).name;
                         });

class FrameFiles : public FrameWalk, public testing::WithParamInterface<Animation> {};

// Threads that take the pages in turn, as the workers of a batch do, reach the walk in any order
// and still each get their own page.
TEST_P(FrameFiles, ThreadsTakingPagesInTurnGetTheirOwnPages) {
  const Animation& animation = GetParam();
  const Bytes bytes = animation.make(0);
  const std::vector<Page> fresh = freshPages(*animation.reader(), bytes, kFrames);
  const fs::path path = write(std::string("anim.") + animation.extension, bytes);
  for (int threads : {2, 4}) {
    std::vector<Page> got(kFrames);
    // next++ hands out each page once across threads, so each slot of got has one writer, and the
    // walk sees requests in whatever order threads arrive.
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (int p = next++; p < kFrames; p = next++)
          got[static_cast<std::size_t>(p)] = loadPage(path, p);
      });
    // Joining before the comparison makes every thread's writes to got visible here.
    for (auto& w : workers) w.join();
    for (int p = 0; p < kFrames; ++p) expectSamePage(got[static_cast<std::size_t>(p)], fresh[p], p);
  }
}

// A file written anew under the same name is another file: its pages are not taken from the
// walk through the old one.
TEST_P(FrameFiles, AFileRewrittenBetweenLoadsIsReadAnew) {
  const Animation& animation = GetParam();
  const Bytes first = animation.make(0);
  const fs::path path = write(std::string("anim.") + animation.extension, first);
  // Four fresh pages, so page 3 of both variants can be compared.
  const std::vector<Page> before = freshPages(*animation.reader(), first, 4);
  // Leaves the old file's walk open at page 2, with page 3 its next frame.
  for (int p = 0; p < 3; ++p) expectSamePage(loadPage(path, p), before[p], p);

  const Bytes second = animation.make(1);
  // The test requires the two files' sizes to differ before it rewrites.
  ASSERT_NE(second.size(), first.size());
  writeFile(path, second);
  const std::vector<Page> after = freshPages(*animation.reader(), second, 4);
  // Page 3 must really differ between the variants, or the last check could pass on the old walk.
  ASSERT_FALSE(sameBuffer(before[3].image, after[3].image));
  expectSamePage(loadPage(path, 3), after[3], 3);
}

// At most a few walks are kept between loads, and one whose last page was taken is let go.
TEST_P(FrameFiles, KeepsAFewWalksAndLetsAFinishedOneGo) {
  const Animation& animation = GetParam();
  const Bytes bytes = animation.make(0);
  for (int f = 0; f < 6; ++f) {
    const fs::path path = write("anim" + std::to_string(f) + "." + animation.extension, bytes);
    // Page 1 is not the last page, so each of the six files leaves a walk open; only four remain
    // kept.
    loadPage(path, 1);
  }
  EXPECT_EQ(liveSourcesForTests(), 4u);
  dropLiveSourcesForTests();
  EXPECT_EQ(liveSourcesForTests(), 0u);

  const fs::path path = write(std::string("whole.") + animation.extension, bytes);
  // Pages 0 to 48 keep one walk; taking page 49, the last, lets it go.
  for (int p = 0; p < kFrames - 1; ++p) loadPage(path, p);
  EXPECT_EQ(liveSourcesForTests(), 1u);
  loadPage(path, kFrames - 1);
  EXPECT_EQ(liveSourcesForTests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameFiles, testing::ValuesIn(animations()),
                         [](const testing::TestParamInfo<Animation>& i) {
                           return std::string(i.param.name);
                         });

// Returns the Error's message, or "no error" if the call returns; other exceptions pass through.
std::string failureOf(const std::function<void()>& load) {
  try {
    load();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// A file cut short in a frame: the pages before it load, that page fails as a fresh decode
// of it does, and the walk then starts again for the pages before it.
TEST_F(FrameWalk, ADamagedFrameFailsAsAFreshDecodeDoesAndLaterLoadsStartAgain) {
  Bytes bytes = animatedGif(kFrames);
  // Keeping 3/5 of the bytes must leave more than 5 but fewer than 50 whole frames, as the asserts
  // below demand.
  bytes.resize(bytes.size() * 3 / 5);
  const auto reader = makeGifReader();
  const int complete = reader->pageCount(bytes);
  ASSERT_GT(complete, 5);
  ASSERT_LT(complete, kFrames);
  const std::vector<Page> fresh = freshPages(*reader, bytes, complete);
  const fs::path path = write("cut.gif", bytes);
  for (int p = 0; p < complete; ++p) expectSamePage(loadPage(path, p), fresh[p], p);
  // The reference message comes from the reader on the bytes themselves.
  const std::string expected = failureOf([&] { reader->load(bytes, complete, {}, nullptr); });
  EXPECT_NE(expected, "no error");
  EXPECT_EQ(failureOf([&] { loadPage(path, complete); }), expected);
  // Pages past the damage, even past the frame count, are expected to fail with the same message
  // as the cut page.
  EXPECT_EQ(failureOf([&] { loadPage(path, complete + 3); }), expected);
  EXPECT_EQ(failureOf([&] { loadPage(path, kFrames + 10); }), expected);
  // An earlier page still loads after the failure, so the walk started again.
  expectSamePage(loadPage(path, 2), fresh[2], 2);
}

// ImageMagick decodes a file only whole: its pages loaded one by one decode it once, and the
// pictures are let go once every page was taken.
TEST_F(FrameWalk, ImageMagickDecodesAFileOnceForAllItsPages) {
  if (!magickAvailable()) GTEST_SKIP() << "no MagickWand library on this machine";
  constexpr int kPages = 8;
  const Bytes bytes = animatedGif(kPages, 4);
  const auto reader = makeMagickReader();
  ASSERT_EQ(reader->pageCount(bytes), kPages);
  const std::uint64_t freshStart = framesDecodedForTests(FrameFormat::Magick);
  const std::vector<Page> fresh = freshPages(*reader, bytes, kPages);
  // Each of the 8 fresh loads decodes the whole 8-frame file, which makes 64 frames.
  EXPECT_EQ(framesDecodedForTests(FrameFormat::Magick) - freshStart,
            std::uint64_t{kPages} * kPages);

  LoadOptions options;
  // These loads pass the mapped file in options, unlike freshPages, and share one decode among
  // them.
  options.file = std::make_shared<const MappedFile>(write("pages.gif", bytes));
  const std::uint64_t before = framesDecodedForTests(FrameFormat::Magick);
  // Out of order but never the last page, so the decoded pictures stay kept: one live source.
  for (int p : {0, 5, 1, 2, 3, 4, 6}) {
    Page got;
    got.image = reader->load(options.file->bytes(), p, options, &got.info);
    expectSamePage(got, fresh[p], p);
  }
  EXPECT_EQ(liveSourcesForTests(), 1u);
  Page last;
  last.image = reader->load(options.file->bytes(), kPages - 1, options, &last.info);
  expectSamePage(last, fresh[kPages - 1], kPages - 1);
  // All 8 pages cost one 8-frame decode, and taking the last page let the pictures go.
  EXPECT_EQ(framesDecodedForTests(FrameFormat::Magick) - before, std::uint64_t{kPages});
  EXPECT_EQ(liveSourcesForTests(), 0u);
  // Page 8 is past pages 0 to 7.
  EXPECT_THROW(reader->load(options.file->bytes(), kPages, options, nullptr), Error);
}

}  // namespace
}  // namespace pelmora

/*
 * Encodes GIFs with giflib's EGif functions into a byte vector and checks makeGifReader against
 * them. The checks cover composition of frames by disposal and transparent index, a local colour
 * table turning a page into true colour, files written by other tools, and damaged or out-of-range
 * input, which must throw Error. encodeGif turns a screen size, a global palette and a list of
 * Frame into bytes, and animation() builds the 5-frame, 4x2 case that the page parameters trace.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/gif_reader.h"
#include "image/error.h"
#include "image/stream.h"
#include "support/fixtures.h"

namespace pelmora {
namespace {

using test::readFixture;

// One frame to encode: its rectangle on the screen, its palette indices, and the disposal and
// transparent index written into its graphics control extension.
struct Frame {
  Frame(int l, int t, int w, int h, std::vector<std::uint8_t> px,
        int dispose = DISPOSAL_UNSPECIFIED, int transparentIndex = NO_TRANSPARENT_COLOR,
        std::vector<GifColorType> local = {})
      : left(l),
        top(t),
        width(w),
        height(h),
        pixels(std::move(px)),
        disposal(dispose),
        transparent(transparentIndex),
        localColours(std::move(local)) {}
  int left, top, width, height;
  std::vector<std::uint8_t> pixels;  // row by row
  int disposal;
  int transparent;
  std::vector<GifColorType> localColours;  // empty: the global table
};

// giflib's output callback: UserData is the vector handed to EGifOpen, and returning length
// reports every byte as written.
extern "C" int appendGifBytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// Writes a GIF with giflib's own encoder.
std::vector<std::uint8_t> encodeGif(int width, int height, const std::vector<GifColorType>& colours,
                                    const std::vector<Frame>& frames) {
  std::vector<std::uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, appendGifBytes, &err);
  EXPECT_NE(gif, nullptr);
  // GIF89a is needed for the graphics control extensions written below.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  // Colour resolution 8 and background index 0.
  EGifPutScreenDesc(gif, width, height, 8, 0, global);
  for (const auto& f : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = f.disposal;
    gcb.TransparentColor = f.transparent;
    GifByteType ext[4];
    // Packs disposal and transparent index into the 4-byte graphics control block; n is its
    // length.
    const auto n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    ColorMapObject* local =
        f.localColours.empty()
            ? nullptr
            : GifMakeMapObject(static_cast<int>(f.localColours.size()), f.localColours.data());
    // Not interlaced; a null local map leaves the frame on the global table.
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, local);
    // A copy, as EGifPutLine takes a non-const pointer; row y starts y * width into it.
    auto rows = f.pixels;
    for (int y = 0; y < f.height; ++y) EGifPutLine(gif, rows.data() + y * f.width, f.width);
    if (local) GifFreeMapObject(local);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(global);
  return out;
}

// Index 0 black, 1 red, 2 green, 3 blue; the constants below name these indices.
const std::vector<GifColorType> kColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
constexpr int kBlack = 0, kRed = 1, kGreen = 2, kBlue = 3;

// A 4x2 screen: red everywhere, then a green 2x1 patch that is cleared afterwards, a blue
// pixel with a transparent neighbour, a blue corner that is undone again, a green pixel.
std::vector<std::uint8_t> animation() {
  return encodeGif(4, 2, kColours,
                   {{0, 0, 4, 2, std::vector<std::uint8_t>(8, kRed)},
                    {1, 0, 2, 1, {kGreen, kGreen}, DISPOSE_BACKGROUND},
                    {2, 1, 2, 1, {kBlack, kBlue}, DISPOSE_DO_NOT, kBlack},
                    {0, 0, 1, 1, {kBlue}, DISPOSE_PREVIOUS},
                    {0, 1, 1, 1, {kGreen}}});
}

struct PageCase {
  int page;
  // Expected index per pixel, -1 = transparent.
  std::vector<int> pixels;
};

class GifCompositionTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(GifCompositionTest, PageLooksAsAViewerShowsIt) {
  const auto& c = GetParam();
  const auto bytes = animation();
  auto reader = makeGifReader();
  ASSERT_EQ(reader->pageCount(bytes), 5);
  ImageInfo info;
  const ImageBuffer image = reader->load(bytes, c.page, {}, &info);
  ASSERT_EQ(image.width(), 4);
  ASSERT_EQ(image.height(), 2);
  ASSERT_EQ(image.pixelFormat(), pf8p);
  // The palette may hold more than these 4 colours; only index kRed is checked.
  ASSERT_GE(image.palette().size(), 4u);
  EXPECT_EQ(image.palette()[kRed], (Rgb{255, 0, 0}));
  // The buffer is expected to carry alpha exactly when some pixel of the page is cleared.
  const bool anyClear = std::find(c.pixels.begin(), c.pixels.end(), -1) != c.pixels.end();
  ASSERT_EQ(image.hasAlphaChannel(), anyClear);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const int want = c.pixels[y * 4 + x];
      // Without an alpha channel every pixel counts as opaque.
      const int alpha = anyClear ? image.alphaChannelOrNull()->scanLine(y)[x] : 255;
      if (want < 0) {
        EXPECT_EQ(alpha, 0) << x << "," << y;
      } else {
        EXPECT_EQ(alpha, 255) << x << "," << y;
        EXPECT_EQ(image.scanLine(y)[x], want) << x << "," << y;
      }
    }
}

// Page 2: frame 1's patch at (1,0) and (2,0) is cleared to transparent, not to background black,
// and frame 2's black at (2,1) is its transparent index, so red shows there. Page 3 puts blue at
// (0,0). Page 4 restores red there, as frame 3 disposes to previous, and adds green at (0,1).
INSTANTIATE_TEST_SUITE_P(Pages, GifCompositionTest,
                         ::testing::Values(PageCase{0, {1, 1, 1, 1, 1, 1, 1, 1}},
                                           PageCase{1, {1, 2, 2, 1, 1, 1, 1, 1}},
                                           PageCase{2, {1, -1, -1, 1, 1, 1, 1, 3}},
                                           PageCase{3, {3, -1, -1, 1, 1, 1, 1, 3}},
                                           PageCase{4, {1, -1, -1, 1, 2, 1, 1, 3}}));

TEST(GifReader, ALocalColourTableGivesTrueColour) {
  const auto bytes = encodeGif(
      2, 1, kColours,
      {{0, 0, 2, 1, {kRed, kRed}},
       {1, 0, 1, 1, {1}, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR, {{0, 0, 0}, {10, 20, 30}}}});
  const ImageBuffer first = makeGifReader()->load(bytes, 0, {}, nullptr);
  EXPECT_EQ(first.pixelFormat(), pf8p);
  const ImageBuffer second = makeGifReader()->load(bytes, 1, {}, nullptr);
  // Red from the global table next to a local colour gives pf24RGB, while page 0 stays paletted.
  ASSERT_EQ(second.pixelFormat(), pf24RGB);
  const std::uint8_t* p = second.scanLine(0);
  // Three bytes per pixel, in blue, green, red order.
  EXPECT_EQ((Rgb{p[2], p[1], p[0]}), (Rgb{255, 0, 0}));
  EXPECT_EQ((Rgb{p[5], p[4], p[3]}), (Rgb{10, 20, 30}));
}

TEST(GifReader, ReadsFilesOfOtherWriters) {
  auto reader = makeGifReader();
  // Pillow: 5x3, index (x+y)%3, index 0 transparent.
  const auto transparent = readFixture("gif_transparent.gif");
  const ImageInfo info = reader->readInfo(transparent, 0);
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.samplesPerPixel, 1);
  EXPECT_TRUE(info.hasAlpha);
  EXPECT_EQ(info.dpiX, 300);
  const ImageBuffer t = reader->load(transparent, 0, {}, nullptr);
  ASSERT_EQ(t.pixelFormat(), pf8p);
  ASSERT_TRUE(t.hasAlphaChannel());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(t.alphaChannelOrNull()->scanLine(y)[x], (x + y) % 3 == 0 ? 0 : 255);
      if ((x + y) % 3) {
        EXPECT_EQ(t.scanLine(y)[x], (x + y) % 3);
      }
    }

  // ImageMagick: the busy picture, interlaced; its 91 colours fit the palette exactly.
  const ImageBuffer busy = reader->load(readFixture("gif_interlaced.gif"), 0, {}, nullptr);
  ASSERT_EQ(busy.width(), 13);
  ASSERT_EQ(busy.height(), 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      const std::uint8_t index = busy.scanLine(y)[x];
      ASSERT_LT(index, busy.palette().size());
      const Rgb want{static_cast<std::uint8_t>((37 * x + 11 * y) & 255),
                     static_cast<std::uint8_t>((5 * x + 29 * y) & 255),
                     static_cast<std::uint8_t>((x * x + 3 * y) & 255)};
      ASSERT_EQ(busy.palette()[index], want) << x << "," << y;
    }
}

TEST(GifReader, DamagedFilesEndInAnError) {
  const auto good = animation();
  auto reader = makeGifReader();
  // Cut inside the second frame: the first frame stays readable.
  const Frame red(0, 0, 4, 2, std::vector<std::uint8_t>(8, kRed));
  const auto one = encodeGif(4, 2, kColours, {red});
  const auto two = encodeGif(4, 2, kColours, {red, red});
  // The files agree up to the trailer of the first; 15 bytes further is the second frame's
  // descriptor.
  const std::vector<std::uint8_t> cutLate(two.begin(), two.begin() + (one.size() - 1 + 15));
  // The cut lies in the second frame's header, so one whole frame is counted and page 1 fails.
  EXPECT_EQ(reader->pageCount(cutLate), 1);
  EXPECT_EQ(reader->load(cutLate, 0, {}, nullptr).width(), 4);
  EXPECT_THROW(reader->load(cutLate, 1, {}, nullptr), Error);

  // A 65535 x 65535 screen holding one 1x1 frame.
  const auto huge = encodeGif(65535, 65535, kColours, {{0, 0, 1, 1, {kRed}}});
  struct Damage {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int page;
  };
  // Header 6 + screen descriptor 7 = 13 bytes, so 9 cuts the descriptor; 13 + 12 for the 4-colour
  // table + 8 for the control extension = 33, so 40 falls in the first image descriptor.
  const std::vector<Damage> cases = {
      {"cut in the screen descriptor", {good.begin(), good.begin() + 9}, 0},
      {"cut in the first frame", {good.begin(), good.begin() + 40}, 0},
      {"wrong magic", {'G', 'I', 'F', '8', '8', 'a', 0, 0, 0, 0, 0, 0, 0}, 0},
      {"absurd screen", huge, 0},
      {"page past the last", good, 5},
      {"negative page", good, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(reader->load(c.bytes, c.page, {}, nullptr), Error);
  }
  // readInfo rejects page 5 as load does; the animation has pages 0 to 4.
  EXPECT_THROW(reader->readInfo(good, 5), Error);
  // Unlike cutLate, a file without even one whole frame makes pageCount throw.
  EXPECT_THROW(reader->pageCount(std::vector<std::uint8_t>(good.begin(), good.begin() + 40)),
               Error);
}

}  // namespace
}  // namespace pelmora

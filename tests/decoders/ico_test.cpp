/*
 * Checks the icon reader against fixture files and against copies altered byte by byte. A
 * parameterised test loads each listed page and compares size, format, colour and alpha with
 * picture and alpha functions. The remaining tests patch the header type, the pixel alpha bytes or
 * the AND mask at offsets worked out from the bitmap layout. The last test feeds truncated or
 * patched copies that must each end in an Error.
 */
#include <gtest/gtest.h>

#include "decoders/ico_reader.h"
#include "decoders/own_reader_test_util.h"

namespace pelmora {
namespace {

using namespace pelmora::testing;

using AlphaFn = std::function<std::uint8_t(int, int)>;
// Alpha for pages with no transparency, where every pixel is fully opaque.
std::uint8_t opaque(int, int) {
  return 255;
}

// Colour for the 256 x 256 PNG page: 32-pixel squares whose index (x / 32 + y / 32) % 16 goes to
// sixteen, so (40, 70) gives 1 + 2 = 3.
Rgb blocks(int x, int y) {
  return sixteen((x / 32 + y / 32) % 16);
}
// The PNG page's first 16 columns are fully transparent and the rest are opaque.
std::uint8_t leftStripClear(int x, int) {
  return x < 16 ? 0 : 255;
}

// One row of the table below: which page of which file, the page count and size it must report,
// and the pixel format, colour function and alpha function its decoded image must match.
struct IcoFixture {
  const char* file;
  int page;
  int pages;
  int width;
  int height;
  PixelFormat format;
  Picture picture;
  AlphaFn alpha;
};

class IcoFixtures : public ::testing::TestWithParam<IcoFixture> {};

TEST_P(IcoFixtures, EveryPageMatchesItsPicture) {
  const IcoFixture& f = GetParam();
  const Bytes bytes = readFixture(f.file);
  auto reader = makeIcoReader();
  ASSERT_TRUE(reader->canRead(bytes));
  EXPECT_EQ(reader->pageCount(bytes), f.pages);
  const ImageInfo info = reader->readInfo(bytes, f.page);
  EXPECT_EQ(info.width, f.width);
  EXPECT_EQ(info.height, f.height);
  EXPECT_EQ(info.pageCount, f.pages);
  // Every listed page must report alpha, even those whose alpha function is opaque.
  EXPECT_TRUE(info.hasAlpha);
  EXPECT_EQ(info.fileType, ftICO);
  const ImageBuffer image = reader->load(bytes, f.page, {}, nullptr);
  ASSERT_EQ(image.width(), f.width);
  ASSERT_EQ(image.height(), f.height);
  EXPECT_EQ(image.pixelFormat(), f.format);
  EXPECT_TRUE(samePicture(image, f.picture));
  EXPECT_TRUE(sameAlpha(image, f.alpha));
}

INSTANTIATE_TEST_SUITE_P(
    Files, IcoFixtures,
    ::testing::Values(IcoFixture{"ico_rgba32.ico", 0, 1, kWidth, kHeight, pf24RGB, busy, busyAlpha},
                      IcoFixture{"ico_pal4.ico", 0, 1, kWidth, kHeight, pf8p, pal, opaque},
                      IcoFixture{"ico_two.ico", 0, 2, kWidth, kHeight, pf24RGB, busy, opaque},
                      IcoFixture{"ico_two.ico", 1, 2, kWidth, kHeight, pf24RGB, busy, busyAlpha},
                      IcoFixture{"ico_png256.ico", 0, 1, 256, 256, pf24RGB, blocks,
                                 leftStripClear}),
    [](const auto& info) {
      // The page number is appended because ico_two.ico appears twice and parameter names must be
      // unique.
      return fixtureTestName(info.param.file) + "_page" + std::to_string(info.param.page);
    });

// Layout of the single 13 x 7 bitmap of ico_rgba32.ico and ico_pal4.ico.
constexpr std::size_t kDib = 22;
// Sets the AND-mask bit for pixel (x, y). Rows are stored bottom-up, each mask row takes 4 bytes,
// and bits run from the high bit down. With kHeight 7, pixel (9, 0) lands in file row 6, byte 6 *
// 4 + 1 = 25, bit 0x40.
void setMaskBit(Bytes& b, std::size_t maskStart, int x, int y) {
  const int fileRow = kHeight - 1 - y;
  b[maskStart + static_cast<std::size_t>(fileRow) * 4 + static_cast<std::size_t>(x / 8)] |=
      static_cast<std::uint8_t>(0x80 >> (x % 8));
}

TEST(IcoReader, CursorFilesReadLikeIcons) {
  Bytes bytes = readFixture("ico_rgba32.ico");
  // Byte 2 is the header's type field, and 2 marks a cursor. The file must decode like the icon
  // yet report ftCUR.
  bytes[2] = 2;
  auto reader = makeIcoReader();
  ASSERT_TRUE(reader->canRead(bytes));
  EXPECT_EQ(reader->readInfo(bytes, 0).fileType, ftCUR);
  const ImageBuffer image = reader->load(bytes, 0, {}, nullptr);
  EXPECT_TRUE(samePicture(image, busy));
  EXPECT_TRUE(sameAlpha(image, busyAlpha));
}

TEST(IcoReader, ThirtyTwoBitImageWithoutAlphaUsesTheMask) {
  Bytes bytes = readFixture("ico_rgba32.ico");
  // The pixels follow the 40-byte bitmap header, and the mask follows kWidth * kHeight pixels of 4
  // bytes each.
  const std::size_t pixels = kDib + 40, mask = pixels + kWidth * 4 * kHeight;
  // Zeroing the fourth byte of every pixel leaves no alpha in the pixel data. The expected alpha
  // can then only come from the mask, which is rebuilt from busyAlpha cut at 128.
  for (int i = 0; i < kWidth * kHeight; ++i)
    bytes[pixels + 4 * static_cast<std::size_t>(i) + 3] = 0;
  std::fill(bytes.begin() + mask, bytes.begin() + mask + 4 * kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (busyAlpha(x, y) < 128) setMaskBit(bytes, mask, x, y);
  const ImageBuffer image = makeIcoReader()->load(bytes, 0, {}, nullptr);
  EXPECT_TRUE(samePicture(image, busy));
  EXPECT_TRUE(sameAlpha(
      image, [](int x, int y) -> std::uint8_t { return busyAlpha(x, y) < 128 ? 0 : 255; }));
}

TEST(IcoReader, MaskMakesPalettePixelsTransparent) {
  Bytes bytes = readFixture("ico_pal4.ico");
  // Skips the 40-byte header, 16 palette entries of 4 bytes and the 4-bit pixel rows. Each row of
  // 13 pixels takes 52 bits, which is 7 bytes, padded to 8.
  const std::size_t mask = kDib + 40 + 16 * 4 + 8 * kHeight;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (isWhite(x, y)) setMaskBit(bytes, mask, x, y);
  const ImageBuffer image = makeIcoReader()->load(bytes, 0, {}, nullptr);
  EXPECT_TRUE(samePicture(image, pal));
  EXPECT_TRUE(
      sameAlpha(image, [](int x, int y) -> std::uint8_t { return isWhite(x, y) ? 0 : 255; }));
}

TEST(IcoReader, DamagedFilesEndInAnError) {
  auto reader = makeIcoReader();
  const Bytes rgba = readFixture("ico_rgba32.ico");
  expectDamageRefused(
      *reader, rgba,
      {truncateTo(0), truncateTo(5), truncateTo(21), truncateTo(40), truncateTo(rgba.size() / 2),
       truncateTo(rgba.size() - 1), patch("not an icon type", 2, le16(3)),
       patch("no images", 4, le16(0)), patch("image offset past the end", 18, le32(100000)),
       patch("image size past the end", 14, le32(100000)),
       patch("image inside the directory", 18, le32(10)), patch("zero width", kDib + 4, le32(0)),
       patch("huge size", kDib + 4, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF, 0x7F}),
       patch("unknown header size", kDib, le32(41))});
  // A 4-bit image needs its mask.
  const Bytes pal4 = readFixture("ico_pal4.ico");
  expectDamageRefused(*reader, pal4, {{"mask cut off", [](Bytes& b) {
                                         b.resize(b.size() - 10);
                                         // The low byte of the directory's size field is lowered
                                         // by the 10 removed bytes, so the directory still matches
                                         // the shorter file and only the mask is short.
                                         b[14] = static_cast<std::uint8_t>(b[14] - 10);
                                       }}});
  const Bytes png = readFixture("ico_png256.ico");
  // Offset 14 is the directory entry's image size. Setting it to 20 leaves the embedded PNG too
  // short to hold its header.
  expectDamageRefused(
      *reader, png,
      {truncateTo(png.size() / 2),
       {"PNG image data scrambled", [](Bytes& b) { std::fill(b.end() - 60, b.end() - 20, 0x55); }},
       patch("PNG header cut", 14, le32(20))});
  // ico_two.ico has pages 0 and 1, so page 2 is past the last.
  EXPECT_THROW(reader->load(readFixture("ico_two.ico"), 2, {}, nullptr), Error);
}

}  // namespace
}  // namespace pelmora

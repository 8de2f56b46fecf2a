/*
 * Checks the WBMP reader on fixture files. For two files it checks the header fields and the
 * decoded pixels. It also checks that the content check refuses a file one byte short and a file
 * of another format. Finally it checks that truncated or patched copies, and a page index past the
 * single picture, end in an Error.
 */
#include <gtest/gtest.h>

#include "decoders/own_reader_test_util.h"
#include "decoders/wbmp_reader.h"

namespace pelmora {
namespace {

using namespace pelmora::testing;

// Both fixtures must decode to one size-independent reference picture, so the narrow file and the
// 130-pixel-wide one are checked with the same comparison.
TEST(WbmpReader, FixturesMatchTheirPicture) {
  struct Case {
    const char* file;
    int width;
    int height;
  };
  auto reader = makeWbmpReader();
  // The 130-pixel width needs a two-byte size field.
  for (const Case c : {Case{"wbmp_bw.wbmp", kWidth, kHeight}, Case{"wbmp_wide130.wbmp", 130, 3}}) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = readFixture(c.file);
    ASSERT_TRUE(reader->canRead(bytes));
    const ImageInfo info = reader->readInfo(bytes, 0);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.bitsPerSample, 1);
    EXPECT_EQ(info.samplesPerPixel, 1);
    EXPECT_EQ(info.dpiX, 300);
    EXPECT_EQ(info.fileType, ftWBMP);
    const ImageBuffer image = reader->load(bytes, 0, {}, nullptr);
    ASSERT_EQ(image.width(), c.width);
    ASSERT_EQ(image.height(), c.height);
    EXPECT_EQ(image.pixelFormat(), pf1g);
    EXPECT_TRUE(samePicture(image, bw));
  }
}

TEST(WbmpReader, ContentCheckNeedsTheExactSize) {
  auto reader = makeWbmpReader();
  Bytes bytes = readFixture("wbmp_bw.wbmp");
  // The header still reads correctly, but the data is now one byte short of what width and height
  // call for. The content check compares sizes exactly, so it must refuse this file.
  bytes.pop_back();
  EXPECT_FALSE(reader->canRead(bytes));
  EXPECT_FALSE(reader->canRead(readFixture("bmp_bw1.bmp")));
}

TEST(WbmpReader, DamagedFilesEndInAnError) {
  auto reader = makeWbmpReader();
  const Bytes good = readFixture("wbmp_wide130.wbmp");
  // Damage starts from the 130-pixel fixture, whose width takes two bytes. Cutting to 3 therefore
  // stops inside the width field, and cutting to 4 stops before the height.
  expectDamageRefused(
      *reader, good,
      {truncateTo(0),
       truncateTo(1),
       truncateTo(3),
       truncateTo(4),
       truncateTo(good.size() - 1),
       patch("type 1", 0, {1}),
       patch("extension header", 1, {0x80}),
       {"zero width",
        [](Bytes& b) {
          b = {0, 0, 0, 7};
        }},
       {"huge size", [](Bytes& b) { b = {0, 0, 0x86, 0x8D, 0x20, 0x86, 0x8D, 0x20}; }},
       {"size field too long",
        [](Bytes& b) { b = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1}; }}});
  // A WBMP file holds one picture, so page index 1 must be refused.
  EXPECT_THROW(reader->load(good, 1, {}, nullptr), Error);
}

}  // namespace
}  // namespace pelmora

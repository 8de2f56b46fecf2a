// The JPEG XL reader on files made by libjxl's own cjxl, against the formula pictures and
// against what djxl decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "decoders/jpeg_reader.h"
#include "decoders/jxl_reader.h"
#include "decoders/png_reader.h"
#include "decoders/reader_registry.h"
#include "image/convert.h"
#include "image/error.h"
#include "support/fixtures.h"
#include "support/pixels.h"
#include "support/reader_case.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

using test::Bytes;
using test::readFixture;

void expectGreyFormula(const ImageBuffer& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      ASSERT_EQ(image.scanLine(y)[x], (20 * x + 3 * y) & 255) << x << "," << y;
}

class JxlFixture : public testing::TestWithParam<test::ReaderCase> {};

TEST_P(JxlFixture, ReadsHeaderAndPixels) {
  const auto reader = makeJxlReader();
  test::expectReadsPage(*reader, GetParam());
  const Bytes bytes = readFixture(GetParam().file);
  EXPECT_EQ(reader->pageCount(bytes), 1);
  EXPECT_EQ(reader->readInfo(bytes, 0).fileType, ftJXL);
}

INSTANTIATE_TEST_SUITE_P(Cjxl, JxlFixture,
                         testing::Values(test::ReaderCase{"jxl_rgba_lossless.jxl", 0, 13, 7, 8, 4,
                                                          pf24RGB, true, 300,
                                                          [](const ImageBuffer& im) {
                                                            test::expectBusyPixels(im);
                                                            test::expectBusyAlpha(im);
                                                          }},
                                         test::ReaderCase{"jxl_grey_lossless.jxl", 0, 11, 5, 8, 1,
                                                          pf8g, false, 300, expectGreyFormula}));

TEST(JxlReader, LossyFileGivesThePixelsDjxlGives) {
  if (std::system("command -v djxl >/dev/null 2>&1") != 0) GTEST_SKIP() << "djxl is needed";
  test::TempDir dir;
  const auto png = dir.path() / "djxl.png";
  const std::string fixture = std::string(PELMORA_FIXTURES) + "/jxl_photo_lossy.jxl";
  ASSERT_EQ(std::system(("djxl '" + fixture + "' '" + png.string() + "' >/dev/null 2>&1").c_str()),
            0);
  std::ifstream in(png, std::ios::binary);
  const Bytes pngBytes{std::istreambuf_iterator<char>(in), {}};
  const ImageBuffer theirs = makePngReader()->load(pngBytes, 0, {}, nullptr);
  const ImageBuffer ours =
      makeJxlReader()->load(readFixture("jxl_photo_lossy.jxl"), 0, {}, nullptr);
  ASSERT_EQ(ours.width(), theirs.width());
  ASSERT_EQ(ours.height(), theirs.height());
  for (int y = 0; y < ours.height(); ++y)
    for (int x = 0; x < ours.width(); ++x)
      ASSERT_EQ(colorAt(ours, x, y), colorAt(theirs, x, y)) << x << "," << y;
}

// Stored losslessly, the pixels stay in the colour space they were made in, so the page must
// carry that space's profile: the very profile cjxl was given, taken from the JPEG the pixels
// came from.
TEST(JxlReader, LosslessAdobeRgbPageCarriesItsOwnProfile) {
  const auto jpeg = makeJpegReader();
  ImageInfo source;
  const ImageBuffer sourcePixels = jpeg->load(readFixture("jpeg_adobergb.jpg"), 0, {}, &source);
  ASSERT_FALSE(source.iccProfile.empty());
  const auto reader = makeJxlReader();
  const Bytes bytes = readFixture("jxl_adobergb_lossless.jxl");
  EXPECT_EQ(reader->readInfo(bytes, 0).iccProfile, source.iccProfile);
  ImageInfo info;
  const ImageBuffer page = reader->load(bytes, 0, {}, &info);
  EXPECT_EQ(info.iccProfile, source.iccProfile);
  ASSERT_EQ(page.width(), sourcePixels.width());
  int worst = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const Rgb p = test::rgbAt(page, x, y), q = test::rgbAt(sourcePixels, x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  EXPECT_LE(worst, 1);  // ImageMagick's and our libjpeg may round an IDCT differently
}

// sRGB pages need no profile: the formula files made from untagged PNGs stay without one.
TEST(JxlReader, SrgbPagesCarryNoProfile) {
  for (const char* file : {"jxl_rgba_lossless.jxl", "jxl_grey_lossless.jxl", "jxl_photo_lossy.jxl"})
    EXPECT_TRUE(makeJxlReader()->readInfo(readFixture(file), 0).iccProfile.empty()) << file;
}

TEST(JxlReader, IsFoundByExtensionAndByContent) {
  const auto& registry = ReaderRegistry::instance();
  const ReadableType* byName = registry.forExtension("JXL");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->code, ftJXL);
  for (const char* file : {"jxl_rgba_lossless.jxl", "jxl_photo_lossy.jxl"}) {
    const ReadableType* byContent = registry.forContent(readFixture(file));
    ASSERT_NE(byContent, nullptr) << file;
    EXPECT_EQ(byContent->code, ftJXL) << file;
  }
}

TEST(JxlReader, DamagedFilesEndInAClearError) {
  const auto reader = makeJxlReader();
  const Bytes whole = readFixture("jxl_photo_lossy.jxl");
  const Bytes truncated(whole.begin(),
                        whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  EXPECT_THROW(reader->load(truncated, 0, {}, nullptr), Error);
  const Bytes headerOnly(whole.begin(), whole.begin() + 3);
  EXPECT_THROW(reader->readInfo(headerOnly, 0), Error);
  Bytes wrongMagic = whole;
  wrongMagic[0] = 'X';
  EXPECT_FALSE(reader->canRead(wrongMagic));
  EXPECT_THROW(reader->load(wrongMagic, 0, {}, nullptr), Error);
  EXPECT_THROW(reader->readInfo(whole, 1), Error);  // one page only
}

}  // namespace
}  // namespace pelmora

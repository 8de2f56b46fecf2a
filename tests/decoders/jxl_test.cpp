// The JPEG XL reader on files made by libjxl's own cjxl, against the formula pictures and
// against what djxl decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jxl/decode.h>
#include <jxl/encode.h>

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

// A lossless RGBA page stored with premultiplied (associated) alpha. cjxl 0.7 takes
// --premultiply but does not mark its output so, hence libjxl's encoder: the colours of the
// busy picture multiplied by an opacity that runs from 0 to 255 over the page.
Bytes premultipliedJxl(int width, int height) {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = test::busy(x, y);
      const int a = (x * 23 + y * 41) % 256;
      for (const int v : {int{c.r}, int{c.g}, int{c.b}}) pixels.push_back(static_cast<std::uint8_t>((v * a + 127) / 255));
      pixels.push_back(static_cast<std::uint8_t>(a));
    }
  std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> enc(JxlEncoderCreate(nullptr),
                                                         JxlEncoderDestroy);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(width);
  info.ysize = static_cast<std::uint32_t>(height);
  info.bits_per_sample = 8;
  info.num_extra_channels = 1;
  info.alpha_bits = 8;
  info.alpha_premultiplied = JXL_TRUE;
  info.uses_original_profile = JXL_TRUE;
  EXPECT_EQ(JxlEncoderSetBasicInfo(enc.get(), &info), JXL_ENC_SUCCESS);
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
  EXPECT_EQ(JxlEncoderSetColorEncoding(enc.get(), &srgb), JXL_ENC_SUCCESS);
  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(JxlEncoderSetFrameLossless(frame, JXL_TRUE), JXL_ENC_SUCCESS);
  const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  EXPECT_EQ(JxlEncoderAddImageFrame(frame, &format, pixels.data(), pixels.size()),
            JXL_ENC_SUCCESS);
  JxlEncoderCloseInput(enc.get());
  Bytes out(4096);
  std::uint8_t* next = out.data();
  std::size_t left = out.size();
  JxlEncoderStatus status;
  while ((status = JxlEncoderProcessOutput(enc.get(), &next, &left)) == JXL_ENC_NEED_MORE_OUTPUT) {
    const std::size_t used = static_cast<std::size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    left = out.size() - used;
  }
  EXPECT_EQ(status, JXL_ENC_SUCCESS);
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

// Premultiplied alpha is undone: the page matches what the reference decoder djxl writes to a
// PNG (straight alpha), within one level where the page is not fully transparent.
TEST(JxlReader, PremultipliedAlphaGivesTheColoursDjxlGives) {
  if (std::system("command -v djxl >/dev/null 2>&1") != 0) GTEST_SKIP() << "djxl is needed";
  const Bytes file = premultipliedJxl(29, 11);
  {
    // The file really says its alpha is premultiplied; otherwise there is nothing to test.
    std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> dec(JxlDecoderCreate(nullptr),
                                                           JxlDecoderDestroy);
    JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO);
    JxlDecoderSetInput(dec.get(), file.data(), file.size());
    ASSERT_EQ(JxlDecoderProcessInput(dec.get()), JXL_DEC_BASIC_INFO);
    JxlBasicInfo info;
    ASSERT_EQ(JxlDecoderGetBasicInfo(dec.get(), &info), JXL_DEC_SUCCESS);
    ASSERT_TRUE(info.alpha_premultiplied);
  }
  test::TempDir dir;
  const auto jxl = dir.path() / "premultiplied.jxl";
  const auto png = dir.path() / "djxl.png";
  {
    std::ofstream out(jxl, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  ASSERT_EQ(std::system(("djxl '" + jxl.string() + "' '" + png.string() + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  std::ifstream in(png, std::ios::binary);
  const Bytes pngBytes{std::istreambuf_iterator<char>(in), {}};
  const ImageBuffer theirs = makePngReader()->load(pngBytes, 0, {}, nullptr);
  const ImageBuffer ours = makeJxlReader()->load(file, 0, {}, nullptr);
  ASSERT_EQ(ours.width(), theirs.width());
  ASSERT_EQ(ours.height(), theirs.height());
  ASSERT_TRUE(ours.hasAlphaChannel());
  ASSERT_TRUE(theirs.hasAlphaChannel());
  int compared = 0, brightened = 0;
  for (int y = 0; y < ours.height(); ++y)
    for (int x = 0; x < ours.width(); ++x) {
      const int a = ours.alphaChannelOrNull()->scanLine(y)[x];
      ASSERT_EQ(a, theirs.alphaChannelOrNull()->scanLine(y)[x]) << x << "," << y;
      if (a == 0) continue;
      const Rgb p = colorAt(ours, x, y), q = colorAt(theirs, x, y);
      EXPECT_LE(std::abs(p.r - q.r), 1) << x << "," << y;
      EXPECT_LE(std::abs(p.g - q.g), 1) << x << "," << y;
      EXPECT_LE(std::abs(p.b - q.b), 1) << x << "," << y;
      ++compared;
      // Where the page is half see-through or less, the stored colour is at most half the
      // straight one: un-premultiplied colours stand well above it.
      const Rgb straight = test::busy(x, y);
      if (a < 128 && straight.r > 100 && p.r > straight.r * a / 255 + 20) ++brightened;
    }
  EXPECT_GT(compared, 300);
  EXPECT_GT(brightened, 20);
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

// The JPEG XL reader on files made by libjxl's own cjxl, against the formula pictures and
// against what djxl decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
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

// The code stream's bits, least significant bit of each byte first, as JPEG XL packs them.
class Bits {
 public:
  explicit Bits(const Bytes& bytes) : bytes_(bytes) {}
  unsigned take(int count) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i, ++pos_)
      v |= static_cast<unsigned>((bytes_.at(pos_ / 8) >> (pos_ % 8)) & 1) << i;
    return v;
  }
  // A U32 field whose four choices are plain values or extra bits added to an offset.
  unsigned u32(const std::array<std::pair<int, unsigned>, 4>& choices) {
    const auto& [bits, offset] = choices[take(2)];
    return offset + take(bits);
  }
  std::size_t position() const { return pos_; }

 private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

// A lossless RGBA page whose alpha is premultiplied (associated): the busy picture's colours
// multiplied by an opacity that runs from 0 to 255. libjxl 0.7 cannot write one (cjxl ignores
// --premultiply, and its encoder stops at a check when asked through JxlExtraChannelInfo), so
// the premultiplied samples are coded with straight alpha and the alpha channel's description
// in the code stream header is then replaced: the one-bit "all default" description by the
// full one with alpha_associated set. That description takes exactly 16 bits more (bit depth
// 8 spelled out with six extra bits), so everything after it moves by two whole bytes.
Bytes premultipliedJxl(int width, int height) {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = test::busy(x, y);
      const int a = (x * 23 + y * 41) % 256;
      for (const int v : {int{c.r}, int{c.g}, int{c.b}})
        pixels.push_back(static_cast<std::uint8_t>((v * a + 127) / 255));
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
  Bytes coded(1 << 16);
  std::uint8_t* next = coded.data();
  std::size_t left = coded.size();
  EXPECT_EQ(JxlEncoderProcessOutput(enc.get(), &next, &left), JXL_ENC_SUCCESS);
  coded.resize(static_cast<std::size_t>(next - coded.data()));

  // Up to the alpha channel's description: signature, size header, image metadata.
  Bits in(coded);
  EXPECT_EQ(in.take(16), 0x0AFFu);
  if (in.take(1)) {  // small size
    in.take(5);
    if (in.take(3) == 0) in.take(5);
  } else {
    const std::array<std::pair<int, unsigned>, 4> side{{{9, 1}, {13, 1}, {18, 1}, {30, 1}}};
    in.u32(side);
    if (in.take(3) == 0) in.u32(side);
  }
  EXPECT_EQ(in.take(1), 0u);  // metadata not all default
  EXPECT_EQ(in.take(1), 0u);  // no extra fields
  EXPECT_EQ(in.take(1), 0u);  // integer samples
  EXPECT_EQ(in.u32({{{0, 8}, {0, 10}, {0, 12}, {6, 1}}}), 8u);
  in.take(1);  // 16-bit buffers suffice
  EXPECT_EQ(in.u32({{{0, 0}, {0, 1}, {4, 2}, {12, 1}}}), 1u);
  const std::size_t at = in.position();
  EXPECT_EQ(in.take(1), 1u);  // the alpha channel's description: all default
  // all default 0, type alpha (selector 0), integer samples, bits per sample 1 + 7 (selector 3),
  // dim_shift 0, no name, alpha_associated 1.
  const std::vector<std::pair<unsigned, int>> description{{0, 1}, {0, 2}, {0, 1}, {3, 2},
                                                          {7, 6}, {0, 2}, {0, 2}, {1, 1}};
  std::vector<bool> bits;
  Bits copy(coded);
  for (std::size_t i = 0; i < at; ++i) bits.push_back(copy.take(1));
  for (const auto& [value, count] : description)
    for (int i = 0; i < count; ++i) bits.push_back((value >> i) & 1);
  copy.take(1);
  while (copy.position() < coded.size() * 8) bits.push_back(copy.take(1));
  EXPECT_EQ(bits.size() % 8, 0u);
  Bytes out(bits.size() / 8);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  return out;
}

// Premultiplied alpha is undone: every colour is the stored one divided by its opacity
// (within one level where the page is not fully transparent), and GraphicsMagick, which reads
// JPEG XL through libjxl and writes straight alpha, gives the same page. djxl 0.7 cannot be
// the reference: its PNG holds the stored, premultiplied samples as they are.
TEST(JxlReader, PremultipliedAlphaIsUndone) {
  const int width = 29, height = 11;
  const Bytes file = premultipliedJxl(width, height);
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
  const ImageBuffer ours = makeJxlReader()->load(file, 0, {}, nullptr);
  ASSERT_EQ(ours.width(), width);
  ASSERT_EQ(ours.height(), height);
  ASSERT_TRUE(ours.hasAlphaChannel());
  int compared = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int a = (x * 23 + y * 41) % 256;
      ASSERT_EQ(ours.alphaChannelOrNull()->scanLine(y)[x], a) << x << "," << y;
      if (a == 0) continue;
      const Rgb straight = test::busy(x, y), got = colorAt(ours, x, y);
      const auto undone = [a](int v) {
        const int stored = (v * a + 127) / 255;
        return std::min(255.0, stored * 255.0 / a);
      };
      EXPECT_NEAR(got.r, undone(straight.r), 1) << x << "," << y;
      EXPECT_NEAR(got.g, undone(straight.g), 1) << x << "," << y;
      EXPECT_NEAR(got.b, undone(straight.b), 1) << x << "," << y;
      ++compared;
    }
  EXPECT_GT(compared, 300);

  if (std::system("command -v gm >/dev/null 2>&1") != 0) GTEST_SKIP() << "GraphicsMagick is needed";
  test::TempDir dir;
  const auto jxl = dir.path() / "premultiplied.jxl";
  const auto png = dir.path() / "gm.png";
  {
    std::ofstream out(jxl, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  ASSERT_EQ(std::system(("gm convert '" + jxl.string() + "' 'PNG32:" + png.string() +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  std::ifstream in(png, std::ios::binary);
  const Bytes pngBytes{std::istreambuf_iterator<char>(in), {}};
  const ImageBuffer theirs = makePngReader()->load(pngBytes, 0, {}, nullptr);
  ASSERT_EQ(theirs.width(), width);
  ASSERT_TRUE(theirs.hasAlphaChannel());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(theirs.alphaChannelOrNull()->scanLine(y)[x],
                ours.alphaChannelOrNull()->scanLine(y)[x])
          << x << "," << y;
      if (ours.alphaChannelOrNull()->scanLine(y)[x] == 0) continue;
      const Rgb p = colorAt(ours, x, y), q = colorAt(theirs, x, y);
      EXPECT_LE(std::abs(p.r - q.r), 1) << x << "," << y;
      EXPECT_LE(std::abs(p.g - q.g), 1) << x << "," << y;
      EXPECT_LE(std::abs(p.b - q.b), 1) << x << "," << y;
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

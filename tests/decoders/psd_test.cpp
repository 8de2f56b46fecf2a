/*
 * Checks the PSD and PSB reader against raw and run-length coded fixtures in RGB, RGBA, 16-bit,
 * grey, palette and bitmap modes, and against documents built or patched in memory. CMYK, Lab and
 * resolution units get their own tests. The resolution and damage tests walk the big-endian
 * section lengths to find the bytes to patch. Truncations, bad header fields, unsupported
 * compression and bad row byte counts must all end in an Error.
 */
#include <gtest/gtest.h>

#include "decoders/own_reader_test_util.h"
#include "decoders/psd_reader.h"

namespace pelmora {
namespace {

using namespace pelmora::testing;

using PsdFixture = ReaderFixture;

class PsdFixtures : public ::testing::TestWithParam<PsdFixture> {};

TEST_P(PsdFixtures, HeaderAndPixelsMatchThePicture) {
  expectReadsFixture(*makePsdReader(), ftPSD, GetParam());
}

// Reads the big-endian 32-bit length starting at offset at.
std::size_t peekLength(const Bytes& b, std::size_t at) {
  return (std::size_t{b[at]} << 24) | (std::size_t{b[at + 1]} << 16) |
         (std::size_t{b[at + 2]} << 8) | b[at + 3];
}

Rgb grey16Picture(int x, int y) {
  // Fixtures are compared at 8 bits, so the top byte of the 16-bit grey stands for each pixel.
  const auto v = static_cast<std::uint8_t>(grey16(x, y) >> 8);
  return Rgb{v, v, v};
}

INSTANTIATE_TEST_SUITE_P(
    Files, PsdFixtures,
    ::testing::Values(PsdFixture{"psd_rgb_raw_72dpi.psd", pf24RGB, 8, 3, 72, busy, false},
                      PsdFixture{"psd_rgb_rle.psd", pf24RGB, 8, 3, 300, busy, false},
                      PsdFixture{"psb_rgba_rle.psb", pf24RGB, 8, 4, 300, busy, true},
                      PsdFixture{"psd_rgb16_rle.psd", pfRGB48, 16, 3, 300, busy, false},
                      PsdFixture{"psd_grey.psd", pf8g, 8, 1, 300, grey, false},
                      PsdFixture{"psd_grey16.psd", pf16g, 16, 1, 300, grey16Picture, false},
                      PsdFixture{"psd_pal8.psd", pf8p, 8, 1, 300, busy, false},
                      PsdFixture{"psd_bitmap.psd", pf1g, 1, 1, 300, bw, false}),
    [](const auto& info) { return fixtureTestName(info.param.file); });

TEST(PsdReader, SixteenBitSamplesKeepTheirFullValue) {
  const ImageBuffer image = makePsdReader()->load(readFixture("psd_rgb16_rle.psd"), 0, {}, nullptr);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint16_t rgb[3];
      // Each pixel is three 16-bit samples, 6 bytes, checked against the 8-bit picture widened by
      // 257.
      std::memcpy(rgb, image.scanLine(y) + 6 * x, 6);
      ASSERT_EQ(rgb[0], busy(x, y).r * 257) << x << "," << y;
      ASSERT_EQ(rgb[1], busy(x, y).g * 257) << x << "," << y;
      ASSERT_EQ(rgb[2], busy(x, y).b * 257) << x << "," << y;
    }
}

TEST(PsdReader, CmykCountsInkAndGivesBackTheColours) {
  const ImageBuffer image = makePsdReader()->load(readFixture("psd_cmyk.psd"), 0, {}, nullptr);
  ASSERT_EQ(image.pixelFormat(), pfCMYK);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = image.scanLine(y) + 4 * x;
      // Samples hold ink, with 0 meaning none. Each colour is rebuilt as (255 - ink) * (255 - k) /
      // 255, so no ink and no black give 255, and the result must be within 3 of the picture.
      const int k = p[3];
      const Rgb want = busy(x, y);
      const int got[3] = {(255 - p[0]) * (255 - k) / 255, (255 - p[1]) * (255 - k) / 255,
                          (255 - p[2]) * (255 - k) / 255};
      EXPECT_NEAR(got[0], want.r, 3) << x << "," << y;
      EXPECT_NEAR(got[1], want.g, 3) << x << "," << y;
      EXPECT_NEAR(got[2], want.b, 3) << x << "," << y;
    }
}

// A raw 2 x 1 document of the given mode and depth, channel planes as given.
Bytes rawPsd(int mode, int depth, int version, const std::vector<Bytes>& channels,
             std::uint32_t width = 2) {
  // The header is 26 bytes: signature, version, 6 reserved bytes, channel count, height 1, width,
  // depth and mode.
  Bytes b = {'8', 'B', 'P', 'S'};
  auto add = [&](const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); };
  add(be16(static_cast<std::uint16_t>(version)));
  add(Bytes(6, 0));
  add(be16(static_cast<std::uint16_t>(channels.size())));
  add(be32(1));
  add(be32(width));
  add(be16(static_cast<std::uint16_t>(depth)));
  add(be16(static_cast<std::uint16_t>(mode)));
  add(be32(0));                         // colour mode data
  add(be32(0));                         // resources
  // Version 2 stores the layer section length in 8 bytes instead of 4.
  add(Bytes(version == 2 ? 8 : 4, 0));  // layers
  add(be16(0));                         // raw
  for (const auto& c : channels) add(c);
  return b;
}

TEST(PsdReader, LabKeepsLightnessAndCentresAAndB) {
  const ImageBuffer image =
      makePsdReader()->load(rawPsd(9, 8, 1, {{255, 0}, {128, 0}, {128, 255}}), 0, {}, nullptr);
  ASSERT_EQ(image.pixelFormat(), pfCIELab);
  // The a and b values lose their offset of 128 and become signed bytes, while L keeps 255 and 0.
  // So 128 - 128 = 0, 0 - 128 = -128 is stored as 0x80, and 255 - 128 = 127 as 0x7F.
  EXPECT_EQ(Bytes(image.scanLine(0), image.scanLine(0) + 6), (Bytes{255, 0, 0, 0, 0x80, 0x7F}));
}

TEST(PsdReader, ResolutionInPixelsPerCentimetre) {
  Bytes bytes = readFixture("psd_grey.psd");
  // The 1005 block is the first resource: signature, id, empty name, length, then the data.
  const std::size_t colour = 26, resources = colour + 4 + peekLength(bytes, colour);
  ASSERT_EQ(Bytes(bytes.begin() + resources + 8, bytes.begin() + resources + 10),
            (Bytes{0x03, 0xED}));
  // Skipping the section length, block signature, 2-byte id, 2-byte empty name and block length
  // reaches the block data.
  const std::size_t data = resources + 4 + 4 + 2 + 2 + 4;
  const Bytes perCm = be32(118 << 16);  // 118 per cm = 300 per inch
  std::copy(perCm.begin(), perCm.end(), bytes.begin() + data);
  // Byte data + 5 is the low byte of the horizontal unit, and 2 there means per centimetre. The
  // vertical value at data + 8 keeps the unit the fixture gave it.
  bytes[data + 5] = 2;
  const Bytes perInch = be32(72 << 16);
  std::copy(perInch.begin(), perInch.end(), bytes.begin() + data + 8);
  // 118 per cm times 2.54 is 299.72, which must come out as 300.
  EXPECT_EQ(makePsdReader()->readInfo(bytes, 0).dpiX, 300);
  EXPECT_EQ(makePsdReader()->readInfo(bytes, 0).dpiY, 72);
}

TEST(PsdReader, DamagedFilesEndInAnError) {
  auto reader = makePsdReader();
  const Bytes rle = readFixture("psd_rgb_rle.psd");
  // Where the row byte counts start: after the header, the three length-prefixed sections
  // and the compression code.
  std::size_t at = 26;
  // The colour data, resource and layer sections are each a 4-byte length plus that many bytes,
  // which leaves at on the compression code.
  for (int section = 0; section < 3; ++section) at += 4 + peekLength(rle, at);
  const std::size_t counts = at + 2;
  // The header fields sit at fixed offsets: channels at 12, height at 14, width at 18, depth at 22
  // and mode at 24. The colour section length follows at 26.
  expectDamageRefused(
      *reader, rle,
      {truncateTo(0),
       truncateTo(20),
       truncateTo(26),
       truncateTo(40),
       truncateTo(counts + 10),
       truncateTo(rle.size() / 2 + 200),
       truncateTo(rle.size() - 1),
       patch("wrong signature", 0, {'8', 'B', 'P', 'X'}),
       patch("version 3", 4, be16(3)),
       patch("no channels", 12, be16(0)),
       patch("57 channels", 12, be16(57)),
       patch("two channels for RGB", 12, be16(2)),
       patch("huge size", 14, Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}),
       patch("zero width", 18, be32(0)),
       patch("depth 7", 22, be16(7)),
       patch("multichannel mode", 24, be16(7)),
       patch("colour data past the end", 26, be32(0x7FFFFFFF)),
       patch("ZIP composite", at, be16(2)),
       patch("row count of zero", counts, be16(0)),
       patch("row count past the end", counts, be16(60000))});
  EXPECT_THROW(reader->load(rle, 1, {}, nullptr), Error);
  // The third plane is one byte short of the 2-pixel width.
  EXPECT_THROW(reader->load(rawPsd(3, 8, 1, {{1, 2}, {3, 4}, {5}}), 0, {}, nullptr), Error);
}

}  // namespace
}  // namespace pelmora

/*
 * Checks the PNM reader on the plain and binary forms of bitmap, greymap and pixmap fixtures,
 * including 16-bit ones, none of which carry a resolution. In-memory greymaps with comments in
 * every header gap and other maximum values check header parsing and sample scaling. A plain
 * bitmap with no separators checks digit reading. Header and sample damage must all end in an
 * Error.
 */
#include <gtest/gtest.h>

#include "decoders/own_reader_test_util.h"
#include "decoders/pnm_reader.h"

namespace pelmora {
namespace {

using namespace pelmora::testing;

using PnmFixture = ReaderFixture;

class PnmFixtures : public ::testing::TestWithParam<PnmFixture> {};

TEST_P(PnmFixtures, HeaderAndPixelsMatchThePicture) {
  expectReadsFixture(*makePnmReader(), ftPXM, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Files, PnmFixtures,
    ::testing::Values(PnmFixture{"pnm_p1.pbm", pf1g, 1, 1, std::nullopt, bw},
                      PnmFixture{"pnm_p4.pbm", pf1g, 1, 1, std::nullopt, bw},
                      PnmFixture{"pnm_p2.pgm", pf8g, 8, 1, std::nullopt, grey},
                      PnmFixture{"pnm_p5.pgm", pf8g, 8, 1, std::nullopt, grey},
                      PnmFixture{"pnm_p3.ppm", pf24RGB, 8, 3, std::nullopt, busy},
                      PnmFixture{"pnm_p6.ppm", pf24RGB, 8, 3, std::nullopt, busy},
                      PnmFixture{"pnm_p5_16.pgm", pf16g, 16, 1, std::nullopt,
                                 [](int x, int y) {
                                   // The picture check compares at 8 bits, so the 16-bit grey is
                                   // cut to its top byte.
                                   const auto v = static_cast<std::uint8_t>(grey16(x, y) >> 8);
                                   return Rgb{v, v, v};
                                 }},
                      PnmFixture{"pnm_p6_16.ppm", pfRGB48, 16, 3, std::nullopt, busy}),
    [](const auto& info) { return fixtureTestName(info.param.file); });

std::uint16_t sample16(const ImageBuffer& image, int x, int y, int sample, int samples) {
  std::uint16_t v;
  // Samples are 2 bytes each and interleaved, so sample s of pixel x starts at byte (x * samples +
  // s) * 2, read in native order.
  std::memcpy(&v, image.scanLine(y) + (static_cast<std::size_t>(x) * samples + sample) * 2, 2);
  return v;
}

TEST(PnmReader, SixteenBitSamplesKeepTheirFullValue) {
  auto reader = makePnmReader();
  const ImageBuffer grey = reader->load(readFixture("pnm_p5_16.pgm"), 0, {}, nullptr);
  const ImageBuffer rgb = reader->load(readFixture("pnm_p6_16.ppm"), 0, {}, nullptr);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(sample16(grey, x, y, 0, 1), grey16(x, y)) << x << "," << y;
      ASSERT_EQ(sample16(rgb, x, y, 0, 3), busy(x, y).r * 257) << x << "," << y;
      ASSERT_EQ(sample16(rgb, x, y, 2, 3), busy(x, y).b * 257) << x << "," << y;
    }
}

// A plain greymap of the grey picture scaled to maxValue, comments in every gap of the header.
Bytes plainGrey(int maxValue) {
  // The comment right after the width digits, as in 13#w, must also end that number.
  std::string text = "P2 # plain\n#whole line\n" + std::to_string(kWidth) + "#w\n" +
                     std::to_string(kHeight) + "\n# max\n" + std::to_string(maxValue) + "\n";
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      text += std::to_string(greyLevelAt(x, y) * maxValue / 255) + " ";
  return Bytes(text.begin(), text.end());
}

TEST(PnmReader, CommentsAndOtherMaximumValues) {
  struct Case {
    int maxValue;
    PixelFormat format;
  };
  // A maximum of 1023 needs more than 8 bits and loads as 16-bit grey. 15 and 255 fit in 8 bits.
  for (const Case c : {Case{255, pf8g}, Case{1023, pf16g}, Case{15, pf8g}}) {
    SCOPED_TRACE(c.maxValue);
    const ImageBuffer image = makePnmReader()->load(plainGrey(c.maxValue), 0, {}, nullptr);
    EXPECT_EQ(image.pixelFormat(), c.format);
    // Scaling to fewer levels and back loses at most one step.
    EXPECT_TRUE(samePicture(image, grey, 255 / c.maxValue + 1));
  }
}

TEST(PnmReader, PlainBitmapDigitsNeedNoSpaces) {
  std::string text = "P1\n13 7\n";
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) text += isWhite(x, y) ? '0' : '1';
  const ImageBuffer image = makePnmReader()->load(Bytes(text.begin(), text.end()), 0, {}, nullptr);
  EXPECT_TRUE(samePicture(image, bw));
}

TEST(PnmReader, DamagedFilesEndInAnError) {
  auto reader = makePnmReader();
  auto text = [](const std::string& s) {
    return Damage{s, [s](Bytes& b) { b.assign(s.begin(), s.end()); }};
  };
  const Bytes raw = readFixture("pnm_p6.ppm");
  // The text cases cover a zero width, a huge size, maxima of 0 and 70000, and a width beyond 32
  // bits. They also cover a header with no whitespace after the maximum, a non-digit sample, a
  // bitmap digit of 2 and a pixmap one sample short.
  expectDamageRefused(
      *reader, raw,
      {truncateTo(0), truncateTo(1), truncateTo(5), truncateTo(raw.size() - 1),
       patch("P7", 1, {'7'}), patch("not P", 0, {'Q'}), text("P5\n0 7\n255\n"),
       text("P5\n100000 100000\n255\n"), text("P5\n13 7\n0\n"), text("P5\n13 7\n70000\n"),
       text("P5\n99999999999 7\n255\n"), text("P5 13 7 255"), text("P2\n2 1\n255\n1 x\n"),
       text("P1\n2 1\n0 2\n"), text("P3\n1 1\n255\n1 2\n")});
  const Bytes plain = readFixture("pnm_p3.ppm");
  // A plain pixmap cut by 10 bytes ends partway through its sample text.
  expectDamageRefused(*reader, plain, {truncateTo(plain.size() - 10)});
  EXPECT_THROW(reader->load(raw, 1, {}, nullptr), Error);
}

}  // namespace
}  // namespace pelmora

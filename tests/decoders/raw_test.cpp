/*
 * Checks the camera raw reader: every entry point must refuse empty data, junk, a partial TIFF,
 * other formats and a TIFF with an absurd size. A turned DNG fixture must report and load at its
 * turned size, and fast loads must choose between the embedded preview, a half-size development
 * and a full one by the requested size. ImageInput must report the orientation without turning the
 * developed picture again. A cut mosaic must fail, canRead must know the raw container signatures,
 * and out-of-range pages must be refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "decoders/image_input.h"
#include "decoders/raw_reader.h"
#include "image/error.h"
#include "support/fixtures.h"

namespace pelmora {
namespace {

using test::Bytes;
using test::readFixture;

struct Bad {
  const char* name;
  Bytes data;
};

class RawRefuses : public testing::TestWithParam<Bad> {};

// The fast path with a small desired size must refuse as well, not only the full decode.
TEST_P(RawRefuses, EveryEntryPointEndsInError) {
  auto reader = makeRawReader();
  const Bytes& data = GetParam().data;
  EXPECT_THROW(reader->pageCount(data), Error);
  EXPECT_THROW(reader->readInfo(data, 0), Error);
  EXPECT_THROW(reader->load(data, 0, {}, nullptr), Error);
  LoadOptions fast;
  fast.fast = true;
  fast.desiredWidth = fast.desiredHeight = 16;
  EXPECT_THROW(reader->load(data, 0, fast, nullptr), Error);
}

Bytes tiffHeaderOnly() {
  // A little-endian TIFF header pointing at offset 8, where a directory of zero entries follows.
  return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
}

// A TIFF whose first directory claims a 2^30 x 2^30 picture of 16-bit samples at offset 0.
Bytes absurdTiff() {
  // The header is followed by a directory count of 4. Each entry is 12 bytes: tag, type, a count
  // of 1 and the value. Four zero bytes end the directory chain.
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    const std::uint8_t e[12] = {static_cast<std::uint8_t>(tag),
                                static_cast<std::uint8_t>(tag >> 8),
                                static_cast<std::uint8_t>(type),
                                0,
                                1,
                                0,
                                0,
                                0,
                                static_cast<std::uint8_t>(value),
                                static_cast<std::uint8_t>(value >> 8),
                                static_cast<std::uint8_t>(value >> 16),
                                static_cast<std::uint8_t>(value >> 24)};
    b.insert(b.end(), e, e + 12);
  };
  // Type 4 is a 32-bit LONG and type 3 a 16-bit SHORT, as TIFF defines them.
  entry(256, 4, 1u << 30);  // width
  entry(257, 4, 1u << 30);  // height
  entry(258, 3, 16);        // bits per sample
  entry(273, 4, 0);         // strip offset
  b.insert(b.end(), 4, 0);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RawRefuses,
    testing::Values(Bad{"Empty", {}}, Bad{"Garbage", Bytes(256, 0x5A)},
                    Bad{"TiffHeaderOnly", tiffHeaderOnly()}, Bad{"AbsurdTiff", absurdTiff()},
                    Bad{"WebP", readFixture("webp_lossy.webp")},
                    Bad{"JpegSignatureOnly",
                        Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}}),
    [](const testing::TestParamInfo<Bad>& i) { return std::string(i.param.name); });

// The fixture: a 64 x 48 mosaic, bright on the left and dark on the right, taken with the camera
// turned (shown turned 90 degrees clockwise), with a 16 x 12 JPEG preview.
TEST(RawReader, HeaderGivesTheTurnedOutputSize) {
  const Bytes data = readFixture("raw_turned.dng");
  auto reader = makeRawReader();
  EXPECT_TRUE(reader->canRead(data));
  EXPECT_EQ(reader->pageCount(data), 1);
  const ImageInfo info = reader->readInfo(data, 0);
  EXPECT_EQ(info.fileType, ftRAW);
  EXPECT_EQ(info.width, 48);
  // The 64 x 48 mosaic turned a quarter is 48 wide and 64 tall.
  EXPECT_EQ(info.height, 64);
  EXPECT_EQ(info.samplesPerPixel, 3);
  EXPECT_FALSE(info.exifPresent);
  EXPECT_THROW(reader->readInfo(data, 1), Error);
}

// LibRaw turns the picture itself: the front reports the orientation but must not turn the page
// a second time, whether asked for the upright page or not.
TEST(RawReader, TheFrontNeverTurnsTheDevelopedPictureAgain) {
  const Bytes data = readFixture("raw_turned.dng");
  for (bool upright : {true, false}) {
    const ImageInfo header = ImageInput::readInfo(data, "raw_turned.dng", 0, upright);
    // Orientation 6 is the EXIF value for a quarter turn clockwise.
    EXPECT_EQ(header.orientation, 6);
    EXPECT_TRUE(header.orientationApplied);
    EXPECT_EQ(header.width, 48);
    EXPECT_EQ(header.height, 64);
    LoadOptions options;
    options.upright = upright;
    ImageInfo info;
    const ImageBuffer image = ImageInput::load(data, "raw_turned.dng", 0, options, &info);
    EXPECT_EQ(image.width(), 48);
    EXPECT_EQ(image.height(), 64);
    // turnedUpright stays false for both values of upright.
    EXPECT_FALSE(info.turnedUpright);
  }
}

struct LoadCase {
  const char* name;
  bool fast;
  int desiredWidth, desiredHeight;
  int width, height;
};

class RawLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(RawLoad, GivesTheTurnedPicture) {
  const LoadCase& c = GetParam();
  LoadOptions options;
  options.fast = c.fast;
  options.desiredWidth = c.desiredWidth;
  options.desiredHeight = c.desiredHeight;
  ImageInfo info;
  const ImageBuffer image = makeRawReader()->load(readFixture("raw_turned.dng"), 0, options, &info);
  ASSERT_EQ(image.width(), c.width);
  ASSERT_EQ(image.height(), c.height);
  ASSERT_EQ(image.pixelFormat(), pf24RGB);
  EXPECT_EQ(info.width, 48);
  EXPECT_EQ(info.height, 64);
  // Turned clockwise, the bright left half of the mosaic is the top half of the picture.
  auto grey = [&](int y) {
    // Samples the middle column, taking the grey as the mean of its three channels.
    const std::uint8_t* p = image.scanLine(y) + 3 * (image.width() / 2);
    return (p[0] + p[1] + p[2]) / 3;
  };
  // Rows at one eighth and seven eighths of the height lie well inside the two halves.
  const int top = grey(image.height() / 8), bottom = grey(image.height() * 7 / 8);
  EXPECT_GT(top, bottom + 80) << "top " << top << ", bottom " << bottom;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawLoad,
    testing::Values(LoadCase{"Full", false, 0, 0, 48, 64},
                    // The preview is 12 x 16 once turned; DCT scaling halves it for 6 x 6.
                    LoadCase{"PreviewHalved", true, 6, 6, 6, 8},
                    LoadCase{"PreviewWhole", true, 12, 16, 12, 16},
                    // Too small a preview: the mosaic is developed at half size instead.
                    LoadCase{"HalfSize", true, 13, 16, 24, 32},
                    LoadCase{"Developed", true, 25, 33, 48, 64},
                    LoadCase{"NotFast", false, 6, 6, 48, 64}),
    [](const testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

TEST(RawReader, DamagedFixtureEndsInError) {
  Bytes data = readFixture("raw_turned.dng");
  // The file must be over 6000 bytes, so cutting 2000 never empties it.
  ASSERT_GT(data.size(), 6000u);
  data.erase(data.end() - 2000, data.end());  // the mosaic cut short
  EXPECT_THROW(makeRawReader()->load(data, 0, {}, nullptr), Error);
}

TEST(RawReader, SignatureCheckKnowsTheRawContainers) {
  auto reader = makeRawReader();
  auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  using namespace std::string_view_literals;
  // The accepted starts include both TIFF byte orders, two other TIFF-like headers, a heap header,
  // an ftyp box and three further fixed signatures.
  for (const Bytes& yes :
       {bytes("II*\0\x08\0\0\0"sv), bytes("MM\0*\0\0\0\x08"sv), bytes("IIRO\x08\0\0\0"sv),
        bytes("IIU\0\x08\0\0\0"sv), bytes("II\x1a\0\0\0HEAPCCDR"sv),
        bytes("\0\0\0\x18"
              "ftypcrx \0\0\0\x01"sv),
        bytes("FUJIFILMCCD-RAW 0201"sv), bytes("\0MRM\0\0\0\0"sv), bytes("FOVb\0\0\0\0"sv)})
    EXPECT_TRUE(reader->canRead(yes)) << std::string(yes.begin(), yes.end());
  // The refused inputs are empty data, a TIFF signature cut to 3 bytes, a JPEG start, a WebP RIFF
  // header and a JPEG 2000 file.
  for (const Bytes& no : {Bytes{}, bytes("II*"sv), bytes("\xff\xd8\xff\xe0"sv),
                          bytes("RIFF0000WEBPVP8L"sv), readFixture("jp2_rgb.jp2")})
    EXPECT_FALSE(reader->canRead(no)) << std::string(no.begin(), no.end());
}

TEST(RawReader, PagesOutsideTheFileAreRefusedBeforeDecoding) {
  auto reader = makeRawReader();
  // Page 1 and page -1 must both fail, even on data that is not a raw file.
  EXPECT_THROW(reader->readInfo(Bytes(64, 1), 1), Error);
  EXPECT_THROW(reader->load(Bytes(64, 1), -1, {}, nullptr), Error);
}

}  // namespace
}  // namespace pelmora

/*
 * Checks the PCX and DCX readers against fixture files and against small files built in memory.
 * Fixture rows go through the shared expectReadsFixture check. Hand-built headers cover the two
 * 16-colour layouts and run-length runs that cross rows. Byte patches and truncations must each
 * end in an Error. The DCX tests check that each page of a three-page file decodes as its own PCX
 * picture, and build a page table of repeated offsets to check the cap on the page count.
 */
#include <gtest/gtest.h>

#include "decoders/own_reader_test_util.h"
#include "decoders/pcx_reader.h"

namespace pelmora {
namespace {

using namespace pelmora::testing;

using PcxFixture = ReaderFixture;

class PcxFixtures : public ::testing::TestWithParam<PcxFixture> {};

TEST_P(PcxFixtures, HeaderAndPixelsMatchThePicture) {
  expectReadsFixture(*makePcxReader(), ftPCX, GetParam());
}

// Each row pairs a fixture with the pixel format, bits per sample, samples per pixel, resolution
// and picture it must give. The RGBA file still loads as pf24RGB with four samples, and its last
// field is true where the others are false.
INSTANTIATE_TEST_SUITE_P(
    Files, PcxFixtures,
    ::testing::Values(PcxFixture{"pcx_rgb24_150dpi.pcx", pf24RGB, 8, 3, 150, busy, false},
                      PcxFixture{"pcx_rgb24_raw.pcx", pf24RGB, 8, 3, 300, busy, false},
                      PcxFixture{"pcx_pal8.pcx", pf8p, 8, 1, 300, busy, false},
                      PcxFixture{"pcx_rgba32.pcx", pf24RGB, 8, 4, 300, busy, true},
                      PcxFixture{"pcx_bw1.pcx", pf1g, 1, 1, 300, bw, false}),
    [](const auto& info) { return fixtureTestName(info.param.file); });

// An uncoded PCX of the 16-colour picture in the given layout, palette in the header.
Bytes sixteenColourPcx(int bitsPerPixel, int planes) {
  // Rows are padded to a whole even number of bytes. With a width of 13, 4 bits give (52 + 15) /
  // 16 * 2 = 8 bytes and 1 bit gives (13 + 15) / 16 * 2 = 2.
  const int bytesPerLine = (kWidth * bitsPerPixel + 15) / 16 * 2;
  Bytes b(128, 0);
  // Offset 0 is the manufacturer byte and offset 1 the version, the two fields the damage test
  // patches. Here the version is 5 and encoding 0 leaves the lines uncoded.
  b[0] = 10;
  b[1] = 5;
  b[2] = 0;
  b[3] = static_cast<std::uint8_t>(bitsPerPixel);
  // Width and height are stored as inclusive maxima from a zero minimum, so they get kWidth - 1
  // and kHeight - 1.
  std::copy_n(le16(kWidth - 1).begin(), 2, b.begin() + 8);
  std::copy_n(le16(kHeight - 1).begin(), 2, b.begin() + 10);
  // The 16 entries fill the 48-byte header palette at offset 16, three bytes each.
  for (int k = 0; k < 16; ++k) {
    b[16 + 3 * k] = sixteen(k).r;
    b[17 + 3 * k] = sixteen(k).g;
    b[18 + 3 * k] = sixteen(k).b;
  }
  b[65] = static_cast<std::uint8_t>(planes);
  std::copy_n(le16(static_cast<std::uint16_t>(bytesPerLine)).begin(), 2, b.begin() + 66);
  // Palette info 1 marks colour, where 2 would mark grey as the missing-palette test sets it.
  b[68] = 1;
  // Lines go plane by plane within each row. In the 4-plane layout, plane p holds bit p of every
  // index, leftmost pixel in the highest bit.
  for (int y = 0; y < kHeight; ++y)
    for (int p = 0; p < planes; ++p) {
      Bytes line(static_cast<std::size_t>(bytesPerLine), 0);
      for (int x = 0; x < kWidth; ++x) {
        const int index = palIndex(x, y);
        if (planes == 1)  // packed nibbles, left pixel high
          line[static_cast<std::size_t>(x / 2)] |=
              static_cast<std::uint8_t>(index << (x % 2 ? 0 : 4));
        else if ((index >> p) & 1)  // bit p of the index in plane p
          line[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      b.insert(b.end(), line.begin(), line.end());
    }
  return b;
}

TEST(PcxReader, SixteenColourLayoutsUseTheHeaderPalette) {
  auto reader = makePcxReader();
  // Both layouts carry 4 bits per pixel in all, so each must report 4 bits per sample and load as
  // an 8-bit palette image matching pal.
  for (const auto& [bits, planes] : {std::pair{1, 4}, std::pair{4, 1}}) {
    SCOPED_TRACE(std::to_string(bits) + " bits x " + std::to_string(planes) + " planes");
    const Bytes bytes = sixteenColourPcx(bits, planes);
    EXPECT_EQ(reader->readInfo(bytes, 0).bitsPerSample, 4);
    const ImageBuffer image = reader->load(bytes, 0, {}, nullptr);
    EXPECT_EQ(image.pixelFormat(), pf8p);
    EXPECT_TRUE(samePicture(image, pal));
  }
}

// A 2 x 2 8-bit grey PCX (version 3, no palette) coded with the given bytes.
Bytes greyPcx(const Bytes& coded) {
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = 3;
  // Encoding 1 turns on run-length coding. An x max and y max of 1 give a 2 x 2 picture with 2
  // bytes per line.
  b[2] = 1;
  b[3] = 8;
  b[8] = 1;
  b[10] = 1;
  b[65] = 1;
  b[66] = 2;
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

TEST(PcxReader, RunsMayCrossRowsButNotThePictureEnd) {
  auto reader = makePcxReader();
  // 0xC3 has its top two bits set, so it is a run of 3 copies of 9. The run fills row 0 and the
  // first pixel of row 1, and the literal 0x42 fills the last pixel.
  const ImageBuffer image = reader->load(greyPcx({0xC3, 9, 0x42}), 0, {}, nullptr);
  ASSERT_EQ(image.pixelFormat(), pf8g);
  EXPECT_EQ(image.scanLine(0)[0], 9);
  EXPECT_EQ(image.scanLine(0)[1], 9);
  EXPECT_EQ(image.scanLine(1)[0], 9);
  EXPECT_EQ(image.scanLine(1)[1], 0x42);
  // A run of 5 overshoots the 4 pixels of the picture and must be refused.
  EXPECT_THROW(reader->load(greyPcx({0xC5, 9}), 0, {}, nullptr), Error);
}

TEST(PcxReader, MissingPaletteOfAVersion5FileIsAnError) {
  Bytes bytes = readFixture("pcx_pal8.pcx");
  // Removing the last 769 bytes drops the marker byte and the 768-byte palette from the end of the
  // 8-bit file.
  bytes.resize(bytes.size() - 769);
  auto reader = makePcxReader();
  EXPECT_THROW(reader->load(bytes, 0, {}, nullptr), Error);
  bytes[68] = 2;  // says grey
  EXPECT_EQ(reader->load(bytes, 0, {}, nullptr).pixelFormat(), pf8g);
}

TEST(PcxReader, DamagedFilesEndInAnError) {
  auto reader = makePcxReader();
  const Bytes rgb = readFixture("pcx_rgb24_150dpi.pcx");
  // Cuts range from empty, through the inside of the 128-byte header, to one byte short. The
  // patches break each header field in turn.
  expectDamageRefused(
      *reader, rgb,
      {truncateTo(0), truncateTo(64), truncateTo(127), truncateTo(140), truncateTo(rgb.size() / 2),
       truncateTo(rgb.size() - 1), patch("wrong manufacturer", 0, {11}), patch("version 9", 1, {9}),
       patch("x max below x min", 4, le16(20)),
       patch("huge size", 8, Bytes{0xFF, 0xFF, 0xFF, 0xFF}),
       patch("line shorter than the width", 66, le16(2)), patch("3 bits per pixel", 3, {3}),
       patch("5 planes", 65, {5})});
  const Bytes raw = readFixture("pcx_rgb24_raw.pcx");
  expectDamageRefused(*reader, raw, {truncateTo(raw.size() - 1)});
  // A single PCX has only page 0.
  EXPECT_THROW(reader->load(rgb, 1, {}, nullptr), Error);
}

TEST(DcxReader, EveryPageIsAPcx) {
  const Bytes bytes = readFixture("dcx_three.dcx");
  auto reader = makeDcxReader();
  ASSERT_TRUE(reader->canRead(bytes));
  ASSERT_EQ(reader->pageCount(bytes), 3);
  // The pages hold the busy, palette and black-and-white pictures, in that order.
  const Picture pictures[3] = {busy, pal, bw};
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const ImageInfo info = reader->readInfo(bytes, page);
    EXPECT_EQ(info.fileType, ftDCX);
    EXPECT_EQ(info.pageCount, 3);
    EXPECT_EQ(info.width, kWidth);
    EXPECT_TRUE(samePicture(reader->load(bytes, page, {}, nullptr), pictures[page]));
  }
  // Index 3 is one past the last page and -1 is below the first, so both are errors.
  EXPECT_THROW(reader->load(bytes, 3, {}, nullptr), Error);
  EXPECT_THROW(reader->readInfo(bytes, -1), Error);
}

TEST(DcxReader, PageTableStopsAfter1023Pages) {
  const Bytes page = readFixture("pcx_rgb24_raw.pcx");
  Bytes bytes = le32(0x3ADE68B1);
  // All 1024 entries point at the one page stored after the table: 4 magic bytes plus 4 * 1024
  // table bytes put it at 4100.
  const std::uint32_t first = 4 + 4 * 1024;
  for (int i = 0; i < 1024; ++i) {  // no terminating zero
    const Bytes offset = le32(first);
    bytes.insert(bytes.end(), offset.begin(), offset.end());
  }
  bytes.insert(bytes.end(), page.begin(), page.end());
  auto reader = makeDcxReader();
  // With no zero entry to end the table, only 1023 entries count as pages. Index 1022 still
  // decodes because every entry names the same page.
  EXPECT_EQ(reader->pageCount(bytes), 1023);
  EXPECT_TRUE(samePicture(reader->load(bytes, 1022, {}, nullptr), busy));
}

TEST(DcxReader, DamagedFilesEndInAnError) {
  const Bytes good = readFixture("dcx_three.dcx");
  // Offsets past the file or back inside the header must be refused, as must a table whose first
  // entry is zero.
  expectDamageRefused(*makeDcxReader(), good,
                      {truncateTo(0), truncateTo(6), truncateTo(4200), patch("wrong magic", 0, {0}),
                       patch("no pages", 4, le32(0)), patch("page past the end", 8, le32(1000000)),
                       patch("page inside the header", 4, le32(2))});
}

}  // namespace
}  // namespace pelmora

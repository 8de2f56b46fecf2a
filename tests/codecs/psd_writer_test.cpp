/*
 * Checks the Photoshop writer by parsing its bytes by hand. parse walks the fixed header, the
 * colour data, the resource blocks, the empty layer section, the compression field, the row-count
 * table and the packed rows, asserting as it goes that every byte is used. Parameterised tables
 * then check the header values for each pixel format and the exact PackBits output of small rows.
 * Later tests read the output back with the project's own reader and with ImageMagick, compare
 * against ImageMagick's own PSD, and check that saving by file name picks the large form from the
 * extension.
 */
#include "codecs/psd_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codecs/image_io.h"
#include "codecs/magick_readback.h"
#include "decoders/psd_reader.h"
#include "image/convert.h"
#include "support/memory_write.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads size bytes at offset at as a big-endian unsigned value. Each step shifts in the next byte,
// so bytes {0x01, 0x2C} give 300. The reads go through at(), so a read past the end throws instead
// of reading stray memory.
std::uint64_t be(const Bytes& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}
// Copies count bytes starting at from into a new buffer.
Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// One resource block as parse finds it: its id, where its signature sits, and its data without the
// 12-byte block header.
struct Resource {
  int id;
  std::size_t offset;  // of the signature
  Bytes data;
};

// The sections of a written document, walked by the layout the writer promises.
struct Parsed {
  int version = 0, channels = 0, depth = 0, mode = 0;
  std::uint32_t rows = 0, cols = 0;
  Bytes colourData;
  std::size_t resourceStart = 0;  // just after the section length
  std::uint32_t resourceLength = 0;
  std::vector<Resource> resources;
  Bytes layerInfo;
  // Stays -1 until parse reads the two-byte field that follows the layer section.
  int compression = -1;
  // One byte count per channel row, channels × rows entries, in the same order as packedRows.
  std::vector<std::uint64_t> counts;
  std::size_t dataStart = 0;
  // Packed rows, channel by channel, top row first.
  std::vector<Bytes> packedRows;
};

// Uses non-fatal EXPECTs so that one bad field does not stop the rest of the walk. Each section
// starts where the previous one ends, so a wrong length makes the later fields and the final size
// check fail.
Parsed parse(const Bytes& f) {
  Parsed p;
  EXPECT_EQ(slice(f, 0, 4), (Bytes{'8', 'B', 'P', 'S'}));
  p.version = static_cast<int>(be(f, 4, 2));
  EXPECT_EQ(slice(f, 6, 6), Bytes(6, 0));
  p.channels = static_cast<int>(be(f, 12, 2));
  p.rows = static_cast<std::uint32_t>(be(f, 14, 4));
  p.cols = static_cast<std::uint32_t>(be(f, 18, 4));
  p.depth = static_cast<int>(be(f, 22, 2));
  p.mode = static_cast<int>(be(f, 24, 2));
  const std::size_t colourLength = be(f, 26, 4);
  p.colourData = slice(f, 30, colourLength);
  std::size_t at = 30 + colourLength;
  p.resourceLength = static_cast<std::uint32_t>(be(f, at, 4));
  p.resourceStart = at + 4;
  std::size_t r = p.resourceStart;
  const std::size_t resourceEnd = p.resourceStart + p.resourceLength;
  while (r < resourceEnd) {
    // A zero at an odd offset can only be padding, because every block signature starts on an even
    // offset. This relies on the writer padding odd data to an even length.
    if (f[r] == 0 && r % 2 == 1) {  // a pad byte before the next block or at the end
      ++r;
      continue;
    }
    EXPECT_EQ(slice(f, r, 4), (Bytes{'8', 'B', 'I', 'M'}));
    Resource res;
    res.offset = r;
    res.id = static_cast<int>(be(f, r + 4, 2));
    // The two bytes after the id must be zero. The block's own data length follows them.
    EXPECT_EQ(be(f, r + 6, 2), 0u);
    const std::size_t size = be(f, r + 8, 4);
    res.data = slice(f, r + 12, size);
    p.resources.push_back(res);
    r += 12 + size;
  }
  EXPECT_EQ(r, resourceEnd);
  at = resourceEnd;
  // Version 2, the large form, widens the layer-section length from 4 to 8 bytes and each row
  // count from 2 to 4 bytes.
  const int lengthSize = p.version == 2 ? 8 : 4;
  p.layerInfo = slice(f, at, static_cast<std::size_t>(lengthSize));
  at += static_cast<std::size_t>(lengthSize);
  p.compression = static_cast<int>(be(f, at, 2));
  at += 2;
  const int countSize = p.version == 2 ? 4 : 2;
  for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(p.channels) * p.rows; ++i) {
    p.counts.push_back(be(f, at, countSize));
    at += static_cast<std::size_t>(countSize);
  }
  p.dataStart = at;
  for (std::uint64_t n : p.counts) {
    p.packedRows.push_back(slice(f, at, n));
    at += n;
  }
  // The packed rows must end exactly at the end of the file, so nothing may follow the image data.
  EXPECT_EQ(at, f.size());
  return p;
}

using test::Written;

// Writes into memory with the large flag forced into the params. The returned Written carries the
// bytes and, on refusal, aborted and a reason.
Written writePsd(const ImageBuffer& image, bool large = false, IOParams params = {}) {
  params.PsdLargeDocument = large;
  return test::writeToMemory(
      [&](Stream& s, ProgressRecord& progress) { WritePsdStream(s, image, params, progress); });
}

// Copies the value in the machine's own byte order, as the buffer holds it. The writer must then
// swap it to big-endian, which SixteenBitBigEndian checks.
void storeNative16(std::uint8_t* p, std::uint16_t v) {
  std::memcpy(p, &v, 2);
}

// A picture of each format with runs and changes: byte k of pixel (x, y) follows a formula.
ImageBuffer picture(PixelFormat pf, int w, int h) {
  ImageBuffer b(w, h, pf);
  if (pf == pf8p) {
    for (int i = 0; i < 40; ++i)
      b.palette().push_back(Rgb{static_cast<std::uint8_t>(i * 6),
                                static_cast<std::uint8_t>(255 - i),
                                static_cast<std::uint8_t>(i * 13 % 256)});
  }
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.scanLine(y);
    for (int x = 0; x < w; ++x) {
      // x / 5 keeps five neighbouring pixels equal, so each row has runs for PackBits to find. The
      // y * 11 term makes every row different.
      const int v = (x / 5) * 37 + y * 11;
      switch (pf) {
        case pf1g:
          // 1-bit rows keep the leftmost pixel in the top bit of each byte. The bit is set when
          // (x/3 + y) is odd.
          if ((x / 3 + y) % 2) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          break;
        case pf8p:
          row[x] = static_cast<std::uint8_t>((x / 4 + y) % 40);
          break;
        case pf16g:
          storeNative16(row + 2 * x, static_cast<std::uint16_t>(v * 251));
          break;
        case pfRGB48:
          for (int k = 0; k < 3; ++k)
            storeNative16(row + 6 * x + 2 * k, static_cast<std::uint16_t>(v * 251 + k * 9000));
          break;
        default: {
          const int n = bitsPerPixel(pf) / 8;
          for (int k = 0; k < n; ++k) row[n * x + k] = static_cast<std::uint8_t>(v + k * 60);
        }
      }
    }
  }
  return b;
}

// ---- sections per pixel format ----------------------------------------------------------------

struct FormatCase {
  // The expected channel count, bit depth and colour mode in the header for pf.
  PixelFormat pf;
  int channels, depth, mode;
};

class PsdFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PsdFormats, HeaderColourDataResourcesAndRowTable) {
  const FormatCase& c = GetParam();
  // An odd width of 21 makes the 1-bit rows end partway through a byte.
  const ImageBuffer image = picture(c.pf, 21, 5);
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "PSB" : "PSD");
    const Written w = writePsd(image, large);
    ASSERT_FALSE(w.aborted) << w.reason;
    const Parsed p = parse(w.bytes);
    EXPECT_EQ(p.version, large ? 2 : 1);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.rows, 5u);
    EXPECT_EQ(p.cols, 21u);
    EXPECT_EQ(p.depth, c.depth);
    EXPECT_EQ(p.mode, c.mode);
    // Only the palette format writes colour data, 768 bytes. Every other format writes an empty
    // section.
    EXPECT_EQ(p.colourData.size(), c.pf == pf8p ? 768u : 0u);
    std::vector<int> ids;
    for (const Resource& r : p.resources) {
      ids.push_back(r.id);
      EXPECT_EQ(r.offset % 2, 0u) << r.id;
    }
    EXPECT_EQ(ids,
              c.pf == pf8p ? (std::vector<int>{1005, 1047, 1057}) : (std::vector<int>{1005, 1057}));
    // The layer section is just a zero length, 4 bytes in PSD and 8 in PSB.
    EXPECT_EQ(p.layerInfo, Bytes(large ? 8 : 4, 0));
    // Compression 1 is the PackBits form that the PsdRows cases decode byte by byte.
    EXPECT_EQ(p.compression, 1);
    EXPECT_EQ(p.counts.size(), static_cast<std::size_t>(c.channels) * 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PsdFormats,
    ::testing::Values(FormatCase{pf1g, 1, 1, 0}, FormatCase{pf8p, 1, 8, 2},
                      FormatCase{pf8g, 1, 8, 1}, FormatCase{pf16g, 1, 16, 1},
                      FormatCase{pf24RGB, 3, 8, 3}, FormatCase{pfCMYK, 4, 8, 4},
                      FormatCase{pfRGB48, 3, 16, 3}, FormatCase{pfCIELab, 3, 8, 9},
                      FormatCase{pfRGBA32, 4, 8, 3}),
    [](const auto& info) { return std::string(pixelFormatName(info.param.pf)); });

TEST(PsdWriter, PaletteAsThreePlanes) {
  ImageBuffer image(2, 1, pf8p);
  image.palette() = {Rgb{1, 2, 3}, Rgb{4, 5, 6}};
  const Parsed p = parse(writePsd(image).bytes);
  ASSERT_EQ(p.colourData.size(), 768u);
  // The colour data holds all 256 reds, then all greens, then all blues. Entries past the two
  // palette colours are zero.
  EXPECT_EQ(slice(p.colourData, 0, 3), (Bytes{1, 4, 0}));
  EXPECT_EQ(slice(p.colourData, 256, 3), (Bytes{2, 5, 0}));
  EXPECT_EQ(slice(p.colourData, 512, 3), (Bytes{3, 6, 0}));
  EXPECT_EQ(p.resources[1].data, (Bytes{0x00, 0xFF}));
}

TEST(PsdWriter, ResolutionAndVersionResources) {
  IOParams params;
  params.DpiX = 300;
  params.DpiY = 72;
  const Written w = writePsd(picture(pf24RGB, 4, 2), false, params);
  const Parsed p = parse(w.bytes);
  ASSERT_EQ(p.resources.size(), 2u);
  // 0x012C is the DpiX of 300 and 0x0048 is the DpiY of 72, each at the start of its 8-byte group.
  EXPECT_EQ(p.resources[0].data,
            (Bytes{0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x00, 0x48, 0, 0, 0, 1, 0, 1}));
  Bytes version{0, 0, 0, 1, 1, 0, 0, 0, 13};
  for (char ch : std::string("Pelmora 2.0.0"))
    version.insert(version.end(), {0, static_cast<std::uint8_t>(ch)});
  version.insert(version.end(), {0, 0, 0, 18});
  for (char ch : std::string("Pelmora 2.0.0 2020"))
    version.insert(version.end(), {0, static_cast<std::uint8_t>(ch)});
  version.insert(version.end(), {0, 0, 0, 1});
  // The size adds up as 4 + 1 + 4 + 26 + 4 + 36 + 4 = 79. The two names are written as two-byte
  // characters, each after a 4-byte character count.
  ASSERT_EQ(version.size(), 79u);
  EXPECT_EQ(p.resources[1].data, version);
  // The odd-length version data is the last block: one pad byte ends the section and counts
  // in its length.
  const std::size_t end = p.resourceStart + p.resourceLength;
  // Block header 12, data 79 and one pad byte reach the end of the section exactly, so the pad is
  // counted in the section length.
  EXPECT_EQ(p.resources[1].offset + 12 + 79 + 1, end);
  EXPECT_EQ(w.bytes[end - 1], 0);
  EXPECT_EQ(p.resourceLength % 2, 0u);
}

TEST(PsdWriter, MetadataResourcesInOrder) {
  IOParams params;
  params.IptcData = {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
  params.IccProfile = {1, 2, 3};
  params.XmpText = "<x/>";
  params.ExifPresent = true;
  params.Exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  const Parsed p = parse(writePsd(picture(pf8g, 3, 3), false, params).bytes);
  std::vector<int> ids;
  for (const Resource& r : p.resources) {
    ids.push_back(r.id);
    EXPECT_EQ(r.offset % 2, 0u) << r.id;  // blocks after odd-sized data start on a pad
  }
  EXPECT_EQ(ids, (std::vector<int>{1005, 1028, 1039, 1057, 1060, 1058}));
  EXPECT_EQ(p.resources[1].data, params.IptcData);
  EXPECT_EQ(p.resources[2].data, params.IccProfile);
  EXPECT_EQ(p.resources[4].data, (Bytes{'<', 'x', '/', '>'}));
  EXPECT_EQ(p.resources[5].data, (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}));  // bare TIFF
}

// ---- channel rows and PackBits ----------------------------------------------------------------

struct RowCase {
  const char* name;
  std::function<ImageBuffer()> image;  // one row high
  std::vector<Bytes> packed;           // per channel
};

// Derives the width from the byte count. For example, 9 bytes of pf24RGB give 72 / 24 = 3 pixels,
// while 1-bit rows use all 8 pixels of each byte.
ImageBuffer oneRow(PixelFormat pf, const Bytes& bytes) {
  const int width = pf == pf1g ? static_cast<int>(bytes.size()) * 8
                               : static_cast<int>(bytes.size() * 8) / bitsPerPixel(pf);
  ImageBuffer b(width, 1, pf);
  std::memcpy(b.scanLine(0), bytes.data(), bytes.size());
  return b;
}
Bytes counting(int from, int count) {
  Bytes out;
  // Steps by 2 and wraps to 8 bits, so no two neighbouring values are equal and nothing forms a
  // run. For example, the 129th value of counting(1, 130) is 257, which wraps to 1.
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(from + 2 * i));
  return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class PsdRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(PsdRows, PackedChannelRows) {
  const RowCase& c = GetParam();
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "PSB" : "PSD");
    const Parsed p = parse(writePsd(c.image(), large).bytes);
    ASSERT_EQ(p.packedRows.size(), c.packed.size());
    for (std::size_t ch = 0; ch < c.packed.size(); ++ch) {
      EXPECT_EQ(p.packedRows[ch], c.packed[ch]) << "channel " << ch;
      EXPECT_EQ(p.counts[ch], c.packed[ch].size());
    }
  }
}

// PackBits header n from 0 to 127 means n + 1 literal bytes follow; n from 0x81 to 0xFF means the
// next byte is repeated 257 − n times. Run200 is therefore 128 + 72 sevens. Literal130 is 128
// literals, then 2 literals. WhiteBitsInvert writes four 0xFF bytes as 0xFD 0x00, four zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, PsdRows,
    ::testing::Values(
        // Stored blue 1, green 2, red 3: channel 0 is red; a run of 3 stays literal.
        RowCase{"RgbChannelsAreRedGreenBlue",
                [] {
                  return oneRow(pf24RGB, {1, 2, 3, 1, 2, 3, 1, 2, 3});
                },
                {{0x02, 3, 3, 3}, {0x02, 2, 2, 2}, {0x02, 1, 1, 1}}},
        RowCase{"Run200", [] { return oneRow(pf8g, Bytes(200, 7)); }, {{0x81, 7, 0xB9, 7}}},
        RowCase{"Literal130",
                [] { return oneRow(pf8g, counting(1, 130)); },
                {concat({{0x7F}, counting(1, 128), {0x01}, counting(257, 2)})}},
        RowCase{"LiteralThenRun",
                [] {
                  // This row packs to 0x00 for one literal 5, 0xFD for four 6s, and 0x00 for the
                  // final 8.
                  return oneRow(pf8g, {5, 6, 6, 6, 6, 8});
                },
                {{0x00, 5, 0xFD, 6, 0x00, 8}}},
        RowCase{"WhiteBitsInvert", [] { return oneRow(pf1g, Bytes(4, 0xFF)); }, {{0xFD, 0x00}}},
        RowCase{"SixteenBitBigEndian",
                [] {
                  // Two 16-bit pixels 0x0102 and 0x0304 must come out as four literal bytes in
                  // big-endian order, header 0x03.
                  ImageBuffer b(2, 1, pf16g);
                  storeNative16(b.scanLine(0), 0x0102);
                  storeNative16(b.scanLine(0) + 2, 0x0304);
                  return b;
                },
                {{0x03, 1, 2, 3, 4}}},
        // The buffer counts ink; Photoshop keeps 255 for no ink.
        RowCase{"CmykInverted",
                [] {
                  // Each channel comes out as 255 minus the stored value: 255, 0, 245 and 235.
                  return oneRow(pfCMYK, {0, 255, 10, 20});
                },
                {{0x00, 255}, {0x00, 0}, {0x00, 245}, {0x00, 235}}},
        // Signed a and b around 128.
        RowCase{"LabCentred",
                [] {
                  // The a and b bytes are read as signed and 128 is added: 0x0A is 10 and gives
                  // 138, 0xF6 is −10 and gives 118.
                  return oneRow(pfCIELab, {200, 0x0A, 0xF6});
                },
                {{0x00, 200}, {0x00, 138}, {0x00, 118}}},
        // Red, green, blue, then the alpha inside the pixel.
        RowCase{"RgbaFourthChannelIsAlpha",
                [] {
                  // A one-pixel row gives each channel a single literal. The stored order blue,
                  // green, red, alpha becomes 3, 2, 1, 4.
                  return oneRow(pfRGBA32, {1, 2, 3, 4});
                },
                {{0x00, 3}, {0x00, 2}, {0x00, 1}, {0x00, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PsdWriter, AlphaPlaneIsNotWritten) {
  ImageBuffer image = oneRow(pf24RGB, {1, 2, 3, 4, 5, 6});
  // A zero-filled alpha plane would turn the pixels invisible if it were written. The header must
  // still report three channels.
  ImageBuffer alpha(2, 1, pf8g);  // fully transparent
  image.setAlphaChannel(alpha);
  const Parsed p = parse(writePsd(image).bytes);
  EXPECT_EQ(p.channels, 3);
  // The stored pixels are blue-first, so red is 3 and 6, written as a two-byte literal.
  EXPECT_EQ(p.packedRows[0], (Bytes{0x01, 3, 6}));
}

TEST(PsdWriter, RefusesWhatItCannotHold) {
  struct Case {
    PixelFormat pf;
    int width;
    bool large;
  };
  // Float pixels are refused, and so are 30001 columns in the small form. A refusal must leave no
  // bytes behind and must give a reason.
  for (const Case& c : {Case{pf32f, 4, false}, Case{pf1g, 30001, false}}) {
    const Written w = writePsd(ImageBuffer(c.width, 2, c.pf), c.large);
    EXPECT_TRUE(w.aborted) << pixelFormatName(c.pf);
    EXPECT_FALSE(w.reason.empty());
    EXPECT_TRUE(w.bytes.empty());
  }
  // The same 30001-column 1-bit picture is accepted in the large form.
  EXPECT_FALSE(writePsd(ImageBuffer(30001, 2, pf1g), true).aborted);
}

// ---- read back --------------------------------------------------------------------------------

// Same pixels whatever form the reader chose: exact bytes for the plain formats, colours for
// palettes and alpha for the in-pixel alpha.
void expectSamePixels(const ImageBuffer& got, const ImageBuffer& want) {
  ASSERT_EQ(got.width(), want.width());
  ASSERT_EQ(got.height(), want.height());
  if (want.pixelFormat() == pfRGBA32 || want.pixelFormat() == pf8p ||
      got.pixelFormat() != want.pixelFormat()) {
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        EXPECT_EQ(colorAt(got, x, y), colorAt(want, x, y)) << x << "," << y;
        if (want.pixelFormat() == pfRGBA32) {
          ASSERT_TRUE(got.hasAlphaChannel());
          EXPECT_EQ(got.alphaChannelOrNull()->scanLine(y)[x], want.scanLine(y)[4 * x + 3]);
        }
      }
    return;
  }
  // Compares rows at the bit level, because 1-bit rows can end partway through a byte.
  const std::size_t bits =
      static_cast<std::size_t>(want.width()) * bitsPerPixel(want.pixelFormat());
  for (int y = 0; y < want.height(); ++y) {
    EXPECT_EQ(std::memcmp(got.scanLine(y), want.scanLine(y), bits / 8), 0) << "row " << y;
    if (bits % 8) {
      // Masks out the unused tail bits of the last byte. For example, 45 bits leave 5, and 0xFF00
      // >> 5 truncated to 8 bits is 0xF8, the top five bits.
      const auto keep = static_cast<std::uint8_t>(0xFF00 >> (bits % 8));
      EXPECT_EQ(got.scanLine(y)[bits / 8] & keep, want.scanLine(y)[bits / 8] & keep) << "row " << y;
    }
  }
}

class PsdReadBack : public ::testing::TestWithParam<PixelFormat> {};

TEST_P(PsdReadBack, OurReaderSeesThePixels) {
  const ImageBuffer image = picture(GetParam(), 45, 7);
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "PSB" : "PSD");
    const Bytes f = writePsd(image, large).bytes;
    ImageInfo info;
    // The writer is given no DpiX here, yet the reader must report 300.
    const ImageBuffer back = makePsdReader()->load(f, 0, {}, &info);
    EXPECT_EQ(info.dpiX, 300);
    expectSamePixels(back, image);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PsdReadBack,
                         ::testing::Values(pf1g, pf8p, pf8g, pf16g, pf24RGB, pfCMYK, pfRGB48,
                                           pfCIELab, pfRGBA32),
                         [](const auto& info) { return std::string(pixelFormatName(info.param)); });

// The picture as a binary PPM (or PGM for grey), for ImageMagick to turn into its own PSD.
Bytes netpbm(const ImageBuffer& image) {
  // Only pf8g is written as grey P5. Every other format goes through colorAt as P6 RGB, with a
  // maximum value of 255.
  const bool grey = image.pixelFormat() == pf8g;
  const std::string head = std::string(grey ? "P5\n" : "P6\n") + std::to_string(image.width()) +
                           " " + std::to_string(image.height()) + "\n255\n";
  Bytes out(head.begin(), head.end());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const Rgb c = colorAt(image, x, y);
      if (grey)
        out.push_back(c.r);
      else
        out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

Bytes magickPsdOf(const ImageBuffer& image, const test::TempDir& dir) {
  const auto in = dir.path() / "in.pnm";
  const auto out = dir.path() / "magick.psd";
  const Bytes pnm = netpbm(image);
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(pnm.data()), static_cast<std::streamsize>(pnm.size()));
  // The paths are single-quoted for the shell, and ImageMagick's error output is discarded.
  const std::string cmd = "convert '" + in.string() + "' '" + out.string() + "' 2>/dev/null";
  // Returns an empty buffer when the conversion fails, so the caller's ASSERT can report that
  // ImageMagick could not write the file.
  if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(out)) return {};
  return readWholeFile(out);
}

TEST(PsdMagick, SamePixelsAsImageMagicksOwnPsd) {
  test::TempDir dir;
  for (PixelFormat pf : {pf24RGB, pf8g}) {
    SCOPED_TRACE(pixelFormatName(pf));
    const ImageBuffer image = picture(pf, 33, 9);
    const Bytes theirs = magickPsdOf(image, dir);
    ASSERT_FALSE(theirs.empty()) << "ImageMagick could not write a PSD";
    const ImageBuffer fromTheirs = makePsdReader()->load(theirs, 0, {}, nullptr);
    const ImageBuffer fromOurs = makePsdReader()->load(writePsd(image).bytes, 0, {}, nullptr);
    // Both files go through the same reader, so they must decode to the same pixel format before
    // their pixels can be compared.
    ASSERT_EQ(fromOurs.pixelFormat(), fromTheirs.pixelFormat());
    expectSamePixels(fromOurs, fromTheirs);
  }
}

TEST(PsdMagick, ImageMagickReadsOurs) {
  // ImageMagick 6 refuses indexed documents, its own included; our reader covers those.
  for (PixelFormat pf : {pf24RGB, pf8g, pf1g, pfRGBA32}) {
    SCOPED_TRACE(pixelFormatName(pf));
    const ImageBuffer image = picture(pf, 33, 9);
    for (bool large : {false, true}) {
      const Bytes rgba = testing::magickRgba(writePsd(image, large).bytes, large ? "psb" : "psd",
                                             testing::Magick::Image);
      // magickRgba gives 4 bytes per pixel, so 33 × 9 pixels give 1188 bytes.
      ASSERT_EQ(rgba.size(), 4u * 33 * 9) << (large ? "PSB" : "PSD");
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 33; ++x) {
          const std::uint8_t* m = &rgba[4 * (static_cast<std::size_t>(y) * 33 + x)];
          EXPECT_EQ((Rgb{m[0], m[1], m[2]}), colorAt(image, x, y)) << x << "," << y;
          // ImageMagick 6 does not take the fourth channel of a document without layers as
          // alpha; the read-back through our reader checks it.
          if (pf != pfRGBA32) {
            EXPECT_EQ(m[3], 255);
          }
        }
    }
  }
}

TEST(PsdSaveFile, LargeFormFollowsTheName) {
  test::TempDir dir;
  ImageBuffer image = picture(pf24RGB, 6, 4);
  ImageIO io;
  io.attachedBitmap(&image);
  for (const char* name : {"scan.PSB", "scan.psd", "other.psb"}) {
    io.SaveFile(dir.path() / name);
    ASSERT_FALSE(io.Aborting) << name;
    const Bytes f = readWholeFile(dir.path() / name);
    // The extension check ignores case, so "scan.PSB" and "other.psb" give version 2. Only a name
    // ending in lowercase "psd" expects version 1, and every save reports ftPSD as the file type.
    EXPECT_EQ(be(f, 4, 2), std::string(name).ends_with("psd") ? 1u : 2u) << name;
    EXPECT_EQ(io.Params().FileType, ftPSD);
  }
}

}  // namespace
}  // namespace pelmora

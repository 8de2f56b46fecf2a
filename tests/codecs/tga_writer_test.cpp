/*
 * Tests the TGA writer in two stages. First come the run-length packets from TgaRleEncodeRow. Then
 * come the header, colour map, pixel data, extension area and footer that WriteTgaStream produces
 * for a range of sample, bit, compression, grey and mask settings. writeTga runs the writer into
 * memory and keeps both the bytes and the returned WritePlan, while u16, u32 and pixelData read
 * the little-endian fields and cut out the pixel section. The read-back suite loads each file with
 * the project's reader and, where it can, with ImageMagick, and compares every pixel and alpha
 * value with the source.
 */
#include "codecs/tga_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecs/magick_readback.h"
#include "decoders/tga_reader.h"
#include "image/convert.h"
#include "support/memory_write.h"
#include "support/pictures.h"
#include "support/pixels.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::makeRgb;

// Twelve colours in diagonal bands: few enough for exact 16- and 256-entry colour maps.
Rgb bands(int x, int y) {
  // i cycles through 12 values as x/2 + y grows, so each colour covers two columns and the bands
  // shift one step per row. At i = 11 the colour is {220, 35, 200}.
  const int i = (x / 2 + y) % 12;
  return Rgb{static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(200 - i * 15),
             static_cast<std::uint8_t>(i % 3 * 100)};
}
Rgb greyRamp(int x, int y) {
  // Level (x * 37 + y * 11) mod 256, giving 0, 37, 74 along the first row.
  const auto v = static_cast<std::uint8_t>((x * 37 + y * 11) & 0xFF);
  return Rgb{v, v, v};
}
ImageBuffer makeBits(int w, int h) {
  // Set pixels are those where x + y is a multiple of 3. Set pixels are written as white, clear
  // ones as black.
  return test::makeBits(w, h, [](int x, int y) { return (x + y) % 3 == 0; });
}
ImageBuffer makeMask(int w, int h) {
  // Alpha is (x * 40 + y) mod 256, so neighbouring pixels differ and each alpha byte is checked
  // individually.
  ImageBuffer m(w, h, pf8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.scanLine(y)[x] = static_cast<std::uint8_t>((x * 40 + y) & 0xFF);
  return m;
}

// What the writer left, and the plan it returned.
struct Written : test::Written {
  // The WritePlan returned by WriteTgaStream, kept beside the bytes and abort state inherited from
  // test::Written.
  WritePlan plan;
};

Written writeTga(const ImageBuffer& image, const IOParams& params,
                 const ImageBuffer* mask = nullptr) {
  Written w;
  // Assigning through a test::Written reference copies only the base part, so the plan set inside
  // the callback is not overwritten.
  static_cast<test::Written&>(w) = test::writeToMemory([&](Stream& s, ProgressRecord& progress) {
    w.plan = WriteTgaStream(s, image, mask, params, progress);
  });
  return w;
}

int u16(const Bytes& b, std::size_t at) {
  // Reads a little-endian 16-bit field, the order TGA uses for all multi-byte values.
  return b[at] | b[at + 1] << 8;
}
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The pixel bytes between the colour map and the extension area.
Bytes pixelData(const Bytes& f) {
  // Pixel data starts after three things: the 18-byte header, the image ID whose length is byte 0,
  // and, when byte 1 says a map is present, map length times 3 bytes for 24-bit entries. It ends
  // where the 495-byte extension area and 26-byte footer begin. For example, with an 8-bit map and
  // an empty ID, start is 18 + 1 + 768 = 787.
  const std::size_t start = 18 + f[0] + (f[1] ? 3u * u16(f, 5) : 0u);
  const std::size_t end = f.size() - 495 - 26;
  return Bytes(f.begin() + static_cast<std::ptrdiff_t>(start),
               f.begin() + static_cast<std::ptrdiff_t>(end));
}

// ---- run-length packets ----------------------------------------------------------------------

struct RleCase {
  // One row to encode, with bytesPerPixel bytes per pixel, and the exact packet bytes expected for
  // it.
  const char* name;
  int bytesPerPixel;
  Bytes pixels;
  Bytes packets;
};

Bytes repeated(const Bytes& pixel, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}
// Bytes 0 to count - 1. No two neighbours match, so they form only raw packets.
Bytes distinct(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class TgaRunLength : public ::testing::TestWithParam<RleCase> {};

TEST_P(TgaRunLength, Packets) {
  const RleCase& c = GetParam();
  Bytes out;
  // The pixel count is the byte length divided by bytesPerPixel, and the packets are appended to
  // out.
  TgaRleEncodeRow(c.pixels.data(), static_cast<int>(c.pixels.size()) / c.bytesPerPixel,
                  c.bytesPerPixel, out);
  EXPECT_EQ(out, c.packets);
}

// A packet header's top bit marks a run and its low seven bits hold the count minus one. So 200
// repeats become 0xFF (128) and 0xC7 (72), and 130 distinct bytes become a raw 128 (0x7F) and a
// raw 2 (0x01). Two equal pixels already form a run, so a raw packet ends before them, as 0x01 1 2
// then 0x81 3 shows.
INSTANTIATE_TEST_SUITE_P(
    Rows, TgaRunLength,
    ::testing::Values(
        RleCase{"Run200Of24Bit", 3, repeated({1, 2, 3}, 200), {0xFF, 1, 2, 3, 0xC7, 1, 2, 3}},
        RleCase{"SinglePixel", 1, {9}, {0x00, 9}}, RleCase{"PairIsARun", 1, {5, 5}, {0x81, 5}},
        RleCase{"RawStopsBeforePair", 1, {1, 2, 3, 3, 4}, {0x01, 1, 2, 0x81, 3, 0x00, 4}},
        RleCase{"Raw130", 1, distinct(130), concat({{0x7F}, distinct(128), {0x01, 128, 129}})},
        // Pixels differ in one of their three bytes only: still different pixels.
        RleCase{
            "WholePixelsCompared", 3, {1, 2, 3, 1, 2, 4, 1, 2, 4}, {0x00, 1, 2, 3, 0x81, 1, 2, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- layouts -----------------------------------------------------------------------------------

struct LayoutCase {
  // Settings copied into IOParams, and the header bytes expected. mapType, imageType, mapLength,
  // mapEntrySize, depth and descriptor sit at bytes 1, 2, 5-6, 7, 16 and 17.
  const char* name;
  std::function<ImageBuffer()> image;
  int samples, bits;
  bool compressed, grey, withMask;
  int mapType, imageType, mapLength, mapEntrySize, depth, descriptor;
  Bytes data;  // pixel data between colour map and extension area
};

ImageBuffer threeByTwo() {  // red, red, blue / green, green, green
  // Colours first appear as red, blue, green, so exact palettes give them indices 0, 1 and 2.
  return makeRgb(3, 2, [](int x, int y) {
    if (y == 1) return Rgb{0, 255, 0};
    return x < 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
}

class TgaLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TgaLayout, HeaderAndPixels) {
  const LayoutCase& c = GetParam();
  ImageBuffer image = c.image();
  // Alpha is x * 100, so each row of the three-column picture carries 0, 100, 200.
  const ImageBuffer mask = [&] {
    ImageBuffer m(image.width(), image.height(), pf8g);
    for (int y = 0; y < m.height(); ++y)
      for (int x = 0; x < m.width(); ++x) m.scanLine(y)[x] = static_cast<std::uint8_t>(x * 100);
    return m;
  }();
  IOParams params;
  params.SamplesPerPixel = c.samples;
  params.BitsPerSample = c.bits;
  params.TgaCompressed = c.compressed;
  params.TgaGrey = c.grey;
  // The origins land at bytes 8 and 10. 300 needs both bytes of its field, which checks the byte
  // order.
  params.TgaXOrigin = 7;
  params.TgaYOrigin = 300;
  const Written w = writeTga(image, params, c.withMask ? &mask : nullptr);
  const Bytes& f = w.bytes;
  ASSERT_GT(f.size(), 18u + 495 + 26);
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(f[1], c.mapType);
  EXPECT_EQ(f[2], c.imageType);
  // The first map index at bytes 3-4 is always 0, so map length alone tells a reader how many
  // entries follow.
  EXPECT_EQ(u16(f, 3), 0);
  EXPECT_EQ(u16(f, 5), c.mapLength);
  EXPECT_EQ(f[7], c.mapEntrySize);
  EXPECT_EQ(u16(f, 8), 7);
  EXPECT_EQ(u16(f, 10), 300);
  EXPECT_EQ(u16(f, 12), image.width());
  EXPECT_EQ(u16(f, 14), image.height());
  EXPECT_EQ(f[16], c.depth);
  // Descriptor 0x20 sets the top-to-bottom bit, and 0x28 also records 8 alpha bits. The cases show
  // that compression is ignored for 32-bit, 4-bit and 1-bit output, which fall back to types 2, 1
  // and 3.
  EXPECT_EQ(f[17], c.descriptor);
  EXPECT_EQ(f[18], 0);  // the empty image ID's terminating zero
  // True-colour pixels are blue, green, red, plus alpha at 32 bits, and packets never span rows.
  // 4-bit indices pack high nibble first and pad each row, so rows 0,0,1 and 2,2,2 give 0x00 0x10
  // and 0x22 0x20. In OneBitFromBits, row 0 sets x = 0, 3, 6, 9, giving 0x92 0x40.
  EXPECT_EQ(pixelData(f), c.data);
  // The plan's palette has as many entries as the written map, so true-colour, grey and 1-bit
  // layouts return an empty one.
  EXPECT_EQ(static_cast<int>(w.plan.palette.size()), c.mapLength);
}

// Colour maps of exact palettes list the colours in order of first appearance.
INSTANTIATE_TEST_SUITE_P(
    Depths, TgaLayout,
    ::testing::Values(
        LayoutCase{"Rgb24Rle",
                   threeByTwo,
                   3,
                   8,
                   true,
                   false,
                   false,
                   0,
                   10,
                   0,
                   0,
                   24,
                   0x20,
                   {0x81, 0, 0, 255, 0x00, 255, 0, 0, 0x82, 0, 255, 0}},
        LayoutCase{"Rgb24Raw",
                   threeByTwo,
                   3,
                   8,
                   false,
                   false,
                   false,
                   0,
                   2,
                   0,
                   0,
                   24,
                   0x20,
                   {0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0}},
        LayoutCase{"Rgb32WithMaskNeverCompressed",
                   threeByTwo,
                   3,
                   8,
                   true,
                   false,
                   true,
                   0,
                   2,
                   0,
                   0,
                   32,
                   0x28,
                   {0, 0,   255, 0, 0, 0,   255, 100, 255, 0,   0, 200,
                    0, 255, 0,   0, 0, 255, 0,   100, 0,   255, 0, 200}},
        LayoutCase{"Mapped8Rle",
                   threeByTwo,
                   1,
                   8,
                   true,
                   false,
                   false,
                   1,
                   9,
                   256,
                   24,
                   8,
                   0x20,
                   {0x81, 0, 0x00, 1, 0x82, 2}},
        LayoutCase{"Mapped8Raw",
                   threeByTwo,
                   1,
                   8,
                   false,
                   false,
                   false,
                   1,
                   1,
                   256,
                   24,
                   8,
                   0x20,
                   {0, 0, 1, 2, 2, 2}},
        LayoutCase{"SixBitsBecomeMapped8",
                   threeByTwo,
                   1,
                   6,
                   true,
                   false,
                   false,
                   1,
                   9,
                   256,
                   24,
                   8,
                   0x20,
                   {0x81, 0, 0x00, 1, 0x82, 2}},
        LayoutCase{"Mapped4NeverCompressed",
                   threeByTwo,
                   1,
                   4,
                   true,
                   false,
                   false,
                   1,
                   1,
                   16,
                   24,
                   4,
                   0x20,
                   {0x00, 0x10, 0x22, 0x20}},
        LayoutCase{"Grey8Rle",
                   [] { return makeRgb(3, 1, greyRamp); },
                   1,
                   8,
                   true,
                   true,
                   false,
                   0,
                   11,
                   0,
                   0,
                   8,
                   0x20,
                   {0x02, 0, 37, 74}},
        LayoutCase{"OneBitFromBits",
                   [] { return makeBits(10, 2); },
                   1,
                   1,
                   true,
                   false,
                   false,
                   0,
                   3,
                   0,
                   0,
                   1,
                   0x20,
                   {0x92, 0x40, 0x24, 0x80}},
        // Red and blue: the darker blue becomes the 0 bits.
        LayoutCase{"OneBitFromTwoColours",
                   [] {
                     // Red, blue, red give bits 1 0 1, high bit first, so the row byte is 0xA0.
                     return makeRgb(3, 1, [](int x, int) {
                       return x == 1 ? Rgb{0, 0, 255} : Rgb{255, 0, 0};
                     });
                   },
                   1,
                   1,
                   true,
                   false,
                   false,
                   0,
                   3,
                   0,
                   0,
                   1,
                   0x20,
                   {0xA0}},
        // Red, blue and green: the mean colour's grey level (111) leaves only green white.
        LayoutCase{"OneBitByThreshold",
                   threeByTwo,
                   1,
                   1,
                   true,
                   false,
                   false,
                   0,
                   3,
                   0,
                   0,
                   1,
                   0x20,
                   {0x00, 0xE0}},
        LayoutCase{"OneBitSourceAt24Bits",
                   [] { return makeBits(2, 1); },
                   3,
                   8,
                   true,
                   false,
                   false,
                   0,
                   10,
                   0,
                   0,
                   24,
                   0x20,
                   {0x01, 255, 255, 255, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TgaWriter, ColourMapsOfEachDepth) {
  // 4 and 8 bits from a two-colour picture, and a pf1g picture at 4 and 8 bits, whose map
  // entries 0 and 1 are black and white.
  struct Case {
    std::function<ImageBuffer()> image;
    int bits;
    std::vector<Rgb> first;
  };
  const Rgb red{255, 0, 0}, blue{0, 0, 255}, black{}, white{255, 255, 255};
  const auto twoColours = [&] { return makeRgb(4, 1, [&](int x, int) { return x ? blue : red; }); };
  // Checking entry 2 shows that entries past the picture's own colours are filled with black, up
  // to 16 or 256.
  const Case cases[] = {{twoColours, 4, {red, blue, black}},
                        {twoColours, 8, {red, blue, black}},
                        {[] { return makeBits(9, 2); }, 4, {black, white, black}},
                        {[] { return makeBits(9, 2); }, 8, {black, white, black}}};
  for (const Case& c : cases) {
    ImageBuffer image = c.image();
    IOParams params;
    params.SamplesPerPixel = 1;
    params.BitsPerSample = c.bits;
    const Written w = writeTga(image, params);
    const Bytes& f = w.bytes;
    const int entries = c.bits == 4 ? 16 : 256;
    ASSERT_EQ(w.plan.palette.size(), static_cast<std::size_t>(entries));
    ASSERT_EQ(u16(f, 5), entries);
    for (std::size_t i = 0; i < c.first.size(); ++i) {
      // Map entries start at byte 19, after the header and the one-byte ID, and are stored blue,
      // green, red.
      const std::size_t at = 19 + 3 * i;
      EXPECT_EQ((Rgb{f[at + 2], f[at + 1], f[at]}), c.first[i]) << c.bits << " bits, entry " << i;
      EXPECT_EQ(w.plan.palette[i], c.first[i]);
    }
  }
}

TEST(TgaWriter, OneBitSourceAsGreyGivesBlackAndWhiteLevels) {
  ImageBuffer image = makeBits(4, 1);  // white, black, black, white
  IOParams params;
  params.SamplesPerPixel = 1;
  params.TgaGrey = true;
  params.TgaCompressed = false;
  // With TgaGrey, a 1-bit source is written as uncompressed 8-bit grey (type 3), with set pixels
  // as 255 and clear ones as 0.
  const Bytes f = writeTga(image, params).bytes;
  EXPECT_EQ(f[2], 3);
  EXPECT_EQ(f[16], 8);
  EXPECT_EQ(pixelData(f), (Bytes{255, 0, 0, 255}));
}

TEST(TgaWriter, ExtensionAreaAndFooter) {
  struct Case {
    std::string id, author, job;
    double aspect, gamma;
    Bytes aspectBytes, gammaBytes;
  };
  // Aspect and gamma are each a 16-bit numerator over 10000. So 1.0 is 0x2710 over 0x2710, 0.5 is
  // 5000 (0x1388) over 10000, and 2.2 is 22000 (0x55F0) over 10000.
  const Case cases[] = {
      {"", "", "", 1.0, 2.2, {0x10, 0x27, 0x10, 0x27}, {0xF0, 0x55, 0x10, 0x27}},
      {"scan 7", "Ann", "job", 0.5, 1.0, {0x88, 0x13, 0x10, 0x27}, {0x10, 0x27, 0x10, 0x27}},
      // Texts past 40 characters are cut so that the terminating zero still fits.
      {std::string(300, 'i'),
       std::string(60, 'a'),
       std::string(41, 'j'),
       1.0,
       2.2,
       {0x10, 0x27, 0x10, 0x27},
       {0xF0, 0x55, 0x10, 0x27}},
  };
  for (const Case& c : cases) {
    ImageBuffer image = makeRgb(5, 3, bands);
    IOParams params;
    params.TgaImageId = c.id;
    params.TgaAuthor = c.author;
    params.TgaJobName = c.job;
    params.TgaAspectRatio = c.aspect;
    params.TgaGamma = c.gamma;
    params.TgaKeyColour = colorOf(10, 20, 30);
    params.TgaDate = TgaDateTime{2021, 12, 31, 23, 59, 58};
    const Bytes f = writeTga(image, params).bytes;
    // The ID is cut to 254 characters so that length plus terminator, 255, still fits byte 0. A
    // 300-character ID therefore keeps 254.
    const std::size_t idLength = std::min<std::size_t>(c.id.size(), 254);
    ASSERT_EQ(f[0], idLength + 1);
    EXPECT_EQ(std::string(f.begin() + 18, f.begin() + 18 + static_cast<std::ptrdiff_t>(idLength)),
              c.id.substr(0, idLength));
    EXPECT_EQ(f[18 + idLength], 0);

    // The footer holds the extension offset, a zero second offset and the 18-byte signature. The
    // offset must point exactly 495 + 26 bytes before the end, where the area begins with its own
    // size.
    const std::size_t footer = f.size() - 26;
    const std::size_t ext = u32(f, footer);
    ASSERT_EQ(ext, f.size() - 495 - 26);
    EXPECT_EQ(u32(f, footer + 4), 0u);
    EXPECT_EQ(std::string(f.begin() + static_cast<std::ptrdiff_t>(footer) + 8, f.end()),
              std::string("TRUEVISION-XFILE.\0", 18));
    EXPECT_EQ(u16(f, ext), 495);
    const auto text = [&](std::size_t at) {
      return std::string(reinterpret_cast<const char*>(&f[at]));
    };
    // Author and job name are read back as zero-terminated strings, so a cut text must still end
    // in a zero.
    EXPECT_EQ(text(ext + 2), c.author.substr(0, 40));
    EXPECT_EQ(text(ext + 379), c.job.substr(0, 40));
    // The stamp is month, day, year, hour, minute, second, each a 16-bit field starting at ext +
    // 367.
    const int stamp[6] = {12, 31, 2021, 23, 59, 58};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(u16(f, ext + 367 + 2 * i), stamp[i]);
    // Key colour colorOf(10, 20, 30) is stored as the bytes 0, 10, 20, 30 at ext + 470. Aspect
    // follows at 474 and gamma at 478.
    EXPECT_EQ(Bytes(f.begin() + static_cast<std::ptrdiff_t>(ext) + 470,
                    f.begin() + static_cast<std::ptrdiff_t>(ext) + 474),
              (Bytes{0, 10, 20, 30}));
    EXPECT_EQ(Bytes(f.begin() + static_cast<std::ptrdiff_t>(ext) + 474,
                    f.begin() + static_cast<std::ptrdiff_t>(ext) + 478),
              c.aspectBytes);
    EXPECT_EQ(Bytes(f.begin() + static_cast<std::ptrdiff_t>(ext) + 478,
                    f.begin() + static_cast<std::ptrdiff_t>(ext) + 482),
              c.gammaBytes);
    // Comments, job time, software and the offsets stay zero.
    for (std::size_t i : {43u, 200u, 366u, 420u, 430u, 469u, 482u, 490u, 494u})
      EXPECT_EQ(f[ext + i], 0) << "extension byte " << i;
  }
}

TEST(TgaWriter, ThirtyTwoBitPagesAreNeverRunLengthCoded) {
  ImageBuffer image = makeRgb(4, 2, bands);
  const ImageBuffer mask = makeMask(4, 2);
  IOParams params;  // 3 samples and compression on by default
  // A mask forces 32-bit pixels. These are written raw, as type 2, even though compression is on,
  // and no palette is built.
  const Written w = writeTga(image, params, &mask);
  EXPECT_FALSE(w.aborted);
  ASSERT_GT(w.bytes.size(), 18u);
  EXPECT_EQ(w.bytes[2], 2) << "uncompressed true colour";
  EXPECT_EQ(w.plan.runLength, false);
  EXPECT_TRUE(w.plan.palette.empty());
  EXPECT_TRUE(params.TgaCompressed) << "the record is only read";
}

TEST(TgaWriter, OtherFormatsAreReadThroughACopy) {
  ImageBuffer image(3, 2, pf8g);
  image.scanLine(0)[1] = 90;
  const ImageBuffer before = image;
  IOParams params;
  params.TgaCompressed = false;
  // Under default params a pf8g picture becomes 24-bit true colour, with each grey level copied
  // into all three channels. Pixel (1,0) of value 90 thus gives 90, 90, 90.
  const Bytes f = writeTga(image, params).bytes;
  EXPECT_TRUE(test::sameBuffer(image, before)) << "the caller's picture is only read";
  EXPECT_EQ(f[16], 24);
  const Bytes data = pixelData(f);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), (Bytes{0, 0, 0, 90, 90, 90}));
}

TEST(TgaWriter, RefusesWhatTheSixteenBitFieldsCannotHold) {
  // 65536 is one more than the 16-bit width and height fields hold. The writer must abort with a
  // reason naming 65535 and leave the stream empty.
  for (auto [w, h] : {std::pair{65536, 1}, std::pair{1, 65536}}) {
    ImageBuffer image(w, h, pf1g);
    IOParams params;
    const Written r = writeTga(image, params);
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.reason.find("65535"), std::string::npos);
    EXPECT_TRUE(r.bytes.empty());
  }
}

TEST(TgaWriter, ProgressReachesOneHundred) {
  ImageBuffer image = makeRgb(2, 3, bands);
  IOParams params;
  MemoryStream s;
  std::vector<int> seen;
  ProgressRecord progress;
  progress.callback = [&](int p) { seen.push_back(p); };
  WriteTgaStream(s, image, nullptr, params, progress);
  // The reports match rows done out of three as integer percentages: 100 / 3 = 33, 200 / 3 = 66,
  // then 100.
  EXPECT_EQ(seen, (std::vector<int>{33, 66, 100}));
}

// ---- read back ---------------------------------------------------------------------------------

struct ReadBackCase {
  const char* name;
  std::function<ImageBuffer()> image;
  int samples, bits;
  bool compressed, grey, withMask;
  // The independent reader: ImageMagick refuses 1-bit TGA, and neither tool reads 4-bit
  // colour maps (our reader alone checks those).
  std::optional<testing::Magick> tool = testing::Magick::Image;
};

class TgaReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(TgaReadBack, OurReaderAndImageMagickSeeTheSourcePixels) {
  const ReadBackCase& c = GetParam();
  ImageBuffer image = c.image();
  // The copy is taken before writing, so the comparison uses the pixels as they were, whatever the
  // writer does to image.
  const ImageBuffer source = image;
  const ImageBuffer mask = makeMask(image.width(), image.height());
  IOParams params;
  params.SamplesPerPixel = c.samples;
  params.BitsPerSample = c.bits;
  params.TgaCompressed = c.compressed;
  params.TgaGrey = c.grey;
  const Bytes f = writeTga(image, params, c.withMask ? &mask : nullptr).bytes;

  ImageInfo info;
  const ImageBuffer ours = makeTgaReader()->load(f, 0, {}, &info);
  ASSERT_EQ(ours.width(), source.width());
  ASSERT_EQ(ours.height(), source.height());
  // magickRgba yields red, green, blue and alpha bytes per pixel, so a full decode holds exactly 4
  // * width * height bytes.
  const Bytes magick = c.tool ? testing::magickRgba(f, "tga", *c.tool) : Bytes{};
  if (c.tool) {
    ASSERT_EQ(magick.size(), 4u * static_cast<std::size_t>(source.width()) * source.height());
  }
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      const Rgb want = colorAt(source, x, y);
      // Without a mask every pixel must read back fully opaque, as 255.
      const int alpha = c.withMask ? mask.scanLine(y)[x] : 255;
      EXPECT_EQ(colorAt(ours, x, y), want) << x << "," << y;
      if (c.withMask) {
        ASSERT_TRUE(ours.hasAlphaChannel());
        EXPECT_EQ(ours.alphaChannelOrNull()->scanLine(y)[x], alpha);
      }
      // Cases with no tool are checked only with the project's reader.
      if (!c.tool) continue;
      const std::uint8_t* m = &magick[4 * (static_cast<std::size_t>(y) * source.width() + x)];
      EXPECT_EQ((Rgb{m[0], m[1], m[2]}), want) << "independent reader " << x << "," << y;
      EXPECT_EQ(m[3], alpha);
    }
}

// Width 37 is not a multiple of 8 or 2, so 1-bit and 4-bit rows end in partly filled bytes.
// OneBitMapped8 sends the 1-bit source through an 8-bit colour map instead of 1-bit output.
INSTANTIATE_TEST_SUITE_P(
    Depths, TgaReadBack,
    ::testing::Values(
        ReadBackCase{"Rgb24Rle", [] { return makeRgb(37, 9, bands); }, 3, 8, true, false, false},
        ReadBackCase{"Rgb24Raw", [] { return makeRgb(37, 9, bands); }, 3, 8, false, false, false},
        ReadBackCase{"Rgba32", [] { return makeRgb(37, 9, bands); }, 3, 8, true, false, true},
        ReadBackCase{"Mapped8Rle", [] { return makeRgb(37, 9, bands); }, 1, 8, true, false, false},
        ReadBackCase{"Mapped4", [] { return makeRgb(37, 9, bands); }, 1, 4, true, false, false,
                     std::nullopt},
        ReadBackCase{"Grey8Rle", [] { return makeRgb(37, 9, greyRamp); }, 1, 8, true, true, false},
        ReadBackCase{"OneBit", [] { return makeBits(37, 9); }, 1, 1, true, false, false,
                     testing::Magick::Graphics},
        ReadBackCase{"OneBitMapped8", [] { return makeBits(37, 9); }, 1, 8, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora

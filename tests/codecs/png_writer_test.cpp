/*
 * Tests the PNG writer by writing pictures into memory through WritePngStream and reading them
 * back with the PNG library through decodePng. The checks cover colour type, bit depth, pixels,
 * palette, transparency, background, text and physical size. Small pattern functions give pictures
 * of known content, and writePng joins the writer to a memory stream and an optional progress
 * hook. The later tests take the file apart at chunk level with chunksOf, idatOf, inflateAll and
 * rowFilters. These compare the streaming and libdeflate paths, the row filters, and pieces coded
 * on several threads. BlockLimit changes the process-wide deflate limit for one scope and puts it
 * back afterwards.
 */
#include "codecs/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "codecs/deflate_block.h"
#include "codecs/library_readback.h"
#include "image/error.h"
#include "image/page_threads.h"
#include "support/memory_write.h"
#include "support/pictures.h"

namespace pelmora {
namespace {

using testing::decodePng;

using test::makeRgb;

// 16 distinct colours, none of them grey.
Rgb sixteen(int x, int y) {
  // The index i repeats every 16 steps along each diagonal. Red is i*16 and green is 255-i*8,
  // which can never be equal, because 24*i = 255 has no whole solution. For example, i = 3 gives
  // {48, 231, 40}.
  const int i = (x + y) % 16;
  return Rgb{static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 8), 40};
}
// Each channel masks a different linear or square mix of x and y to 0..255, so neighbouring pixels
// differ in colour.
Rgb busy(int x, int y) {
  return Rgb{static_cast<std::uint8_t>((37 * x + 11 * y) & 255),
             static_cast<std::uint8_t>((5 * x + 29 * y) & 255),
             static_cast<std::uint8_t>((x * x + 3 * y) & 255)};
}
// All three channels take the same level. For example, x = 2 and y = 1 give (18 + 5) & 255 = 23.
Rgb greyRamp(int x, int y) {
  const auto v = static_cast<std::uint8_t>((x * 9 + y * 5) & 255);
  return Rgb{v, v, v};
}

// The loop runs over the width and height of the alpha plane itself and stores one byte per pixel
// from the given function.
void setAlpha(ImageBuffer& image, const std::function<std::uint8_t(int, int)>& alpha) {
  ImageBuffer& a = image.alphaChannel();
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) a.scanLine(y)[x] = alpha(x, y);
}

using test::Written;

// Hands the picture's alpha plane, or null when it has none, to WritePngStream. The returned
// Written gives the bytes, the reported percents and whether the write was stopped. onProgress
// receives each percent and a stop flag it may set.
Written writePng(const ImageBuffer& image, IOParams& params,
                 std::function<void(int, std::atomic<bool>&)> onProgress = {}) {
  return test::writeToMemory(
      [&](Stream& out, ProgressRecord& progress) {
        WritePngStream(out, image, image.alphaChannelOrNull(), params, progress);
      },
      {}, onProgress);
}

// Each case pairs a requested depth and sample count with the form the file must take. A grey
// picture stays grey even when 4 bits are asked for. Sixteen colours at 4 bits, or colour at 16
// bits with one sample, become an 8-bit palette. An alpha plane that is fully opaque changes
// nothing.
TEST(PngWriter, FormFollowsDepthSamplesAndTransparency) {
  struct Case {
    const char* name;
    std::function<Rgb(int, int)> colour;
    int bitsPerSample, samplesPerPixel;
    int alpha;  // -1 none, else the alpha of the top-left pixel (others 255)
    int colorType, bitDepth;
  } cases[] = {
      {"16 colours at 4 bits", sixteen, 4, 1, -1, PNG_COLOR_TYPE_PALETTE, 8},
      {"grey picture at 4 bits", greyRamp, 4, 1, -1, PNG_COLOR_TYPE_GRAY, 8},
      {"grey picture at 8 bits", greyRamp, 8, 1, -1, PNG_COLOR_TYPE_GRAY, 8},
      {"colour at 16 bits, one sample", busy, 16, 1, -1, PNG_COLOR_TYPE_PALETTE, 8},
      {"true colour", busy, 8, 3, -1, PNG_COLOR_TYPE_RGB, 8},
      {"true colour, alpha all opaque", busy, 8, 3, 255, PNG_COLOR_TYPE_RGB, 8},
      {"true colour, one pixel translucent", busy, 8, 3, 254, PNG_COLOR_TYPE_RGB_ALPHA, 8},
      {"black and white", busy, 1, 1, -1, PNG_COLOR_TYPE_GRAY, 1},
      {"palette with a transparent pixel", sixteen, 8, 1, 0, PNG_COLOR_TYPE_PALETTE, 8},
      {"palette, alpha all opaque", sixteen, 8, 1, 255, PNG_COLOR_TYPE_PALETTE, 8},
  };
  for (const Case& c : cases) {
    ImageBuffer image = makeRgb(20, 10, c.colour);
    // Only the top-left pixel gets the case's alpha and every other pixel is opaque, so one
    // translucent pixel decides the form.
    if (c.alpha >= 0) setAlpha(image, [&](int x, int y) { return x + y == 0 ? c.alpha : 255; });
    IOParams params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samplesPerPixel;
    const auto d = decodePng(writePng(image, params).bytes);
    EXPECT_EQ(d.colorType, c.colorType) << c.name;
    EXPECT_EQ(d.bitDepth, c.bitDepth) << c.name;
    EXPECT_EQ(d.width, 20) << c.name;
    EXPECT_EQ(d.height, 10) << c.name;
    // A tRNS table is expected only for palette files with a pixel below 255. RGBA files carry
    // alpha in their samples, and palettes that are fully opaque need none.
    const bool transparentPalette =
        c.colorType == PNG_COLOR_TYPE_PALETTE && c.alpha >= 0 && c.alpha < 255;
    EXPECT_EQ(d.transparency.empty(), !transparentPalette) << c.name;
  }
}

TEST(PngWriter, TrueColourPixelsAndAlphaComeBackExactly) {
  ImageBuffer image = makeRgb(13, 7, busy);
  // The alpha pattern gives many levels. For example, x = 3 and y = 2 give 48 + 16 = 64.
  setAlpha(image, [](int x, int y) { return static_cast<std::uint8_t>((16 * x + 8 * y) & 255); });
  IOParams params;
  const auto d = decodePng(writePng(image, params).bytes);
  ASSERT_EQ(d.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      // Default parameters with an alpha plane give 8-bit RGBA, so each pixel takes four bytes in
      // R, G, B, A order.
      const png_byte* p = d.rows[static_cast<std::size_t>(y)].data() + 4 * x;
      EXPECT_EQ((Rgb{p[0], p[1], p[2]}), busy(x, y));
      EXPECT_EQ(p[3], (16 * x + 8 * y) & 255);
    }
}

// A palette without transparency is padded to all 256 entries. Each row byte is an index into it,
// and the background chunk names an index whose entry must be the requested colour.
TEST(PngWriter, PaletteWithoutTransparencyHas256EntriesAndExactColours) {
  const ImageBuffer image = makeRgb(20, 10, sixteen);
  IOParams params;
  params.BitsPerSample = 4;
  params.SamplesPerPixel = 1;
  // sixteen(3, 0) is {48, 231, 40}, a colour that occurs in the picture, so the background can
  // reuse an existing entry.
  params.PngBackground = sixteen(3, 0);
  const auto d = decodePng(writePng(image, params).bytes);
  ASSERT_EQ(d.palette.size(), 256u);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const png_color& c =
          d.palette[d.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]];
      EXPECT_EQ((Rgb{c.red, c.green, c.blue}), sixteen(x, y));
    }
  ASSERT_TRUE(d.hasBackground);
  const png_color& bg = d.palette[d.background.index];
  EXPECT_EQ((Rgb{bg.red, bg.green, bg.blue}), params.PngBackground);
}

TEST(PngWriter, TransparentPaletteKeepsEntryZeroForTheBackground) {
  ImageBuffer image = makeRgb(20, 10, sixteen);
  // Columns 0 to 4 are clear, 5 to 9 are half transparent and 10 on are opaque.
  setAlpha(image, [](int x, int) {
    return x < 5 ? std::uint8_t{0} : x < 10 ? std::uint8_t{128} : std::uint8_t{255};
  });
  IOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  params.PngBackground = Rgb{1, 2, 3};
  const auto d = decodePng(writePng(image, params).bytes);
  ASSERT_EQ(d.colorType, PNG_COLOR_TYPE_PALETTE);
  // At least 17 entries: entry 0 for the background plus the 16 picture colours.
  ASSERT_GE(d.palette.size(), 17u);
  EXPECT_EQ(d.palette[0].red, 1);
  EXPECT_EQ(d.palette[0].green, 2);
  EXPECT_EQ(d.palette[0].blue, 3);
  ASSERT_EQ(d.transparency.size(), 1u);
  EXPECT_EQ(d.transparency[0], 0);
  ASSERT_TRUE(d.hasBackground);
  EXPECT_EQ(d.background.index, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const png_byte index = d.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      if (x < 10) {
        // The palette form keeps no partial alpha: the pixels with alpha 128 also fall to entry 0.
        EXPECT_EQ(index, 0) << x << "," << y;  // anything not fully opaque is the background
      } else {
        // Opaque pixels must never share entry 0, since that entry is drawn fully transparent.
        ASSERT_GT(index, 0);
        const png_color& c = d.palette[index];
        EXPECT_EQ((Rgb{c.red, c.green, c.blue}), sixteen(x, y));
      }
    }
}

TEST(PngWriter, GreyPictureIsWrittenAsGreyLevels) {
  const ImageBuffer image = makeRgb(20, 10, greyRamp);
  IOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  const auto d = decodePng(writePng(image, params).bytes);
  ASSERT_EQ(d.colorType, PNG_COLOR_TYPE_GRAY);
  // A grey file needs no PLTE chunk, and each sample is the grey level itself.
  EXPECT_TRUE(d.palette.empty());
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(d.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)], greyRamp(x, y).r);
}

// At 1 bit the darker colour must come out as 0, black, and the lighter as 1, white. The third
// case has levels 0, 100 and 255, whose mean is about 118, so the 100 pixels fall on black.
TEST(PngWriter, OneBitPathPutsTheDarkerColourOnBlack) {
  struct Case {
    const char* name;
    std::function<Rgb(int, int)> colour;
    std::function<bool(int, int)> white;
  } cases[] = {
      {"white on red: red is darker",
       [](int x, int) {
         return x % 3 ? Rgb{255, 255, 255} : Rgb{200, 0, 0};
       },
       [](int x, int) { return x % 3 != 0; }},
      {"dark blue first, then yellow",
       [](int x, int) {
         return x < 4 ? Rgb{0, 0, 90} : Rgb{250, 250, 0};
       },
       [](int x, int) { return x >= 4; }},
      {"three colours: threshold at the mean grey",
       [](int x, int) {
         return x < 3 ? Rgb{0, 0, 0} : x < 6 ? Rgb{100, 100, 100} : Rgb{255, 255, 255};
       },
       [](int x, int) { return x >= 6; }},
  };
  for (const Case& c : cases) {
    const ImageBuffer image = makeRgb(9, 3, c.colour);
    IOParams params;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    const auto d = decodePng(writePng(image, params).bytes);
    ASSERT_EQ(d.bitDepth, 1) << c.name;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) {
        // Pixels are packed 8 to a byte with the first pixel in the top bit. For example, x = 8 is
        // the top bit of byte 1 in a 2-byte row of 9 pixels.
        const bool bit =
            (d.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) &
            1;
        EXPECT_EQ(bit, c.white(x, y)) << c.name << " x=" << x;
      }
  }
}

// Dots per inch become pixels per metre as dpi / 0.0254, rounded. For example, 300 gives 11811.02,
// which rounds to 11811; 72 gives 2834.6, which rounds to 2835; and 1 gives 39.37, which rounds to
// 39.
TEST(PngWriter, PhysicalSizeIsRoundedPixelsPerMetre) {
  struct Case {
    int dpiX, dpiY;
    png_uint_32 x, y;
  } cases[] = {{300, 300, 11811, 11811}, {72, 96, 2835, 3780}, {1, 600, 39, 23622}};
  for (const Case& c : cases) {
    IOParams params;
    params.DpiX = c.dpiX;
    params.DpiY = c.dpiY;
    const auto d = decodePng(writePng(makeRgb(4, 4, busy), params).bytes);
    ASSERT_TRUE(d.hasPhys);
    EXPECT_EQ(d.physUnit, PNG_RESOLUTION_METER);
    EXPECT_EQ(d.physX, c.x) << c.dpiX;
    EXPECT_EQ(d.physY, c.y) << c.dpiY;
  }
}

TEST(PngWriter, TextChunksAndBackground) {
  IOParams params;
  // The entry with an empty keyword must be left out, and the UTF-8 value must come back byte for
  // byte.
  params.PngTextKeys = {"Title", "", "Comment"};
  params.PngTextValues = {"Harbour", "dropped: no keyword", "Grüße aus 北京"};
  params.PngBackground = Rgb{10, 20, 30};
  const auto d = decodePng(writePng(makeRgb(4, 4, busy), params).bytes);
  using Texts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(d.texts, (Texts{{"Title", "Harbour"}, {"Comment", "Grüße aus 北京"}}));
  // For a true-colour picture the background chunk holds the RGB values themselves rather than a
  // palette index.
  ASSERT_TRUE(d.hasBackground);
  EXPECT_EQ(d.background.red, 10);
  EXPECT_EQ(d.background.green, 20);
  EXPECT_EQ(d.background.blue, 30);
}

// One PNG chunk: its four-letter type and its payload, without the length and CRC fields.
struct Chunk {
  std::string name;
  std::vector<std::uint8_t> data;
};

// The chunks of a PNG file in order, each IDAT run joined into one chunk of its payloads.
std::vector<Chunk> chunksOf(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> chunks;
  // Parsing starts after the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte
  // type, the payload and a 4-byte CRC, which is why pos moves on by 12 + len. The payload is
  // clipped to the bytes that remain, so a cut-off file does not read past the end.
  for (std::size_t pos = 8; pos + 8 <= png.size();) {
    const std::size_t len = (std::size_t{png[pos]} << 24) | (std::size_t{png[pos + 1]} << 16) |
                            (std::size_t{png[pos + 2]} << 8) | png[pos + 3];
    std::string name(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    const auto from = png.begin() + static_cast<std::ptrdiff_t>(pos + 8);
    const auto to = from + static_cast<std::ptrdiff_t>(std::min(len, png.size() - pos - 8));
    // Consecutive IDAT chunks are joined because the zlib stream may be split anywhere among them,
    // and the two writer paths split it at different points.
    if (name == "IDAT" && !chunks.empty() && chunks.back().name == "IDAT")
      chunks.back().data.insert(chunks.back().data.end(), from, to);
    else
      chunks.push_back(Chunk{std::move(name), std::vector<std::uint8_t>(from, to)});
    pos += 12 + len;
  }
  return chunks;
}

// Returns the first joined IDAT payload, or an empty vector when there is none.
std::vector<std::uint8_t> idatOf(const std::vector<std::uint8_t>& png) {
  for (const Chunk& c : chunksOf(png))
    if (c.name == "IDAT") return c.data;
  return {};
}

// Inflates one whole zlib stream into a buffer that starts at 64 KiB and doubles each time it
// fills. The result is trimmed to the bytes produced.
std::vector<std::uint8_t> inflateAll(const std::vector<std::uint8_t>& z) {
  std::vector<std::uint8_t> out(1 << 16);
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = const_cast<Bytef*>(z.data());
  zs.avail_in = static_cast<uInt>(z.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_FINISH);
    // With Z_FINISH, a full output buffer is reported as Z_BUF_ERROR. That case only means more
    // room is needed, so the loop goes on.
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) rc = Z_OK;
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// The filter byte in front of every row of the inflated image data.
std::vector<int> rowFilters(const std::vector<std::uint8_t>& png, int rowBytes, int rows) {
  const std::vector<std::uint8_t> idat = idatOf(png);
  std::vector<std::uint8_t> raw(static_cast<std::size_t>((rowBytes + 1) * rows));
  uLongf rawSize = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &rawSize, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
  std::vector<int> filters;
  for (int y = 0; y < rows; ++y)
    filters.push_back(raw[static_cast<std::size_t>(y * (rowBytes + 1))]);
  return filters;
}

// The setting values do not follow PNG's own filter numbers. Setting 2 gives Paeth (4), setting 3
// gives up (2) and setting 4 gives average (3). Only rows 1 to 5 are checked, since row 0 has no
// row above it.
TEST(PngWriter, FilterSettingChoosesTheRowFilter) {
  struct Case {
    std::uint8_t setting;
    int pngFilterType;  // 0 none, 1 sub, 2 up, 3 average, 4 Paeth
  } cases[] = {{0, 0}, {1, 1}, {2, 4}, {3, 2}, {4, 3}};
  const ImageBuffer image = makeRgb(16, 6, busy);
  for (const Case& c : cases) {
    IOParams params;
    params.PngFilter = c.setting;
    // Default parameters write this picture as 8-bit RGB, so each row holds 16 * 3 bytes.
    const auto filters = rowFilters(writePng(image, params).bytes, 16 * 3, 6);
    for (int y = 1; y < 6; ++y)
      EXPECT_EQ(filters[static_cast<std::size_t>(y)], c.pngFilterType) << int{c.setting};
  }
}

// Restores the whole-picture deflate limit when a test ends.
struct BlockLimit {
  explicit BlockLimit(std::size_t limit) : saved(DeflateBlockLimit()) {
    DeflateBlockLimit() = limit;
  }
  ~BlockLimit() { DeflateBlockLimit() = saved; }
  std::size_t saved;
};

// The libdeflate path filters rows itself and compresses them in pieces: every chunk but the
// image data must be what the streaming path (libpng and zlib) writes, and the image data must
// inflate to the same filtered rows, whether the picture is one piece or many, for every form,
// filter choice and interlacing, down to pictures of one row or one column.
TEST(PngWriter, WholePictureDeflateMatchesTheStreamingPath) {
  struct Form {
    const char* name;
    int bits, samples;
    bool alpha;
  } forms[] = {{"bits", 1, 1, false},        {"grey", 8, 1, false},
               {"palette", 8, 1, false},     {"palette + transparency", 8, 1, true},
               {"true colour", 8, 3, false}, {"true colour + alpha", 8, 3, true}};
  // The sizes include a single column, a single row and a 3 x 2 picture, where some Adam7 passes
  // are empty.
  const std::pair<int, int> sizes[] = {{37, 23}, {1, 9}, {9, 1}, {3, 2}};
  for (const Form& f : forms)
    for (const auto& [w, h] : sizes)
      for (std::uint8_t filter = 0; filter <= 5; ++filter)
        for (bool interlaced : {false, true}) {
          // With one sample, greyRamp yields the grey form and busy yields a palette. The alpha
          // forms add an alpha plane on top.
          ImageBuffer image = makeRgb(w, h, std::string(f.name) == "grey" ? greyRamp : busy);
          if (f.alpha)
            setAlpha(image, [](int x, int y) { return static_cast<std::uint8_t>(x * 40 + y * 3); });
          IOParams params;
          params.BitsPerSample = f.bits;
          params.SamplesPerPixel = f.samples;
          params.PngFilter = filter;
          params.PngInterlaced = interlaced;
          params.PngCompression = 5;
          // Fixing the level, resolution and one text entry gives the non-IDAT chunks real content
          // to compare byte for byte.
          params.DpiX = params.DpiY = 300;
          params.PngTextKeys = {"Title"};
          params.PngTextValues = {"Harbour"};
          // The reference file is written with the block limit as it already stands. Each other
          // limit is then compared with it.
          const auto whole = writePng(image, params);
          // 0: libpng and zlib; 150: libdeflate in pieces of a row or two.
          for (std::size_t blockLimit : {std::size_t{0}, std::size_t{150}}) {
            std::vector<std::uint8_t> other;
            {
              BlockLimit limit(blockLimit);
              other = writePng(image, params).bytes;
            }
            const std::string what = std::string(f.name) + " " + std::to_string(w) + "x" +
                                     std::to_string(h) + " filter " + std::to_string(filter) +
                                     (interlaced ? " interlaced" : "") + " limit " +
                                     std::to_string(blockLimit);
            const auto a = chunksOf(whole.bytes);
            const auto b = chunksOf(other);
            ASSERT_EQ(a.size(), b.size()) << what;
            for (std::size_t i = 0; i < a.size(); ++i) {
              EXPECT_EQ(a[i].name, b[i].name) << what;
              // The IDAT bytes may differ between deflate encoders, so only their inflated,
              // filtered rows must agree.
              if (a[i].name == "IDAT")
                EXPECT_EQ(inflateAll(a[i].data), inflateAll(b[i].data)) << what;
              else
                EXPECT_EQ(a[i].data, b[i].data) << what << " " << a[i].name;
            }
          }
          // The reference write must report its progress up to 100 percent.
          EXPECT_EQ(whole.percents.back(), 100);
        }
}

// A page coded with its deflate pieces on several threads is the file coded on one, for the
// forms whose rows are made in different ways, plain and interlaced.
TEST(PngWriter, PiecesCodedSideBySideGiveTheSameFile) {
  // A 203-pixel RGB row is 609 bytes plus a filter byte, so 2000 bytes hold about three rows of
  // 610 bytes (1830).
  const BlockLimit limit(2000);  // pieces of a few rows
  struct Form {
    int bits, samples;
    bool alpha;
  } forms[] = {{8, 3, false}, {8, 3, true}, {8, 1, false}, {1, 1, false}};
  for (const Form& f : forms)
    for (bool interlaced : {false, true}) {
      ImageBuffer image = makeRgb(203, 97, busy);
      if (f.alpha) setAlpha(image, [](int x, int y) { return static_cast<std::uint8_t>(x ^ y); });
      IOParams params;
      params.BitsPerSample = f.bits;
      params.SamplesPerPixel = f.samples;
      params.PngInterlaced = interlaced;
      const auto serial = writePng(image, params).bytes;
      for (int threads : {2, 4}) {
        // PageThreadsScope sets the thread count for its scope. The output must match the serial
        // file byte for byte, IDAT included, which is stricter than comparing inflated data.
        const PageThreadsScope scope(threads);
        EXPECT_EQ(writePng(image, params).bytes, serial)
            << f.bits << "x" << f.samples << (f.alpha ? " alpha" : "")
            << (interlaced ? " interlaced" : "") << " threads " << threads;
      }
    }
}

TEST(PngWriter, CompressionLevelReachesDeflate) {
  const ImageBuffer image = makeRgb(64, 64, [](int x, int) {
    return Rgb{static_cast<std::uint8_t>(x), 0, 0};
  });
  IOParams params;
  params.PngCompression = 0;
  // At level 0 the data is stored, about 64 * (64 * 3 + 1) = 12352 bytes of rows plus framing.
  // Level 9 must come in under a quarter of that.
  const std::size_t stored = writePng(image, params).bytes.size();
  params.PngCompression = 9;
  EXPECT_LT(writePng(image, params).bytes.size() * 4, stored);
}

TEST(PngWriter, InterlacedImageDecodesToTheSamePixels) {
  const ImageBuffer image = makeRgb(11, 9, busy);
  IOParams params;
  params.PngInterlaced = true;
  const auto w = writePng(image, params);
  const auto d = decodePng(w.bytes);
  EXPECT_EQ(d.interlace, PNG_INTERLACE_ADAM7);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      // The decoder hands back the de-interlaced picture as RGB rows of 3 bytes per pixel.
      const png_byte* p = d.rows[static_cast<std::size_t>(y)].data() + 3 * x;
      EXPECT_EQ((Rgb{p[0], p[1], p[2]}), busy(x, y));
    }
  EXPECT_EQ(w.percents.back(), 100);
}

TEST(PngWriter, CallersBufferIsLeftAsItWas) {
  // The 1-bit buffer has a pattern byte 0xA5, and the RGB picture has an alpha plane. Each is
  // written with one sample and with three, and must keep its format, bytes and alpha plane.
  ImageBuffer bits(10, 2, pf1g);
  bits.scanLine(0)[0] = 0xA5;
  ImageBuffer image = makeRgb(10, 4, busy);
  setAlpha(image, [](int x, int) { return static_cast<std::uint8_t>(x * 20); });
  for (ImageBuffer* b : {&bits, &image}) {
    const ImageBuffer before = *b;
    for (int samples : {1, 3}) {
      IOParams params;
      params.SamplesPerPixel = samples;
      writePng(*b, params);
      EXPECT_EQ(b->pixelFormat(), before.pixelFormat());
      EXPECT_EQ(std::memcmp(b->data(), before.data(), before.byteSize()), 0);
      EXPECT_EQ(b->hasAlphaChannel(), before.hasAlphaChannel());
    }
  }
}

TEST(PngWriter, AbortLeavesTheFileUnfinished) {
  IOParams params;
  const auto w = writePng(makeRgb(32, 300, busy), params, [](int p, std::atomic<bool>& stop) {
    // The stop flag is set once progress reaches 50 percent, so the writer quits partway. What it
    // leaves must not decode, and decodePng throws std::runtime_error.
    if (p >= 50) stop = true;
  });
  EXPECT_TRUE(w.aborted);
  EXPECT_THROW(decodePng(w.bytes), std::runtime_error);
}

TEST(PngWriter, StreamFailureBecomesError) {
  const ImageBuffer image = makeRgb(200, 200, busy);
  // Each limit makes the stream fail at a different point. The limit of 40 lies just past the
  // 8-byte signature and the 25-byte IHDR chunk. The writer must report every such failure by
  // throwing Error.
  for (std::size_t limit : {std::size_t{0}, std::size_t{40}, std::size_t{9000}}) {
    testing::FailingStream out(limit);
    IOParams params;
    std::atomic<bool> aborting{false};
    ProgressRecord progress;
    progress.aborting = &aborting;
    EXPECT_THROW(WritePngStream(out, image, nullptr, params, progress), Error) << limit;
  }
}

TEST(PngWriter, MismatchedMaskIsRefused) {
  const ImageBuffer image = makeRgb(4, 4, busy);
  // The mask is 3 pixels wide against a picture 4 pixels wide, so the writer must throw Error.
  const ImageBuffer mask(3, 4, pf8g);
  IOParams params;
  MemoryStream out;
  ProgressRecord progress;
  EXPECT_THROW(WritePngStream(out, image, &mask, params, progress), Error);
}

}  // namespace
}  // namespace pelmora

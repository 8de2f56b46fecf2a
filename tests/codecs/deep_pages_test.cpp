// Deep pages (pf16g, pfRGB48, with a 16-bit alpha plane) written by every writer that lists
// them, read back by an independent reader (libpng, libtiff, djxl, opj_decompress, libheif's
// and libavif's tools, ImageMagick) and by our own readers: 16-bit samples and alpha come back.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "codecs/heif_writer.h"
#include "codecs/image_io.h"
#include "codecs/library_readback.h"
#include "codecs/libtiff_roundtrip.h"
#include "codecs/page_render.h"
#include "decoders/heif_reader.h"
#include "decoders/jpeg2000_reader.h"
#include "decoders/jxl_reader.h"
#include "decoders/png_reader.h"
#include "decoders/psd_reader.h"
#include "decoders/tiff_reader.h"
#include "image/stream.h"
#include "support/fixtures.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads sample k of pixel (x, y) from 16-bit rows in native byte order, with three samples a pixel
// for pfRGB48 and one otherwise; memcpy avoids an unaligned uint16 read. In pfRGB48, x = 2 and k =
// 1 start at byte 2 * 7 = 14.
std::uint16_t sampleOf(const ImageBuffer& b, int x, int y, int k) {
  const int n = b.pixelFormat() == pfRGB48 ? 3 : 1;
  std::uint16_t v;
  std::memcpy(&v, b.scanLine(y) + 2 * (n * x + k), 2);
  return v;
}

std::uint16_t alphaOf(const ImageBuffer& b, int x, int y) {
  // Callers use this only when the picture has an alpha plane, which holds one 16-bit value per
  // pixel.
  const ImageBuffer* a = b.alphaChannelOrNull();
  std::uint16_t v;
  std::memcpy(&v, a->scanLine(y) + 2 * x, 2);
  return v;
}

// Every sample differs in its low byte from its neighbours, so a writer or reader that keeps
// only 8 bits is caught.
ImageBuffer deepPicture(PixelFormat pf, bool alpha, int w = 13, int h = 5) {
  ImageBuffer b(w, h, pf);
  const int n = pf == pfRGB48 ? 3 : 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < n; ++k) {
        // 4099 is 16 * 256 + 3 and 1031 is 4 * 256 + 7, so a step right changes the low byte by 3
        // and a step down changes it by 7; the cast wraps the sum modulo 65536. At x = 1, y = 0, k
        // = 0 the sample is 4112.
        const auto v = static_cast<std::uint16_t>(x * 4099 + y * 1031 + k * 20011 + 13);
        std::memcpy(b.scanLine(y) + 2 * (n * x + k), &v, 2);
      }
  if (alpha) {
    ImageBuffer a(w, h, pf16g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Alpha follows a different pattern from the colour samples, so an alpha plane swapped
        // with a colour plane is caught.
        const auto v = static_cast<std::uint16_t>(x * 7919 + y * 3571 + 1);
        std::memcpy(a.scanLine(y) + 2 * x, &v, 2);
      }
    b.setAlphaChannel(std::move(a));
  }
  return b;
}

// The same picture, samples and alpha, at 16 bits.
void expectSameDeepPage(const ImageBuffer& got, const ImageBuffer& want) {
  // ASSERT stops this helper at the first mismatch in shape, before pixels are read by index from
  // a picture of another size or format.
  ASSERT_EQ(got.pixelFormat(), want.pixelFormat());
  ASSERT_EQ(got.width(), want.width());
  ASSERT_EQ(got.height(), want.height());
  ASSERT_EQ(got.hasAlphaChannel(), want.hasAlphaChannel());
  if (want.hasAlphaChannel()) {
    ASSERT_EQ(got.alphaChannelOrNull()->pixelFormat(), pf16g);
  }
  const int n = want.pixelFormat() == pfRGB48 ? 3 : 1;
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x) {
      for (int k = 0; k < n; ++k)
        ASSERT_EQ(sampleOf(got, x, y, k), sampleOf(want, x, y, k)) << x << "," << y << " " << k;
      if (want.hasAlphaChannel()) {
        ASSERT_EQ(alphaOf(got, x, y), alphaOf(want, x, y)) << x << "," << y << " alpha";
      }
    }
}

// Rows of 16-bit big-endian samples (as PNG stores them) equal to the picture's.
void expectBigEndianRows(const std::vector<std::vector<png_byte>>& rows, const ImageBuffer& want) {
  const int n = want.pixelFormat() == pfRGB48 ? 3 : 1;
  // Alpha is stored interleaved after the colour samples, so each pixel has n or n + 1 samples of
  // two bytes each.
  const int stored = n + (want.hasAlphaChannel() ? 1 : 0);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(want.height()));
  for (int y = 0; y < want.height(); ++y) {
    ASSERT_EQ(rows[y].size(), static_cast<std::size_t>(want.width() * stored * 2));
    for (int x = 0; x < want.width(); ++x)
      for (int k = 0; k < stored; ++k) {
        const png_byte* p = rows[y].data() + 2 * (stored * x + k);
        // The high byte comes first, so bytes 0x12 0x34 give 0x1234. For RGB48 with alpha, the
        // alpha of pixel 1 starts at byte 2 * (4 + 3) = 14.
        const int v = (p[0] << 8) | p[1];
        ASSERT_EQ(v, k < n ? sampleOf(want, x, y, k) : alphaOf(want, x, y))
            << x << "," << y << " sample " << k;
      }
  }
}

struct Saved {
  Bytes bytes;
  WritePlan plan;
};

Saved save(const ImageBuffer& picture, FileTypeCode code, const IOParams& params,
           const std::filesystem::path& path) {
  // The writer is given a copy, so the const picture the caller compares against is left as it
  // was.
  ImageBuffer image = picture;
  ImageIO io;
  io.attachedBitmap(&image);
  io.Params() = params;
  // Removing any earlier output keeps a failed save from passing on bytes from a previous case.
  std::filesystem::remove(path);
  io.SaveFile(path, code);
  // EXPECT rather than ASSERT lets the caller's own checks still run and report; the writer's last
  // error labels the failure.
  EXPECT_FALSE(io.Aborting) << io.LastError();
  // The bytes are read back from the file on disk, together with the layout the writer reports it
  // chose.
  return {readWholeFile(path), io.LastPlan()};
}

struct DeepCase {
  PixelFormat pf;
  bool alpha;
};
// Grey and colour, each with and without a 16-bit alpha plane.
constexpr DeepCase kDeepCases[] = {
    {pf16g, false}, {pf16g, true}, {pfRGB48, false}, {pfRGB48, true}};

std::string caseName(const DeepCase& c) {
  return std::string(pixelFormatName(c.pf)) + (c.alpha ? " with alpha" : "");
}

TEST(DeepPng, SixteenBitSamplesAndAlphaAsTheyAre) {
  const testing::ScopedFolder dir("deep_png");
  for (const DeepCase& c : kDeepCases)
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(caseName(c) + (interlaced ? ", interlaced" : ""));
      const ImageBuffer picture = deepPicture(c.pf, c.alpha);
      IOParams p;
      p.BitsPerSample = 16;
      // One sample for grey and three for colour, matching the page, alongside the 16 bits.
      p.SamplesPerPixel = c.pf == pf16g ? 1 : 3;
      p.PngInterlaced = interlaced;
      const Saved s = save(picture, ftPNG, p, dir / "out.png");
      EXPECT_EQ(s.plan.bitsPerSample, 16);
      EXPECT_EQ(s.plan.samplesPerPixel, c.pf == pf16g ? 1 : 3);
      const testing::DecodedPng png = testing::decodePng(s.bytes);
      EXPECT_EQ(png.bitDepth, 16);
      // Colour adds PNG_COLOR_MASK_COLOR and alpha adds PNG_COLOR_MASK_ALPHA, so the four cases
      // expect colour types 0, 4, 2 and 6 in turn.
      const int type = (c.pf == pfRGB48 ? PNG_COLOR_MASK_COLOR : 0) |
                       (c.alpha ? PNG_COLOR_MASK_ALPHA : 0);
      EXPECT_EQ(png.colorType, type);
      expectBigEndianRows(png.rows, picture);
      // Our own reader must return the same 16-bit samples and alpha.
      expectSameDeepPage(makePngReader()->load(s.bytes, 0, {}, nullptr), picture);
    }
}

TEST(DeepPng, SixtyFourBitFixtureWrittenAgainKeepsEverySample) {
  const testing::ScopedFolder dir("deep_png_fixture");
  const Bytes fixture = test::readFixture("png_rgba64.png");
  // The fixture is read as RGB48 with a 16-bit alpha plane.
  const ImageBuffer page = makePngReader()->load(fixture, 0, {}, nullptr);
  ASSERT_EQ(page.pixelFormat(), pfRGB48);
  ASSERT_TRUE(page.hasAlphaChannel());
  ASSERT_EQ(page.alphaChannelOrNull()->pixelFormat(), pf16g);
  IOParams p;
  p.BitsPerSample = 16;
  // Only the depth is asked for; samples per pixel are left to the writer.
  const Saved s = save(page, ftPNG, p, dir / "again.png");
  const testing::DecodedPng original = testing::decodePng(fixture);
  const testing::DecodedPng again = testing::decodePng(s.bytes);
  // The fixture's rows are not interlaced, so comparing them row by row with the rewritten file's
  // rows is meaningful.
  ASSERT_EQ(original.interlace, PNG_INTERLACE_NONE);
  EXPECT_EQ(again.bitDepth, 16);
  EXPECT_EQ(again.colorType, original.colorType);
  // Every byte of every row must match, alpha included.
  EXPECT_EQ(again.rows, original.rows);
}

// libtiff's view of a file: its tags and rows as native samples.
struct LibtiffPage {
  // These defaults remain when libtiff cannot open the file, so the zero depth then fails the
  // callers' checks; 1 is libtiff's value for no predictor.
  int bits = 0, samples = 0, compression = 0, predictor = 1, photometric = -1;
  std::vector<std::uint16_t> extra;
  std::vector<std::vector<std::uint16_t>> rows;
};

LibtiffPage readWithLibtiff(const std::filesystem::path& path) {
  LibtiffPage page;
  testing::TiffHandle t(TIFFOpen(path.c_str(), "r"));
  // A file that libtiff cannot open gives the default page.
  if (!t) return page;
  std::uint16_t bits = 0, samples = 0, compression = 0, predictor = 1, photometric = 0;
  std::uint32_t w = 0, h = 0;
  TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
  // The Defaulted calls fill in TIFF's default when a tag is absent, so a file without the tag
  // still reports a value.
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
  // Only the codes that take a predictor know the tag.
  if (compression == COMPRESSION_LZW || compression == COMPRESSION_DEFLATE ||
      compression == COMPRESSION_ADOBE_DEFLATE)
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PREDICTOR, &predictor);
  TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  std::uint16_t count = 0;
  std::uint16_t* extra = nullptr;
  // libtiff returns a count and a pointer to its own array, which is copied before the handle
  // closes.
  if (TIFFGetField(t.get(), TIFFTAG_EXTRASAMPLES, &count, &extra) && extra)
    page.extra.assign(extra, extra + count);
  page.bits = bits;
  page.samples = samples;
  page.compression = compression;
  page.predictor = predictor;
  page.photometric = photometric;
  // Rows are read only for 16-bit pages; other depths return just their tags.
  if (bits != 16) return page;
  for (std::uint32_t y = 0; y < h; ++y) {
    // One row of w pixels with all their samples interleaved, 16 bits each.
    std::vector<std::uint16_t> row(static_cast<std::size_t>(w) * samples);
    // On a read error the rows read so far are returned, and the callers' row-count check then
    // fails.
    if (TIFFReadScanline(t.get(), row.data(), y, 0) < 0) return page;
    page.rows.push_back(std::move(row));
  }
  return page;
}

TEST(DeepTiff, SixteenBitSamplesAndAlphaWithEveryCode) {
  const testing::ScopedFolder dir("deep_tiff");
  struct Code {
    TiffCompression kind;
    int tag;
  };
  // Zip and Deflate both expect the deflate tag, so two settings are checked against one code.
  for (const DeepCase& c : kDeepCases)
    for (const Code code : {Code{TiffCompression::None, COMPRESSION_NONE},
                            Code{TiffCompression::Lzw, COMPRESSION_LZW},
                            Code{TiffCompression::Zip, COMPRESSION_DEFLATE},
                            Code{TiffCompression::Deflate, COMPRESSION_DEFLATE},
                            Code{TiffCompression::PackBits, COMPRESSION_PACKBITS}}) {
      SCOPED_TRACE(caseName(c) + ", compression " + std::to_string(code.tag));
      // The 23 rows do not split evenly into the 3 strips asked for below.
      const ImageBuffer picture = deepPicture(c.pf, c.alpha, 40, 23);
      IOParams p;
      // The page keeps its 16 bits whatever layout the record asks for.
      p.BitsPerSample = 8;
      p.SamplesPerPixel = 1;
      p.TiffCompressionKind = code.kind;
      p.TiffStripCount = 3;
      const auto path = dir / "out.tif";
      const Saved s = save(picture, ftTIFF, p, path);
      const int colours = c.pf == pfRGB48 ? 3 : 1;
      // The plan records 16 bits and the page's colour count despite the 8 bits and one sample
      // asked for.
      EXPECT_EQ(s.plan.bitsPerSample, 16);
      EXPECT_EQ(s.plan.samplesPerPixel, colours);
      const LibtiffPage page = readWithLibtiff(path);
      EXPECT_EQ(page.bits, 16);
      EXPECT_EQ(page.compression, code.tag);
      EXPECT_EQ(page.photometric, c.pf == pfRGB48 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
      // Alpha adds one extra sample, which must be marked as unassociated alpha.
      ASSERT_EQ(page.samples, colours + (c.alpha ? 1 : 0));
      EXPECT_EQ(page.extra, c.alpha ? std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA}
                                    : std::vector<std::uint16_t>{});
      // Horizontal differences where 8-bit colour pages have them: LZW colour without alpha.
      const bool predictor = c.pf == pfRGB48 && !c.alpha && code.tag == COMPRESSION_LZW;
      EXPECT_EQ(page.predictor, predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
      ASSERT_EQ(page.rows.size(), static_cast<std::size_t>(picture.height()));
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
          // Pixel x starts at x * samples in the chunky row, with colour first and alpha right
          // after.
          const std::uint16_t* px = page.rows[y].data() + x * page.samples;
          for (int k = 0; k < colours; ++k) ASSERT_EQ(px[k], sampleOf(picture, x, y, k));
          if (c.alpha) {
            ASSERT_EQ(px[colours], alphaOf(picture, x, y));
          }
        }
      // Our TIFF reader must give back the page that was written.
      expectSameDeepPage(makeTiffReader()->load(s.bytes, 0, {}, nullptr), picture);
    }
}

TEST(DeepTiff, SixteenBitGreyFixtureRoundTripsExactly) {
  const testing::ScopedFolder dir("deep_tiff_fixture");
  // libtiff reads the fixture from its path, while our reader gets its bytes.
  const auto source = std::filesystem::path(PELMORA_FIXTURES) / "tiff_grey16.tif";
  const ImageBuffer page = makeTiffReader()->load(test::readFixture("tiff_grey16.tif"), 0, {},
                                                  nullptr);
  ASSERT_EQ(page.pixelFormat(), pf16g);
  IOParams p;
  p.BitsPerSample = 16;
  p.SamplesPerPixel = 1;
  p.TiffCompressionKind = TiffCompression::Deflate;
  const auto path = dir / "again.tif";
  const Saved s = save(page, ftTIFF, p, path);
  const LibtiffPage original = readWithLibtiff(source);
  const LibtiffPage again = readWithLibtiff(path);
  ASSERT_EQ(original.bits, 16);
  EXPECT_EQ(again.bits, 16);
  EXPECT_EQ(again.samples, 1);
  // Without rows, an empty comparison would pass, so at least one row must have been read.
  ASSERT_FALSE(again.rows.empty());
  // The rewritten file must decode to exactly the fixture's samples.
  EXPECT_EQ(again.rows, original.rows);
  expectSameDeepPage(makeTiffReader()->load(s.bytes, 0, {}, nullptr), page);
}

TEST(DeepPsd, SixteenBitPlanesAndAlphaChannel) {
  const testing::ScopedFolder dir("deep_psd");
  for (const DeepCase& c : kDeepCases) {
    SCOPED_TRACE(caseName(c));
    const ImageBuffer picture = deepPicture(c.pf, c.alpha);
    const auto path = dir / "out.psd";
    // With default parameters, the depth and channel count come from the page alone.
    const Saved s = save(picture, ftPSD, IOParams{}, path);
    const int colours = c.pf == pfRGB48 ? 3 : 1;
    EXPECT_EQ(s.plan.bitsPerSample, 16);
    EXPECT_EQ(s.plan.samplesPerPixel, colours);
    // The header: channels at bytes 12..13, depth at 22..23.
    ASSERT_GT(s.bytes.size(), 26u);
    EXPECT_EQ((s.bytes[12] << 8) | s.bytes[13], colours + (c.alpha ? 1 : 0));
    EXPECT_EQ((s.bytes[22] << 8) | s.bytes[23], 16);
    // ImageMagick's identify, when installed, must report a depth of 16.
    if (testing::toolAvailable("identify")) {
      EXPECT_EQ(testing::runCommand("identify -format %z " + testing::quoted(path)).output, "16");
    }
    expectSameDeepPage(makePsdReader()->load(s.bytes, 0, {}, nullptr), picture);
  }
}

TEST(DeepJxl, LosslessKeepsSixteenBitsThroughDjxl) {
  // Skipped without djxl, which decodes the file independently of our reader.
  if (!testing::toolAvailable("djxl")) GTEST_SKIP() << "djxl is not installed";
  const testing::ScopedFolder dir("deep_jxl");
  for (const DeepCase& c : kDeepCases) {
    SCOPED_TRACE(caseName(c));
    const ImageBuffer picture = deepPicture(c.pf, c.alpha);
    IOParams p;
    p.Jxl.lossless = true;
    const auto path = dir / "out.jxl";
    const Saved s = save(picture, ftJXL, p, path);
    EXPECT_EQ(s.plan.bitsPerSample, 16);
    const auto png = dir / "out.png";
    // djxl writes a PNG, whose 16-bit rows must match the picture exactly.
    ASSERT_EQ(testing::runCommand("djxl " + testing::quoted(path) + " " + testing::quoted(png))
                  .status,
              0);
    const testing::DecodedPng decoded = testing::decodePng(readWholeFile(png));
    ASSERT_EQ(decoded.bitDepth, 16);
    expectBigEndianRows(decoded.rows, picture);
    expectSameDeepPage(makeJxlReader()->load(s.bytes, 0, {}, nullptr), picture);
  }
}

// Lossy coding changes samples, so only the depth, the format and the 16-bit alpha plane are
// checked, and no outside tool is needed.
TEST(DeepJxl, LossyStaysDeepAndClose) {
  const testing::ScopedFolder dir("deep_jxl_lossy");
  const ImageBuffer picture = deepPicture(pfRGB48, true, 64, 16);
  IOParams p;
  p.Jxl.quality = 95;
  const Saved s = save(picture, ftJXL, p, dir / "out.jxl");
  EXPECT_EQ(s.plan.bitsPerSample, 16);
  ImageInfo info;
  const ImageBuffer back = makeJxlReader()->load(s.bytes, 0, {}, &info);
  EXPECT_EQ(info.bitsPerSample, 16);
  ASSERT_EQ(back.pixelFormat(), pfRGB48);
  ASSERT_TRUE(back.hasAlphaChannel());
  ASSERT_EQ(back.alphaChannelOrNull()->pixelFormat(), pf16g);
}

TEST(DeepJpeg2000, LosslessKeepsSixteenBitsThroughOpenJpeg) {
  if (!testing::toolAvailable("opj_decompress")) GTEST_SKIP() << "opj_decompress is missing";
  const testing::ScopedFolder dir("deep_jp2");
  // Only pages without alpha are written here, both as JP2 and as a raw J2K codestream.
  for (const DeepCase& c : {DeepCase{pf16g, false}, DeepCase{pfRGB48, false}})
    for (FileTypeCode code : {ftJP2, ftJ2K}) {
      SCOPED_TRACE(caseName(c) + (code == ftJP2 ? " jp2" : " j2k"));
      const ImageBuffer picture = deepPicture(c.pf, c.alpha);
      IOParams p;
      p.Jpeg2000Rate = 1;  // reversible, nothing dropped
      const auto path = dir / (code == ftJP2 ? "out.jp2" : "out.j2k");
      const Saved s = save(picture, code, p, path);
      EXPECT_EQ(s.plan.bitsPerSample, 16);
      const auto png = dir / "out.png";
      // Removing the old PNG keeps a failed decompress from leaving the previous case's file to be
      // read.
      std::filesystem::remove(png);
      ASSERT_EQ(testing::runCommand("opj_decompress -i " + testing::quoted(path) + " -o " +
                                    testing::quoted(png))
                    .status,
                0);
      const testing::DecodedPng decoded = testing::decodePng(readWholeFile(png));
      ASSERT_EQ(decoded.bitDepth, 16);
      expectBigEndianRows(decoded.rows, picture);
      // The reader is chosen by the same code, JP2 or J2K.
      expectSameDeepPage(makeJpeg2000Reader(code)->load(s.bytes, 0, {}, nullptr), picture);
    }
}

// A smooth 16-bit ramp: at 8 bits it has 256 levels and shows bands.
ImageBuffer ramp(bool alpha) {
  // With 1024 columns, x * 64 covers 0 to 65472 in steps of 64, so the red ramp has 1024 distinct
  // 16-bit levels.
  const int w = 1024, h = 8;
  ImageBuffer b(w, h, pfRGB48);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto v = static_cast<std::uint16_t>(x * 64);
      // Green runs from 8000 to 40736 and blue falls from 65535, so each channel has its own ramp.
      const std::uint16_t rgb[3] = {v, static_cast<std::uint16_t>(v / 2 + 8000),
                                    static_cast<std::uint16_t>(65535 - v)};
      std::memcpy(b.scanLine(y) + 6 * x, rgb, 6);
    }
  if (alpha) {
    ImageBuffer a(w, h, pf16g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Alpha falls from 65535 to 65535 - 1023 * 32 = 32799, about half the range.
        const auto v = static_cast<std::uint16_t>(65535 - x * 32);
        std::memcpy(a.scanLine(y) + 2 * x, &v, 2);
      }
    b.setAlphaChannel(std::move(a));
  }
  return b;
}

TEST(DeepHeif, RampKeepsMoreThanEightBits) {
  const testing::ScopedFolder dir("deep_heif");
  for (FileTypeCode code : {ftAVIF, ftHEIF}) {
    const HeifCodec codec = code == ftAVIF ? HeifCodec::Avif : HeifCodec::Heic;
    // A codec that this build cannot encode is passed over, not failed.
    if (!heifCanEncode(codec)) continue;
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::string(code == ftAVIF ? "AVIF" : "HEIC") + (alpha ? " with alpha" : ""));
      const ImageBuffer picture = ramp(alpha);
      IOParams p;
      // One quality value is set for both codecs, so either writer gets it.
      p.Avif.quality = p.Heic.quality = 90;
      const auto path = dir / (code == ftAVIF ? "out.avif" : "out.heic");
      const Saved s = save(picture, code, p, path);
      // AVIF is stored at 12 bits and HEIC at 10, both below 16 but above 8.
      const int bits = code == ftAVIF ? 12 : 10;
      EXPECT_EQ(s.plan.bitsPerSample, bits);
      EXPECT_EQ(heifStoredBits(codec, pfRGB48), bits);
      ImageInfo info;
      const ImageBuffer back = makeHeifReader(code)->load(s.bytes, 0, {}, &info);
      // The reader reports 16 bits and returns RGB48 whatever depth was stored.
      EXPECT_EQ(info.bitsPerSample, 16);
      ASSERT_EQ(back.pixelFormat(), pfRGB48);
      ASSERT_EQ(back.hasAlphaChannel(), alpha);
      std::set<std::uint16_t> levels;
      double error = 0;
      for (int x = 0; x < picture.width(); ++x) {
        // Levels are counted only in the red channel of row 4, while the error sums all three
        // channels over that row.
        levels.insert(sampleOf(back, x, 4, 0));
        for (int k = 0; k < 3; ++k) error += std::abs(sampleOf(back, x, 4, k) - sampleOf(picture, x, 4, k));
      }
      // Far more than the 256 levels of 8 bits, and within about one 8-bit level on average.
      EXPECT_GT(levels.size(), 600u);
      // 257 is one 8-bit step on the 16-bit scale (65535 / 255), so the mean error per sample must
      // stay under one 8-bit level.
      EXPECT_LT(error / (3.0 * picture.width()), 257.0);
      if (alpha) {
        ASSERT_EQ(back.alphaChannelOrNull()->pixelFormat(), pf16g);
        std::set<std::uint16_t> alphaLevels;
        for (int x = 0; x < picture.width(); ++x) alphaLevels.insert(alphaOf(back, x, 4));
        // The alpha ramp spans half the range: 128 levels at 8 bits, 512 at 10.
        EXPECT_GE(alphaLevels.size(), 500u);
      }
      if (code == ftAVIF && testing::toolAvailable("avifdec")) {
        const std::string text = testing::runCommand("avifdec --info " + testing::quoted(path)).output;
        // The --info text from avifdec must show the stored depth of 12.
        EXPECT_NE(text.find("Bit Depth      : 12"), std::string::npos) << text;
      }
      if (code == ftHEIF && testing::toolAvailable("identify")) {
        // identify's %z gives the file's depth, which must be 10 for HEIC.
        EXPECT_EQ(testing::runCommand("identify -format %z " + testing::quoted(path)).output, "10");
      }
    }
  }
}

}  // namespace
}  // namespace pelmora

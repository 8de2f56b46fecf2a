// The WebP, AVIF, HEIC and JPEG XL writers, read back by each format's own command-line decoder
// (dwebp, avifdec, heif-convert, djxl) and by our readers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/heif_writer.h"
#include "codecs/jxl_writer.h"
#include "codecs/library_readback.h"
#include "codecs/page_render.h"
#include "codecs/webp_writer.h"
#include "decoders/heif_reader.h"
#include "decoders/jxl_reader.h"
#include "decoders/png_reader.h"
#include "decoders/webp_reader.h"
#include "image/convert.h"
#include "image/error.h"
#include "support/fixtures.h"
#include "support/pictures.h"

namespace pelmora {
namespace {

using test::Bytes;
using test::readFixture;

// How one format is written and read back. quality < 0 asks for lossless.
struct Format {
  // Printed by PrintTo, used as the test-name suffix, and compared with "HEIC" and "JXL" to pick
  // per-format checks.
  const char* name;
  const char* extension;
  // Used by every test that does not pick its own quality, including the metadata and failure
  // tests.
  int defaultQuality;
  // When false, the lossless test expects writing at quality -1 to throw Error instead of
  // comparing pixels.
  bool lossless;
  const char* tool;     // the independent decoder
  std::string command;  // {in} and {out} (a PNG file) are filled in
  // Called with a stream, the picture, a quality (below 0 for lossless) and metadata; it throws
  // Error on failure.
  std::function<void(Stream&, const ImageBuffer&, int, const EmbeddedMetadata&)> write;
  // Called once per decode, so each decode gets its own reader.
  std::function<std::shared_ptr<const ImageReader>()> reader;
};

// GoogleTest prints the parameter with this in failure messages, so only the format's name appears
// and not the function objects.
void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}

const Format kWebp{"WebP",
                   "webp",
                   80,
                   true,
                   "dwebp",
                   "dwebp -quiet {in} -o {out}",
                   [](Stream& s, const ImageBuffer& im, int q, const EmbeddedMetadata& m) {
                     ProgressRecord pr;
                     // Lossless is sent as quality 100 with the lossless flag set; otherwise q is
                     // passed unchanged with the flag clear, so q = 80 gives {80, false, 4, m}.
                     WriteWebpStream(s, im, WebpOptions{q < 0 ? 100 : q, q < 0, 4, m}, pr);
                   },
                   makeWebpReader};
// The AVIF or HEIC writer at a quality (below 0: lossless).
auto heifWrite(HeifCodec codec) {
  // The codec is captured by value, so kAvif and kHeic each keep their own.
  return [codec](Stream& s, const ImageBuffer& im, int q, const EmbeddedMetadata& m) {
    ProgressRecord pr;
    HeifOptions o(codec);
    // Quality gets q even when it is -1; it is the lossless flag that switches the mode.
    o.quality = q;
    o.lossless = q < 0;
    o.metadata = m;
    WriteHeifStream(s, im, o, pr);
  };
}

// AVIF is expected to support lossless, and our HEIF reader is opened for the AVIF file type.
const Format kAvif{
    "AVIF", "avif", 60, true, "avifdec", "avifdec {in} {out}", heifWrite(HeifCodec::Avif), [] {
      return makeHeifReader(ftAVIF);
    }};
// HEIC has lossless false, so the lossless test only checks that quality -1 is refused.
const Format kHeic{"HEIC",
                   "heic",
                   60,
                   false,
                   "heif-convert",
                   "heif-convert {in} {out}",
                   heifWrite(HeifCodec::Heic),
                   [] { return makeHeifReader(ftHEIF); }};
const Format kJxl{"JXL",
                  "jxl",
                  90,
                  true,
                  "djxl",
                  "djxl {in} {out}",
                  [](Stream& s, const ImageBuffer& im, int q, const EmbeddedMetadata& m) {
                    ProgressRecord pr;
                    // Same mapping as WebP: quality 100 with the lossless flag set for q < 0,
                    // otherwise q as given.
                    WriteJxlStream(s, im, JxlOptions{q < 0 ? 100 : q, q < 0, 4, m}, pr);
                  },
                  makeJxlReader};

// The file is built entirely in memory; the default metadata is empty.
Bytes encode(const Format& f, const ImageBuffer& image, int quality,
             const EmbeddedMetadata& metadata = {}) {
  MemoryStream out;
  f.write(out, image, quality, metadata);
  return out.bytes();
}

// The file decoded by the format's own command-line tool, through a PNG file.
ImageBuffer decodeWithTool(const Format& f, const Bytes& file) {
  // The folder and both files are removed when this function returns, so the PNG is read into
  // memory before that.
  testing::ScopedFolder dir("modern");
  const auto in = dir / (std::string("in.") + f.extension);
  const auto out = dir / "out.png";
  testing::writeBytes(in, file);
  std::string cmd = f.command;
  // Each command holds {in} and {out} once; the 4 and 5 are the lengths of those placeholders.
  cmd.replace(cmd.find("{in}"), 4, testing::quoted(in));
  cmd.replace(cmd.find("{out}"), 5, testing::quoted(out));
  const auto result = testing::runCommand(cmd);
  // A non-zero exit becomes an Error that carries the tool's combined stdout and stderr, so the
  // test fails with the tool's message.
  if (result.status != 0) throw Error(f.tool + std::string(" failed: ") + result.output);
  std::ifstream pngFile(out, std::ios::binary);
  const Bytes png{std::istreambuf_iterator<char>(pngFile), {}};
  // The tool's PNG output is decoded with our PNG reader, page 0, so the comparison covers only
  // the format under test.
  return makePngReader()->load(png, 0, {}, nullptr);
}

ImageBuffer decodeWithOurReader(const Format& f, const Bytes& file) {
  const auto reader = f.reader();
  // This is EXPECT, not ASSERT: if canRead is wrong the load still runs, and both failures are
  // reported.
  EXPECT_TRUE(reader->canRead(file));
  return reader->load(file, 0, {}, nullptr);
}

std::uint8_t alphaAt(const ImageBuffer& image, int x, int y) {
  const ImageBuffer* a = image.alphaChannelOrNull();
  // A picture without an alpha plane counts as fully opaque, so pictures with and without alpha
  // compare as equal where every alpha sample is 255.
  return a ? a->scanLine(y)[x] : 255;
}

// Every colour and opacity the same.
void expectSamePixels(const ImageBuffer& expected, const ImageBuffer& actual, const char* who) {
  // Sizes are ASSERTed first so that the loop below never reads outside either picture.
  ASSERT_EQ(actual.width(), expected.width()) << who;
  ASSERT_EQ(actual.height(), expected.height()) << who;
  EXPECT_EQ(actual.hasAlphaChannel(), expected.hasAlphaChannel()) << who;
  for (int y = 0; y < expected.height(); ++y)
    for (int x = 0; x < expected.width(); ++x) {
      // The first differing pixel stops the test and names its coordinates, instead of flooding
      // the log.
      ASSERT_EQ(colorAt(actual, x, y), colorAt(expected, x, y)) << who << " at " << x << "," << y;
      ASSERT_EQ(alphaAt(actual, x, y), alphaAt(expected, x, y)) << who << " at " << x << "," << y;
    }
}

// Peak signal-to-noise ratio over R, G and B, taken over a's size; b must be at least that large.
// Worked example: an MSE of 20.5 gives 10*log10(65025/20.5) ≈ 35.0 dB. Identical pictures give 99
// instead of dividing by zero.
double psnr(const ImageBuffer& a, const ImageBuffer& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const Rgb p = colorAt(a, x, y), q = colorAt(b, x, y);
      for (int d : {p.r - q.r, p.g - q.g, p.b - q.b}) sum += d * d;
    }
  const double mse = sum / (3.0 * a.width() * a.height());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Largest difference between the channels of a pixel, and between opacities.
struct GreyAlphaError {
  // Largest |r-g| or |g-b| over all decoded pixels; 0 means every pixel is exactly grey. For
  // example, (100,102,99) gives max(2,3) = 3.
  int colourSpread = 0;
  // Mean absolute difference in opacity per pixel, with 255 where a picture has no alpha plane.
  double meanAlphaError = 0;
};
// Loops over the decoded size and expects the source to be at least as large.
GreyAlphaError greyAlphaError(const ImageBuffer& source, const ImageBuffer& decoded) {
  GreyAlphaError e;
  double alphaSum = 0;
  for (int y = 0; y < decoded.height(); ++y)
    for (int x = 0; x < decoded.width(); ++x) {
      const Rgb c = colorAt(decoded, x, y);
      e.colourSpread = std::max({e.colourSpread, std::abs(c.r - c.g), std::abs(c.g - c.b)});
      alphaSum += std::abs(alphaAt(decoded, x, y) - alphaAt(source, x, y));
    }
  e.meanAlphaError = alphaSum / (decoded.width() * decoded.height());
  return e;
}

ImageBuffer photo() {
  return makePngReader()->load(readFixture("photo_plasma.png"), 0, {}, nullptr);
}

ImageBuffer busyRgba(int w, int h) {
  ImageBuffer image = test::makeRgb(w, h, test::busy);
  ImageBuffer alpha(w, h, pf8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) alpha.scanLine(y)[x] = test::busyAlpha(x, y);
  image.setAlphaChannel(std::move(alpha));
  return image;
}

// A smooth grey ramp with a smooth opacity ramp: survives lossy coding nearly unchanged.
ImageBuffer greyRamp(int w, int h, bool withAlpha) {
  // Grey 40+3x and opacity 60+4y; at the largest size used here (48×32) these reach 181 and 184,
  // so neither wraps past 255.
  ImageBuffer image(w, h, pf8g);
  ImageBuffer alpha(w, h, pf8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      image.scanLine(y)[x] = static_cast<std::uint8_t>(40 + 3 * x);
      alpha.scanLine(y)[x] = static_cast<std::uint8_t>(60 + 4 * y);
    }
  if (withAlpha) image.setAlphaChannel(std::move(alpha));
  return image;
}

class ModernWriter : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    // Tests are skipped rather than failed when the format's decoding tool is not installed.
    if (!testing::toolAvailable(GetParam().tool))
      GTEST_SKIP() << GetParam().tool << " is needed (scripts/install-deps.sh test)";
    // HEIC also needs a libheif build that can encode HEVC.
    if (std::string(GetParam().name) == "HEIC" && !heifCanEncode(HeifCodec::Heic))
      GTEST_SKIP() << "libheif has no HEVC encoder here";
  }
};

TEST_P(ModernWriter, PhotoAtTheDefaultQualityKeepsAtLeast35Decibels) {
  const Format& f = GetParam();
  const ImageBuffer source = photo();
  const Bytes file = encode(f, source, f.defaultQuality);
  const ImageBuffer ours = decodeWithOurReader(f, file);
  const ImageBuffer theirs = decodeWithTool(f, file);
  // Only the width of our decode and the height of the tool's decode are checked here; psnr then
  // reads the source's size from both.
  ASSERT_EQ(ours.width(), source.width());
  ASSERT_EQ(theirs.height(), source.height());
  EXPECT_GE(psnr(source, ours), 35.0) << "our reader";
  EXPECT_GE(psnr(source, theirs), 35.0) << f.tool;
  // Lossy really is lossy: the file is far below the raw size.
  EXPECT_LT(file.size(), source.byteSize() / 4);
}

TEST_P(ModernWriter, FileSizeFallsAsQualityFalls) {
  const Format& f = GetParam();
  const ImageBuffer source = photo();
  // SIZE_MAX lets the first quality pass; each later size must be strictly smaller than the one
  // before it.
  std::size_t previous = SIZE_MAX;
  for (int quality : {95, 80, 60, 40, 20}) {
    const std::size_t size = encode(f, source, quality).size();
    EXPECT_LT(size, previous) << "quality " << quality;
    previous = size;
  }
}

TEST_P(ModernWriter, LosslessGivesBackEverySampleWhereTheFormatHasIt) {
  const Format& f = GetParam();
  if (!f.lossless) {
    EXPECT_THROW(encode(f, test::makeRgb(4, 4, test::busy), -1), Error);
    return;
  }
  // Odd-sized RGB, RGBA with varied opacity, and grey with and without alpha cover each layout the
  // writers support.
  for (const ImageBuffer& source : {test::makeRgb(37, 23, test::busy), busyRgba(21, 13),
                                    greyRamp(19, 11, false), greyRamp(19, 11, true)}) {
    const Bytes file = encode(f, source, -1);
    expectSamePixels(source, decodeWithOurReader(f, file), "our reader");
    expectSamePixels(source, decodeWithTool(f, file), f.tool);
  }
}

TEST_P(ModernWriter, GreyAndAlphaSurviveTheDefaultQuality) {
  const Format& f = GetParam();
  const ImageBuffer source = greyRamp(48, 32, true);
  const Bytes file = encode(f, source, f.defaultQuality);
  // Both our reader and the tool must keep the alpha plane and the greyness.
  for (const ImageBuffer& decoded : {decodeWithOurReader(f, file), decodeWithTool(f, file)}) {
    ASSERT_TRUE(decoded.hasAlphaChannel());
    const GreyAlphaError e = greyAlphaError(source, decoded);
    // At most 3 levels of colour drift and a mean opacity error below 2 are accepted for lossy
    // coding.
    EXPECT_LE(e.colourSpread, 3);
    EXPECT_LT(e.meanAlphaError, 2.0);
  }
}

TEST_P(ModernWriter, MetadataAndProfileGoIntoTheFile) {
  const Format& f = GetParam();
  if (!testing::toolAvailable("exiftool")) GTEST_SKIP() << "exiftool is needed";
  // A little-endian TIFF structure with one IFD entry: Make (0x010F, ASCII, 8 bytes at 26).
  const Bytes exif{'E', 'x', 'i',  'f',  0,   0,   'I', 'I', 42,  0,   8,   0, 0, 0,
                   1,   0,   0x0F, 0x01, 2,   0,   8,   0,   0,   0,   26,  0, 0, 0,
                   0,   0,   0,    0,    'P', 'e', 'l', 'm', 'o', 'r', 'a', 0};
  EmbeddedMetadata m;
  m.exif = exif;
  m.icc = readFixture("icc_rgb_gamma18.icc");
  m.xmp =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
      "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='Pelmora test'/></rdf:RDF>"
      "</x:xmpmeta>";
  // Written at the default (lossy) quality, so the metadata must also travel through the lossy
  // path.
  const Bytes file = encode(f, test::makeRgb(16, 16, test::busy), f.defaultQuality, m);

  testing::ScopedFolder dir("modern-meta");
  const auto path = dir / (std::string("m.") + f.extension);
  testing::writeBytes(path, file);
  const auto r = testing::runCommand("exiftool -s -s -s -Make -CreatorTool -ProfileDescription " +
                                     testing::quoted(path));
  // With -s -s -s, exiftool prints bare values one per line, so "Pelmora\n" matches the Make value
  // from the EXIF block exactly.
  EXPECT_NE(r.output.find("Pelmora\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Pelmora test"), std::string::npos) << r.output;
  if (std::string(f.name) == "JXL") {
    // The profile sits inside the codestream, where exiftool does not look.
    const auto info = testing::runCommand("jxlinfo " + testing::quoted(path));
    EXPECT_NE(info.output.find(std::to_string(m.icc.size()) + "-byte ICC profile"),
              std::string::npos)
        << info.output;
  } else {
    // For WebP, AVIF and HEIC, the ProfileDescription that exiftool reports must contain "sRGB
    // built-in".
    EXPECT_NE(r.output.find("sRGB built-in"), std::string::npos) << r.output;
  }
  // Our reader finds the EXIF block as it was given.
  const ImageInfo info = f.reader()->readInfo(file, 0);
  // The comparison covers the whole block, including its "Exif\0\0" header.
  EXPECT_EQ(info.exif, exif);
  // The file still decodes.
  EXPECT_EQ(decodeWithTool(f, file).width(), 16);
}

TEST_P(ModernWriter, EmptyPictureAndFailingStreamThrow) {
  const Format& f = GetParam();
  EXPECT_THROW(encode(f, ImageBuffer(), f.defaultQuality), Error);
  // The write must report the stream's failure as Error, the same as an empty picture.
  testing::FailingStream full(10);
  EXPECT_THROW(f.write(full, test::makeRgb(32, 32, test::busy), f.defaultQuality, {}), Error);
}

// Each instance is named after its format, for example
// ModernWriter.FileSizeFallsAsQualityFalls/WebP.
INSTANTIATE_TEST_SUITE_P(Formats, ModernWriter, ::testing::Values(kWebp, kAvif, kHeic, kJxl),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebpWriter, RefusesPicturesBeyondTheFormatsLimit) {
  MemoryStream out;
  ProgressRecord progress;
  EXPECT_THROW(WriteWebpStream(out, ImageBuffer(16384, 1, pf8g), {}, progress), Error);
}

TEST(ModernWriters, ACancelledSaveWritesNothing) {
  std::atomic<bool> stop{true};
  ProgressRecord progress;
  // The stop flag is already set before the write starts, so the writer must notice it before any
  // byte reaches the stream.
  progress.aborting = &stop;
  MemoryStream out;
  WriteWebpStream(out, test::makeRgb(64, 64, test::busy), {}, progress);
  EXPECT_TRUE(out.bytes().empty());
}

}  // namespace
}  // namespace pelmora

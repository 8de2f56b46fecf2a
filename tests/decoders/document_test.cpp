// The readers of drawn sources: PDF through poppler, SVG through librsvg. Their pages are
// compared with what the libraries' own tools make of the same files (pdftoppm, rsvg-convert);
// a test whose tool is missing is skipped.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

#include "decoders/image_input.h"
#include "decoders/pdf_reader.h"
#include "decoders/reader_registry.h"
#include "decoders/svg_reader.h"
#include "image/error.h"
#include "support/drawn_sources.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Builds load options with only the density set, so a header read and a full load can be given the
// same density and compared.
LoadOptions atDensity(int density) {
  LoadOptions o;
  o.density = density;
  return o;
}

// Runs f and returns the message of a pelmora::Error it throws; any other exception passes through
// and fails the test. A call that throws nothing returns "(no error)", which none of the expected
// messages match.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// An empty message counts as not one line, so an error with no text fails the checks that use
// this.
bool oneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos;
}

// Each test gets a fresh temporary directory holding a three-page PDF, or is skipped when the
// helper cannot make it. dir_ is declared before pdf_ so that it is built first; pdf_'s
// initializer already calls dir_.path().
class PdfReading : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::makeThreePagePdf(pdf_)) GTEST_SKIP() << "Ghostscript (gs) is needed";
  }
  TempDir dir_;
  fs::path pdf_ = dir_.path() / "three.pdf";
};

// With no options the page is drawn at 150 DPI, and readInfo must report the same width and height
// that load then produces.
TEST_F(PdfReading, EveryPageIsAPageAtTheDefault150Dpi) {
  EXPECT_EQ(ImageInput::pageCount(pdf_), 3);
  for (int page = 0; page < 3; ++page) {
    const ImageInfo header = ImageInput::readInfo(pdf_, page);
    ImageInfo info;
    const ImageBuffer image = ImageInput::load(pdf_, page, {}, &info);
    EXPECT_EQ(image.width(), test::kThreePagesAt150[page].width) << page;
    EXPECT_EQ(image.height(), test::kThreePagesAt150[page].height) << page;
    EXPECT_EQ(header.width, image.width());
    EXPECT_EQ(header.height, image.height());
    EXPECT_EQ(info.dpiX, 150);
    EXPECT_EQ(info.dpiY, 150);
    EXPECT_EQ(info.pageCount, 3);
    EXPECT_EQ(info.fileType, ftPDF);
    EXPECT_EQ(image.pixelFormat(), pf24RGB);
    EXPECT_FALSE(image.hasAlphaChannel());
  }
}

TEST_F(PdfReading, PagesMatchPdftoppm) {
  if (!test::haveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is needed";
  ASSERT_TRUE(test::runQuietly("pdftoppm -r 150 -cropbox " + test::quoted(pdf_) + " " +
                               test::quoted(dir_.path() / "ref")));
  for (int page = 0; page < 3; ++page) {
    const ImageBuffer ref =
        test::readPpm(dir_.path() / ("ref-" + std::to_string(page + 1) + ".ppm"));
    ASSERT_FALSE(ref.empty()) << page;
    const ImageBuffer image = ImageInput::load(pdf_, page);
    EXPECT_LE(test::meanDifference(image, ref), 3.0) << "page " << page + 1;
  }
}

// Density 72 maps one PDF point to one pixel; the header and the loaded picture must still agree.
TEST_F(PdfReading, TheDensityDecidesTheSizeOfHeaderAndLoad) {
  for (int page = 0; page < 3; ++page) {
    const ImageInfo header = ImageInput::readInfo(pdf_, page, atDensity(72));
    ImageInfo info;
    const ImageBuffer image = ImageInput::load(pdf_, page, atDensity(72), &info);
    EXPECT_EQ(header.width, test::kThreePagesAt72[page].width);
    EXPECT_EQ(header.height, test::kThreePagesAt72[page].height);
    EXPECT_EQ(image.width(), header.width);
    EXPECT_EQ(image.height(), header.height);
    EXPECT_EQ(info.dpiX, 72);
  }
  // 1..9 are the smallest density, 10; more than 1200 is 1200.
  EXPECT_EQ(ImageInput::readInfo(pdf_, 0, atDensity(3)).width, 85);  // 612 * 10 / 72, up
  // 5000 is clamped to 1200, and 612 * 1200 / 72 = 10200.
  EXPECT_EQ(ImageInput::readInfo(pdf_, 0, atDensity(5000)).width, 10200);
}

// A 300 x 300 wish lets the page be drawn at a reduced scale. The picture may come out larger than
// the wish but never smaller, while the reported header keeps the 150 DPI size of 612 * 150 / 72 =
// 1275.
TEST_F(PdfReading, AReducedLoadIsDrawnSmallerButNotBelowTheWish) {
  LoadOptions o;
  o.desiredWidth = 300;
  o.desiredHeight = 300;
  ImageInfo info;
  const ImageBuffer image = ImageInput::load(pdf_, 0, o, &info);
  EXPECT_EQ(info.width, 1275);  // the header states the full size
  EXPECT_GE(image.width(), 300);
  EXPECT_GE(image.height(), 300);
  EXPECT_LT(image.width(), 400);
}

// Six loads run at once, two rounds of the three pages. They are pushed in page order, so entry i
// is page i % 3 and must match the single-thread result exactly.
TEST_F(PdfReading, PagesLoadOnSeveralThreadsAtOnceAsOnOne) {
  std::vector<ImageBuffer> alone;
  for (int page = 0; page < 3; ++page) alone.push_back(ImageInput::load(pdf_, page, atDensity(60)));
  std::vector<std::future<ImageBuffer>> together;
  for (int round = 0; round < 2; ++round)
    for (int page = 0; page < 3; ++page)
      together.push_back(std::async(std::launch::async, [this, page] {
        return ImageInput::load(pdf_, page, atDensity(60));
      }));
  for (std::size_t i = 0; i < together.size(); ++i)
    EXPECT_EQ(test::meanDifference(together[i].get(), alone[i % 3]), 0.0) << i;
}

// Four inputs are built. locked has a user password; ownerOnly has only an owner password; cut is
// the first third of the bytes; junk is a PDF header followed by filler.
TEST_F(PdfReading, APasswordOrDamageIsAOneLineError) {
  if (!test::haveTool("qpdf")) GTEST_SKIP() << "qpdf is needed";
  const fs::path locked = dir_.path() / "locked.pdf";
  ASSERT_TRUE(test::runQuietly("qpdf --encrypt user owner 256 -- " + test::quoted(pdf_) + " " +
                               test::quoted(locked)));
  const fs::path ownerOnly = dir_.path() / "owner-only.pdf";
  ASSERT_TRUE(test::runQuietly("qpdf --encrypt '' owner 256 -- " + test::quoted(pdf_) + " " +
                               test::quoted(ownerOnly)));
  std::ifstream in(pdf_, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const fs::path cut = dir_.path() / "cut.pdf";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  const fs::path junk = dir_.path() / "junk.pdf";
  std::ofstream(junk, std::ios::binary) << "%PDF-1.7\n" << std::string(500, 'x');

  // Standard error is captured around every call, so any message the PDF library prints on its own
  // shows up in printed.
  testing::internal::CaptureStderr();
  const std::string lockedError = errorOf([&] { ImageInput::load(locked, 0); });
  // pageCount on the locked file must fail with the same message as load, not with a different
  // error or a count.
  const std::string countError = errorOf([&] { ImageInput::pageCount(locked); });
  const std::string cutError = errorOf([&] { ImageInput::load(cut, 0); });
  const std::string junkError = errorOf([&] { ImageInput::readInfo(junk, 0); });
  // Page index 2 at density 72 loads without error, because an empty user password needs no
  // password to open.
  const ImageBuffer opened = ImageInput::load(ownerOnly, 2, atDensity(72));
  const std::string printed = testing::internal::GetCapturedStderr();

  EXPECT_EQ(lockedError, "the PDF is protected by a password");
  EXPECT_EQ(countError, lockedError);
  EXPECT_TRUE(oneLine(cutError) && cutError.starts_with("the PDF is damaged")) << cutError;
  EXPECT_TRUE(oneLine(junkError) && junkError.starts_with("the PDF is damaged")) << junkError;
  EXPECT_EQ(opened.width(), 842);  // an empty user password opens the document
  EXPECT_EQ(printed, "") << "poppler's own messages stay out of standard error";
}

// The limit is global, so it is saved first and restored before any expectation runs. At 1200 DPI
// page 0 is 10200 pixels wide, which is far past a 1,000,000-pixel limit.
TEST_F(PdfReading, APageLargerThanThePixelLimitIsRefusedBeforeDrawing) {
  const std::int64_t limit = ImageBuffer::pixelLimit();
  ImageBuffer::setPixelLimit(1'000'000);
  const std::string error = errorOf([&] { ImageInput::readInfo(pdf_, 0, atDensity(1200)); });
  const std::string loadError = errorOf([&] { ImageInput::load(pdf_, 0, atDensity(1200)); });
  ImageBuffer::setPixelLimit(limit);
  EXPECT_NE(error.find("larger than the limit of 1000000 pixels"), std::string::npos) << error;
  // load must refuse with exactly readInfo's message, since both reject on the page size before
  // any drawing happens.
  EXPECT_EQ(loadError, error);
}

TEST(PdfRegistry, PdfGoesToPopplerByExtensionAndByContent) {
  const ReaderRegistry& registry = ReaderRegistry::instance();
  // The extension lookup is given upper case, so it must match without regard to case.
  const ReadableType* byName = registry.forExtension("PDF");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->code, ftPDF);
  EXPECT_FALSE(byName->fromMagick);
  EXPECT_TRUE(byName->pages);
  // Only the content is checked here: a PDF signature followed by a binary comment line, with no
  // file name involved.
  const std::string head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  const ReadableType* byContent = registry.forContent(
      std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  ASSERT_NE(byContent, nullptr);
  EXPECT_EQ(byContent->code, ftPDF);
  EXPECT_EQ(byContent->description, "Portable Document Format");
}

// ---- SVG --------------------------------------------------------------------------------------

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  // The span points into text without copying it, so text must stay alive while the span is used.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ImageBuffer loadSvgText(const std::string& svg, const LoadOptions& options = {},
                        ImageInfo* info = nullptr) {
  // The file name "drawing.svg" is what sends these bytes to the SVG reader; no file is read from
  // disk.
  return ImageInput::load(bytesOf(svg), "drawing.svg", 0, options, info);
}

// The reference PNG is read back through ImageInput as well. Transparency and colour are compared
// on their own, the colour by putting both pictures over white, so pixels whose colour is hidden
// by zero alpha do not count.
TEST(SvgReading, MatchesRsvgConvertWithItsTransparency) {
  if (!test::haveTool("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is needed";
  TempDir dir;
  const fs::path svg = dir.path() / "drawing.svg";
  const fs::path ref = dir.path() / "ref.png";
  std::ofstream(svg) << test::kDrawingSvg;
  ASSERT_TRUE(test::runQuietly("rsvg-convert -o " + test::quoted(ref) + " " + test::quoted(svg)));
  ImageInfo info;
  const ImageBuffer image = ImageInput::load(svg, 0, {}, &info);
  const ImageBuffer want = ImageInput::load(ref, 0);
  ASSERT_EQ(image.width(), 200);  // its own size: width and height at 96 DPI
  ASSERT_EQ(image.height(), 120);
  EXPECT_EQ(info.dpiX, 96);
  EXPECT_EQ(info.fileType, ftSVG);
  ASSERT_TRUE(image.hasAlphaChannel());
  ASSERT_TRUE(want.hasAlphaChannel());
  EXPECT_LE(test::meanDifference(*image.alphaChannelOrNull(), *want.alphaChannelOrNull()), 2.0);
  EXPECT_LE(test::meanDifference(test::overWhite(image), test::overWhite(want)), 2.0);
  EXPECT_EQ(image.alphaChannelOrNull()->scanLine(0)[0], 0);  // the background stays clear
}

TEST(SvgReading, ADensityScalesTheDrawingAndIsItsResolution) {
  ImageInfo info;
  // 192 / 96 = 2, so the 200 x 120 drawing becomes 400 x 240.
  const ImageBuffer image = loadSvgText(test::kDrawingSvg, atDensity(192), &info);
  EXPECT_EQ(image.width(), 400);
  EXPECT_EQ(image.height(), 240);
  EXPECT_EQ(info.dpiX, 192);
  const ImageInfo header = ImageInput::readInfo(bytesOf(test::kDrawingSvg), "d.svg", 0, atDensity(150));
  EXPECT_EQ(header.width, 313);  // 200 * 150 / 96 = 312.5, rounded up
  // 120 * 150 / 96 = 187.5, rounded up.
  EXPECT_EQ(header.height, 188);
}

TEST(SvgReading, ADrawingWithoutASizeTakesItsViewBoxOrTheDefaultSquare) {
  const std::string viewBoxOnly =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20"><rect width="30" height="20"/></svg>)";
  const std::string percent =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="100%" viewBox="0 0 40 10"><rect width="9" height="9"/></svg>)";
  const std::string nothing =
      R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="30" height="20"/></svg>)";
  // viewBoxOnly takes its 30 x 20 from the viewBox. percent has a width in percent, so its width
  // comes from the viewBox's 40. nothing falls back to kDefaultSvgSide, and at 48 DPI that side is
  // halved.
  EXPECT_EQ(loadSvgText(viewBoxOnly).width(), 30);
  EXPECT_EQ(loadSvgText(viewBoxOnly).height(), 20);
  EXPECT_EQ(loadSvgText(percent).width(), 40);
  EXPECT_EQ(loadSvgText(nothing).width(), kDefaultSvgSide);
  EXPECT_EQ(loadSvgText(nothing).height(), kDefaultSvgSide);
  EXPECT_EQ(loadSvgText(nothing, atDensity(48)).width(), kDefaultSvgSide / 2);
}

// An 8 x 8 red PNG, put together here with zlib.
std::string redPng() {
  // Writes v as four bytes, most significant first, which is the byte order PNG uses.
  const auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // A PNG chunk is the data length, then the type and data, then a CRC-32 over the type and data
  // only.
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(std::uint32_t(data.size())) + body + be32(std::uint32_t(crc));
  };
  // Each of the 8 rows is a filter byte of 0 followed by 8 pixels of three bytes each, for 8 * 25
  // = 200 bytes before compression.
  std::string raw;
  for (int y = 0; y < 8; ++y) {
    raw += '\0';
    for (int x = 0; x < 8; ++x) raw += std::string("\xFF\x00\x00", 3);
  }
  // compressBound gives the largest size compress can need. compress then writes the real size
  // back into size, and the buffer is cut to it.
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  packed.resize(size);
  // The IHDR fields are width 8, height 8, bit depth 8, colour type 2 (RGB), then compression,
  // filter and interlace all 0.
  const std::string header = be32(8) + be32(8) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

// Each group of up to three input bytes becomes a 24-bit value split into four 6-bit indices.
// Missing input bytes are read as zero, and their output positions are written as '='. For
// example, two trailing bytes give three characters and one '='.
std::string base64(const std::string& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint8_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= std::uint8_t(bytes[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? k[v & 63] : '=';
  }
  return out;
}

TEST(SvgReading, ReachesNoOtherFileNorTheNetwork) {
  TempDir dir;
  // The sibling PNG the drawing points at, by a relative and by an absolute address; the same
  // picture inside the drawing (a data: address) is drawn, which shows the check can fail.
  const fs::path sibling = dir.path() / "red.png";
  std::ofstream(sibling, std::ios::binary) << redPng();
  const std::string drawing =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(width="50" height="10">)"
      R"(<image x="0" y="0" width="10" height="10" xlink:href="file:///etc/passwd"/>)"
      R"(<image x="10" y="0" width="10" height="10" xlink:href="red.png"/>)"
      R"(<image x="20" y="0" width="10" height="10" href="file://)" +
      sibling.string() +
      R"("/>)"
      R"(<image x="30" y="0" width="10" height="10" href="http://127.0.0.1:9/x.png"/>)"
      R"(<image x="40" y="0" width="10" height="10" href="data:image/png;base64,)" +
      base64(redPng()) + R"("/>)"
      R"(</svg>)";
  const fs::path svg = dir.path() / "refs.svg";
  std::ofstream(svg) << drawing;

  // The read of events later must not block when nothing happened. With IN_NONBLOCK it returns -1
  // instead, so got <= 0 means the sibling was neither opened nor read.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, sibling.c_str(), IN_OPEN | IN_ACCESS), 0);
  testing::internal::CaptureStderr();
  const ImageBuffer image = ImageInput::load(svg, 0);
  const std::string printed = testing::internal::GetCapturedStderr();
  char events[4096];
  const ssize_t got = read(watch, events, sizeof events);
  close(watch);

  EXPECT_LE(got, 0) << "the sibling file was opened";
  ASSERT_EQ(image.width(), 50);
  const ImageBuffer& alpha = *image.alphaChannelOrNull();
  // Columns 0 to 39 hold the four outside references, which must all stay fully transparent.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(alpha.scanLine(y)[x], 0) << x << "," << y;
  // The colour plane has three bytes per pixel, with alpha kept in a separate plane, so pixel 45
  // starts at byte 135. Column 45 lies inside the inline data: image.
  const std::uint8_t* inlined = image.scanLine(5) + 3 * 45;  // blue, green, red
  EXPECT_EQ(alpha.scanLine(5)[45], 255);
  EXPECT_EQ(inlined[2], 255);
  EXPECT_EQ(inlined[0], 0);
  EXPECT_EQ(printed, "");
}

TEST(SvgReading, CompressedSvgIsReadByNameAndByContent) {
  const std::string plain = test::kDrawingSvg;
  // windowBits 15 + 16 makes deflate write a gzip wrapper. The 32 extra bytes leave room for its
  // header and trailer beyond compressBound.
  uLongf size = compressBound(static_cast<uLong>(plain.size())) + 32;
  std::string gz(size, '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(gz.data());
  z.avail_out = static_cast<uInt>(gz.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  gz.resize(z.total_out);
  deflateEnd(&z);

  const ImageBuffer fromPlain = loadSvgText(plain);
  // With "drawing.bin" the extension points nowhere, so the compressed drawing must be found by
  // its content. Both names must give exactly the plain drawing's pixels.
  for (const char* name : {"drawing.svgz", "drawing.bin"}) {
    const ImageBuffer image = ImageInput::load(bytesOf(gz), name, 0, {}, nullptr);
    EXPECT_EQ(test::meanDifference(image, fromPlain), 0.0) << name;
  }
  const ReadableType* byName = ReaderRegistry::instance().forExtension("svgz");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->code, ftSVG);
  EXPECT_FALSE(byName->fromMagick);
}

TEST(SvgReading, RecognisesSvgAfterItsPrologOnly) {
  // These inputs must be accepted: a byte order mark and spaces, a prolog whose comment holds
  // <html>, a DOCTYPE whose internal subset contains a '>' inside an entity, and a namespaced root
  // element.
  for (const char* yes :
       {"<svg/>", "\xEF\xBB\xBF  <svg xmlns='http://www.w3.org/2000/svg'>",
        "<?xml version='1.0'?>\n<!-- <html> -->\n<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' "
        "'x.dtd' [ <!ENTITY a '>'> ]>\n<svg>",
        "<svg:svg xmlns:svg='http://www.w3.org/2000/svg'>"})
    EXPECT_TRUE(looksLikeSvg(bytesOf(yes))) << yes;
  // These must be rejected: a root that only starts with "svg", text or another element before
  // <svg>, a comment that never closes, a non-SVG XML root, and gzip bytes, which are not
  // decompressed by this check.
  for (const char* no : {"", "<", "<svgx>", "<html><svg>", "text <svg>", "<!-- <svg> never ends",
                         "<?xml version='1.0'?><root/>", "\x1F\x8B\x08\x00garbage"})
    EXPECT_FALSE(looksLikeSvg(bytesOf(no))) << no;
}

// A truncated element has to become a single-line error that carries the librsvg text. A zero
// width has to become a size error of its own, and neither case may print anything.
TEST(SvgReading, ABrokenDrawingIsAOneLineErrorAndPrintsNothing) {
  testing::internal::CaptureStderr();
  const std::string cut = errorOf([] { loadSvgText("<svg xmlns='http://www.w3.org/2000/svg'><rect"); });
  const std::string zero = errorOf([] {
    loadSvgText("<svg xmlns='http://www.w3.org/2000/svg' width='0' height='10'/>");
  });
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(oneLine(cut) && cut.starts_with("the SVG cannot be read (librsvg: ")) << cut;
  EXPECT_TRUE(oneLine(zero) && zero.starts_with("the SVG has no size")) << zero;
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace pelmora

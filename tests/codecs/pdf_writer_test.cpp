/*
 * Tests the PDF writer from its smallest helpers up to whole documents: the run-length coder, the
 * text forms of numbers, strings and names, page placement, the exact byte layout of a document
 * and the compression chosen for each kind of page. Documents are written into memory with fixed
 * clock and file-identifier hooks, so the output is predictable byte for byte, and objectText
 * picks single objects out of it. When poppler-utils and qpdf are installed, PdfRenderTest saves
 * files, has qpdf check them, and renders or extracts their pages to compare with the source
 * pictures. Some of these tests build merged documents through ImageIO's Begin, Add and End calls.
 * TemporaryFolderTest points TMPDIR at its own folder and checks that parked page pixels live only
 * in an unnamed file, which is gone whether the document ends, is dropped or fails.
 */
#include "codecs/pdf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/image_io.h"
#include "codecs/library_readback.h"
#include "codecs/page_render.h"
#include "decoders/image_input.h"
#include "image/convert.h"
#include "image/error.h"
#include "support/pictures.h"

namespace pelmora {
namespace {

using testing::Raster;
using testing::ScopedFolder;

using test::makeRgb;

// Every pixel different from its neighbours: a lossless path must give each one back.
Rgb busy(int x, int y) {
  // The casts wrap the products modulo 256, and blue flips between 30 and 200 over cells of 4 by 3
  // pixels; for example, (1, 0) gives {5, 3, 30}.
  return Rgb{static_cast<std::uint8_t>(x * 5 + y), static_cast<std::uint8_t>(y * 7 + 3 * x),
             static_cast<std::uint8_t>((x / 4 + y / 3) % 2 ? 200 : 30)};
}
// Gentle gradients that JPEG keeps closely.
Rgb gentle(int x, int y) {
  // At the sizes used here, up to 37 by 23, red stays at or below 148 and green at or below 126,
  // so no channel wraps and neighbours differ by just 3.
  return Rgb{static_cast<std::uint8_t>(40 + x * 3), static_cast<std::uint8_t>(60 + y * 3), 150};
}
// Flat blocks of ten by ten pixels, for checks after scaling.
Rgb blocks(int x, int y) {
  // For example, pixel (25, 13) lies in block (2, 1) and gives {46, 215, 220}; blue alternates
  // like a checkerboard between 10 and 220.
  const int bx = x / 10, by = y / 10;
  return Rgb{static_cast<std::uint8_t>(bx * 23), static_cast<std::uint8_t>(255 - by * 40),
             static_cast<std::uint8_t>((bx + by) % 2 ? 220 : 10)};
}

// Scattered white pixels and a white band from x = 21 to 29.
ImageBuffer makeBits(int w, int h) {
  // The predicate is true for the pixels that render white; the merge test checks that (25, 7),
  // inside the band, comes back white.
  return test::makeBits(
      w, h, [](int x, int y) { return (x * x + y * 3) % 11 < 6 || (x > 20 && x < 30); });
}

// The clock and file identifier are replaced so that repeated runs write identical bytes, which
// lets the layout test compare a whole file and the Info tests compare the CreationDate text
// exactly.
PdfDocumentHooks fixedHooks() {
  PdfDocumentHooks hooks;
  hooks.clock = [] {
    LocalDateTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 5;
    t.hour = 7;
    t.minute = 8;
    t.second = 9;
    return t;
  };
  hooks.fileId = [] {
    std::array<std::uint8_t, 16> id{};
    // Byte i is 0x10 * i + 0xA, so the bytes run 0x0A, 0x1A, … 0xFA, which is the hex string the
    // layout test expects twice in the trailer's /ID.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0x10 * i + 0xA);
    return id;
  };
  return hooks;
}

// Writes the pages as one document into memory.
std::string writePdf(const std::vector<const ImageBuffer*>& pages, IOParams& params,
                     std::vector<WritePlan>* plans = nullptr) {
  // The document is opened through a factory with the fixed hooks. params is passed by reference
  // so callers can check afterwards that the writer left it unchanged, and plans, when given,
  // receives the writer's plan for each page.
  return testing::writeDocumentText(
      [&](std::unique_ptr<Stream> out) {
        return BeginPdfDocumentStream(std::move(out), params, fixedHooks());
      },
      pages, params, plans);
}

// The text of object n, between "n 0 obj\n" and "\nendobj".
std::string objectText(const std::string& pdf, int n) {
  // The leading newline keeps a search for object 1 from matching inside "11 0 obj". An object
  // that is absent gives an empty string, which tests use to assert that no such object exists.
  const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  const std::size_t at = pdf.find(head);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + head.size();
  // If no "\nendobj\n" follows, find gives npos and substr takes the rest of the text.
  return pdf.substr(begin, pdf.find("\nendobj\n", begin) - begin);
}

int pdfPageCount(const std::filesystem::path& pdf) {
  // atoi skips the spaces after "Pages:". The result is -1 when pdfinfo printed no such line, for
  // example when it failed to open the file.
  const auto r = testing::runCommand("pdfinfo " + testing::quoted(pdf));
  const std::size_t at = r.output.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(r.output.c_str() + at + 6);
}

void expectQpdfAccepts(const std::filesystem::path& pdf) {
  // Both the exit status and qpdf's success sentence are required; on failure, the whole tool
  // output is attached to the message.
  const auto r = testing::runCommand("qpdf --check " + testing::quoted(pdf));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("No syntax or stream encoding errors"), std::string::npos) << r.output;
}

bool pdfToolsPresent() {
  // Rendering needs pdftoppm, structure checks need qpdf, and page counts need pdfinfo, so all
  // three must be present.
  return testing::toolAvailable("pdftoppm") && testing::toolAvailable("qpdf") &&
         testing::toolAvailable("pdfinfo");
}

// ---------------------------------------------------------------------------------------------

TEST(PdfRunLength, CodesRunsLiteralGroupsAndTheEndByte) {
  using Bytes = std::vector<std::uint8_t>;
  // None of these 130 bytes equals its neighbour, so they can only be coded as literal groups.
  Bytes distinct130(130);
  for (std::size_t i = 0; i < distinct130.size(); ++i)
    distinct130[i] = static_cast<std::uint8_t>(i);
  // (128 - 1) and the first 128 bytes, then (2 - 1) and the last two, then the end byte.
  Bytes distinct130Coded;
  // A header below 128 means header + 1 literal bytes follow; 127 announces the largest group, 128
  // bytes.
  distinct130Coded.push_back(127);
  for (int i = 0; i < 128; ++i) distinct130Coded.push_back(static_cast<std::uint8_t>(i));
  // Header 1 announces the two remaining literals 128 and 129, and the last 128 is the end byte.
  for (const int b : {1, 128, 129, 128}) distinct130Coded.push_back(static_cast<std::uint8_t>(b));
  struct Case {
    const char* name;
    Bytes data;
    Bytes coded;
  };
  // A run of n equal bytes is coded as 257 - n followed by the byte, so a pair gives 255 and a run
  // of 128 gives 129. A run of 130 therefore splits into 128 (129, 9) and 2 (255, 9), while a run
  // of 129 leaves one byte that must go as a literal group (0, 9).
  const Case cases[] = {
      {"documented example", {'A', 'B', 'C', 'C', 'C'}, {2, 'A', 'B', 'C', 255, 'C', 128}},
      {"nothing", {}, {128}},
      {"one byte", {7}, {0, 7, 128}},
      {"a pair is a run", {7, 7}, {255, 7, 128}},
      {"runs stop at 128", Bytes(130, 9), {129, 9, 255, 9, 128}},
      {"a run of 129 leaves a literal byte", Bytes(129, 9), {129, 9, 0, 9, 128}},
      {"literal groups stop at 128", distinct130, distinct130Coded},
      // The byte that equals its successor closes the literal group, splitting the pair.
      {"a pair after a literal is split", {1, 2, 2, 3}, {1, 1, 2, 1, 2, 3, 128}},
      {"a run after a literal", {1, 2, 2, 2}, {1, 1, 2, 255, 2, 128}},
  };
  // Each case uses a fresh encoder; finish appends the end byte 128, which is why even empty input
  // codes to {128}.
  for (const Case& c : cases) {
    Bytes out;
    RunLengthEncoder rle(out);
    rle.put(c.data.data(), c.data.size());
    rle.finish();
    EXPECT_EQ(out, c.coded) << c.name;
  }
}

// Decodes the run-length form back; false when it is malformed.
bool runLengthDecode(const std::vector<std::uint8_t>& coded, std::vector<std::uint8_t>& out) {
  // A header n below 128 copies the next n + 1 bytes, a header above 128 repeats the next byte 257
  // - n times, and 128 ends the data. For example, {255, 7, 128} decodes to {7, 7}.
  std::size_t i = 0;
  while (i < coded.size()) {
    const int n = coded[i++];
    // The end byte must be the very last byte; anything after it counts as malformed.
    if (n == 128) return i == coded.size();
    if (n < 128) {
      // A literal group that claims more bytes than remain is rejected instead of being read past
      // the end.
      if (i + n + 1 > coded.size()) return false;
      out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(i),
                 coded.begin() + static_cast<std::ptrdiff_t>(i + n + 1));
      i += n + 1;
    } else {
      // A run header with no byte after it is malformed.
      if (i >= coded.size()) return false;
      out.insert(out.end(), static_cast<std::size_t>(257 - n), coded[i++]);
    }
  }
  // Running out of input without the end byte is also rejected.
  return false;
}

// Feeding pieces of 997 bytes cuts runs and literal groups at arbitrary places, so the coder must
// carry its state across put calls; its output must match the single-call coding exactly and
// decode back to the data.
TEST(PdfRunLength, LongDataInPiecesDecodesBackAndMatchesTheWholeCoding) {
  // Long enough to cross the coder's internal chunks, with runs and literals of every length.
  std::vector<std::uint8_t> data;
  // The fixed seed makes the data, and any failure, reproducible.
  std::mt19937 random(7);
  while (data.size() < 300000) {
    // Lengths from 1 to 300 cover short pieces and pieces past both 128-byte limits.
    const int length = static_cast<int>(random() % 300) + 1;
    const auto value = static_cast<std::uint8_t>(random());
    if (random() % 2)
      data.insert(data.end(), static_cast<std::size_t>(length), value);
    else
      for (int i = 0; i < length; ++i) data.push_back(static_cast<std::uint8_t>(random()));
  }
  std::vector<std::uint8_t> whole;
  RunLengthEncoder one(whole);
  one.put(data.data(), data.size());
  one.finish();
  std::vector<std::uint8_t> pieces;
  RunLengthEncoder many(pieces);
  // The last piece is shorter: min takes only what remains after the final multiple of 997.
  for (std::size_t i = 0; i < data.size(); i += 997)
    many.put(data.data() + i, std::min<std::size_t>(997, data.size() - i));
  many.finish();
  EXPECT_EQ(pieces, whole);
  std::vector<std::uint8_t> decoded;
  ASSERT_TRUE(runLengthDecode(whole, decoded));
  EXPECT_EQ(decoded, data);
}

// pdfReal drops the decimals of whole numbers, while pdfFixed2 always writes two; both must use a
// point whatever the C locale says.
TEST(PdfText, RealsStringsAndNames) {
  struct RealCase {
    double value;
    const char* real;
    const char* fixed;
  };
  // 2.125 is expected as "2.12", not "2.13", in both forms.
  const RealCase reals[] = {
      {1.0, "1", "1.00"},          {0.0, "0", "0.00"},      {-0.5, "-0.50", "-0.50"},
      {297.5, "297.50", "297.50"}, {2.125, "2.12", "2.12"}, {595, "595", "595.00"},
  };
  const auto check = [&](const char* locale) {
    for (const RealCase& c : reals) {
      EXPECT_EQ(pdfReal(c.value), c.real) << c.value << " " << locale;
      EXPECT_EQ(pdfFixed2(c.value), c.fixed) << c.value << " " << locale;
    }
  };
  check("C");
  // The current locale is saved, and a German locale is tried under either common spelling because
  // its decimal separator is a comma.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // If neither locale is installed, only the "C" results are checked.
  if (std::setlocale(LC_ALL, "de_DE.utf8") || std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 0.5);
    EXPECT_STREQ(probe, "0,50");  // the locale really writes a comma
    check("de_DE");
  }
  // The saved locale is restored so later tests format numbers as before.
  std::setlocale(LC_ALL, previous.c_str());

  // Parentheses and the backslash get a backslash before them, and carriage return, newline, form
  // feed, tab and backspace become their backslash letter forms.
  EXPECT_EQ(pdfString("a(b)c\\d\r\n\f\t\b"), "(a\\(b\\)c\\\\d\\r\\n\\f\\t\\b)");
  // Space, '#', '/' and bytes outside ASCII are written as '#' and two upper-case hex digits, one
  // escape for each byte of the UTF-8 sequence.
  EXPECT_EQ(pdfName("A B#/\xC3\xA9"), "/A#20B#23#2F#C3#A9");
  // Each element is followed by a space, even the last one before ']', and the real is written
  // with two decimals.
  EXPECT_EQ(
      PdfValue::array({PdfValue::integer(0), PdfValue::real(2.5), PdfValue::name("X")}).text(),
      "[0 2.50 /X ]");
  // Setting an existing key replaces its value in its first position instead of appending it,
  // insert(0, …) puts an entry before all others, and an empty dictionary prints as "<< >>".
  PdfValue dict = PdfValue::dictionary();
  dict.set("B", PdfValue::boolean(true));
  dict.set("A", PdfValue::reference(4));
  dict.set("B", PdfValue::boolean(false));  // replaced where it stands
  dict.insert(0, "First", PdfValue::dictionary());
  EXPECT_EQ(dict.text(), "<< /First << >>\n/B false\n/A 4 0 R\n>>");
}

TEST(PdfPlacementTest, FitsThePictureIntoTheTopLeftOfTheMarginBox) {
  struct Case {
    int iw, ih, paperW, paperH, margin;
    PdfPlacement expected;
  };
  // Expected fields are page width, page height, drawn width, drawn height, left and top; top is
  // measured up from the bottom of the page. For example, with automatic paper, 100 by 50 with
  // margin 20 gives a 140 by 90 page and top = 90 - 20 = 70. The tall case fits 822 points of
  // height, so the width is 40 * 822 / 100 = 328.8, which rounds to 329.
  const Case cases[] = {
      // Paper "Auto": the page takes the picture's size plus the margins.
      {100, 50, 0, 0, 20, {140, 90, 100, 50, 20, 70}},
      // Enlarged to the paper's width, at the top of the page.
      {100, 40, 595, 842, 0, {595, 842, 595, 238, 0, 842}},
      // A tall picture takes the paper's height.
      {40, 100, 595, 842, 10, {595, 842, 329, 822, 10, 832}},
      // Halves go to the even neighbour: 2.5 becomes 2.
      {2, 1, 5, 842, 0, {5, 842, 5, 2, 0, 842}},
      // A margin that leaves no room still draws one point.
      {10, 10, 100, 100, 60, {100, 100, 1, 1, 60, 40}},
  };
  for (const Case& c : cases) {
    const PdfPlacement p = pdfPlacement(c.iw, c.ih, c.paperW, c.paperH, c.margin);
    EXPECT_EQ(p.pageWidth, c.expected.pageWidth) << c.iw << "x" << c.ih;
    EXPECT_EQ(p.pageHeight, c.expected.pageHeight) << c.iw << "x" << c.ih;
    EXPECT_EQ(p.drawnWidth, c.expected.drawnWidth) << c.iw << "x" << c.ih;
    EXPECT_EQ(p.drawnHeight, c.expected.drawnHeight) << c.iw << "x" << c.ih;
    EXPECT_EQ(p.left, c.expected.left) << c.iw << "x" << c.ih;
    EXPECT_EQ(p.top, c.expected.top) << c.iw << "x" << c.ih;
  }
}

// ---------------------------------------------------------------------------------------------
// Layout

TEST(PdfWriter, OneColourPageWithoutAlphaIsLaidOutByteForByte) {
  // Two RGB pixels with no alpha and no compression give a document small enough to spell out in
  // full.
  ImageBuffer image = makeRgb(2, 1, [](int x, int) {
    return x == 0 ? Rgb{1, 2, 3} : Rgb{4, 5, 6};
  });
  IOParams params;
  params.PdfCompressionKind = PdfCompression::None;
  const std::string pdf = writePdf({&image}, params);

  // The first matrix moves to the centre of the drawn area (595 / 2 = 297.50 across, 842 - 298 / 2
  // = 693 up), the second scales the unit square to 595 by 298, and the third shifts it back by
  // half. The drawn height of 2 by 1 enlarged to width 595 is 297.5, rounded to the even 298.
  const std::string content =
      "\nq\n1. 0. 0. 1. 297.50 693.00 cm\n595.00 0. 0. 298.00 0. 0. cm"
      "\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n/lm0 Do\nQ";
  // Objects 1 to 7 are the catalog, the shared resources, the Info dictionary, the page content,
  // the page, the image and the page tree. The image's Length 6 is 2 pixels of 3 bytes.
  const std::string objects[] = {
      "<< /Type /Catalog\n/Pages 7 0 R\n>>",
      "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm0 6 0 R\n>>\n/Font << >>\n"
      "/ExtGState << /GSF255 << /ca 1\n>>\n>>\n>>",
      "<< /CreationDate (D:20240305070809)\n>>",
      "<< /Length " + std::to_string(content.size()) + "\n>>\nstream\n" + content + "\nendstream",
      "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n"
      "/Parent 7 0 R\n>>",
      "<< /Type /XObject\n/Subtype /Image\n/Length 6\n/ColorSpace /DeviceRGB\n"
      "/BitsPerComponent 8\n/Width 2\n/Height 1\n>>\nstream\n\x01\x02\x03\x04\x05\x06\nendstream",
      "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>",
  };
  // The header is followed by the binary comment line, exactly as the writer must emit it.
  std::string expected = "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n";
  // "0 8" covers object 0, the free head of the list, plus the 7 objects.
  std::string xref = "xref\n0 8\n0000000000 65535 f \n";
  for (int i = 0; i < 7; ++i) {
    char entry[24];
    // Each entry records the byte offset at which its object starts, as 10 zero-padded digits, so
    // it is taken before the object is appended.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", expected.size());
    xref += entry;
    expected += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // This is the fixed identifier from fixedHooks in upper-case hex, repeated as both halves of
  // /ID.
  const std::string id = "<0A1A2A3A4A5A6A7A8A9AAABACADAEAFA>";
  // startxref gives the offset of the "xref" keyword, which is the length of everything before it.
  const std::string startxref = std::to_string(expected.size());
  expected += xref + "trailer\n<< /Size 8\n/Root 1 0 R\n/Info 3 0 R\n/ID [" + id + " " + id +
              "]>>\nstartxref\n" + startxref + "\n%%EOF\n";
  EXPECT_EQ(pdf, expected);
}

// With no information set, only CreationDate is written.
TEST(PdfWriter, InformationEntriesInTheirOrderOnlyWhenSet) {
  ImageBuffer image = makeRgb(4, 4, busy);
  IOParams params;
  EXPECT_EQ(objectText(writePdf({&image}, params), 3), "<< /CreationDate (D:20240305070809)\n>>");

  // The fields are set in a different order from the one in which they must appear: Title, Author,
  // Keywords, Producer, then CreationDate. The parentheses in the title are escaped.
  params.PdfProducer = "P";
  params.PdfKeywords = "k";
  params.PdfAuthor = "A";
  params.PdfTitle = "T (1)";
  EXPECT_EQ(objectText(writePdf({&image}, params), 3),
            "<< /Title (T \\(1\\))\n/Author (A)\n/Keywords (k)\n/Producer (P)\n"
            "/CreationDate (D:20240305070809)\n>>");

  // ResetInfo must clear all four text fields.
  params.ResetInfo();
  EXPECT_TRUE(params.PdfTitle.empty() && params.PdfAuthor.empty() && params.PdfKeywords.empty() &&
              params.PdfProducer.empty());
}

// Each page takes a content, page and image object (4 to 6, then 7 to 9), so the page tree becomes
// object 10. Both images are named in order, lm0 and lm1, inside the one shared resources object
// 2.
TEST(PdfWriter, TwoPagesShareTheResourcesAndNameTheirImagesInOrder) {
  ImageBuffer a = makeRgb(4, 3, busy);
  ImageBuffer b = makeRgb(3, 4, busy);
  IOParams params;
  const std::string pdf = writePdf({&a, &b}, params);
  // Page objects appear in the kids list in the order the pages were added.
  EXPECT_EQ(objectText(pdf, 10), "<< /Type /Pages\n/Kids [5 0 R 8 0 R ]\n/Count 2\n>>");
  EXPECT_EQ(objectText(pdf, 2),
            "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm0 6 0 R\n/lm1 9 0 R\n>>\n/Font << >>\n"
            "/ExtGState << /GSF255 << /ca 1\n>>\n>>\n>>");
  EXPECT_NE(objectText(pdf, 7).find("/lm1 Do"), std::string::npos);
  EXPECT_NE(objectText(pdf, 8).find("/Contents 7 0 R\n/Parent 10 0 R"), std::string::npos);
}

// Setting one alpha sample to 7 leaves every other sample at 255.
TEST(PdfWriter, AlphaBecomesASoftMaskStreamBeforeTheImage) {
  ImageBuffer image = makeRgb(3, 2, busy);
  image.alphaChannel().scanLine(1)[2] = 7;
  IOParams params;
  params.PdfCompressionKind = PdfCompression::None;
  const std::string pdf = writePdf({&image}, params);
  // The mask is object 6 and comes before the picture, one grey byte per pixel: 3 * 2 = 6 bytes.
  EXPECT_EQ(objectText(pdf, 6),
            "<< /Length 6\n/Type /XObject\n/Subtype /Image\n/ColorSpace /DeviceGray\n"
            "/BitsPerComponent 8\n/Width 3\n/Height 2\n>>\nstream\n"
            "\xFF\xFF\xFF\xFF\xFF\x07\nendstream");
  const std::string picture = objectText(pdf, 7);
  // The picture's dictionary starts with its Length of 3 * 2 * 3 = 18 bytes and ends by pointing
  // at the mask.
  EXPECT_EQ(picture.rfind("<< /Type /XObject\n/Subtype /Image\n/Length 18\n", 0), 0u) << picture;
  EXPECT_NE(picture.find("/Width 3\n/Height 2\n/SMask 6 0 R\n>>"), std::string::npos) << picture;
  // The mask took the first image index.
  EXPECT_NE(objectText(pdf, 2).find("/XObject << /lm1 7 0 R\n>>"), std::string::npos);

  // A bilevel picture has no mask.
  ImageBuffer bits = makeBits(9, 2);
  // The call gives the bilevel picture an alpha channel, which the writer must still leave without
  // a mask: object 7 is then the page tree, and object 8 does not exist.
  bits.alphaChannel();
  const std::string bilevel = writePdf({&bits}, params);
  EXPECT_EQ(objectText(bilevel, 6).find("SMask"), std::string::npos);
  EXPECT_EQ(objectText(bilevel, 7).rfind("<< /Type /Pages", 0), 0u);
  EXPECT_EQ(objectText(bilevel, 8), "");
}

// The integer codes map as 0 None, 1 RunLength, 2 Group 4, 3 Group 3, 4 JPEG, 5 LZW. The fax
// codings apply only to bilevel pages, so colour falls back to plain storage. JPEG on a bilevel
// page becomes Group 3, and a grey page is written as RGB.
TEST(PdfWriter, CompressionChoicesByKindOfPage) {
  ImageBuffer colour = makeRgb(5, 3, busy);
  ImageBuffer bits = makeBits(11, 3);
  ImageBuffer grey(5, 3, pf8g);  // converted to RGB
  struct Case {
    const char* name;
    const ImageBuffer* image;
    int compression;
    std::string dictionaryPart;
    int compressionAfter;
    int bitsPerSample, samplesPerPixel;
  };
  // Length 45 is 5 * 3 pixels of 3 bytes. The bilevel Length 6 is 11 pixels packed into 2 bytes
  // per row, times 3 rows.
  const Case cases[] = {
      {"colour, none", &colour, 0, "/Length 45\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", 0,
       8, 3},
      {"colour, run-length", &colour, 1, "/Filter [/RunLengthDecode ]\n/ColorSpace /DeviceRGB\n", 1,
       8, 3},
      {"colour, Group 4 is stored plain", &colour, 2, "/Length 45\n/ColorSpace /DeviceRGB\n", 0, 8,
       3},
      {"colour, Group 3 is stored plain", &colour, 3, "/Length 45\n/ColorSpace /DeviceRGB\n", 0, 8,
       3},
      {"colour, JPEG", &colour, 4, "/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n", 4, 8, 3},
      {"colour, LZW", &colour, 5, "/Filter /LZWDecode\n/ColorSpace /DeviceRGB\n", 5, 8, 3},
      {"grey becomes colour", &grey, 0, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", 0, 8, 3},
      {"bilevel, none", &bits, 0, "/Length 6\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", 0, 1,
       1},
      {"bilevel, run-length", &bits, 1, "/Filter [/RunLengthDecode ]\n/ColorSpace /DeviceGray\n", 1,
       1, 1},
      {"bilevel, Group 4", &bits, 2,
       "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 11\n/Rows 3\n"
       "/EndOfLine false\n/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>\n"
       "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n/Width 11\n/Height 3\n>>",
       2, 1, 1},
      {"bilevel, Group 3", &bits, 3, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n", 3, 1, 1},
      {"bilevel, JPEG becomes Group 3", &bits, 4, "/DecodeParms << /K 1\n", 3, 1, 1},
      {"bilevel, LZW", &bits, 5, "/Filter /LZWDecode\n/ColorSpace /DeviceGray\n", 5, 1, 1},
  };
  for (const Case& c : cases) {
    IOParams params;
    // These deliberately wrong values show that the plan's bits and samples come from the page
    // kind, not from params.
    params.BitsPerSample = 4;  // as a 16-colour choice leaves it
    params.SamplesPerPixel = 1;
    params.PdfCompressionKind = static_cast<PdfCompression>(c.compression);
    std::vector<WritePlan> plans;
    const std::string picture = objectText(writePdf({c.image}, params, &plans), 6);
    EXPECT_NE(picture.find(c.dictionaryPart), std::string::npos) << c.name << "\n" << picture;
    ASSERT_EQ(plans.size(), 1u) << c.name;
    EXPECT_EQ(plans[0].pdfCompression, static_cast<PdfCompression>(c.compressionAfter)) << c.name;
    EXPECT_EQ(plans[0].bitsPerSample, c.bitsPerSample) << c.name;
    EXPECT_EQ(plans[0].samplesPerPixel, c.samplesPerPixel) << c.name;
    // Fallbacks are recorded only in the plan; the caller's compression choice must stay as it
    // was.
    EXPECT_EQ(params.PdfCompressionKind, static_cast<PdfCompression>(c.compression)) << c.name;
  }
}

// Without fixedHooks, the real identifier source is used.
TEST(PdfWriter, EachDocumentGetsAFreshIdentifier) {
  ImageBuffer image = makeRgb(2, 2, busy);
  IOParams params;
  const auto idOf = [&] {
    MemoryStream memory;
    // The stream writes into memory that outlives the document, so the bytes can be read after
    // end.
    auto document = BeginPdfDocumentStream(std::make_unique<testing::LentStream>(memory), params);
    ProgressRecord progress;
    document->addPage(image, params, progress);
    document->end(progress);
    const std::string pdf = testing::textOf(memory.bytes());
    const std::size_t at = pdf.find("/ID [<");
    // The offset of "/ID [<" plus 5 lands on '<', and 34 characters are '<', 32 hex digits and
    // '>'.
    return at == std::string::npos ? std::string() : pdf.substr(at + 5, 34);
  };
  const std::string first = idOf();
  ASSERT_EQ(first.size(), 34u);
  // Characters 1 to 32 must all be upper-case hex, so the first other character is the closing '>'
  // at position 33.
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF", 1), 33u) << first;
  // A second document with the same page must get a different identifier.
  EXPECT_NE(idOf(), first);
}

// ---------------------------------------------------------------------------------------------
// Read back by poppler and checked by qpdf

class PdfRenderTest : public ::testing::Test {
 protected:
  // Without the tools, every test of this fixture is skipped rather than failed.
  void SetUp() override {
    if (!pdfToolsPresent()) GTEST_SKIP() << "poppler-utils and qpdf are needed";
  }
  // Cases reuse the same file name, each save replacing the previous file in the scoped folder.
  std::filesystem::path save(const std::string& name, const std::vector<const ImageBuffer*>& pages,
                             IOParams& params) {
    const auto path = folder_ / name;
    const std::string pdf = writePdf(pages, params);
    testing::writeBytes(path, {pdf.begin(), pdf.end()});
    return path;
  }
  ScopedFolder folder_{"pdf"};
};

// With paper width and height at 0, the page is the picture's size, so each raster pixel is one
// picture pixel. Lossless codings must match exactly, and JPEG must only stay within a mean
// difference.
TEST_F(PdfRenderTest, EveryCompressionRendersBackToThePicture) {
  ImageBuffer colour = makeRgb(37, 23, busy);
  ImageBuffer smooth = makeRgb(37, 23, gentle);
  ImageBuffer bits = makeBits(45, 21);
  struct Case {
    const char* name;
    const ImageBuffer* image;
    int compression;
    int jpegColorSpace;
    double meanTolerance;  // mean difference per sample allowed (0: exact)
  };
  const Case cases[] = {
      {"colour none", &colour, 0, 2, 0},
      {"colour LZW", &colour, 5, 2, 0},
      {"colour JPEG", &smooth, 4, 2, 3},
      {"colour JPEG, RGB", &smooth, 4, 0, 3},
      // poppler turns ink into light by a model of its own, not by the simple formula.
      {"colour JPEG, CMYK", &smooth, 4, 3, 20},
      {"bilevel none", &bits, 0, 2, 0},
      {"bilevel run-length", &bits, 1, 2, 0},
      {"bilevel Group 4", &bits, 2, 2, 0},
      {"bilevel Group 3", &bits, 3, 2, 0},
      {"bilevel LZW", &bits, 5, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IOParams params;
    // Paper size 0 selects the automatic page size shown by the placement test.
    params.PdfPaperWidth = params.PdfPaperHeight = 0;  // one point per pixel
    params.PdfCompressionKind = static_cast<PdfCompression>(c.compression);
    params.JpegColorSpace = static_cast<std::uint8_t>(c.jpegColorSpace);
    params.JpegQuality = 95;
    const auto path = save("c.pdf", {c.image}, params);
    expectQpdfAccepts(path);
    const Raster r = testing::renderPdfPage(path, 1, 4);
    ASSERT_EQ(r.width, c.image->width());
    ASSERT_EQ(r.height, c.image->height());
    const testing::RenderDifference d = testing::differenceFrom(r, *c.image);
    // A tolerance of 0 asks for the worst sample to be exact, not just the mean.
    if (c.meanTolerance == 0)
      EXPECT_EQ(d.worst, 0);
    else
      EXPECT_LE(d.mean, c.meanTolerance);
  }
}

// The JPEG colour space setting 1 must give a grey image: red equals green at each sampled point,
// within 4 of greyLevel of the source colour.
TEST_F(PdfRenderTest, GreyJpegRendersAsGrey) {
  ImageBuffer smooth = makeRgb(24, 16, gentle);
  IOParams params;
  params.PdfPaperWidth = params.PdfPaperHeight = 0;
  params.PdfCompressionKind = PdfCompression::Jpeg;
  params.JpegColorSpace = 1;
  params.JpegQuality = 95;
  const auto path = save("grey.pdf", {&smooth}, params);
  expectQpdfAccepts(path);
  const Raster r = testing::renderPdfPage(path);
  ASSERT_EQ(r.width, 24);
  for (const auto& [x, y] : std::initializer_list<std::pair<int, int>>{{3, 3}, {20, 12}, {12, 8}}) {
    const Rgb got = r.at(x, y);
    const Rgb want = gentle(x, y);
    EXPECT_EQ(got.r, got.g);
    EXPECT_NEAR(got.r, greyLevel(want.r, want.g, want.b), 4) << x << "," << y;
  }
}

TEST_F(PdfRenderTest, PlacementOnPaperAndMargin) {
  struct Case {
    const char* name;
    int iw, ih, paperW, paperH, margin;
    int left, top, drawnW, drawnH;  // in raster pixels (rows counted from the top)
  };
  // Raster positions count rows from the top. A5 with margin 28 leaves 365 by 539 points, so the
  // tall picture gets height 539 and width 40 * 539 / 100 = 215.6, which rounds to 216.
  const Case cases[] = {
      {"A4, enlarged to the width", 100, 40, 595, 842, 0, 0, 0, 595, 238},
      {"auto paper with a margin", 100, 50, 0, 0, 20, 20, 20, 100, 50},
      {"A5 with a margin, a tall picture", 40, 100, 421, 595, 28, 28, 28, 216, 539},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer image = makeRgb(c.iw, c.ih, blocks);
    IOParams params;
    params.PdfCompressionKind = PdfCompression::None;
    params.PdfPaperWidth = c.paperW;
    params.PdfPaperHeight = c.paperH;
    params.PdfMargin = c.margin;
    const auto path = save("place.pdf", {&image}, params);
    const Raster r = testing::renderPdfPage(path);
    // Automatic paper adds the margin on both sides: 100 + 2 * 20 = 140.
    const int pageW = c.paperW ? c.paperW : c.iw + 2 * c.margin;
    const int pageH = c.paperH ? c.paperH : c.ih + 2 * c.margin;
    ASSERT_EQ(r.width, pageW);
    ASSERT_EQ(r.height, pageH);
    // The middle of each block lands where the scale puts it; outside the picture is white.
    const double sx = static_cast<double>(c.drawnW) / c.iw;
    const double sy = static_cast<double>(c.drawnH) / c.ih;
    for (int by = 0; by < c.ih / 10; ++by)
      for (int bx = 0; bx < c.iw / 10; ++bx) {
        // Block centres are sampled rather than edges, so scaling and anti-aliasing at block
        // borders cannot change the colour; block (0, 0) at scale 5.95 is sampled at x = 29.
        const int x = c.left + static_cast<int>((bx * 10 + 5) * sx);
        const int y = c.top + static_cast<int>((by * 10 + 5) * sy);
        EXPECT_EQ(r.at(x, y), blocks(bx * 10, by * 10)) << x << "," << y;
      }
    const Rgb white{255, 255, 255};
    // A point two pixels outside the picture must be white, checked only where the page leaves
    // that much room.
    if (c.left > 1) {
      EXPECT_EQ(r.at(c.left - 2, c.top + 2), white);
    }
    if (c.top + c.drawnH + 2 < pageH) {
      EXPECT_EQ(r.at(c.left + 2, c.top + c.drawnH + 2), white);
    }
    if (c.top > 1) {
      EXPECT_EQ(r.at(c.left + 2, c.top - 2), white);
    }
  }
}

// Alpha rises by 17 per column, from 0 at the left to 255 at column 15, so each rendered column
// must equal the colour blended over white by that fraction.
TEST_F(PdfRenderTest, SoftMaskBlendsOverTheBackground) {
  ImageBuffer image = makeRgb(16, 8, [](int, int) { return Rgb{200, 40, 0}; });
  ImageBuffer& alpha = image.alphaChannel();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) alpha.scanLine(y)[x] = static_cast<std::uint8_t>(x * 17);
  for (const int compression : {0, 4, 5}) {
    SCOPED_TRACE(compression);
    IOParams params;
    params.PdfPaperWidth = params.PdfPaperHeight = 0;
    params.PdfCompressionKind = static_cast<PdfCompression>(compression);
    // Maximum quality and this subsampling setting keep the flat colour close enough under JPEG
    // for the 4-level tolerance.
    params.JpegQuality = 100;
    params.JpegChromaSubsampling = 2;
    const auto path = save("alpha.pdf", {&image}, params);
    expectQpdfAccepts(path);
    const Raster r = testing::renderPdfPage(path, 1, 4);
    ASSERT_EQ(r.width, 16);
    for (int x = 0; x < 16; ++x) {
      const double a = x * 17 / 255.0;
      const Rgb got = r.at(x, 4);
      // For example, column 0 is fully transparent and renders white, while column 15 renders
      // {200, 40, 0}.
      EXPECT_NEAR(got.r, 200 * a + 255 * (1 - a), 4) << x;
      EXPECT_NEAR(got.g, 40 * a + 255 * (1 - a), 4) << x;
      EXPECT_NEAR(got.b, 255 * (1 - a), 4) << x;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Through the save front: merged documents, stops and dropped documents

// Run-length, LZW and Flate are lossless for every page kind: the picture poppler takes out of
// the file is the page, sample for sample, and so is the soft mask of a page with alpha.
TEST_F(PdfRenderTest, LosslessCodingsGiveTheColourPageBackExactly) {
  // The grey values (x * 9 + y * y) & 255 vary across the page so that any lossy step would show.
  ImageBuffer grey(29, 19, pf8g);
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x)
      grey.scanLine(y)[x] = static_cast<std::uint8_t>((x * 9 + y * y) & 255);
  ImageBuffer withAlpha = makeRgb(21, 15, busy);
  ImageBuffer& alpha = withAlpha.alphaChannel();
  for (int y = 0; y < alpha.height(); ++y)
    for (int x = 0; x < alpha.width(); ++x)
      alpha.scanLine(y)[x] = static_cast<std::uint8_t>((x * 13 + y * 7) & 255);
  // Each kind of page is run through all three lossless codings, twelve documents in all.
  const struct {
    const char* kind;
    ImageBuffer page;
  } pages[] = {{"colour", makeRgb(37, 23, busy)},
               {"grey", grey},
               {"bilevel", makeBits(45, 21)},
               {"colour with alpha", withAlpha}};
  for (const auto& p : pages)
    for (const PdfCompression c :
         {PdfCompression::RunLength, PdfCompression::Lzw, PdfCompression::Flate}) {
      IOParams params;
      params.PdfPaperWidth = params.PdfPaperHeight = 0;
      params.PdfCompressionKind = c;
      // The compression's number is appended to the kind so a failure names both.
      const std::string name = std::string(p.kind) + std::to_string(static_cast<int>(c));
      SCOPED_TRACE(name);
      const auto path = save("lossless.pdf", {&p.page}, params);
      expectQpdfAccepts(path);
      const auto prefix = folder_ / "extracted";
      // pdfimages writes the picture as prefix-000.png and, for a page with alpha, its soft mask
      // as prefix-001.png.
      ASSERT_EQ(std::system(("pdfimages -png '" + path.string() + "' '" + prefix.string() + "'")
                                .c_str()),
                0);
      const ImageBuffer back = ImageInput::load(prefix.string() + "-000.png");
      ASSERT_EQ(back.width(), p.page.width());
      ASSERT_EQ(back.height(), p.page.height());
      for (int y = 0; y < p.page.height(); ++y)
        for (int x = 0; x < p.page.width(); ++x)
          ASSERT_EQ(colorAt(back, x, y), colorAt(p.page, x, y)) << "at " << x << "," << y;
      // Only the page with alpha has a mask to compare, row by row, after converting the extracted
      // image to 8-bit grey.
      if (const ImageBuffer* a = p.page.alphaChannelOrNull()) {
        const ImageBuffer mask = convertTo(ImageInput::load(prefix.string() + "-001.png"), pf8g);
        ASSERT_EQ(mask.width(), a->width());
        for (int y = 0; y < a->height(); ++y)
          ASSERT_TRUE(std::equal(a->scanLine(y), a->scanLine(y) + a->width(), mask.scanLine(y)))
              << "mask row " << y;
      }
    }
}

// Pages of three kinds go through ImageIO with LZW. The document only appears when EndPdfDocument
// runs, and the saved file type must then read as PDF.
TEST_F(PdfRenderTest, ThreePagesMergedThroughTheSaveFront) {
  ImageBuffer first = makeRgb(30, 20, blocks);
  ImageBuffer second = makeBits(40, 30);
  ImageBuffer third(20, 30, pf8g);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 20; ++x) third.scanLine(y)[x] = static_cast<std::uint8_t>(x * 12);
  ImageIO io;
  io.Params().PdfPaperWidth = io.Params().PdfPaperHeight = 0;
  io.Params().PdfCompressionKind = PdfCompression::Lzw;
  const auto path = folder_ / "merged.pdf";
  io.BeginPdfDocument(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  // BeginPdfDocument leaves the file present but empty; pages are held back until the end.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);  // nothing is written before the end
  for (ImageBuffer* page : {&first, &second, &third}) {
    io.attachedBitmap(page);
    io.AddPdfPage();
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  io.EndPdfDocument();
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(io.Params().FileType, ftPDF);
  expectQpdfAccepts(path);
  EXPECT_EQ(pdfPageCount(path), 3);
  const Raster page2 = testing::renderPdfPage(path, 2);
  ASSERT_EQ(page2.width, 40);
  EXPECT_EQ(page2.at(25, 7), (Rgb{255, 255, 255}));  // the white band of makeBits
  const Raster page3 = testing::renderPdfPage(path, 3, 4);
  ASSERT_EQ(page3.width, 20);
  // Column 10 of the third page has grey 10 * 12 = 120.
  EXPECT_EQ(page3.at(10, 5), (Rgb{120, 120, 120}));
}

// The progress callback raises Aborting once the second page reaches 50 percent. That page must be
// left out, and the next page and the end must still succeed, giving two pages with c's colour on
// the second.
TEST_F(PdfRenderTest, AStoppedPageLeavesTheDocumentAsItWas) {
  ImageBuffer a = makeRgb(20, 40, blocks);
  ImageBuffer b = makeRgb(20, 40, busy);
  ImageBuffer c = makeRgb(10, 10, [](int, int) { return Rgb{9, 99, 199}; });
  ImageIO io;
  io.Params().PdfPaperWidth = io.Params().PdfPaperHeight = 0;
  io.Params().PdfCompressionKind = PdfCompression::Lzw;
  bool stopNext = false;
  // The callback only sets the flag, and it acts only while stopNext is true, so the first and
  // third pages run to completion.
  io.setProgressCallback([&](int percent) {
    if (stopNext && percent >= 50) io.Aborting = true;
  });
  const auto path = folder_ / "stopped.pdf";
  io.BeginPdfDocument(path);
  io.attachedBitmap(&a);
  io.AddPdfPage();
  ASSERT_FALSE(io.Aborting);
  stopNext = true;
  io.attachedBitmap(&b);
  io.AddPdfPage();
  EXPECT_TRUE(io.Aborting);
  stopNext = false;
  io.attachedBitmap(&c);
  io.AddPdfPage();
  // Aborting reads false again after the third page, so the earlier stop has not spoiled the
  // document.
  ASSERT_FALSE(io.Aborting) << io.LastError();
  io.EndPdfDocument();
  ASSERT_FALSE(io.Aborting) << io.LastError();
  expectQpdfAccepts(path);
  EXPECT_EQ(pdfPageCount(path), 2);
  EXPECT_EQ(testing::renderPdfPage(path, 2).at(5, 5), (Rgb{9, 99, 199}));
}

// An ImageIO that goes out of scope after Begin and Add but without End must leave the file at
// zero bytes.
TEST_F(PdfRenderTest, ADroppedDocumentLeavesTheFileEmpty) {
  ImageBuffer a = makeRgb(8, 8, busy);
  const auto path = folder_ / "dropped.pdf";
  {
    ImageIO io;
    io.attachedBitmap(&a);
    io.BeginPdfDocument(path);
    io.AddPdfPage();
    ASSERT_FALSE(io.Aborting);
  }
  // The file exists from Begin but holds nothing, since the unfinished document was never written.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  // A one-page save writes a whole document.
  ImageIO io;
  io.attachedBitmap(&a);
  // A plain save to a .pdf path must give a complete one-page document on its own.
  io.SaveFile(folder_ / "single.pdf");
  ASSERT_FALSE(io.Aborting) << io.LastError();
  expectQpdfAccepts(folder_ / "single.pdf");
  EXPECT_EQ(pdfPageCount(folder_ / "single.pdf"), 1);
}

// ---------------------------------------------------------------------------------------------
// Temporary files

// Points the system temporary folder at a fresh folder for the test's duration.
class TemporaryFolderTest : public ::testing::Test {
 protected:
  // Both the old value and whether it existed are kept, because restoring an unset variable means
  // unsetting it, not setting it empty.
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    hadOld_ = std::getenv("TMPDIR") != nullptr;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_)
      ::setenv("TMPDIR", saved_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // Files of the folder this process holds open, named or not.
  int openFilesInTemp() const {
    int n = 0;
    // On Linux, each entry of /proc/self/fd is a link to what the descriptor refers to, and it
    // still shows the folder path for a file that has already been removed from the folder.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(entry.path(), ec);
      // The trailing "/" keeps a sibling folder whose name merely starts the same way from
      // counting.
      if (!ec && target.string().rfind(tmp_.path().string() + "/", 0) == 0) ++n;
    }
    return n;
  }
  bool tempFolderEmpty() const { return std::filesystem::is_empty(tmp_.path()); }

  ScopedFolder tmp_{"tmpdir"};
  std::string saved_;
  bool hadOld_ = false;
};

// Stands in as the LZW coder so that coding a page fails with Error partway through addPage.
void throwingLzw(const std::uint8_t*, std::size_t, Stream&, LzwStatePtr&) {
  throw Error("coder failed");
}

// The document is ended, dropped, fails while writing output, or fails while coding a second page.
// After the scope closes, in every case no descriptor into the folder stays open and the folder is
// empty.
TEST_F(TemporaryFolderTest, PixelsAreParkedInAnUnnamedFileThatGoesAwayOnEveryPath) {
  ImageBuffer image = makeRgb(64, 64, busy);
  enum class Ending { Ended, Dropped, OutputFails, PageFails };
  for (const Ending ending :
       {Ending::Ended, Ending::Dropped, Ending::OutputFails, Ending::PageFails}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // The failing case breaks after 200 bytes, far less than the page; 1 << 30 is large enough
    // never to be reached.
    testing::FailingStream output(ending == Ending::OutputFails ? 200 : 1u << 30);
    IOParams params;
    params.PdfCompressionKind = PdfCompression::None;
    ProgressRecord progress;
    {
      auto document = BeginPdfDocumentStream(std::make_unique<testing::LentStream>(output), params);
      document->addPage(image, params, progress);
      // The page's pixels are in the temporary folder, in a file without a name.
      EXPECT_EQ(openFilesInTemp(), 1);
      EXPECT_TRUE(tempFolderEmpty());
      EXPECT_EQ(output.size(), 0u);
      switch (ending) {
        case Ending::Ended:
          document->end(progress);
          // Uncompressed, the output must exceed the 64 * 64 * 3 bytes of raw pixels, and the
          // parked file must be closed once they are copied out.
          EXPECT_GT(output.size(), 64u * 64 * 3);
          EXPECT_EQ(openFilesInTemp(), 0);
          break;
        case Ending::Dropped:
          break;
        case Ending::OutputFails:
          EXPECT_THROW(document->end(progress), Error);
          break;
        case Ending::PageFails:
          // The second page uses LZW through throwingLzw, so addPage throws after the first page
          // was already parked.
          params.PdfCompressionKind = PdfCompression::Lzw;
          params.TiffLzwEncoder = throwingLzw;
          EXPECT_THROW(document->addPage(image, params, progress), Error);
          break;
      }
    }
    EXPECT_EQ(openFilesInTemp(), 0);
    EXPECT_TRUE(tempFolderEmpty());
  }
}

// With TMPDIR naming a folder that does not exist, opening a document must throw an Error whose
// text mentions "temporary" rather than going on without a place to park pages.
TEST_F(TemporaryFolderTest, AnUnusableTemporaryFolderIsReported) {
  ::setenv("TMPDIR", (tmp_.path() / "missing").c_str(), 1);
  IOParams params;
  MemoryStream memory;
  try {
    BeginPdfDocumentStream(std::make_unique<testing::LentStream>(memory), params);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("temporary"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pelmora

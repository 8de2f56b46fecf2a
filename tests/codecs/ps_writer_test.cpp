/*
 * Tests the PostScript writer, which starts a document on a stream with a fixed creation time,
 * adds pages to it one by one and then ends it. The output is checked line by line against the
 * expected DSC header, page setup, filter procedures and trailer, with CRLF line ends throughout.
 * Helpers split the text into lines, pick out the head and the ASCII85 data of one page, and count
 * occurrences. The page count in the header is a padded field, and its final value is checked
 * after pages are added or stopped. A Ghostscript group renders the files back and compares their
 * pixels with the source pictures.
 */
#include "codecs/ps_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codecs/image_io.h"
#include "codecs/page_render.h"
#include "image/error.h"
#include "support/pictures.h"

namespace pelmora {
namespace {

using testing::Raster;
using testing::ScopedFolder;

using test::makeRgb;

// Runs of equal pixels next to pixels that differ from all neighbours.
Rgb mixed(int x, int y) {
  // The first 12 columns are one flat colour that run-length coding can shrink. The pixels to
  // their right vary from one to the next.
  if (x < 12) return Rgb{10, 200, 90};
  return Rgb{static_cast<std::uint8_t>(x * 5 + y), static_cast<std::uint8_t>(y * 7 + 3 * x),
             static_cast<std::uint8_t>((x / 4 + y / 3) % 2 ? 200 : 30)};
}
Rgb gentle(int x, int y) {
  // A smooth gradient, for which JPEG loss stays small.
  return Rgb{static_cast<std::uint8_t>(40 + x * 3), static_cast<std::uint8_t>(60 + y * 3), 150};
}

// Scattered white pixels and a white band from x = 21 to 29.
ImageBuffer makeBits(int w, int h) {
  return test::makeBits(
      w, h, [](int x, int y) { return (x * x + y * 3) % 11 < 6 || (x > 20 && x < 30); });
}

LocalDateTime fixedTime() {
  LocalDateTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 7;
  t.minute = 8;
  t.second = 9;
  // Weekdays count from Sunday as 0, so 2 prints as "Tue". A fixed time keeps the CreationDate
  // line the same for byte-for-byte comparisons.
  t.weekday = 2;
  return t;
}

// Writes the pages through BeginPsDocumentStream and returns the whole text. When plans is given,
// it collects each page's WritePlan.
std::string writePs(const std::vector<const ImageBuffer*>& pages, IOParams& params,
                    std::vector<WritePlan>* plans = nullptr) {
  return testing::writeDocumentText(
      [&](std::unique_ptr<Stream> out) {
        return BeginPsDocumentStream(std::move(out), params, fixedTime());
      },
      pages, params, plans);
}

// Splits only on CRLF. A trailing CRLF leaves no empty last line, and a final piece without CRLF
// is kept; for example, "a\r\nb" gives {"a", "b"}.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The lines of page n from "%%Page:" up to the data-size line and the operator after it.
std::vector<std::string> pageHead(const std::string& ps, int n) {
  const std::vector<std::string> lines = linesOf(ps);
  const std::string mark = "%%Page: " + std::to_string(n) + " " + std::to_string(n);
  auto it = std::find(lines.begin(), lines.end(), mark);
  std::vector<std::string> head;
  for (; it != lines.end(); ++it) {
    head.push_back(*it);
    if (it->rfind("%%BeginData:", 0) == 0) {
      if (++it != lines.end()) head.push_back(*it);
      break;
    }
  }
  return head;
}

// The data of page n, as written between the operator line and "%%EndData".
std::string pageData(const std::string& ps, int n) {
  const std::size_t page = ps.find("%%Page: " + std::to_string(n) + " " + std::to_string(n));
  // begin is the CRLF that ends the %%BeginData line. Data starts after the next line, the image
  // operator, and runs up to %%EndData, including the final CRLF.
  const std::size_t begin = ps.find("\r\n", ps.find("%%BeginData:", page) + 1);
  const std::size_t dataStart = ps.find("\r\n", begin + 2) + 2;
  return ps.substr(dataStart, ps.find("%%EndData", dataStart) - dataStart);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search restarts one character on, so occurrences that overlap are each counted.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The date must use English names and zero padding in the form "Tue Mar 05 07:08:09 2024",
// whatever the locale is.
TEST(PsWriter, CreationDateInEnglishWhateverTheLocale) {
  struct Case {
    LocalDateTime t;
    const char* text;
  };
  const Case cases[] = {
      {{2024, 3, 5, 7, 8, 9, 2}, "Tue Mar 05 07:08:09 2024"},
      {{1999, 12, 31, 23, 59, 58, 5}, "Fri Dec 31 23:59:58 1999"},
      {{2023, 1, 1, 0, 0, 0, 0}, "Sun Jan 01 00:00:00 2023"},
      {{2025, 10, 18, 12, 30, 0, 6}, "Sat Oct 18 12:30:00 2025"},
  };
  // The name is copied because the pointer setlocale returns may be overwritten by the next call.
  // The old locale is restored at the end.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "de_DE.utf8");  // stays "C" when the locale is missing
  for (const Case& c : cases) EXPECT_EQ(psCreationDate(c.t), c.text);
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(PsWriter, HeaderAndTrailerByteForByte) {
  IOParams params;
  // With no pages, the count field is "0     ", padded to six characters. The bounding box is one
  // point less than the default 595 x 842 paper in each direction.
  EXPECT_EQ(writePs({}, params),
            "%!PS-Adobe-3.0\r\n%%Creator: Pelmora\r\n%%Title: No Title\r\n"
            "%%CreationDate: Tue Mar 05 07:08:09 2024\r\n%%DocumentData: Clean7Bit\r\n"
            "%%LanguageLevel: 2\r\n%%Pages: 0     \r\n%%BoundingBox: 0 0 594 841\r\n"
            "%%EndComments\r\n%%Trailer\r\n%%EOF\r\n");

  // The engine's reset empties the title; a line break in a title stays inside its line.
  params.ResetInfo();
  params.PsPaperWidth = 612;
  params.PsPaperHeight = 792;
  const std::vector<std::string> empty = linesOf(writePs({}, params));
  EXPECT_EQ(empty[2], "%%Title: ");
  EXPECT_EQ(empty[7], "%%BoundingBox: 0 0 611 791");
  params.PsTitle = "Two\r\nlines";
  // CR and LF each become a space, so "Two\r\nlines" gives two spaces between the words.
  EXPECT_EQ(linesOf(writePs({}, params))[2], "%%Title: Two  lines");
}

TEST(PsWriter, ColourRunLengthPageOnA4) {
  ImageBuffer image = makeRgb(100, 40, mixed);
  IOParams params;
  params.PsCompressionKind = PsCompression::RunLength;
  // The writer ignores this depth for a colour page: the plan below records 8 bits and 3 samples.
  params.BitsPerSample = 4;  // as the 16-colour choice leaves it
  params.SamplesPerPixel = 1;
  std::vector<WritePlan> plans;
  const std::string ps = writePs({&image}, params, &plans);
  const std::string data = pageData(ps, 1);
  // The number on the %%BeginData line counts the data without line breaks and without "~>" end
  // markers. Both markers are two characters long, hence erase(at, 2).
  std::string counted = data;
  for (const char* drop : {"\r\n", "~>"})
    for (std::size_t at; (at = counted.find(drop)) != std::string::npos;) counted.erase(at, 2);
  const std::vector<std::string> expected = {
      "%%Page: 1 1",
      "0 842 translate",
      "595 -238 scale",
      "100 40 8",
      "[ 100 0 0 40 0 0 ]",
      "/rstr 100 string def",
      "/gstr 100 string def",
      "/bstr 100 string def",
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}",
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}",
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}",
      "true 3",
      "%%BeginData:      " + std::to_string(counted.size()) + " ASCII Bytes",
      "colorimage",
  };
  EXPECT_EQ(pageHead(ps, 1), expected);
  // Each row of each colour plane is its own ASCII85 segment, so 40 rows give 120 segments.
  EXPECT_EQ(count(data, "~>"), 3u * 40);  // one segment per colour and row
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].bitsPerSample, 8);
  EXPECT_EQ(plans[0].samplesPerPixel, 3);
  EXPECT_EQ(params.BitsPerSample, 4) << "the record is only read";
  // The last segment must be followed at once by %%EndData, showpage and the trailer.
  EXPECT_NE(ps.find("~>\r\n%%EndData\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n"), std::string::npos);
  for (const std::string& line : linesOf(data)) EXPECT_LE(line.size(), 79u);
}

// The bilevel pages use run-length, Group 4 (/K -1) or Group 3 (/K 1), and JPEG asked for on bits
// falls back to Group 3. The colour JPEG pages read one DCT source, with 3 components or with 1
// when grey is asked for.
TEST(PsWriter, FilterLinesForEveryKindOfPage) {
  ImageBuffer colour = makeRgb(30, 20, gentle);
  ImageBuffer bits = makeBits(45, 21);
  const std::string ccitt =
      " /BlackIs1 true /Columns 45 /Rows 21 /EndOfLine false /Uncompressed true "
      "/EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter";
  struct Case {
    const char* name;
    const ImageBuffer* image;
    int compression;
    int jpegColorSpace;
    std::vector<std::string> lines;  // from the size line through the line before the data size
    std::string op;
    std::size_t segments;
  };
  const Case cases[] = {
      {"bilevel run-length",
       &bits,
       0,
       2,
       {"45 21 1", "[ 45 0 0 21 0 0 ]",
        "currentfile /ASCII85Decode filter /RunLengthDecode filter"},
       "image",
       1},
      {"bilevel Group 4",
       &bits,
       1,
       2,
       {"45 21 1", "[ 45 0 0 21 0 0 ]", "currentfile /ASCII85Decode filter << /K -1" + ccitt},
       "image",
       1},
      {"bilevel Group 3",
       &bits,
       2,
       2,
       {"45 21 1", "[ 45 0 0 21 0 0 ]", "currentfile /ASCII85Decode filter << /K 1" + ccitt},
       "image",
       1},
      {"bilevel asked for JPEG takes Group 3",
       &bits,
       3,
       2,
       {"45 21 1", "[ 45 0 0 21 0 0 ]", "currentfile /ASCII85Decode filter << /K 1" + ccitt},
       "image",
       1},
      {"colour JPEG",
       &colour,
       3,
       2,
       {"30 20 8", "[ 30 0 0 20 0 0 ]", "currentfile /ASCII85Decode filter << >> /DCTDecode filter",
        "false 3"},
       "colorimage",
       1},
      {"grey JPEG reads one component",
       &colour,
       3,
       1,
       {"30 20 8", "[ 30 0 0 20 0 0 ]", "currentfile /ASCII85Decode filter << >> /DCTDecode filter",
        "false 1"},
       "colorimage",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IOParams params;
    params.PsCompressionKind = static_cast<PsCompression>(c.compression);
    params.JpegColorSpace = static_cast<std::uint8_t>(c.jpegColorSpace);
    const std::string ps = writePs({c.image}, params);
    const std::vector<std::string> head = pageHead(ps, 1);
    // The head has three lines before the compared ones (%%Page, translate and scale) and two
    // after (%%BeginData and the operator).
    ASSERT_EQ(head.size(), c.lines.size() + 5);
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(head[3 + i], c.lines[i]);
    EXPECT_EQ(head.back(), c.op);
    EXPECT_EQ(count(pageData(ps, 1), "~>"), c.segments);
  }
}

TEST(PsWriter, ThreePagesCountedInPlace) {
  ImageBuffer a = makeRgb(10, 10, gentle);
  ImageBuffer b = makeBits(16, 8);
  IOParams params;
  params.PsCompressionKind = PsCompression::Group4;
  // Group 4 is asked for with a colour page among the pages. The count must be written into the
  // padded field: "3" followed by five spaces.
  const std::string ps = writePs({&a, &b, &a}, params);
  EXPECT_EQ(linesOf(ps)[6], "%%Pages: 3     ");
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(pageHead(ps, n).empty()) << n;
  EXPECT_EQ(count(ps, "%%Page: "), 3u);
  EXPECT_EQ(count(ps, "showpage\r\n"), 3u);
  EXPECT_EQ(count(ps, "%%Trailer"), 1u);
  // The last 18 characters are the 11 of "%%Trailer\r\n" and the 7 of "%%EOF\r\n".
  EXPECT_EQ(ps.substr(ps.size() - 18), "%%Trailer\r\n%%EOF\r\n");
}

// 100001 has six digits, so it fills the six-character count field exactly with no padding left.
TEST(PsWriter, PageCountsPastFiveDigitsStayRight) {
  ImageBuffer dot(1, 1, pf1g);
  IOParams params;
  params.PsCompressionKind = PsCompression::RunLength;
  MemoryStream memory;
  auto document =
      BeginPsDocumentStream(std::make_unique<testing::LentStream>(memory), params, fixedTime());
  ProgressRecord progress;
  for (int i = 0; i < 100001; ++i) document->addPage(dot, params, progress);
  document->end(progress);
  const std::string ps = testing::textOf(memory.bytes());
  // Only the first 300 characters are split into lines, which spares splitting text that holds
  // 100001 pages.
  EXPECT_EQ(linesOf(ps.substr(0, 300))[6], "%%Pages: 100001");
  EXPECT_NE(ps.find("%%Page: 100001 100001\r\n"), std::string::npos);
}

TEST(PsWriter, AStoppedPageWritesNothing) {
  ImageBuffer a = makeRgb(10, 40, gentle);
  IOParams params;
  params.PsCompressionKind = PsCompression::RunLength;
  MemoryStream memory;
  auto document =
      BeginPsDocumentStream(std::make_unique<testing::LentStream>(memory), params, fixedTime());
  std::atomic<bool> aborting{false};
  ProgressRecord progress;
  progress.aborting = &aborting;
  document->addPage(a, params, progress);
  const std::vector<std::uint8_t> afterFirst = memory.bytes();
  progress.callback = [&](int percent) {
    if (percent >= 50) aborting = true;
  };
  document->addPage(a, params, progress);
  EXPECT_TRUE(aborting.load());
  // A page stopped partway must leave the stream exactly as it stood after the first page.
  EXPECT_EQ(memory.bytes(), afterFirst);
  aborting = false;
  progress.callback = nullptr;
  document->addPage(a, params, progress);
  document->end(progress);
  const std::string ps = testing::textOf(memory.bytes());
  // The page after the stopped one is numbered 2, and the document counts 2 pages.
  EXPECT_EQ(linesOf(ps)[6], "%%Pages: 2     ");
  EXPECT_EQ(count(ps, "%%Page: "), 2u);
  // Once the document has ended, adding a page must throw Error.
  EXPECT_THROW(document->addPage(a, params, progress), Error);
}

// ---------------------------------------------------------------------------------------------
// Read back by Ghostscript

class PsRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every render test is skipped when no gs tool is found.
    if (!testing::toolAvailable("gs")) GTEST_SKIP() << "Ghostscript is needed";
  }
  ScopedFolder folder_{"ps"};
};

TEST_F(PsRenderTest, EveryKindOfPageRendersBackToThePicture) {
  ImageBuffer colour = makeRgb(37, 23, mixed);
  ImageBuffer smooth = makeRgb(37, 23, gentle);
  ImageBuffer bits = makeBits(45, 21);
  struct Case {
    const char* name;
    const ImageBuffer* image;
    int compression;
    int jpegColorSpace;
    double meanTolerance;  // 0: exact
  };
  const Case cases[] = {
      {"colour run-length", &colour, 0, 2, 0},
      {"colour asked for Group 4 is run-length", &colour, 1, 2, 0},
      {"colour JPEG", &smooth, 3, 2, 3},
      {"colour JPEG, RGB", &smooth, 3, 0, 3},
      {"colour JPEG, CMYK asked", &smooth, 3, 3, 3},
      {"bilevel run-length", &bits, 0, 2, 0},
      {"bilevel Group 4", &bits, 1, 2, 0},
      {"bilevel Group 3", &bits, 2, 2, 0},
      {"bilevel JPEG asked", &bits, 3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IOParams params;
    // Paper as large in points as the picture has pixels, rendered at the picture's size, maps
    // each pixel onto one pixel. This lets lossless pages be compared exactly and JPEG pages by
    // mean difference.
    params.PsPaperWidth = c.image->width();  // one point per pixel
    params.PsPaperHeight = c.image->height();
    params.PsCompressionKind = static_cast<PsCompression>(c.compression);
    params.JpegColorSpace = static_cast<std::uint8_t>(c.jpegColorSpace);
    params.JpegQuality = 95;
    const auto path = folder_ / "page.ps";
    const std::string ps = writePs({c.image}, params);
    testing::writeBytes(path, {ps.begin(), ps.end()});
    const std::vector<Raster> pages = testing::renderPs(path, c.image->width(), c.image->height());
    ASSERT_EQ(pages.size(), 1u);
    const Raster& r = pages[0];
    ASSERT_EQ(r.width, c.image->width());
    ASSERT_EQ(r.height, c.image->height());
    const testing::RenderDifference d = testing::differenceFrom(r, *c.image);
    if (c.meanTolerance == 0)
      EXPECT_EQ(d.worst, 0);
    else
      EXPECT_LE(d.mean, c.meanTolerance);
    // The render file is deleted, so each case starts without the previous case's output.
    std::filesystem::remove(folder_ / "page-1.ppm");
  }
}

TEST_F(PsRenderTest, PlacedFromTheTopLeftOfThePaper) {
  // 100 x 40 on A4: 595 x 238 from the top edge, the rest of the page white.
  ImageBuffer image = makeRgb(100, 40, [](int x, int) {
    return x < 50 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  IOParams params;
  params.PsCompressionKind = PsCompression::RunLength;
  const auto path = folder_ / "a4.ps";
  const std::string ps = writePs({&image}, params);
  testing::writeBytes(path, {ps.begin(), ps.end()});
  const std::vector<Raster> pages = testing::renderPs(path, 595, 842);
  ASSERT_EQ(pages.size(), 1u);
  const Raster& r = pages[0];
  EXPECT_EQ(r.at(10, 5), (Rgb{255, 0, 0}));
  EXPECT_EQ(r.at(590, 230), (Rgb{0, 0, 255}));
  EXPECT_EQ(r.at(300, 245), (Rgb{255, 255, 255}));
  EXPECT_EQ(r.at(300, 800), (Rgb{255, 255, 255}));
}

// Goes through ImageIO instead: BeginPsDocument, then attachedBitmap and AddPsPage for each page,
// then EndPsDocument. Aborting and LastError report a failure after each step, and ending the
// document sets FileType to ftPS.
TEST_F(PsRenderTest, ThreePagesMergedThroughTheSaveFront) {
  ImageBuffer first = makeRgb(30, 20, gentle);
  ImageBuffer second = makeBits(30, 20);
  ImageBuffer third = makeRgb(30, 20, [](int, int) { return Rgb{9, 99, 199}; });
  ImageIO io;
  io.Params().PsPaperWidth = 30;
  io.Params().PsPaperHeight = 20;
  io.Params().PsCompressionKind = PsCompression::Group4;
  const auto path = folder_ / "merged.ps";
  io.BeginPsDocument(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  for (ImageBuffer* page : {&first, &second, &third}) {
    io.attachedBitmap(page);
    io.AddPsPage();
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  io.EndPsDocument();
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(io.Params().FileType, ftPS);
  const std::vector<Raster> pages = testing::renderPs(path, 30, 20);
  ASSERT_EQ(pages.size(), 3u);
  // Column 25 lies in the white band of makeBits, from x = 21 to 29, so it must render white under
  // Group 4.
  EXPECT_EQ(pages[1].at(25, 7), (Rgb{255, 255, 255}));  // the white band of makeBits
  EXPECT_EQ(pages[2].at(15, 10), (Rgb{9, 99, 199}));
  const std::string text = testing::textOf(readWholeFile(path));
  EXPECT_EQ(linesOf(text)[6], "%%Pages: 3     ");
}

}  // namespace
}  // namespace pelmora

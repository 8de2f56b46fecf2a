// Converting drawn sources from the command line: the pages of a PDF at the density asked
// (--density, 150 DPI without it), an SVG at its own size, and the one-line refusal of a PDF
// locked by a password.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cli/cli_support.h"
#include "decoders/image_input.h"
#include "support/drawn_sources.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::cli;
using test::TempDir;

// The pictures a run left in folder, keyed by their size ("1275x1650").
std::map<std::string, fs::path> outputsBySize(const fs::path& folder) {
  // Entries with the same size overwrite each other, so the map's size counts distinct sizes; a
  // test expecting three entries therefore also needs three pages of different sizes. readInfo is
  // called on every entry, so the folder must hold nothing but pictures.
  std::map<std::string, fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const ImageInfo info = ImageInput::readInfo(entry.path());
    out[std::to_string(info.width) + "x" + std::to_string(info.height)] = entry.path();
  }
  return out;
}

// Same "WxH" form as outputsBySize, so the expected sizes can be looked up in its map.
std::string sizeKey(const test::PageSize& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

class PdfCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // makeThreePagePdf reports failure when it cannot build the PDF, and the test is then skipped
    // instead of failed.
    if (!test::makeThreePagePdf(pdf_)) GTEST_SKIP() << "Ghostscript (gs) is needed";
    fs::create_directories(out_);
  }
  TempDir dir_;
  // Members start in declaration order, so dir_ exists before these two paths are built from it.
  fs::path pdf_ = dir_.path() / "three.pdf";
  fs::path out_ = dir_.path() / "out";
};

TEST_F(PdfCommand, EveryPageBecomesAPngAt150DpiAsPdftoppmDrawsIt) {
  if (!test::haveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is needed";
  const auto r = cli({"convert", "-o", out_.string(), "-f", "png", "--all-pages", pdf_.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto outputs = outputsBySize(out_);
  ASSERT_EQ(outputs.size(), 3u);
  // pdftoppm writes one ref-N.ppm per page; -cropbox makes it draw the same page area at the same
  // 150 DPI as the run without --density.
  ASSERT_TRUE(test::runQuietly("pdftoppm -r 150 -cropbox " + test::quoted(pdf_) + " " +
                               test::quoted(dir_.path() / "ref")));
  for (int page = 0; page < 3; ++page) {
    // Matching by size rather than by file name finds each page's output whatever the run named
    // it.
    const auto found = outputs.find(sizeKey(test::kThreePagesAt150[page]));
    ASSERT_NE(found, outputs.end()) << "page " << page + 1;
    ImageInfo info;
    const ImageBuffer written = ImageInput::load(found->second, 0, {}, &info);
    EXPECT_EQ(info.dpiX, 150);  // the density is the resolution written
    const ImageBuffer ref =
        test::readPpm(dir_.path() / ("ref-" + std::to_string(page + 1) + ".ppm"));
    // A mean difference of up to 3 leaves room for small differences between the two renderers.
    EXPECT_LE(test::meanDifference(written, ref), 3.0) << "page " << page + 1;
  }
}

TEST_F(PdfCommand, DensityChangesTheSizeOfThePages) {
  const auto r = cli({"convert", "-o", out_.string(), "-f", "png", "--all-pages", "--density", "72",
                      pdf_.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto outputs = outputsBySize(out_);
  ASSERT_EQ(outputs.size(), 3u);
  for (const auto& size : test::kThreePagesAt72) EXPECT_EQ(outputs.count(sizeKey(size)), 1u);

  // A density of 5 is refused with exit code 2, and the message names both the option and its
  // value.
  const auto bad = cli({"convert", "-o", out_.string(), "--density", "5", pdf_.string()});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("--density 5"), std::string::npos) << bad.err;
}

TEST_F(PdfCommand, InfoListsThePagesWithTheirSizes) {
  auto r = cli({"info", pdf_.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  // Only the columns before the first "-" field are compared. 1275x1650 at 150 DPI is 8.5 by 11
  // inches; at 72 DPI the same page is 612x792, as the --density run below shows.
  EXPECT_EQ(rows[0].substr(0, rows[0].find("\t-")),
            pdf_.string() + "\t1\t1275x1650  24bit\t150\t150");
  // The third page, 1755x1240, is wider than it is tall, so pages keep their own sizes and
  // orientations.
  EXPECT_NE(rows[2].find("\t3\t1755x1240  24bit\t150\t150\t"), std::string::npos) << rows[2];
  r = cli({"info", "--density", "72", pdf_.string()});
  EXPECT_NE(r.out.find("\t1\t612x792  24bit\t72\t72\t"), std::string::npos) << r.out;
}

TEST_F(PdfCommand, APdfLockedByAPasswordFailsItsRowOnOneLine) {
  if (!test::haveTool("qpdf")) GTEST_SKIP() << "qpdf is needed";
  const fs::path locked = dir_.path() / "locked.pdf";
  // A user password of "secret" means the file cannot be opened without one.
  ASSERT_TRUE(test::runQuietly("qpdf --encrypt secret owner 256 -- " + test::quoted(pdf_) + " " +
                               test::quoted(locked)));
  const auto r = cli({"convert", "-o", out_.string(), "-f", "png", "--all-pages", locked.string()});
  EXPECT_EQ(r.code, 1);
  // The reason and the run summary must be the only lines, which the newline count below confirms:
  // no further per-page errors.
  EXPECT_TRUE(r.err.starts_with(locked.string() + ": the PDF is protected by a password\n" +
                                "written 0, skipped 0, failed 1 in "))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // the reason, the summary
  EXPECT_TRUE(test::folderContents(out_).empty());
  const auto info = cli({"info", locked.string()});
  EXPECT_EQ(info.code, 1);
  // For info, the failure becomes the file's row on standard output instead of a message on the
  // error stream.
  EXPECT_EQ(info.out, locked.string() + "\terror: the PDF is protected by a password\n");
}

TEST(SvgCommand, AnSvgBecomesAPngAsRsvgConvertDrawsIt) {
  if (!test::haveTool("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is needed";
  TempDir dir;
  const fs::path svg = dir.path() / "drawing.svg";
  std::ofstream(svg) << test::kDrawingSvg;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const auto r = cli({"convert", "-o", out.string(), "-f", "png", svg.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path ref = dir.path() / "ref.png";
  ASSERT_TRUE(test::runQuietly("rsvg-convert -o " + test::quoted(ref) + " " + test::quoted(svg)));
  const ImageBuffer written = ImageInput::load(out / "drawing.png", 0);
  const ImageBuffer want = ImageInput::load(ref, 0);
  ASSERT_EQ(written.width(), 200);
  ASSERT_EQ(written.height(), 120);
  // Alpha is compared on its own, then the colours are compared over white, so colour in fully
  // transparent pixels does not count.
  ASSERT_TRUE(written.hasAlphaChannel());
  EXPECT_LE(test::meanDifference(*written.alphaChannelOrNull(), *want.alphaChannelOrNull()), 2.0);
  EXPECT_LE(test::meanDifference(test::overWhite(written), test::overWhite(want)), 2.0);

  const fs::path big = dir.path() / "big";
  fs::create_directories(big);
  // The width goes from 200 to 400 at 192 DPI, so the drawing's own size stands for 96 DPI and the
  // density is also written into the file.
  ASSERT_EQ(
      cli({"convert", "-o", big.string(), "-f", "png", "--density", "192", svg.string()}).code, 0);
  const ImageInfo info = ImageInput::readInfo(big / "drawing.png");
  EXPECT_EQ(info.width, 400);
  EXPECT_EQ(info.dpiX, 192);
}

}  // namespace
}  // namespace pelmora

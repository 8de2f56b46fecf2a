// The stricter command line: options of other tools' spelling refused with the one meant, an
// output file named by -o, page notices, include and exclude filters, metadata options, the
// file list streamed as files are named, stop signals, the summary and --json.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "cli/cli_report.h"
#include "cli/cli_sources.h"
#include "cli/cli_support.h"
#include "support/temp_dir.h"

// Declared here because POSIX does not require any header to declare it, and HeldRun copies the
// parent's environment from it into the child's.
extern char** environ;

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::cli;
using test::writePng;

// Every file below folder, relative, with "/" between folders.
std::vector<std::string> filesBelow(const fs::path& folder) {
  std::vector<std::string> names;
  // Only the names are kept. The expectations below list them in byte order, so they rely on
  // folderContents yielding that order.
  for (const auto& [name, bytes] : test::folderContents(folder)) names.push_back(name);
  return names;
}

// The last line of text.
std::string lastLine(const std::string& text) {
  // Trailing newlines are dropped first, so a text ending in "\n" gives its last real line. For
  // example, "a\nb\n\n" becomes "a\nb", rfind finds 1, and the result is "b".
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const auto newline = trimmed.rfind('\n');
  // A text with no newline is returned whole, and an empty text gives an empty line.
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// Each test gets its own TempDir, and at and str resolve relative names inside it.
class StrictCli : public ::testing::Test {
 protected:
  fs::path at(const std::string& relative) const { return dir.path() / relative; }
  std::string str(const std::string& relative) const { return at(relative).string(); }

  // A TIFF of pages pages made by the command line from PNGs (the stored keys, not -o FILE).
  fs::path multiPageTiff(const std::string& name, int pages) {
    // The PNGs and their converted pages go to a folder of their own, so they never show up in the
    // listings the tests compare.
    const fs::path work = at("make-" + name);
    fs::create_directories(work);
    // The merge is asked for through --set keys rather than an -o file name, so building a fixture
    // does not depend on the -o FILE behaviour tested below.
    std::vector<std::string> args = {"convert", "-q",     "-o",    work.string(),
                                     "--set",   "Type=5", "--set", "InOne=1"};
    for (int p = 0; p < pages; ++p) {
      const fs::path png = work / ("p" + std::to_string(p) + ".png");
      // Each page gets its own width and seed, so the pages differ; pages = 3 gives widths 10, 11
      // and 12.
      writePng(png, 10 + p, 8, p);
      args.push_back(png.string());
    }
    EXPECT_EQ(cli(args).code, 0);
    const fs::path tif = at(name);
    // The merged file takes the name of the first source, p0, and is moved to the name asked for.
    fs::rename(work / "p0.tif", tif);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(ImageInput::pageCount(tif), pages);
    return tif;
  }

  test::TempDir dir;
};

TEST_F(StrictCli, MistypedOptionsAreRefusedWithTheOptionMeant) {
  writePng(at("a.png"), 8, 6);
  struct Case {
    std::vector<std::string> args;
    std::string hint;
  };
  // Each case is one spelling from another tool or a typo, paired with a piece of the hint that
  // must appear. "-q 80" is refused here only because no file named 80 exists;
  // LookAlikesThatAreRightStillWork shows the other case.
  const std::vector<Case> cases = {
      {{"-quality", "80"}, "-quality: did you mean --quality?"},
      {{"-resize", "1600x1600", "-quality", "80"}, "-resize: did you mean --resize?"},
      {{"-q", "80"}, "did you mean --quality 80?"},
      {{"-q80"}, "did you mean --quality 80?"},
      {{"-strip"}, "did you mean --strip?"},
      {{"-output", "elsewhere"}, "did you mean --output?"},
      {{"-format=png"}, "did you mean --format?"},
      {{"--qualty", "80"}, "did you mean --quality?"},
      {{"-rq"}, "short options are not grouped; write -r -q"},
      {{"-rezise", "50%"}, "did you mean --resize?"},
  };
  for (const auto& c : cases) {
    // A valid -o, -f and source surround the case, so the case's own options are the only fault.
    std::vector<std::string> args = {"convert", "-o", str("out"), "-f", "bmp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(str("a.png"));
    // Names the first option of the case, so a failing case can be told apart in the output.
    SCOPED_TRACE(c.args.front());
    const auto r = cli(args);
    // Code 2 is a usage error: nothing is printed to standard output and the output folder is
    // never created.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(at("out")));
  }
  // A mistyped option with no subcommand also gets a hint.
  EXPECT_NE(cli({"-version"}).err.find("did you mean --version?"), std::string::npos);
}

TEST_F(StrictCli, LookAlikesThatAreRightStillWork) {
  writePng(at("a.png"), 8, 6);
  writePng(at("80"), 8, 6, 1);  // a source named 80 after -q is a source
  // An attached short value (-fbmp), a negative number after --brightness, and -q followed by an
  // existing file must all parse.
  auto r = cli(
      {"convert", "-o", str("out"), "-fbmp", "--brightness", "-20", "-q", str("80"), str("a.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  // The source named 80 has no extension and still gets the format's .bmp.
  EXPECT_EQ(filesBelow(at("out")), (std::vector<std::string>{"80.bmp", "a.bmp"}));
  r = cli({"convert", "-o", str("out2"), "-f", "jpg", "--quality", "80", "--set", "Exif=0",
           str("a.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  // Without -q, each written path goes to standard output on its own line.
  EXPECT_EQ(r.out, str("out2/a.jpg") + "\n");
}

TEST_F(StrictCli, OutputFileNamedByDashO) {
  const fs::path a = multiPageTiff("a.tif", 3);
  const fs::path b = multiPageTiff("b.tif", 2);
  fs::create_directories(at("books"));

  // Every page of both sources, in one file of the name given, its format from the name.
  auto r = cli({"convert", "-o", str("books/book.pdf"), "--merge", a.string(), b.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, str("books/book.pdf") + "\n");
  EXPECT_EQ(filesBelow(at("books")), (std::vector<std::string>{"book.pdf"}));
  // 3 pages from a.tif plus 2 from b.tif gives 5.
  EXPECT_EQ(ImageInput::pageCount(at("books/book.pdf")), 5);

  // A format that cannot merge is refused, naming those that can.
  r = cli({"convert", "-o", str("x.png"), "--merge", a.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("the formats that merge pages into one file are tif"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(at("x.png")));
  // The check also applies when the format comes from -f and the -o name has no extension.
  r = cli({"convert", "-o", str("y"), "-f", "png", "--merge", a.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(fs::exists(at("y")));

  // One page to a file of an extension of its own spelling.
  writePng(at("one.png"), 8, 6);
  // One single-page source needs no --merge, and the .tiff spelling is taken as TIFF.
  r = cli({"convert", "-o", str("single.tiff"), str("one.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, str("single.tiff") + "\n");
  EXPECT_TRUE(fs::is_regular_file(at("single.tiff")));
  EXPECT_EQ(ImageInput::readInfo(at("single.tiff"), 0).width, 8);

  // Several files cannot go under one name; -f must agree with the name.
  r = cli({"convert", "-o", str("two.png"), str("one.png"), a.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("names one file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(at("two.png")));
  // -f jpg disagrees with the .png name, so the run is refused.
  r = cli({"convert", "-o", str("three.png"), "-f", "jpg", str("one.png")});
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(fs::exists(at("three.png")));

  // An existing folder whose name has an extension stays a folder.
  fs::create_directories(at("photos.png"));
  // Because photos.png already exists as a folder, the output goes inside it.
  r = cli({"convert", "-o", str("photos.png"), "-f", "bmp", str("one.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(filesBelow(at("photos.png")), (std::vector<std::string>{"one.bmp"}));
}

TEST_F(StrictCli, PagesLeftOutAreToldOfOncePerFile) {
  const fs::path scan = multiPageTiff("scan.tif", 3);
  writePng(at("flat.png"), 8, 6);
  // The 3-page scan is converted with no page choice, which triggers the notice; flat.png has one
  // page.
  auto r = cli({"convert", "-o", str("out"), "-f", "png", scan.string(), str("flat.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  // The notice must appear once, as this exact line, for the multi-page source.
  EXPECT_NE(r.err.find(scan.string() + ": 3 pages, wrote page 1; --all-pages for all\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("flat.png:"), std::string::npos) << r.err;
  EXPECT_EQ(filesBelow(at("out")), (std::vector<std::string>{"flat.png", "scan.png"}));

  // Choosing a page or asking for every page means nothing is left out, so no notice is given.
  for (const std::vector<std::string>& chosen :
       {std::vector<std::string>{"--page", "2"}, std::vector<std::string>{"--all-pages"}}) {
    std::vector<std::string> args = {"convert", "-o", str("chosen"), "-f", "png"};
    args.insert(args.end(), chosen.begin(), chosen.end());
    args.push_back(scan.string());
    r = cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("pages, wrote page 1"), std::string::npos) << r.err;
  }
  // A default PageChoice chooses nothing. With 3 pages and no choice there is a notice; with 1
  // page, or with either flag of the choice set, there is none.
  const cli::PageChoice none;
  EXPECT_TRUE(cli::tellsOfPagesLeftOut(scan, 3, none));
  EXPECT_FALSE(cli::tellsOfPagesLeftOut(scan, 1, none));
  EXPECT_FALSE(cli::tellsOfPagesLeftOut(scan, 3, {true, false}));
  EXPECT_FALSE(cli::tellsOfPagesLeftOut(scan, 3, {false, true}));
}

TEST(SourcePatterns, MatchAsDocumented) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*.jpg", "a.jpg", true},
      {"*.jpg", "sub/deep/a.jpg", true},
      {"*.jpg", "A.JPG", true},
      {"*.JPG", "a.jpg", true},
      {"*.jpg", "a.jpeg", false},
      {"*.jpg", "a.jpg.png", false},
      {"A*.jpg", "a1.jpg", false},
      {"sub/*.jpg", "sub/a.jpg", true},
      {"sub/*.jpg", "sub/x/a.jpg", false},
      {"sub/**/*.jpg", "sub/x/y/a.jpg", true},
      {"sub/**/*.jpg", "sub/a.jpg", true},
      {"**/raw/*", "a/raw/b.tif", true},
      {"**/raw/*", "raw/b.tif", true},
      {"**/raw/*", "a/rawer/b.tif", false},
      {"?.png", "a.png", true},
      {"?.png", "ab.png", false},
      {"[ab].png", "b.png", true},
      {"[!ab].png", "b.png", false},
      {"[a-c]?.png", "c1.png", true},
      {"*", "sub/a.png", true},
  };
  // The failure message shows both the pattern and the path, since the cases have no names.
  for (const auto& c : cases)
    EXPECT_EQ(cli::matchesSourcePattern(c.pattern, c.path), c.matches)
        << c.pattern << " against " << c.path;
}

TEST_F(StrictCli, IncludeKeepsTheTreeAndTheOutputFolderIsNeverASource) {
  for (const char* folder : {"tree", "tree/sub", "tree/sub/deeper"})
    fs::create_directories(at(folder));
  int seed = 0;
  // Every file holds PNG data whatever its extension, so only the filters decide which files are
  // taken.
  for (const char* name : {"tree/a.jpg", "tree/b.png", "tree/sub/c.JPG", "tree/sub/d.tif",
                           "tree/sub/deeper/e.jpg", "tree/sub/deeper/f.bmp"})
    writePng(at(name), 8, 6, seed++);
  // The output folder lies inside the tree being converted.
  auto r =
      cli({"convert", "-r", "--include", "*.jpg", "-f", "png", "-o", str("tree/out"), str("tree")});
  ASSERT_EQ(r.code, 0) << r.err;
  // c.JPG is matched by *.jpg, and the source folders are rebuilt under the output folder.
  EXPECT_EQ(filesBelow(at("tree/out")),
            (std::vector<std::string>{"a.png", "sub/c.png", "sub/deeper/e.png"}));

  // Everything but the output folder: its files of the first run are no sources.
  r = cli({"convert", "-r", "--exclude", "sub/deeper/*", "-f", "png", "-o", str("tree/out"),
           "--overwrite", str("tree")});
  ASSERT_EQ(r.code, 0) << r.err;
  // The lines are sorted before comparing, so the order in which files finish does not matter.
  EXPECT_EQ(test::sortedLines(r.out),
            (std::vector<std::string>{str("tree/out/a.png"), str("tree/out/b.png"),
                                      str("tree/out/sub/c.png"), str("tree/out/sub/d.png")}));
  EXPECT_FALSE(fs::exists(at("tree/out/out")));

  // A filter that leaves nothing is a notice and exit code 1.
  r = cli({"convert", "-r", "--include", "*.webp", "-o", str("none"), str("tree")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no pictures to convert"), std::string::npos) << r.err;
  fs::create_directories(at("empty"));
  r = cli({"convert", "-o", str("none"), str("empty")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no pictures to convert"), std::string::npos) << r.err;
  // No source at all gives the same notice with its reason appended.
  r = cli({"convert", "-o", str("none")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no pictures to convert (no source was given)"), std::string::npos) << r.err;
  // fs::is_empty throws on a missing path, so this also shows the output folder was created, just
  // left empty.
  EXPECT_TRUE(fs::is_empty(at("none")));
}

TEST_F(StrictCli, StripRemovesMetadataAndProfileKeepMetadataKeepsThem) {
  const fs::path fixtures(PELMORA_FIXTURES);
  const fs::path profiled = fixtures / "jpeg_adobergb.jpg";
  const fs::path exif = fixtures / "jpeg_exif.jpg";
  // Converts both fixtures to JPEG in the given folder, with the options passed in.
  auto run = [&](const std::string& folder, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"convert", "-q", "-o", str(folder), "-f", "jpg"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {profiled.string(), exif.string()});
    const auto r = cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
  };
  run("plain", {});
  run("strip", {"--strip"});
  run("keep", {"--keep-metadata"});
  // If the fixture had no profile, the checks on stripped output would prove nothing.
  ASSERT_FALSE(ImageInput::readInfo(profiled, 0).iccProfile.empty());
  // The ICC profile is kept by default and removed by --strip, and the two outputs' bytes differ.
  EXPECT_FALSE(ImageInput::readInfo(at("plain/jpeg_adobergb.jpg"), 0).iccProfile.empty());
  EXPECT_TRUE(ImageInput::readInfo(at("strip/jpeg_adobergb.jpg"), 0).iccProfile.empty());
  EXPECT_NE(test::fileBytes(at("plain/jpeg_adobergb.jpg")),
            test::fileBytes(at("strip/jpeg_adobergb.jpg")));
  // EXIF survives with --keep-metadata and is gone with --strip.
  EXPECT_TRUE(ImageInput::readInfo(at("keep/jpeg_exif.jpg"), 0).exifPresent);
  EXPECT_FALSE(ImageInput::readInfo(at("strip/jpeg_exif.jpg"), 0).exifPresent);

  const auto help = cli({"convert", "--help"}).out;
  EXPECT_NE(help.find("EXIF, XMP and IPTC of every source"), std::string::npos);
  EXPECT_NE(help.find("--keep-date"), std::string::npos);
}

TEST_F(StrictCli, NamePatternsAndTheirHelp) {
  writePng(at("x.png"), 8, 6);
  auto r = cli({"convert", "-o", str("out"), "-f", "jpg", "--name", "{name}.jpg", str("x.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  // The 8-pixel width fills {w}, giving x-8.JPEG. .JPEG is kept as written because it is a
  // spelling of the jpg format.
  r = cli({"convert", "-o", str("out"), "-f", "jpg", "--name", "{name}-{w}.JPEG", str("x.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  // An extension of another format is not replaced: the format's .jpg is appended, giving
  // x.png.jpg.
  r = cli({"convert", "-o", str("out"), "-f", "jpg", "--name", "{name}.png", str("x.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  // A source's name ending in an extension is no extension of the pattern.
  writePng(at("y.jpg.png"), 8, 6);
  // {name} expands to y.jpg, but an extension brought in by the name does not count, so .jpg is
  // added, giving y.jpg.jpg.
  r = cli({"convert", "-o", str("out"), "-f", "jpg", "--name", "{name}", str("y.jpg.png")});
  EXPECT_EQ(r.code, 0) << r.err;
  // The four outputs, listed in byte order.
  EXPECT_EQ(filesBelow(at("out")),
            (std::vector<std::string>{"x-8.JPEG", "x.jpg", "x.png.jpg", "y.jpg.jpg"}));
  const auto help = cli({"convert", "--help"}).out;
  EXPECT_NE(help.find("{date} when the photo was taken, its EXIF DateTimeOriginal, else the "
                      "file's modification time in local time, as YYYYMMDD-HHMMSS"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("143 SIGTERM"), std::string::npos);
}

TEST(JsonText, StringsAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/a.jpg", "\"plain/a.jpg\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"line\nbreak\ttab\x01", "\"line\\u000abreak\\u0009tab\\u0001\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is no UTF-8
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(cli::jsonString(text), json) << json;
  // The rate uses the last argument: 212 / 41.2 = 5.145…, shown as 5.1.
  EXPECT_EQ(cli::summaryLine(212, 88, 3, 41.2, 212),
            "written 212, skipped 88, failed 3 in 41.2 s (5.1 pictures/s)");
}

// The statuses of the --json lines, after python3 has parsed every line.
std::string statusesByPython(const fs::path& lines) {
  // The script parses each line as JSON and asserts each row has exactly these seven keys, then
  // prints the statuses joined by spaces, with print adding the newline.
  const std::string command =
      "/usr/bin/python3 -c 'import json,sys\n"
      "rows=[json.loads(l) for l in open(sys.argv[1], encoding=\"utf-8\")]\n"
      "assert all(set(r)=={\"source\",\"page\",\"output\",\"status\",\"reason\",\"bytes\",\"ms\"} "
      "for r in rows)\n"
      "print(\" \".join(r[\"status\"] for r in rows))' " +
      lines.string();
  FILE* pipe = popen(command.c_str(), "r");
  // Failures come back as text rather than aborting, so the test's comparison shows what went
  // wrong.
  if (!pipe) return "cannot run python3";
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  // A non-zero exit, such as a failed assert, is marked so it can never equal the expected
  // statuses.
  return pclose(pipe) == 0 ? text : "python3 failed: " + text;
}

TEST_F(StrictCli, JsonRowsAndTheSummaryAgreeWithTheDisk) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is needed to parse the JSON";
  fs::create_directories(at("in"));
  writePng(at("in/a \"quoted\".png"), 8, 6);
  writePng(at("in/b.png"), 9, 6, 1);
  test::writePng(at("in/c.png"), 10, 6, 2);
  { std::ofstream(at("in/broken.png")) << "not a picture"; }
  auto r = cli({"convert", "--json", "-f", "bmp", "-o", str("out"), str("in")});
  EXPECT_EQ(r.code, 1);
  { std::ofstream(at("rows.json")) << r.out; }
  // The rows follow the sources' byte order: 'a "quoted".png', b.png, broken.png ('.' sorts before
  // 'r') and then c.png.
  EXPECT_EQ(statusesByPython(at("rows.json")), "written written failed written\n");
  // The summary is the last line on standard error.
  EXPECT_TRUE(lastLine(r.err).starts_with("written 3, skipped 0, failed 1 in ")) << r.err;
  EXPECT_EQ(filesBelow(at("out")).size(), 3u);
  // The quotes in the source's name must appear escaped in its row.
  EXPECT_NE(r.out.find("\"source\":\"" + str("in/a \\\"quoted\\\".png") + "\""), std::string::npos)
      << r.out;
  // The bytes field must equal the size of the file on disk, with the fields in this order.
  const auto written = std::to_string(fs::file_size(at("out/b.bmp")));
  EXPECT_NE(r.out.find("\"output\":\"" + str("out/b.bmp") +
                       "\",\"status\":\"written\","
                       "\"reason\":\"\",\"bytes\":" +
                       written),
            std::string::npos)
      << r.out;

  // A rerun skips every written row; the summary counts what is on disk, skipped rows are
  // listed only with -v.
  r = cli({"convert", "--skip-existing", "-f", "bmp", "-o", str("out"), str("in")});
  EXPECT_EQ(r.code, 1);
  // Without -v, no per-file skip notice is printed.
  EXPECT_EQ(r.err.find(": skipped,"), std::string::npos) << r.err;
  const std::regex summary(
      R"(written (\d+), skipped (\d+), failed (\d+) in [0-9.]+ s \([0-9.]+ pictures/s\))");
  std::smatch m;
  const std::string last = lastLine(r.err);
  ASSERT_TRUE(std::regex_match(last, m, summary)) << r.err;
  EXPECT_EQ(m[1], "0");
  // The skipped count must equal what is on disk, which is 3.
  EXPECT_EQ(std::stoul(m[2]), filesBelow(at("out")).size());
  EXPECT_EQ(m[3], "1");
  // With -v, each skip is listed along with the existing output that caused it.
  r = cli({"convert", "-v", "--skip-existing", "-f", "bmp", "-o", str("out"), str("in")});
  EXPECT_NE(r.err.find(str("in/b.png") + ": skipped, " + str("out/b.bmp") + " exists"),
            std::string::npos);
}

// pelmora-cli as a program whose standard output is a pipe, held between rows by the tests'
// hold (PELMORA_TEST_HOLD_FD, compiled into test builds only): one byte read from it before
// each row after the first, an end of file lets the rest go.
class HeldRun {
 public:
  HeldRun(const std::vector<std::string>& args, const fs::path& err) {
    // The child's standard output goes to the parent through outPipe. The parent never writes to
    // holdPipe, so the child's first read of fd 3 blocks until release closes it.
    int outPipe[2], holdPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(holdPipe), 0);
    // argv[0] is the program's path; posix_spawn runs it as given, without a PATH search.
    std::vector<std::string> all = {PELMORA_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The strings in all outlive the spawn, so these pointers stay valid for it.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Any inherited value of the hold variable is left out, so the child sees exactly one,
    // pointing at fd 3.
    std::vector<std::string> env = {"PELMORA_TEST_HOLD_FD=3"};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("PELMORA_TEST_HOLD_FD=")) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The parent's ends first: a later dup2 may give one of their numbers a new meaning.
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, holdPipe[1]);
    // The pipe becomes the child's standard output.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    // The read end of the hold pipe becomes fd 3, matching the environment variable.
    posix_spawn_file_actions_adddup2(&actions, holdPipe[0], 3);
    // Standard error goes to a truncated file, which the tests read while the run goes on and
    // after it ends.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its copy of the write end. Otherwise fgetc would never see end of file
    // after the child exits.
    close(outPipe[1]);
    close(holdPipe[0]);
    out_ = fdopen(outPipe[0], "r");
    // While this descriptor stays open and unwritten, the child waiting on fd 3 stays held.
    hold_ = holdPipe[1];
  }
  ~HeldRun() {
    // Release comes before the wait, so a held child can run to its end instead of blocking the
    // destructor forever.
    release();
    if (pid_ > 0) finish();
    if (out_) fclose(out_);
  }

  std::string readLine() {
    std::string line;
    // Reads up to the next newline, dropping it. This blocks until the child writes a line or
    // closes its output.
    for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }
  // With WNOHANG, waitpid returns 0 while the child has not yet changed state.
  bool running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  void signal(int number) const { kill(pid_, number); }
  void release() {
    // Closing gives the child end of file on fd 3, after which every remaining row goes through
    // unheld. Setting -1 makes a second call do nothing.
    if (hold_ >= 0) close(hold_);
    hold_ = -1;
  }
  // The rest of standard output and the exit code (128 + the signal for a killed program).
  std::pair<std::string, int> finish() {
    release();
    std::string rest;
    // End of file comes once the child has closed its standard output.
    for (int c; (c = std::fgetc(out_)) != EOF;) rest += static_cast<char>(c);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // For example, a child killed by SIGTERM (15) gives 143.
    return {rest, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int hold_ = -1;
};

TEST_F(StrictCli, EachFileIsPrintedAsSoonAsItIsNamed) {
  // One job, so the rows come in source order.
  std::vector<std::string> args = {"convert", "-j", "1", "-f", "bmp", "-o", str("out")};
  for (int i = 0; i < 3; ++i) {
    writePng(at("s" + std::to_string(i) + ".png"), 8, 6, i);
    args.push_back(str("s" + std::to_string(i) + ".png"));
  }
  HeldRun run(args, at("err"));
  // Row 1 is held: the first name reaches the pipe while the run cannot have ended.
  EXPECT_EQ(run.readLine(), str("out/s0.bmp"));
  EXPECT_TRUE(fs::is_regular_file(at("out/s0.bmp")));
  EXPECT_TRUE(run.running());
  // While the run is held, the last source cannot have been converted.
  EXPECT_FALSE(fs::exists(at("out/s2.bmp")));
  // finish releases the hold, so s1 and s2 follow.
  const auto [rest, code] = run.finish();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rest, str("out/s1.bmp") + "\n" + str("out/s2.bmp") + "\n");
}

TEST_F(StrictCli, StopSignalsFinishTheRowsInProgressAndSayHowTheRunEnded) {
  // Each exit code is 128 plus the signal's number on Linux: 15, 1 and 2.
  const std::pair<int, int> signals[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}};
  for (const auto& [number, exitCode] : signals) {
    SCOPED_TRACE(number);
    // Each signal gets its own output folder and error file, so the runs do not mix.
    const fs::path out = at("out" + std::to_string(number));
    std::vector<std::string> args = {"convert", "-f", "png", "-o", out.string()};
    for (int i = 0; i < 4; ++i) {
      writePng(at("s" + std::to_string(i) + ".png"), 40, 30, i);
      args.push_back(str("s" + std::to_string(i) + ".png"));
    }
    const fs::path err = at("err" + std::to_string(number));
    HeldRun run(args, err);
    // Once the first row is read, s0 is written and the child is held before its next row.
    const std::string first = run.readLine();
    EXPECT_EQ(first, (out / "s0.png").string());
    run.signal(number);
    const auto [rest, code] = run.finish();
    // finish maps a kill and a normal exit to the same number, so this holds whichever way the
    // program ended.
    EXPECT_EQ(code, exitCode);
    EXPECT_EQ(rest, "");
    // The file printed is the only one under a final name, and it is whole.
    EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"s0.png"}));
    EXPECT_EQ(ImageInput::load(out / "s0.png", 0).width(), 40);
    const std::string last = lastLine(test::fileBytes(err));
    EXPECT_TRUE(last.starts_with("written 1, skipped 0, failed 0 in ")) << last;
    // SIGINT is reported as Ctrl-C, and the other two by their signal names.
    EXPECT_TRUE(last.ends_with("interrupted by " + std::string(number == SIGTERM  ? "SIGTERM"
                                                               : number == SIGHUP ? "SIGHUP"
                                                                                  : "Ctrl-C")))
        << last;
  }
}

// A stop while pages go into a merged PDF finishes the file with the pages so far, readable,
// and both its own line and the summary say it is partial.
TEST_F(StrictCli, AStopDuringAMergedPdfKeepsItsPagesAndSaysPartial) {
  // --progress writes a line to standard error per row, which the wait below watches for.
  std::vector<std::string> args = {"convert", "--progress",    "-j",     "1",
                                   "-o",      str("book.pdf"), "--merge"};
  for (int i = 0; i < 4; ++i) {
    writePng(at("s" + std::to_string(i) + ".png"), 40, 30, i);
    args.push_back(str("s" + std::to_string(i) + ".png"));
  }
  HeldRun run(args, at("err"));
  // The first row's progress line tells that its page is in the file and the run is held.
  for (int i = 0; i < 600 && test::fileBytes(at("err")).find('\n') == std::string::npos; ++i)
    usleep(50000);
  run.signal(SIGTERM);
  const auto [rest, code] = run.finish();
  EXPECT_EQ(code, 143);
  // The merged file is closed and its name printed even though the run was stopped.
  EXPECT_EQ(rest, str("book.pdf") + "\n");
  EXPECT_EQ(ImageInput::pageCount(at("book.pdf")), 1);
  const std::string err = test::fileBytes(at("err"));
  // The file's own line says how many pages made it in, 1 of the 4 sources.
  EXPECT_NE(err.find(str("book.pdf") + ": partial: 1 of 4 pages\n"), std::string::npos) << err;
  EXPECT_TRUE(lastLine(err).ends_with("; partial: 1 of 4 pages; interrupted by SIGTERM"))
      << lastLine(err);
}

}  // namespace
}  // namespace pelmora

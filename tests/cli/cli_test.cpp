/*
 * Runs the command-line entry point in the same process and checks what its subcommands print and
 * return. The helpers build fixture paths, hand runCli string streams in place of the real
 * console, and split the captured text into lines, so each test compares whole rows. Tests cover
 * the tab-separated formats list, one info row per page (including rows for files that fail),
 * usage mistakes with exit code 2, and the convert help text checked against the bash completion
 * script.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_commands.h"

namespace pelmora::cli {
namespace {

namespace fs = std::filesystem;

// The path is only joined, never checked, so a name that does not exist (as in the unreadable-file
// test) still gives a usable path.
std::string fixture(const std::string& name) {
  return (fs::path(PELMORA_FIXTURES) / name).string();
}

// One run's exit code and the full text it wrote to each stream, kept apart so a test can tell
// which stream a message went to.
struct CliRun {
  int code;
  std::string out;
  std::string err;
};

// runCli writes only to the streams it is given, so nothing reaches the test's own console and
// each call starts with empty buffers.
CliRun run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = runCli(args, out, err);
  return {code, out.str(), err.str()};
}

// getline drops each newline and a trailing newline adds no empty entry: "a\nb\n" gives {"a",
// "b"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

TEST(CliFormats, PrintsCodeDescriptionAndPatternsPerType) {
  const CliRun r = run({"formats"});
  EXPECT_EQ(r.code, 0);
  const auto all = lines(r.out);
  ASSERT_GE(all.size(), 4u);
  // Exactly two tabs means three fields per row: code, description and the semicolon-separated
  // patterns.
  for (const auto& line : all) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
  // Searched with find, so the order of rows and any further formats do not matter; only these
  // four rows must be present.
  for (const char* want :
       {"1\tTIFF Image\t*.tif;*.tiff;*.fax;*.g3f;*.g3n", "2\tGIF Image\t*.gif",
        "3\tJPEG Image\t*.jpg;*.jpeg;*.jpe;*.jif;*.jfif", "8\tPortable Network Graphics\t*.png"})
    EXPECT_NE(std::find(all.begin(), all.end(), want), all.end()) << want;
}

TEST(CliInfo, PrintsOneLinePerPage) {
  const std::string png = fixture("png_rgb_96dpi.png"), tiff = fixture("tiff_pages.tif"),
                    jpeg = fixture("jpeg_exif.jpg");
  const CliRun r = run({"info", png, tiff, jpeg});
  EXPECT_EQ(r.code, 0);
  // Row layout: path, 1-based page number, size and bit depth joined by two spaces, horizontal and
  // vertical DPI, then four fields where "-" means absent. The three-page TIFF gives three rows
  // with their own sizes and depths, and the JPEG row shows unequal DPI (200 by 150) and "exif" in
  // the sixth field.
  const std::vector<std::string> want = {
      png + "\t1\t13x7  24bit\t96\t96\t-\t-\t-\t-",
      tiff + "\t1\t13x7  24bit\t300\t300\t-\t-\t-\t-",
      tiff + "\t2\t9x5  32bit\t300\t300\t-\t-\t-\t-",
      tiff + "\t3\t8x4  8bit\t300\t300\t-\t-\t-\t-",
      jpeg + "\t1\t48x32  24bit\t200\t150\texif\t-\t-\t-"};
  EXPECT_EQ(lines(r.out), want);
}

TEST(CliInfo, PhotosShowTheirUprightSizeOrientationAndProfile) {
  const std::string turned = fixture("jpeg_orient6.jpg"), profiled = fixture("jpeg_adobergb.jpg");
  const CliRun r = run({"info", turned, profiled});
  EXPECT_EQ(r.code, 0);
  // The turned photo reports 16x24 with orientation 6 in the seventh field; the profiled one
  // carries its profile's description in the eighth.
  const std::vector<std::string> want = {
      turned + "\t1\t16x24  24bit\t300\t300\texif\t6\t-\t-",
      profiled + "\t1\t32x24  24bit\t300\t300\t-\t-\tArtifex Software A98 ICC Profile\t-"};
  EXPECT_EQ(lines(r.out), want);
}

TEST(CliInfo, AnUnreadableFileIsReportedAndSetsTheExitCode) {
  const std::string good = fixture("gif_transparent.gif");
  const std::string missing = fixture("no_such_file.png");
  const std::string text = fixture("README.md");
  // The missing file comes first, so the good file after it shows that one failure does not stop
  // the run, yet the exit code is still 1.
  const CliRun r = run({"info", missing, good, text});
  EXPECT_EQ(r.code, 1);
  const auto all = lines(r.out);
  ASSERT_EQ(all.size(), 3u);
  // rfind at position 0 is a prefix test: only the start of the missing file's message is fixed,
  // while the text file's message is matched whole.
  EXPECT_EQ(all[0].rfind(missing + "\terror: ", 0), 0u) << all[0];
  EXPECT_EQ(all[1], good + "\t1\t5x3  2bit\t300\t300\t-\t-\t-\t-");
  EXPECT_EQ(all[2], text + "\terror: unknown or unsupported image format");
}

TEST(CliUsage, HelpAndMistakes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* mentions;  // in the output or the error stream
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "info"},
      {{"--help"}, 0, "formats"},
      {{"info", "--help"}, 0, "exit code becomes 1"},
      {{}, 2, "subcommand"},
      {{"info"}, 2, "FILE"},
      {{"unknown"}, 2, "subcommand"},
      {{"formats", "--bogus"}, 2, "bogus"},
  };
  for (const auto& c : cases) {
    const CliRun r = run(c.args);
    // Output and error are joined, so the test does not fix which stream the help or the complaint
    // goes to.
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.code, c.code) << said;
    EXPECT_NE(said.find(c.mentions), std::string::npos) << said;
  }
}

TEST(CliHelp, EnglishNamedOptionsFirstAndEveryOptionCompleted) {
  const CliRun r = run({"convert", "--help"});
  ASSERT_EQ(r.code, 0);
  const std::string& help = r.out;
  // Plain English: no byte outside ASCII (the format list's first entry included).
  EXPECT_TRUE(std::all_of(help.begin(), help.end(), [](char c) { return (c & 0x80) == 0; }));
  EXPECT_NE(help.find("0 same as source"), std::string::npos);
  // The named options, in groups, come before the keys of --set.
  const auto keys = help.find("Settings keys for --set");
  for (const char* group : {"Sources and names:", "Format:", "Size and look:", "Watermark:"}) {
    const auto at = help.find(group);
    EXPECT_NE(at, std::string::npos) << group;
    EXPECT_LT(at, keys) << group;
  }
  // Bash completion offers every long option the help shows.
  std::ifstream in(fs::path(PELMORA_FIXTURES).parent_path().parent_path() / "resources" /
                   "completion" / "pelmora-cli");
  const std::string completion{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(completion.empty());
  // Captures a long option only at the start of a help line indented by two spaces, optionally
  // after a short option such as "-o,".
  const std::regex option("\\n  (?:-[a-z],)?(--[a-z-]+)");
  int seen = 0;
  std::set<std::string> offered;
  std::string word;
  // The appended space flushes the last word; quotes and bars also split, so a case pattern like
  // 'a|b' yields both words.
  for (char c : completion + " ") {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '|') {
      offered.insert(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it, ++seen)
    EXPECT_TRUE(offered.count((*it)[1].str())) << (*it)[1];
  // A floor on the count keeps the loop from passing when the regex matches nothing.
  EXPECT_GT(seen, 35);
}

}  // namespace
}  // namespace pelmora::cli

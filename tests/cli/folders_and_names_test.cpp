// Folders among the sources, the output folder, --resize geometry, --name patterns,
// --skip-existing and --dry-run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cli/cli_support.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::cli;
using test::writePng;

// Each test gets its own fresh temporary folder, and every helper resolves a relative path inside
// it, so tests never see each other's files.
class Folders : public ::testing::Test {
 protected:
  fs::path at(const std::string& relative) const { return dir.path() / relative; }
  std::string str(const std::string& relative) const { return at(relative).string(); }
  // Names come in the order test::folderContents gives them, which is map order by relative path,
  // so "a-001.bmp" comes before "a.bmp" because '-' sorts before '.'. The expected vectors below
  // are written in that order.
  std::vector<std::string> filesBelow(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : test::folderContents(at(relative))) names.push_back(name);
    return names;
  }
  test::TempDir dir;
};

TEST_F(Folders, RecursiveRunKeepsTheTreeAndRenamesNothing) {
  // The hidden folder, the dot file and the text file are also present, and none of them appears
  // in the expected output. outside/c.png lies beyond the walked folder and can only be reached
  // through the links.
  for (const char* f :
       {"photos/a.png", "photos/2024/a.png", "photos/2024/05/a.png", "photos/2024/05/b.png",
        "photos/.hidden/a.png", "photos/.dot.png", "outside/c.png"}) {
    fs::create_directories(at(f).parent_path());
    writePng(at(f), 6, 4);
  }
  // A file that is not a picture is left out without failing the run: the exit code below is still
  // 0.
  std::ofstream(at("photos/notes.txt")) << "not a picture";
  fs::create_symlink(at("outside/c.png"), at("photos/2024/c.png"));    // leads out: not taken
  fs::create_symlink(at("photos/a.png"), at("photos/2024/05/d.png"));  // stays inside: taken
  fs::create_directory_symlink(at("outside"), at("photos/linked"));    // never walked

  // With -r and -o, each output keeps its path relative to the given folder, so
  // photos/2024/05/a.png becomes out/2024/05/a.bmp. The three sources named a.png land in
  // different subfolders, so none of them gets a clash number.
  const auto r = cli({"convert", "-r", "-o", str("out"), "-f", "bmp", str("photos")});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> want = {"2024/05/a.bmp", "2024/05/b.bmp", "2024/05/d.bmp",
                                         "2024/a.bmp", "a.bmp"};
  EXPECT_EQ(filesBelow("out"), want);
  // Without -r only the folder's own pictures.
  const auto flat = cli({"convert", "-o", str("flat"), "-f", "bmp", str("photos")});
  EXPECT_EQ(flat.code, 0) << flat.err;
  EXPECT_EQ(filesBelow("flat"), std::vector<std::string>{"a.bmp"});
  // Beside the sources, the tree is the sources' own.
  const auto beside = cli({"convert", "-r", "--beside-source", "-f", "bmp", str("photos/2024")});
  EXPECT_EQ(beside.code, 0) << beside.err;
  EXPECT_TRUE(fs::exists(at("photos/2024/05/b.bmp")));
}

// Missing parent folders of -o are created. A path that is a file, or that lies below a file, ends
// the run with code 2 and a message giving the reason.
TEST_F(Folders, OutputFolderIsMadeOrRefusedWithTheReason) {
  writePng(at("a.png"), 6, 4);
  const auto made = cli({"convert", "-o", str("new/nested/out"), str("a.png")});
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(fs::exists(at("new/nested/out/a.png")));

  std::ofstream(at("taken")) << "a file";
  struct Bad {
    std::string output;
    const char* reason;
  } cases[] = {{str("taken"), "is not a folder"}, {str("taken/below"), "cannot create"}};
  for (const auto& c : cases) {
    const auto r = cli({"convert", "-o", c.output, str("a.png")});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

// The size of the one picture written by a run with these options.
std::pair<int, int> writtenSize(const fs::path& source, const fs::path& out,
                                std::vector<std::string> options) {
  // The folder is cleared first. An earlier output could otherwise be read back in place of the
  // new one, or could push the new file onto a clash-numbered name such as small-001.bmp.
  fs::remove_all(out);
  std::vector<std::string> args = {"convert", "-q", "-o", out.string(), "-f", "bmp"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(source.string());
  const auto r = cli(args);
  EXPECT_EQ(r.code, 0) << r.err;
  // The size is read back from the written file itself, not from anything the run printed.
  const auto info = ImageInput::readInfo(out / (source.stem().string() + ".bmp"), 0);
  return {info.width, info.height};
}

// Worked sizes for the 400x300 and 300x400 sources. "200" on the tall one gives 400*200/300 =
// 266.67, cut to 266. "x100" on the wide one gives 133.3, cut to 133. "350x500>" shrinks the wide
// one to 350x262 but leaves the tall one as it is, since 300x400 already fits. "!" forces the
// exact box, "^" gives the full box, and --fill pads the fitted picture out to the box.
TEST_F(Folders, ResizeGeometryGivesTheDocumentedSizes) {
  writePng(at("wide.png"), 400, 300);
  writePng(at("tall.png"), 300, 400);
  struct Case {
    std::vector<std::string> options;
    std::pair<int, int> wide, tall;
  } cases[] = {
      {{"--resize", "50%"}, {200, 150}, {150, 200}},
      {{"--resize", "200"}, {200, 150}, {200, 266}},  // the other side is cut, not rounded
      {{"--resize", "x100"}, {133, 100}, {75, 100}},
      {{"--resize", "200x200"}, {200, 150}, {150, 200}},
      {{"--resize", "200x200!"}, {200, 200}, {200, 200}},
      {{"--resize", "200x100^"}, {200, 100}, {200, 100}},
      {{"--resize", "200x200", "--fill", "#000000"}, {200, 200}, {200, 200}},
      {{"--resize", "200x200>"}, {200, 150}, {150, 200}},
      {{"--resize", "350x500>"}, {350, 262}, {300, 400}},
      {{"--resize", "1000x1000>"}, {400, 300}, {300, 400}},
      {{"--resize", "150%>"}, {400, 300}, {300, 400}},
      {{"--resize", "50%>"}, {200, 150}, {150, 200}},
      {{"--resize", "800>"}, {400, 300}, {300, 400}},
  };
  for (const auto& c : cases) {
    // c.options[1] is the geometry text, so a failure names the case that broke.
    SCOPED_TRACE(c.options[1]);
    EXPECT_EQ(writtenSize(at("wide.png"), at("out"), c.options), c.wide);
    EXPECT_EQ(writtenSize(at("tall.png"), at("out"), c.options), c.tall);
  }
  // ">" leaves a smaller picture exactly as it was, whatever the form.
  writePng(at("small.png"), 200, 100);
  // A run with no options gives the reference bytes of an unresized 200x100 conversion.
  writtenSize(at("small.png"), at("plain"), {});
  const std::string untouched = test::fileBytes(at("plain/small.bmp"));
  // Every one of these geometries would enlarge 200x100. With ">" the size must stay the same even
  // for "!" and "^", which otherwise force the size.
  for (const char* g : {"300x300>", "300x300!>", "300x300^>", "250>", "x150>"}) {
    SCOPED_TRACE(g);
    EXPECT_EQ(writtenSize(at("small.png"), at("out"), {"--resize", g}), std::make_pair(200, 100));
    // Comparing bytes, not just size, shows the picture was not resampled to the same size.
    EXPECT_TRUE(test::fileBytes(at("out/small.bmp")) == untouched);
  }
}

TEST_F(Folders, NamePatterns) {
  writePng(at("a.png"), 40, 30);
  writePng(at("b.png"), 40, 30, 1);
  const fs::path dated = fs::path(PELMORA_FIXTURES) / "jpeg_date_taken.jpg";
  // A picture without EXIF is named by its modification time, in local time.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto taken = std::chrono::system_clock::from_time_t(1577934245);  // 2020-01-02 03:04:05
  // file_clock::from_sys turns the system-clock instant into b.png's modification time.
  fs::last_write_time(at("b.png"), std::chrono::file_clock::from_sys(taken));
  // The 40x30 sources at 50% give {w}x{h} = 20x15. In the expected names, the ':' before {page}
  // comes out as '_', and ".png" is added after the whole pattern.
  const auto r =
      cli({"convert", "-o", str("out"), "-f", "png", "--resize", "50%", "--name",
           "{n:3}_{name}_{w}x{h}_{date}.{fmt}:{page}", str("a.png"), str("b.png"), dated.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto names = filesBelow("out");
  ASSERT_EQ(names.size(), 3u);
  // a.png carries its fresh modification time, so only the first 13 characters are checked, up to
  // the first digit of the year.
  EXPECT_EQ(names[0].substr(0, 13), "001_a_20x15_2");  // the date of a fresh file: today
  EXPECT_EQ(names[1], "002_b_20x15_20200102-030405.png_1.png");
  // The date here comes from the fixture's EXIF date taken, not from its file time. 24x16 is its
  // size after the 50% resize.
  EXPECT_EQ(names[2], "003_jpeg_date_taken_24x16_20210704-153000.png_1.png");
  // Icons are named by the size they are written at.
  const auto icon = cli({"convert", "-o", str("icons"), "-f", "ico", "--icon-size", "32", "--name",
                         "{w}x{h}", str("a.png")});
  EXPECT_EQ(icon.code, 0) << icon.err;
  EXPECT_EQ(filesBelow("icons"), std::vector<std::string>{"32x32.ico"});
  // The same pattern twice still gets the clash numbers.
  const auto again = cli({"convert", "-o", str("same"), "--name", "x", str("a.png"), str("b.png")});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(filesBelow("same"), (std::vector<std::string>{"x-001.png", "x.png"}));
}

// one/a.png and two/a.png share a stem, so the first run writes a.bmp and a-001.bmp. The second
// run has to work out the same names in order to see that both exist.
TEST_F(Folders, SkipExistingWritesNothingTheSecondTime) {
  fs::create_directories(at("one"));
  fs::create_directories(at("two"));
  writePng(at("one/a.png"), 6, 4);
  writePng(at("two/a.png"), 6, 4, 1);
  writePng(at("two/b.png"), 6, 4, 2);
  const std::vector<std::string> args = {"convert", "-o",  str("out"),       "--skip-existing",
                                         "-f",      "bmp", str("one/a.png"), str("two")};
  const auto first = cli(args);
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(filesBelow("out"), (std::vector<std::string>{"a-001.bmp", "a.bmp", "b.bmp"}));
  const auto before = test::folderContents(at("out"));
  // Once b.bmp is written again, the folder must equal the earlier snapshot, so the rewrite has
  // the same name and the same bytes.
  fs::remove(at("out/b.bmp"));  // one output lost since: only it is made again

  std::vector<std::string> verbose = args;
  // The flag goes in just after "convert", among the subcommand's options.
  verbose.insert(verbose.begin() + 1, "-v");  // skipped rows are listed with -v only
  const auto second = cli(verbose);
  EXPECT_EQ(second.code, 0) << second.err;
  // Standard output lists only the paths actually written; skipped sources go to standard error.
  EXPECT_EQ(second.out, str("out/b.bmp") + "\n");
  EXPECT_NE(second.err.find("one/a.png: skipped, " + str("out/a.bmp") + " exists"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("two/a.png: skipped, " + str("out/a-001.bmp") + " exists"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(test::folderContents(at("out")), before);

  // Run without -v and with nothing left to write, it prints no path at all.
  const auto third = cli(args);
  EXPECT_EQ(third.code, 0);
  EXPECT_EQ(third.out, "");
  EXPECT_EQ(test::folderContents(at("out")), before);
}

TEST_F(Folders, DryRunListsExactlyWhatTheRunThenWrites) {
  for (const char* f : {"in/a.png", "in/sub/a.png", "in/b.png", "loose/a.png"}) {
    fs::create_directories(at(f).parent_path());
    writePng(at(f), 12, 8);
  }
  fs::create_directories(at("out"));
  // Resizing 12x8 to a width of 20 gives 8*20/12 = 13.33, cut to 13. So this file takes the name
  // the second case would give first, and the dry run must predict the clash number.
  writePng(at("out/a-20x13.png"), 3, 3);  // a clash with what the run would write first
  // A source that is not a picture. The dry run must still end with the same exit code as the real
  // run.
  std::ofstream(at("in/broken.png")) << "not a picture";
  struct Case {
    std::vector<std::string> options;
  } cases[] = {
      {{}},
      {{"-r", "--resize", "20", "--name", "{name}-{w}x{h}"}},
      {{"-f", "pdf", "--merge"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "plain" : c.options.front());
    std::vector<std::string> args = {"convert", "-o", str("out")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const char* s : {"in", "loose/a.png"}) args.push_back(str(s));
    std::vector<std::string> dry = args;
    dry.push_back("--dry-run");
    // Files from earlier cases stay in out. Each case therefore takes its own snapshot, and later
    // dry runs must account for those files as clashes.
    const auto before = test::folderContents(at("out"));
    const auto listed = cli(dry);
    EXPECT_EQ(test::folderContents(at("out")), before) << "the dry run wrote";
    const auto real = cli(args);
    EXPECT_EQ(listed.code, real.code);
    EXPECT_FALSE(listed.out.empty());
    // The lines are compared sorted, so only the set of listed paths must match, not the order
    // they were printed in.
    EXPECT_EQ(test::sortedLines(listed.out), test::sortedLines(real.out));
    // What the real run printed is exactly what appeared.
    std::vector<std::string> appeared;
    // Only names missing from the snapshot count. Map order makes the list sorted, to match
    // sortedLines.
    for (const auto& [name, bytes] : test::folderContents(at("out")))
      if (!before.count(name)) appeared.push_back(str("out/" + name));
    EXPECT_EQ(appeared, test::sortedLines(real.out));
  }
  // A dry run makes no output folder either.
  EXPECT_EQ(cli({"convert", "-n", "-o", str("none/yet"), str("in/b.png")}).out,
            str("none/yet/b.png") + "\n");
  EXPECT_FALSE(fs::exists(at("none")));
}

}  // namespace
}  // namespace pelmora

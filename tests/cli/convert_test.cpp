#include "image/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/cli_commands.h"
#include "cli/cli_support.h"
#include "codecs/image_io.h"
#include "decoders/image_input.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using Result = test::CliResult;
using test::cli;
using test::writePng;

// The largest difference between two colour channels of any pixel.
int colourSpread(const ImageBuffer& image) {
  const ImageBuffer rgb = image.pixelFormat() == pf24RGB ? image : convertTo(image, pf24RGB);
  int spread = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const std::uint8_t* p = rgb.scanLine(y) + 3 * x;
      spread = std::max({spread, std::abs(p[0] - p[1]), std::abs(p[1] - p[2])});
    }
  return spread;
}

class ConvertCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "out");
    writePng(src(), 12, 9);
  }
  fs::path src() const { return dir.path() / "a.png"; }
  std::string out() const { return (dir.path() / "out").string(); }
  TempDir dir;
};

TEST_F(ConvertCommand, WritesAndPrintsEachFile) {
  const Result r = cli({"convert", "-q", "-o", out(), "--set", "Type=1", src().string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");  // -q silences the list
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "a.bmp"));

  const Result r2 =
      cli({"convert", "-o", out(), "--set", "Type=1", src().string(), src().string()});
  EXPECT_EQ(r2.code, 0) << r2.err;
  // The same source and page given twice is converted once; the clash is renamed.
  EXPECT_EQ(r2.out, (dir.path() / "out" / "a-001.bmp").string() + "\n");
}

TEST_F(ConvertCommand, RefusesBadOptionsBeforeReadingAnything) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--set", "NoSuchKey=1"}, "NoSuchKey"},
      {{"--set", "Type=abc"}, "number"},
      {{"--set", "Type=20"}, "between"},
      {{"--set", "DPIvalue=5"}, "between"},
      {{"--set", "Paper=Auto"}, "unknown paper"},  // never a stored paper
      {{"--set", "Paper=a4"}, "unknown paper"},    // stored names keep their case
      {{"--set", "Type"}, "KEY=VALUE"},
      {{"--settings", "/nonexistent/Convert.ini"}, "Convert.ini"},
      {{"--template", "/nonexistent/t.ecv"}, "t.ecv"},
      {{"--watermark", "/nonexistent/w.png"}, "w.png"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert", "-o", out()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(src().string());
    const Result r = cli(args);
    EXPECT_EQ(r.code, 2) << c.mentions;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
  }
  // An output folder that cannot be made (a file stands where a parent folder should be).
  std::ofstream(dir.path() / "file") << "x";
  const Result notAFolder =
      cli({"convert", "-o", (dir.path() / "file" / "nope").string(), src().string()});
  EXPECT_EQ(notAFolder.code, 2);
  EXPECT_NE(notAFolder.err.find("nope"), std::string::npos) << notAFolder.err;
  EXPECT_EQ(cli({"convert", "--bogus", src().string()}).code, 2);
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

TEST_F(ConvertCommand, MalformedSettingsFileIsRefused) {
  const fs::path ini = dir.path() / "bad.ini";
  std::ofstream(ini) << "[CONVERT]\nType=99\n";
  const Result r = cli({"convert", "-o", out(), "--settings", ini.string(), src().string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

TEST_F(ConvertCommand, FailedSourcesGiveExitCodeOne) {
  const std::string missing = (dir.path() / "missing.png").string();
  const Result r = cli({"convert", "-o", out(), "--set", "Type=3", missing, src().string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind(missing + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "a.png"));
}

TEST_F(ConvertCommand, SetsApplyInTheLoadersOrder) {
  // Color indexes the list of the format chosen by Type, whatever the order given: for JPEG
  // entry 0 is grey scale.
  const Result r =
      cli({"convert", "-o", out(), "--set", "Color=0", "--set", "Type=2", src().string()});
  ASSERT_EQ(r.code, 0) << r.err;
  ImageBuffer back = ImageInput::load(dir.path() / "out" / "a.jpg");
  ASSERT_EQ(back.pixelFormat(), pf24RGB);
  EXPECT_LE(colourSpread(back), 3);  // grey up to JPEG rounding; the source is strongly coloured
}

TEST_F(ConvertCommand, KeepsColoursUnlessToldOtherwise) {
  // Without a settings file the command line starts from true colour, whatever the format's
  // colour list; a settings file's own choice still holds.
  for (const char* type : {"Type=2", "Type=3", "Type=5", "Type=9", "Type=0"}) {
    SCOPED_TRACE(type);
    fs::remove_all(out());
    fs::create_directories(out());
    const Result r = cli({"convert", "-q", "-o", out(), "--set", type, src().string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto written = *fs::directory_iterator(out());
    EXPECT_GT(colourSpread(ImageInput::load(written.path())), 40);
  }
  const fs::path ini = dir.path() / "Convert.ini";
  std::ofstream(ini) << "[CONVERT]\nType=3\nColor=1\n";
  fs::remove_all(out());
  fs::create_directories(out());
  const Result r = cli({"convert", "-q", "-o", out(), "--settings", ini.string(), src().string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(colourSpread(ImageInput::load(dir.path() / "out" / "a.png")), 0);
  EXPECT_NE(cli({"convert", "--help"}).out.find("Color         0..7 (default 7, true colour"),
            std::string::npos);
}

TEST_F(ConvertCommand, AllPagesAndPageSelection) {
  const fs::path tif = dir.path() / "pages.tif";
  ASSERT_EQ(cli({"convert", "-q", "-o", dir.path().string(), "--set", "Type=5", "--set", "InOne=1",
                 src().string(), (dir.path() / "out" / "../a.png").string()})
                .code,
            0);
  fs::rename(dir.path() / "a.tif", tif);
  ASSERT_EQ(ImageInput::pageCount(tif), 2);
  Result r = cli({"convert", "-o", out(), "--set", "Type=3", "--all-pages", tif.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  r = cli({"convert", "-o", out(), "--set", "Type=3", "--page", "3", tif.string()});
  EXPECT_EQ(r.code, 1);  // there is no third page

  // Pages are named for their page; with the old page names the second takes a clash number.
  const fs::path paged = dir.path() / "paged";
  fs::create_directories(paged);
  r = cli({"convert", "-o", paged.string(), "-f", "png", "--all-pages", tif.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(test::sortedLines(r.out),
            (std::vector<std::string>{(paged / "pages-p1.png").string(),
                                      (paged / "pages-p2.png").string()}));

  // Replacing files never lets one page replace another of the same run.
  const fs::path fresh = dir.path() / "fresh";
  fs::create_directories(fresh);
  r = cli({"convert", "-o", fresh.string(), "-f", "png", "--all-pages", "--overwrite", "--set",
           "PageNames=0", tif.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(test::sortedLines(r.out), (std::vector<std::string>{(fresh / "pages-001.png").string(),
                                                                (fresh / "pages.png").string()}));
  EXPECT_EQ(test::folderContents(fresh).size(), 2u);

  // A run split in tasks names the pages as one run over the whole list does, also in the task
  // that holds only the first page.
  const fs::path split = dir.path() / "split";
  fs::create_directories(split);
  for (const char* task : {"0/2", "1/2"}) {
    r = cli({"convert", "-q", "-o", split.string(), "-f", "png", "--all-pages", "--shard", task,
             tif.string()});
    EXPECT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(test::folderContents(split).size(), 2u);
  EXPECT_TRUE(fs::exists(split / "pages-p1.png"));
  EXPECT_TRUE(fs::exists(split / "pages-p2.png"));
}

}  // namespace
}  // namespace pelmora

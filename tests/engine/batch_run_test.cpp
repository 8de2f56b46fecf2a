#include "engine/batch_run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "codecs/image_io.h"
#include "decoders/frames_decoded.h"
#include "decoders/image_input.h"
#include "image/error.h"
#include "settings/output_variants.h"
#include "support/animated_gif.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

ImageBuffer solid(int w, int h, Rgb c) {
  ImageBuffer img(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.scanLine(y) + 3 * x;
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  return img;
}

void writeImage(const fs::path& path, const ImageBuffer& img) {
  ImageBuffer copy = img;
  ImageIO io;
  io.attachedBitmap(&copy);
  io.SaveFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
}

// A two-page TIFF: page 0 red, page 1 green.
void writeTwoPageTiff(const fs::path& path) {
  ImageBuffer red = solid(8, 6, {255, 0, 0}), green = solid(5, 4, {0, 255, 0});
  ImageIO io;
  io.attachedBitmap(&red);
  io.Params().TiffCompressionKind = TiffCompression::Lzw;
  io.SaveTiffFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  io.attachedBitmap(&green);
  io.Params().SetImageIndex(1);
  io.InsertTiffPage(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
}

RunOptions optionsFor(OutputFormat f, const fs::path& out) {
  RunOptions o;
  o.settings.outputFormat = f;
  o.settings.depthChoice = (f == OutputFormat::Jpeg) ? 1 : 7;
  o.outputFolder = out;
  o.jobs = 2;
  return o;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BatchRun, ConvertsEveryRowInListOrder) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  std::vector<SourceRow> rows;
  for (int i = 0; i < 5; ++i) {
    const fs::path p = dir.path() / ("src" + std::to_string(i) + ".png");
    writeImage(p, solid(10 + i, 7, {static_cast<std::uint8_t>(40 * i), 0, 0}));
    rows.push_back({p, 0});
  }
  std::vector<int> started;
  const RunReport report = BatchRun::run(rows, optionsFor(OutputFormat::Bmp, dir.path() / "out"),
                                         [&](int row, int, const std::string& name) {
                                           if (!name.empty()) started.push_back(row);
                                         });
  EXPECT_TRUE(report.ok());
  ASSERT_EQ(report.written.size(), 5u);
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
  for (int i = 0; i < 5; ++i) {
    const fs::path out = dir.path() / "out" / ("src" + std::to_string(i) + ".bmp");
    EXPECT_EQ(report.written[static_cast<std::size_t>(i)], out);
    ImageInfo info;
    ImageBuffer back = ImageInput::load(out, 0, {}, &info);
    EXPECT_EQ(back.width(), 10 + i);
  }
  EXPECT_EQ(report.lastWritten, dir.path() / "out" / "src4.bmp");
  EXPECT_TRUE(report.mergedFile.empty());
  EXPECT_EQ(report.FolderChanges, 1);
  // No temporary file is left behind.
  EXPECT_EQ(namesIn(dir.path() / "out").size(), 5u);
}

Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every page of an animation converted by two workers at once: its frames are decoded once in
// all, not once for every page up to each. The same pages converted one at a time from the last
// to the first, so that the frames are walked again and again, give the same files.
TEST(BatchRun, EveryPageOfAnAnimationDecodesEachFrameOnce) {
  constexpr int kFrames = 50;
  TempDir dir;
  const fs::path gif = dir.path() / "anim.gif";
  const Bytes bytes = test::animatedGif(kFrames);
  std::ofstream(gif, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::vector<SourceRow> rows;
  for (int p = 0; p < kFrames; ++p) rows.push_back({gif, p});
  const fs::path inOrder = dir.path() / "in-order", backwards = dir.path() / "backwards";
  fs::create_directories(inOrder);
  fs::create_directories(backwards);

  // Frames as pages, not kept as one animation (which PNG could hold).
  RunOptions pages = optionsFor(OutputFormat::Png, inOrder);
  pages.settings.keepAnimation = false;
  const std::uint64_t before = framesDecodedForTests(FrameFormat::Gif);
  const RunReport report = BatchRun::run(rows, pages);
  EXPECT_TRUE(report.ok());
  EXPECT_EQ(framesDecodedForTests(FrameFormat::Gif) - before, std::uint64_t{kFrames});
  ASSERT_EQ(report.written.size(), std::size_t{kFrames});
  EXPECT_EQ(namesIn(inOrder).size(), std::size_t{kFrames});

  RunOptions oneByOne = pages;
  oneByOne.outputFolder = backwards;
  oneByOne.jobs = 1;
  const RunReport again =
      BatchRun::run(std::vector<SourceRow>(rows.rbegin(), rows.rend()), oneByOne);
  EXPECT_TRUE(again.ok());
  ASSERT_EQ(again.written.size(), std::size_t{kFrames});
  // Names are given in list order, so the page of row p is in row kFrames - 1 - p now.
  for (std::size_t p = 0; p < kFrames; ++p)
    EXPECT_EQ(fileBytes(report.written[p]), fileBytes(again.written[kFrames - 1 - p]))
        << "page " << p;
}

TEST(BatchRun, SameBaseNamesRenameOrOverwrite) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  fs::create_directories(dir.path() / "out");
  writeImage(dir.path() / "a" / "x.png", solid(3, 3, {1, 1, 1}));
  writeImage(dir.path() / "b" / "x.png", solid(4, 4, {2, 2, 2}));
  const std::vector<SourceRow> rows = {{dir.path() / "a" / "x.png", 0},
                                       {dir.path() / "b" / "x.png", 0}};
  RunOptions o = optionsFor(OutputFormat::Png, dir.path() / "out");
  RunReport r = BatchRun::run(rows, o);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(namesIn(dir.path() / "out"), (std::vector<std::string>{"x-001.png", "x.png"}));

  // Overwriting replaces what was there before the run, never a file of the run itself: the
  // second source still gets a name of its own.
  fs::remove_all(dir.path() / "out");
  fs::create_directories(dir.path() / "out");
  writeImage(dir.path() / "out" / "x.png", solid(9, 9, {3, 3, 3}));
  o.renameOnClash = false;
  r = BatchRun::run(rows, o);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(namesIn(dir.path() / "out"), (std::vector<std::string>{"x-001.png", "x.png"}));
  EXPECT_EQ(ImageInput::readInfo(dir.path() / "out" / "x.png").width, 3);
  EXPECT_EQ(ImageInput::readInfo(dir.path() / "out" / "x-001.png").width, 4);

  // A run that keeps no list of its files (as a long command-line run does) still renames on a
  // clash with its own earlier files, and tells of each file as it is named.
  fs::remove_all(dir.path() / "out");
  fs::create_directories(dir.path() / "out");
  o.renameOnClash = true;
  o.listWritten = false;
  std::vector<std::pair<std::string, int>> named;
  o.fileNamed = [&](const fs::path& file, int row) {
    named.emplace_back(file.filename().string(), row);
  };
  r = BatchRun::run(rows, o);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.written.empty());
  EXPECT_EQ(named, (std::vector<std::pair<std::string, int>>{{"x.png", 0}, {"x-001.png", 1}}));
  EXPECT_EQ(ImageInput::readInfo(dir.path() / "out" / "x-001.png").width, 4);
}

// Pages of one source written one file each are named for their page, or, with the old page
// names, the first for the source and the next ones with clash numbers; either way no page
// replaces another, also when replacing files.
TEST(BatchRun, PagesOfOneSourceNeverOverwriteEachOther) {
  TempDir dir;
  const fs::path tif = dir.path() / "scan.tif";
  writeTwoPageTiff(tif);
  {
    ImageBuffer blue = solid(3, 2, {0, 0, 255});
    ImageIO io;
    io.attachedBitmap(&blue);
    io.Params().SetImageIndex(2);
    io.InsertTiffPage(tif);
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  const std::vector<SourceRow> rows = {{tif, 0}, {tif, 1}, {tif, 2}};
  const struct {
    PageNaming naming;
    std::vector<std::string> names;
  } cases[] = {
      {PageNaming::PageNumbers, {"scan-p1.jpg", "scan-p2.jpg", "scan-p3.jpg"}},
      {PageNaming::ClashNumbers, {"scan.jpg", "scan-001.jpg", "scan-002.jpg"}},
  };
  for (const auto& c : cases) {
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "page naming " << storedNumber(c.naming) << " dry run " << dryRun);
      fs::remove_all(dir.path() / "out");
      fs::create_directories(dir.path() / "out");
      RunOptions o = optionsFor(OutputFormat::Jpeg, dir.path() / "out");
      o.settings.pageNaming = c.naming;
      o.renameOnClash = false;
      o.dryRun = dryRun;
      const RunReport r = BatchRun::run(rows, o);
      EXPECT_TRUE(r.ok());
      std::vector<fs::path> expected;
      for (const auto& name : c.names) expected.push_back(dir.path() / "out" / name);
      EXPECT_EQ(r.written, expected);
      if (dryRun) continue;
      EXPECT_EQ(ImageInput::readInfo(expected[0]).width, 8);
      EXPECT_EQ(ImageInput::readInfo(expected[1]).width, 5);
      EXPECT_EQ(ImageInput::readInfo(expected[2]).width, 3);
    }
  }
}

// Page names go before a variant's suffix, follow a pattern without {page}, and stay out of
// a pattern that names the page itself, of a single page and of pages merged into one file.
TEST(BatchRun, PageNamesWithPatternsVariantsAndSinglePages) {
  TempDir dir;
  const fs::path tif = dir.path() / "scan.tif";
  writeTwoPageTiff(tif);
  const fs::path out = dir.path() / "out";
  const struct {
    std::vector<SourceRow> rows;
    std::string pattern;
    std::string variants;
    OutputFormat format;
    bool merge;
    std::vector<std::string> names;
  } cases[] = {
      {{{tif, 0}, {tif, 1}},
       "{name}_x",
       "",
       OutputFormat::Png,
       false,
       {"scan_x-p1.png", "scan_x-p2.png"}},
      {{{tif, 0}, {tif, 1}},
       "{name}_{page}",
       "",
       OutputFormat::Png,
       false,
       {"scan_1.png", "scan_2.png"}},
      {{{tif, 0}, {tif, 1}},
       "",
       "suffix=_s",
       OutputFormat::Png,
       false,
       {"scan-p1_s.png", "scan-p2_s.png"}},
      {{{tif, 0}}, "", "", OutputFormat::Png, false, {"scan.png"}},
      {{{tif, 1}}, "", "", OutputFormat::Png, false, {"scan-p2.png"}},
      {{{tif, 0}, {tif, 1}}, "", "", OutputFormat::Tiff, true, {"scan.tif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.variants + " " + c.names.front());
    fs::remove_all(out);
    fs::create_directories(out);
    RunOptions o = optionsFor(c.format, out);
    o.namePattern = c.pattern;
    o.settings.variants = parseVariantList(c.variants);
    o.settings.mergeIntoOne = c.merge;
    o.dryRun = true;
    const RunReport r = BatchRun::run(c.rows, o);
    EXPECT_TRUE(r.ok()) << (r.failed.empty() ? "" : r.failed[0].reason);
    std::vector<fs::path> expected;
    for (const auto& name : c.names) expected.push_back(out / name);
    EXPECT_EQ(r.written, expected);
  }
}

TEST(BatchRun, KeepFormatWritesUnwritableSourcesAsJpeg) {
  TempDir dir;
  fs::copy_file(fs::path(PELMORA_FIXTURES) / "ico_rgba32.ico", dir.path() / "icon.ico");
  writeImage(dir.path() / "pic.PNG", solid(3, 3, {9, 9, 9}));
  const std::vector<SourceRow> rows = {{dir.path() / "icon.ico", 0}, {dir.path() / "pic.PNG", 0}};
  RunOptions o = optionsFor(OutputFormat::SameAsSource, dir.path());
  o.useSourceFolder = true;
  const RunReport r = BatchRun::run(rows, o);
  EXPECT_TRUE(r.ok()) << (r.failed.empty() ? "" : r.failed[0].reason);
  ASSERT_EQ(r.written.size(), 2u);
  EXPECT_EQ(r.written[0], dir.path() / "icon.jpg");
  EXPECT_EQ(r.written[1], dir.path() / "pic-001.PNG");  // the case of the extension is kept
}

TEST(BatchRun, FailedFirstRowLetsTheNextStartTheMergedTiff) {
  TempDir dir;
  writeImage(dir.path() / "b.png", solid(6, 5, {0, 0, 255}));
  writeImage(dir.path() / "c.png", solid(7, 5, {0, 255, 0}));
  const std::vector<SourceRow> rows = {
      {dir.path() / "missing.png", 0}, {dir.path() / "b.png", 0}, {dir.path() / "c.png", 0}};
  RunOptions o = optionsFor(OutputFormat::Tiff, dir.path());
  o.settings.mergeIntoOne = true;
  const RunReport r = BatchRun::run(rows, o);
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].row, 0);
  EXPECT_FALSE(r.failed[0].reason.empty());
  EXPECT_EQ(r.mergedFile, dir.path() / "b.tif");
  EXPECT_EQ(r.lastWritten, r.mergedFile);
  EXPECT_EQ(ImageInput::pageCount(dir.path() / "b.tif"), 2);
  EXPECT_EQ(ImageInput::readInfo(dir.path() / "b.tif", 1).width, 7);
}

TEST(BatchRun, CancelStopsBetweenRowsAndFinishesTheMergedFile) {
  TempDir dir;
  std::vector<SourceRow> rows;
  for (int i = 0; i < 6; ++i) {
    const fs::path p = dir.path() / ("p" + std::to_string(i) + ".png");
    writeImage(p, solid(4 + i, 4, {0, 0, 0}));
    rows.push_back({p, 0});
  }
  RunOptions o = optionsFor(OutputFormat::Tiff, dir.path());
  o.settings.mergeIntoOne = true;
  std::atomic<bool> cancel{false};
  const RunReport r = BatchRun::run(
      rows, o,
      [&](int row, int part, const std::string&) {
        if (row == 2 && part == 100) cancel = true;
      },
      &cancel);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(ImageInput::pageCount(r.mergedFile), 3);
}

// A merged file whose writing fails part way (the file size limit stands for a full disk) is
// not left under its final name, half written, and the run says it was not written.
TEST(BatchRun, AMergedFileThatFailsPartWayIsNotLeft) {
  for (const OutputFormat format : {OutputFormat::Tiff, OutputFormat::Pdf}) {
    SCOPED_TRACE(static_cast<int>(format));
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    std::mt19937 noise(7);
    std::vector<SourceRow> rows;
    for (int i = 0; i < 12; ++i) {  // noise: about 12 KB a page whatever the compression
      ImageBuffer page(64, 64, pf24RGB);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 3 * 64; ++x) page.scanLine(y)[x] = static_cast<std::uint8_t>(noise());
      const fs::path p = dir.path() / "in" / ("p" + std::to_string(i) + ".png");
      writeImage(p, page);
      rows.push_back({p, 0});
    }
    RunOptions o = optionsFor(format, dir.path() / "out");
    o.settings.mergeIntoOne = true;
    o.jobs = 1;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{40000, 40000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const RunReport r = BatchRun::run(rows, o);
      const bool told = std::any_of(r.failed.begin(), r.failed.end(), [](const FailedRow& f) {
        return f.row == -1 && f.reason.find("was not written") != std::string::npos;
      });
      ::_exit((r.mergedFile.empty() ? 0 : 1) | (told ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a merged file was named, 2: no row said so";
    EXPECT_EQ(namesIn(dir.path() / "out"), std::vector<std::string>{});
  }
}

TEST(BatchRun, CancelRemovesPagesEncodedAheadOfTheStop) {
  // Workers encode pages ahead of the writer; a stop must not leave those files behind.
  TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  std::vector<SourceRow> rows;
  for (int i = 0; i < 10; ++i) {
    const fs::path p = dir.path() / ("p" + std::to_string(i) + ".png");
    writeImage(p, solid(40, 30, {10, 20, static_cast<std::uint8_t>(i)}));
    rows.push_back({p, 0});
  }
  for (int jobs : {1, 2, 4}) {
    for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    RunOptions o = optionsFor(OutputFormat::Gif, out);
    o.jobs = jobs;
    std::atomic<bool> cancel{false};
    const RunReport r = BatchRun::run(
        rows, o,
        [&](int row, int part, const std::string&) {
          if (row == 2 && part == 200) cancel = true;
        },
        &cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.written.size(), 3u) << "jobs " << jobs;
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"p0.gif", "p1.gif", "p2.gif"}))
        << "jobs " << jobs;
  }
}

TEST(BatchRun, OverwritingASourceWaitsUntilItsLastRowWasRead) {
  TempDir dir;
  const fs::path tif = dir.path() / "pages.tif";
  writeTwoPageTiff(tif);
  const std::vector<SourceRow> rows = {{tif, 0}, {tif, 1}};
  for (int jobs : {1, 2}) {
    RunOptions o = optionsFor(OutputFormat::SameAsSource, dir.path());
    o.settings.pageNaming = PageNaming::ClashNumbers;  // the first page takes the source's name
    o.useSourceFolder = true;
    o.renameOnClash = false;
    o.jobs = jobs;
    if (jobs == 2) writeTwoPageTiff(tif);
    const RunReport r = BatchRun::run(rows, o);
    EXPECT_TRUE(r.ok()) << (r.failed.empty() ? "" : r.failed[0].reason);
    // Both rows were read from the original before the first output replaced it; the second
    // page, whose name the run gave already, takes the next one.
    EXPECT_EQ(ImageInput::pageCount(tif), 1);
    EXPECT_EQ(ImageInput::readInfo(tif).width, 8);
    EXPECT_EQ(ImageInput::readInfo(dir.path() / "pages-001.tif").width, 5);
    fs::remove(dir.path() / "pages-001.tif");
  }
}

TEST(BatchRun, OutputsGetTheUsualPermissionsNotThoseOfAPrivateTemporaryFile) {
  TempDir dir;
  writeImage(dir.path() / "a.png", solid(3, 3, {1, 2, 3}));
  const mode_t old = ::umask(027);
  const RunReport r =
      BatchRun::run({{dir.path() / "a.png", 0}}, optionsFor(OutputFormat::Bmp, dir.path()));
  ::umask(old);
  ASSERT_EQ(r.written.size(), 1u);
  // The umask is read once per process, so the expected bits are those of the first run's.
  const auto perms = fs::status(r.written[0]).permissions();
  EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
  EXPECT_NE(perms & fs::perms::group_read, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::others_write, fs::perms::none);
}

TEST(BatchRun, MissingOutputFolderFailsRowsWithoutWritingAnything) {
  TempDir dir;
  writeImage(dir.path() / "a.png", solid(3, 3, {1, 2, 3}));
  const RunReport r = BatchRun::run({{dir.path() / "a.png", 0}},
                                    optionsFor(OutputFormat::Jpeg, dir.path() / "nope"));
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_TRUE(r.written.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "nope"));
}

TEST(BatchRun, BadFormatIndexIsRefused) {
  RunOptions o;
  o.settings.outputFormat = static_cast<OutputFormat>(20);
  EXPECT_THROW(BatchRun::run({}, o), Error);
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

// The lossless PDF choices stay lossless for colour pages: the picture poppler takes out of the
// written file is the source, sample for sample.
TEST(BatchRun, PdfLzwAndRunLengthKeepColourPagesExactly) {
  if (std::system("command -v pdfimages >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pdfimages (poppler-utils) is needed";
  TempDir dir;
  ImageBuffer source(23, 17, pf24RGB);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) {
      std::uint8_t* p = source.scanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(37 * x + 11 * y);
      p[1] = static_cast<std::uint8_t>(5 * x * y);
      p[2] = static_cast<std::uint8_t>(200 - 7 * y);
    }
  writeImage(dir.path() / "page.png", source);
  for (const int choice : {1, 4, 6}) {  // "PDF_RLE", "PDF_LZW", "PDF_FLATE"
    RunOptions o = optionsFor(OutputFormat::Pdf, dir.path() / std::to_string(choice));
    o.settings.pdfCompressionChoice = choice;
    fs::create_directories(o.outputFolder);
    const RunReport r = BatchRun::run({{dir.path() / "page.png", 0}}, o);
    ASSERT_TRUE(r.ok());
    const fs::path prefix = o.outputFolder / "extracted";
    ASSERT_EQ(
        std::system(("pdfimages -png '" + r.written.at(0).string() + "' '" + prefix.string() + "'")
                        .c_str()),
        0);
    const ImageBuffer back = ImageInput::load(prefix.string() + "-000.png");
    ASSERT_EQ(back.width(), 23);
    ASSERT_EQ(back.height(), 17);
    for (int y = 0; y < 17; ++y)
      EXPECT_TRUE(std::equal(back.scanLine(y), back.scanLine(y) + 3 * 23, source.scanLine(y)))
          << "choice " << choice << " row " << y;
  }
}

}  // namespace
}  // namespace pelmora

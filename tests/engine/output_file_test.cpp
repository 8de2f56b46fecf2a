#include "engine/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codecs/image_io.h"
#include "decoders/image_input.h"
#include "engine/batch_run.h"
#include "image/error.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void fill(OutputFile& file, const std::string& text) {
  file.replaceContent(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Runs every test of this file once with unnamed files and once with the hidden temporary
// files used where the file system has none.
class OutputFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetUnnamedOutputFilesAllowed(GetParam()); }
  void TearDown() override { SetUnnamedOutputFilesAllowed(true); }
};

INSTANTIATE_TEST_SUITE_P(Both, OutputFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "NamedTemp"; });

TEST_P(OutputFileTest, FileGetsItsNameOnlyWhenClaimed) {
  TempDir dir;
  OutputFile file(dir.path(), ".txt");
  EXPECT_EQ(file.unnamed(), GetParam());
  fill(file, "complete");
  // Nothing under a final name yet; a hidden temporary carries this process's id.
  for (const auto& name : namesIn(dir.path()))
    EXPECT_EQ(name.rfind(".pelmora-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
  EXPECT_EQ(namesIn(dir.path()).size(), GetParam() ? 0u : 1u);
  EXPECT_EQ(file.claim(dir.path(), "a", ".txt", true), dir.path() / "a.txt");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(readText(dir.path() / "a.txt"), "complete");
  EXPECT_FALSE(file.valid());
}

TEST_P(OutputFileTest, UnclaimedFileLeavesNothing) {
  TempDir dir;
  {
    OutputFile file(dir.path(), ".png");
    fill(file, "partial");
  }
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST_P(OutputFileTest, ClaimPassesOverTakenNamesOrReplaces) {
  TempDir dir;
  writeText(dir.path() / "a.txt", "old");
  writeText(dir.path() / "a-001.txt", "old1");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "a-002.txt");  // dangling: still taken
  OutputFile renamed(dir.path(), ".txt");
  fill(renamed, "new");
  EXPECT_EQ(renamed.claim(dir.path(), "a", ".txt", true), dir.path() / "a-003.txt");
  EXPECT_EQ(readText(dir.path() / "a.txt"), "old");
  EXPECT_EQ(readText(dir.path() / "a-003.txt"), "new");

  OutputFile replacing(dir.path(), ".txt");
  fill(replacing, "replaced");
  EXPECT_EQ(replacing.claim(dir.path(), "a", ".txt", false), dir.path() / "a.txt");
  EXPECT_EQ(readText(dir.path() / "a.txt"), "replaced");
  EXPECT_EQ(namesIn(dir.path()),
            (std::vector<std::string>{"a-001.txt", "a-002.txt", "a-003.txt", "a.txt"}));
}

TEST_P(OutputFileTest, ContentCanBeReadAndRewrittenBeforeTheClaim) {
  TempDir dir;
  OutputFile file(dir.path(), ".bin");
  writeText(file.writePath(), "written through the path");
  const std::vector<std::uint8_t> bytes = file.readAll();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "written through the path");
  fill(file, "short");
  file.claim(dir.path(), "b", ".bin", true);
  EXPECT_EQ(readText(dir.path() / "b.bin"), "short");
}

TEST(OutputFile, MissingFolderIsAnError) {
  TempDir dir;
  EXPECT_THROW(OutputFile(dir.path() / "missing", ".png"), Error);
  SetUnnamedOutputFilesAllowed(false);
  EXPECT_THROW(OutputFile(dir.path() / "missing", ".png"), Error);
  SetUnnamedOutputFilesAllowed(true);
}

// A process id that belonged to a process which has ended.
pid_t deadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(OutputFile, LeftoversOfDeadRunsOnlyAreRemoved) {
  TempDir dir;
  const fs::path dead = dir.path() / (".pelmora-" + std::to_string(deadPid()) + "-AB12CD.png");
  const fs::path deadButLocked =
      dir.path() / (".pelmora-" + std::to_string(deadPid()) + "-EF34GH.png");
  const fs::path own = dir.path() / (".pelmora-" + std::to_string(::getpid()) + "-IJ56KL.png");
  for (const auto& p : {dead, deadButLocked, own}) writeText(p, "x");
  writeText(dir.path() / ".pelmora-ABCDEF.png", "an older run's name without a process id");
  writeText(dir.path() / "photo.png", "x");
  // A live process of the same number in another pid namespace would hold the lock.
  const int lockFd = ::open(deadButLocked.c_str(), O_RDONLY);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);

  // A live run in another process, writing through a hidden temporary file.
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    SetUnnamedOutputFilesAllowed(false);
    OutputFile file(dir.path(), ".png");
    char c = 'r';
    (void)!::write(fromChild[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);  // until the parent has cleaned up
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(fromChild[0], &c, 1), 1);
  const std::string liveName = ".pelmora-" + std::to_string(child) + "-";

  // A dry run lists what would go and removes nothing.
  std::vector<fs::path> listed;
  EXPECT_EQ(RemoveDeadLeftovers(dir.path(), std::chrono::system_clock::now(), &listed), 1);
  EXPECT_EQ(listed, std::vector<fs::path>{dead});
  EXPECT_TRUE(fs::exists(dead));

  EXPECT_EQ(RemoveDeadLeftovers(dir.path()), 1);
  const std::vector<std::string> names = namesIn(dir.path());
  EXPECT_EQ(std::count(names.begin(), names.end(), dead.filename().string()), 0);
  EXPECT_TRUE(fs::exists(deadButLocked));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::exists(dir.path() / ".pelmora-ABCDEF.png"));
  EXPECT_TRUE(fs::exists(dir.path() / "photo.png"));
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [&](const std::string& n) { return n.rfind(liveName, 0) == 0; }),
            1);
  (void)!::write(toChild[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  ::close(lockFd);
  // Once the lock is free the dead run's file goes too, and so does the file the other run
  // left when it ended without cleaning up.
  EXPECT_EQ(RemoveDeadLeftovers(dir.path()), 2);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{own.filename().string(),
                                                           ".pelmora-ABCDEF.png", "photo.png"}));
}

// Earlier versions left ".pelmora-XXXXXX.ext" behind with no process id and no lock. Only such
// a name goes, and only as a regular, unlocked file unchanged for a day; a modification time
// set back (as unpacking does) does not make a fresh file old.
TEST(OutputFile, PidlessLeftoversGoOnlyWhenADayOld) {
  struct Case {
    std::string name;
    bool goes;
  };
  const std::vector<Case> cases{
      {".pelmora-3DEFG7.png", true},
      {".pelmora-aZ09bY.tif", true},
      {".pelmora-Qx7Lm2", true},
      {".pelmora-OLD001.jpg", true},  // modification time two days back, see below
      {".pelmora-3DEFG.png", false},
      {".pelmora-3DEFG7-.png", false},
      {".pelmora-3DE_G7.png", false},
      {".pelmora-3DEFG7.png.bak", false},
      {".pelmora-3DEFG7.extension", false},
      {".pelmora-write-probe-AB12CD", false},
      {".pelmora-" + std::to_string(::getpid()) + "-ABCDEF.png", false},
      {"pelmora-3DEFG7.png", false},
      {".Pelmora-3DEFG7.png", false},
      {"photo.png", false},
  };
  TempDir dir;
  for (const Case& c : cases) writeText(dir.path() / c.name, "x");
  const fs::path aged = dir.path() / ".pelmora-OLD001.jpg";
  fs::last_write_time(aged, fs::last_write_time(aged) - std::chrono::hours(48));
  // Names of the pattern that are not plain files of nobody's: locked, a link, a folder.
  const fs::path locked = dir.path() / ".pelmora-LOCKED.png";
  writeText(locked, "being written by an older version that does lock");
  const int lockFd = ::open(locked.c_str(), O_RDONLY);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
  fs::create_symlink("photo.png", dir.path() / ".pelmora-LINK01.png");
  fs::create_directory(dir.path() / ".pelmora-DIR001.d");

  const auto now = std::chrono::system_clock::now();
  const std::vector<std::string> all = namesIn(dir.path());
  EXPECT_EQ(RemoveDeadLeftovers(dir.path(), now), 0);
  EXPECT_EQ(RemoveDeadLeftovers(dir.path(), now + kPidlessLeftoverAge - std::chrono::hours(1)), 0);
  EXPECT_EQ(namesIn(dir.path()), all);

  std::vector<std::string> kept;
  for (const std::string& name : all)
    if (std::none_of(cases.begin(), cases.end(),
                     [&](const Case& c) { return c.goes && c.name == name; }))
      kept.push_back(name);
  const auto goes = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.goes; });
  EXPECT_EQ(RemoveDeadLeftovers(dir.path(), now + kPidlessLeftoverAge + std::chrono::hours(1)),
            goes);
  EXPECT_EQ(namesIn(dir.path()), kept);
  EXPECT_EQ(readText(dir.path() / "photo.png"), "x");
  ::close(lockFd);
}

// ---- Conversions in a child process ----

constexpr int kSide = 480;  // large enough that a run of a dozen pages takes a while

void writePng(const fs::path& path, const ImageBuffer& image) {
  ImageBuffer copy = image;
  ImageIO io;
  io.attachedBitmap(&copy);
  io.SaveFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
}

// Pages large enough that a run takes a while, with noise so that encoding is real work.
std::vector<SourceRow> makeSources(const fs::path& folder, int count, int size, int seed) {
  fs::create_directories(folder);
  std::vector<SourceRow> rows;
  for (int i = 0; i < count; ++i) {
    const fs::path p = folder / ("page" + std::to_string(i) + ".png");
    const auto colour = [&](int x, int y) {
      const unsigned v =
          static_cast<unsigned>((x * 7919 + y * 104729 + i * 31 + seed) * 2654435761u);
      return Rgb{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(seed),
                 static_cast<std::uint8_t>(i)};
    };
    writePng(p, test::makeRgb(size, size, colour));
    rows.push_back({p, 0});
  }
  return rows;
}

RunOptions runOptions(OutputFormat format, const fs::path& out) {
  RunOptions o;
  o.settings.outputFormat = format;
  o.settings.depthChoice = 7;
  o.settings.mergeIntoOne = format == OutputFormat::Pdf || format == OutputFormat::Tiff;
  o.outputFolder = out;
  o.jobs = 2;
  return o;
}

// Starts the run in a child process; the child ends with 0 when every row was converted.
pid_t startRun(const std::vector<SourceRow>& rows, const RunOptions& options, int startFd = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (startFd >= 0) {
      char c;
      (void)!::read(startFd, &c, 1);
    }
    const RunReport report = BatchRun::run(rows, options);
    ::_exit(report.ok() ? 0 : 1);
  }
  return pid;
}

int visibleFiles(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    n += it->path().filename().string()[0] != '.';
  return n;
}

// Kills the child once `files` outputs are visible, or after delayMs when files is 0. Returns
// false when the run ended by itself first.
bool killAt(pid_t child, const fs::path& out, int files, int delayMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return false;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if ((files > 0 && visibleFiles(out) >= files) ||
        (files == 0 && elapsed >= std::chrono::milliseconds(delayMs)))
      break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return true;
}

// Every file in out must be a complete output under a final name.
void expectOnlyCompleteOutputs(const fs::path& out, OutputFormat format, int pages) {
  for (const auto& name : namesIn(out)) {
    SCOPED_TRACE(name);
    const fs::path p = out / name;
    ASSERT_NE(name[0], '.') << "a hidden temporary file was left behind";
    if (format == OutputFormat::Pdf) {
      const std::string cmd = "qpdf --check '" + p.string() + "' > /dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      continue;
    }
    const int count = format == OutputFormat::Tiff ? pages : 1;
    ASSERT_EQ(ImageInput::pageCount(p), count);
    for (int page = 0; page < count; ++page) {
      ImageInfo info;
      const ImageBuffer image = ImageInput::load(p, page, {}, &info);
      EXPECT_EQ(image.width(), kSide);
    }
  }
}

struct KillCase {
  OutputFormat format;
  int files;    // kill once this many outputs are visible
  int delayMs;  // or, with files 0, after this long
};

class KilledRun : public ::testing::TestWithParam<std::tuple<KillCase, bool>> {
 protected:
  void SetUp() override { SetUnnamedOutputFilesAllowed(std::get<1>(GetParam())); }
  void TearDown() override { SetUnnamedOutputFilesAllowed(true); }
};

TEST_P(KilledRun, LeavesOnlyCompleteFilesUnderFinalNames) {
  const KillCase kc = std::get<0>(GetParam());
  const bool unnamed = std::get<1>(GetParam());
  TempDir dir;
  const int pages = 12;
  const std::vector<SourceRow> rows = makeSources(dir.path() / "src", pages, kSide, 1);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const pid_t child = startRun(rows, runOptions(kc.format, out));
  const bool killed = killAt(child, out, kc.files, kc.delayMs);
  // The early points always fall inside the run; later ones may come after it on a fast machine.
  if (kc.files > 0 || kc.delayMs <= 5) {
    EXPECT_TRUE(killed) << "the run ended before the kill";
  }
  if (!unnamed) {
    // The dead run's hidden files stay until a later run clears them.
    RemoveDeadLeftovers(out);
  }
  expectOnlyCompleteOutputs(out, kc.format, pages);
  // A run afterwards completes beside what the killed one left.
  const RunReport report = BatchRun::run(rows, runOptions(kc.format, out));
  EXPECT_TRUE(report.ok());
  expectOnlyCompleteOutputs(out, kc.format, pages);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledRun,
                         ::testing::Combine(::testing::Values(KillCase{OutputFormat::Png, 0, 5},
                                                              KillCase{OutputFormat::Png, 1, 0},
                                                              KillCase{OutputFormat::Png, 3, 0},
                                                              KillCase{OutputFormat::Png, 0, 150},
                                                              KillCase{OutputFormat::Pdf, 0, 5},
                                                              KillCase{OutputFormat::Pdf, 0, 100},
                                                              KillCase{OutputFormat::Pdf, 0, 300},
                                                              KillCase{OutputFormat::Tiff, 0, 5},
                                                              KillCase{OutputFormat::Tiff, 0, 50},
                                                              KillCase{OutputFormat::Tiff, 0, 150}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           const KillCase kc = std::get<0>(info.param);
                           const char* f = kc.format == OutputFormat::Png   ? "Png"
                                           : kc.format == OutputFormat::Pdf ? "Pdf"
                                                                            : "Tiff";
                           return std::string(f) +
                                  (kc.files ? "After" + std::to_string(kc.files) + "Files"
                                            : "After" + std::to_string(kc.delayMs) + "ms") +
                                  (std::get<1>(info.param) ? "Unnamed" : "NamedTemp");
                         });

// Two runs writing the same names into one folder at the same moment: each claims its names
// atomically, so all outputs arrive, under distinct names, with their own content.
TEST_P(OutputFileTest, RacingRunsLoseNoOutput) {
  TempDir dir;
  const int count = 8;
  const std::vector<SourceRow> first = makeSources(dir.path() / "a", count, 24, 10);
  const std::vector<SourceRow> second = makeSources(dir.path() / "b", count, 24, 20);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(out);
    fs::create_directories(out);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t a = startRun(first, runOptions(OutputFormat::Bmp, out), go[0]);
    const pid_t b = startRun(second, runOptions(OutputFormat::Bmp, out), go[0]);
    (void)!::write(go[1], "ab", 2);
    int statusA = 0, statusB = 0;
    ::waitpid(a, &statusA, 0);
    ::waitpid(b, &statusB, 0);
    ::close(go[0]);
    ::close(go[1]);
    EXPECT_EQ(statusA, 0);
    EXPECT_EQ(statusB, 0);
    ASSERT_EQ(namesIn(out).size(), 2u * count);
    for (int i = 0; i < count; ++i) {
      // One of page<i>.bmp and page<i>-001.bmp holds each run's page: green 10 or 20.
      std::multiset<int> greens;
      for (const std::string& name :
           {"page" + std::to_string(i) + ".bmp", "page" + std::to_string(i) + "-001.bmp"}) {
        ImageInfo info;
        const ImageBuffer image = ImageInput::load(out / name, 0, {}, &info);
        ASSERT_EQ(image.pixelFormat(), pf24RGB);
        greens.insert(image.scanLine(0)[1]);
        EXPECT_EQ(image.scanLine(0)[0], i);  // the blue channel carries the page number
      }
      EXPECT_EQ(greens, (std::multiset<int>{10, 20}));
    }
  }
}

}  // namespace
}  // namespace pelmora

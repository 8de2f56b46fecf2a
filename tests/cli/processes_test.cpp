// pelmora-cli as a program: array tasks started together into one folder, and the progress
// line as a terminal and a pipe see it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/cli_options.h"
#include "cli/cli_sources.h"
#include "cli/cli_support.h"
#include "support/temp_dir.h"

extern char** environ;

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::writePng;

// Starts pelmora-cli with args, standard output and error going to files; returns its pid.
pid_t start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  std::vector<std::string> all = {PELMORA_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  return pid;
}

int finish(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file below folder with a hash of its content.
std::map<std::string, std::size_t> hashes(const fs::path& folder) {
  std::map<std::string, std::size_t> result;
  for (const auto& [name, bytes] : test::folderContents(folder))
    result[name] = std::hash<std::string>{}(bytes);
  return result;
}

TEST(Shards, FourTasksAtOnceWriteWhatOneRunWrites) {
  test::TempDir dir;
  int seed = 0;
  for (const char* folder : {"in", "in/x", "in/x/y", "in/z"})
    for (int i = 0; i < 4; ++i) {
      fs::create_directories(dir.path() / folder);
      writePng(dir.path() / folder / (std::string(1, static_cast<char>('a' + seed)) + ".png"), 24,
               16, seed);
      ++seed;
    }
  const std::vector<std::string> options = {"convert",  "-q",  "-r",     "-f",          "bmp",
                                            "--resize", "50%", "--name", "{n:2}-{name}"};
  const fs::path log = dir.path() / "log";
  auto withOutput = [&](const fs::path& out) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", out.string(), (dir.path() / "in").string()});
    return args;
  };
  ASSERT_EQ(finish(start(withOutput(dir.path() / "whole"), log, log)), 0);

  std::vector<pid_t> tasks;
  for (int k = 0; k < 4; ++k) {
    auto args = withOutput(dir.path() / "shared");
    args.insert(args.end(), {"--shard", std::to_string(k) + "/4"});
    const fs::path taskLog = dir.path() / ("task" + std::to_string(k));
    tasks.push_back(start(args, taskLog, taskLog));
  }
  for (pid_t t : tasks) EXPECT_EQ(finish(t), 0);
  const auto whole = hashes(dir.path() / "whole");
  EXPECT_EQ(whole.size(), 16u);
  EXPECT_EQ(hashes(dir.path() / "shared"), whole);
}

TEST(Shards, TaskFromTheArrayJobsEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::string text;
    Env env;
    int index, count;  // -1: refused
  } cases[] = {
      {"0/4", {}, 0, 4},
      {"3/4", {}, 3, 4},
      {"4/4", {}, -1, 0},
      {"2/0", {}, -1, 0},
      {"auto/3", {{"JOB_COMPLETION_INDEX", "2"}}, 2, 3},
      {"auto/3", {{"JOB_COMPLETION_INDEX", "3"}}, -1, 0},
      {"auto", {{"JOB_COMPLETION_INDEX", "2"}}, -1, 0},  // the count is not in the environment
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "7"},
        {"SLURM_ARRAY_TASK_MIN", "5"},
        {"SLURM_ARRAY_TASK_COUNT", "4"}},
       2,
       4},
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "9"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_STEP", "2"},
        {"SLURM_ARRAY_TASK_COUNT", "5"}},
       4,
       5},
      {"auto", {{"SLURM_ARRAY_TASK_ID", "0"}}, -1, 0},
      {"auto", {}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto getenv = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    if (c.index < 0) {
      EXPECT_THROW(cli::parseShard(c.text, getenv), cli::UsageError);
      continue;
    }
    const cli::Shard s = cli::parseShard(c.text, getenv);
    EXPECT_EQ(s.index, c.index);
    EXPECT_EQ(s.count, c.count);
  }
}

std::string readAll(const fs::path& p) {
  return test::fileBytes(p);
}

// The exit code of pid once it ends within seconds; otherwise it is killed and -2 returned.
int finishWithin(pid_t pid, int seconds) {
  for (int waited = 0; waited < seconds * 20; ++waited) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  finish(pid);
  return -2;
}

// A named pipe is refused at once, given by name or met in a folder, and the run goes on with
// the other sources; nothing waits for a writer that never comes.
TEST(Sources, ANamedPipeIsRefusedAtOnce) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "in");
  writePng(dir.path() / "in" / "good.png", 12, 8);
  const fs::path pipe = dir.path() / "in" / "pipe.jpg";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const fs::path out = dir.path() / "out", log = dir.path() / "log", err = dir.path() / "err";
  for (const auto& source : {pipe, dir.path() / "in"}) {
    SCOPED_TRACE(source.string());
    fs::remove_all(out);
    const pid_t pid = start({"convert", "-q", "-o", out.string(), "-f", "png",
                             (dir.path() / "in" / "good.png").string(), source.string()},
                            log, err);
    EXPECT_EQ(finishWithin(pid, 20), 1);
    const std::string reason = readAll(err);
    EXPECT_NE(reason.find(pipe.string() + ": "), std::string::npos) << reason;
    EXPECT_NE(reason.find("named pipe"), std::string::npos) << reason;
    EXPECT_TRUE(fs::exists(out / "good.png"));
  }
  EXPECT_EQ(finishWithin(start({"info", pipe.string()}, log, err), 20), 1);
  EXPECT_NE(readAll(log).find("named pipe"), std::string::npos) << readAll(log);
}

// Damaged JPEG XL, AVIF and HEIC files (cut short, or with bytes flipped all through) each
// give exactly one line on standard error, naming the file: what the libraries say goes into
// that line or nowhere.
TEST(Sources, DamagedModernFilesGiveOneLineEach) {
  test::TempDir dir;
  std::vector<std::string> args = {"convert", "-q", "-o", (dir.path() / "out").string(),
                                   "-f",      "png"};
  std::vector<std::string> damaged;
  for (const char* name : {"jxl_photo_lossy.jxl", "avif_smooth.avif", "heic_smooth.heic"}) {
    const std::string bytes = test::fileBytes(fs::path(PELMORA_FIXTURES) / name);
    ASSERT_GT(bytes.size(), 400u) << name;
    std::string flipped = bytes;
    for (std::size_t i = 60; i < flipped.size(); i += 29) flipped[i] ^= 0x5a;
    for (const auto& [prefix, content] :
         {std::pair{"cut_", bytes.substr(0, bytes.size() / 3)}, std::pair{"flip_", flipped}}) {
      const fs::path file = dir.path() / (prefix + std::string(name));
      std::ofstream(file, std::ios::binary) << content;
      damaged.push_back(file.string());
      args.push_back(file.string());
    }
  }
  const fs::path log = dir.path() / "out.log", err = dir.path() / "err.log";
  EXPECT_EQ(finish(start(args, log, err)), 1);
  std::istringstream lines(readAll(err));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), damaged.size()) << readAll(err);
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].rfind(damaged[i] + ": ", 0), 0u) << got[i];
}

// Two runs resuming the same work into one folder at the same moment agree: each output is
// written once, under its own name, by one of them; the other reports it skipped.
TEST(Resume, OverlappingSkippingRunsWriteEveryOutputOnce) {
  test::TempDir dir;
  constexpr int kSources = 60;
  fs::create_directories(dir.path() / "in");
  for (int i = 0; i < kSources; ++i)
    writePng(dir.path() / "in" / ("s" + std::to_string(i) + ".png"), 16, 12, i);
  const fs::path out = dir.path() / "out";
  const std::vector<std::string> args = {"convert",
                                         "-q",
                                         "-j",
                                         "2",
                                         "-f",
                                         "bmp",
                                         "--skip-existing",
                                         "-o",
                                         out.string(),
                                         (dir.path() / "in").string()};
  ASSERT_EQ(finish(start(args, dir.path() / "log", dir.path() / "log")), 0);
  const auto once = hashes(out);
  ASSERT_EQ(once.size(), static_cast<std::size_t>(kSources));
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    fs::remove_all(out);
    const pid_t a = start(args, dir.path() / "a", dir.path() / "a");
    const pid_t b = start(args, dir.path() / "b", dir.path() / "b");
    EXPECT_EQ(finish(a), 0) << readAll(dir.path() / "a");
    EXPECT_EQ(finish(b), 0) << readAll(dir.path() / "b");
    EXPECT_EQ(hashes(out), once);
  }
}

TEST(Progress, RedrawnOnATerminalAbsentInAPipe) {
  test::TempDir dir;
  std::vector<std::string> sources;
  for (int i = 0; i < 3; ++i) {
    sources.push_back((dir.path() / ("p" + std::to_string(i) + ".png")).string());
    writePng(sources.back(), 64, 48, i);
  }
  const std::string out = (dir.path() / "out").string();
  std::string command = std::string(PELMORA_CLI) + " convert -j 1 -f bmp -o " + out;
  for (const auto& s : sources) command += " " + s;

  // Under a pseudo-terminal (script runs the command on one and copies what it shows).
  const fs::path seen = dir.path() / "seen";
  ASSERT_EQ(std::system(("script -qec '" + command + "' /dev/null > " + seen.string()).c_str()), 0);
  const std::string terminal = readAll(seen);
  EXPECT_NE(terminal.find("\r["), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("3/3 rows"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("pages/s"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("elapsed"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("left"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(out + "/p2.bmp"), std::string::npos) << terminal;

  // Piped: the written paths alone, and the summary on standard error; with --progress one
  // plain line per row before it.
  const fs::path o = dir.path() / "stdout", e = dir.path() / "stderr";
  std::vector<std::string> args = {"convert", "-j", "1", "-f", "bmp", "-o", out};
  args.insert(args.end(), sources.begin(), sources.end());
  ASSERT_EQ(finish(start(args, o, e)), 0);
  const std::string summary = readAll(e);
  EXPECT_TRUE(summary.starts_with("written 3, skipped 0, failed 0 in ")) << summary;
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1) << summary;
  EXPECT_EQ(readAll(o), out + "/p0-001.bmp\n" + out + "/p1-001.bmp\n" + out + "/p2-001.bmp\n");
  args.push_back("--progress");
  ASSERT_EQ(finish(start(args, o, e)), 0);
  const std::string lines = readAll(e);
  EXPECT_EQ(lines.find('\r'), std::string::npos) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;  // 3 rows, the summary
  EXPECT_NE(lines.find("3/3 rows"), std::string::npos) << lines;
}

}  // namespace
}  // namespace pelmora

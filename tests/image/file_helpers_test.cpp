#include "image/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Y') || (c >= '0' && c <= '8');
}

TEST(FileHelpers, WithTrailingSeparator) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"out", "out/"}, {"/", "/"}};
  for (const auto& c : cases) EXPECT_EQ(WithTrailingSeparator(c.in), c.out) << c.in;
}

TEST(FileHelpers, ReplaceAll) {
  struct Case {
    const char* text;
    const char* oldText;
    const char* newText;
    const char* result;
  } cases[] = {
      {"共 %1 个，选择 %2 个", "%1", "12", "共 12 个，选择 %2 个"},
      {"共 %1 个，选择 %2 个", "%1", "x%1", "共 %1 个，选择 %2 个"},  // could never end
      {"%1 of %1", "%1", "3", "3 of 3"},
      {"abc", "", "x", "abc"},               // the empty text occurs in everything
      {"Name name", "name", "N", "Name N"},  // case-sensitive
      {"aabb", "ab", "", ""},                // a joint formed by a replacement is replaced too
      {"%%11", "%1", "", ""},
      {"nothing here", "%1", "5", "nothing here"},
      {"", "%1", "5", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceAll(c.text, c.oldText, c.newText), c.result)
        << c.text << " / " << c.oldText << " -> " << c.newText;
}

// The literal rule: replace the first occurrence, search again from the start. Gives up (no
// value) when it runs long.
std::optional<std::string> replaceAllByTheRule(std::string s, const std::string& o,
                                               const std::string& n) {
  if (n.find(o) != std::string::npos) return s;
  for (int i = 0; i < 2000; ++i) {
    const auto pos = s.find(o);
    if (pos == std::string::npos) return s;
    s.replace(pos, o.size(), n);
  }
  return std::nullopt;
}

TEST(FileHelpers, ReplaceAllMatchesTheLiteralRuleOnRandomTexts) {
  std::mt19937 gen(2024);
  auto word = [&gen](int maxLen) {
    std::string s(gen() % (maxLen + 1), 'a');
    for (char& c : s) c = "ab"[gen() % 2];
    return s;
  };
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = word(12), oldText = word(3), newText = word(4);
    const auto expected = replaceAllByTheRule(text, oldText, newText);
    if (!expected) continue;
    ++compared;
    ASSERT_EQ(ReplaceAll(text, oldText, newText), *expected)
        << text << " / " << oldText << " -> " << newText;
  }
  EXPECT_GT(compared, 2000);
}

TEST(FileHelpers, ReplaceAllThatWouldGrowForeverReturnsTheText) {
  // Each "a" passing over the b's doubles them: 2^40 characters if carried through.
  const std::string text = std::string(40, 'a') + "b";
  EXPECT_EQ(ReplaceAll(text, "ab", "bbaa"), text);
}

TEST(FileHelpers, RandomStringAlphabet) {
  EXPECT_EQ(RandomString(0), "");
  EXPECT_EQ(RandomString(-3), "");
  const std::string s = RandomString(2000);
  ASSERT_EQ(s.size(), 2000u);
  std::set<char> seen(s.begin(), s.end());
  for (char c : seen) EXPECT_TRUE(inAlphabet(c)) << c;
  // Letters and digits each come up about half the time; 2000 draws reach every symbol.
  EXPECT_EQ(seen.size(), 34u);
  EXPECT_NE(RandomString(32), RandomString(32));
}

// Points the system temporary folder at a folder of the test's own.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    dir_ = fs::temp_directory_path() /
           ("pelmora-test-" + std::to_string(::getpid()) + "-" + RandomString(6));
    fs::create_directories(dir_);
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TMPDIR", saved_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::optional<std::string> saved_;
};

TEST_F(TempFolder, TempFileNameCreatesThePrivateFile) {
  const fs::path p = TempFileName(8, ".ini");
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(fs::canonical(p.parent_path()), fs::canonical(dir_));
  EXPECT_EQ(p.extension(), ".ini");
  const std::string stem = p.stem().string();
  ASSERT_EQ(stem.size(), 8u);
  for (char c : stem) EXPECT_TRUE(inAlphabet(c)) << c;
  ASSERT_TRUE(fs::is_regular_file(p));
  EXPECT_EQ(fs::file_size(p), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(TempFileName(8, ".ini"), p);
}

TEST_F(TempFolder, TempFileNameNeverReusesATakenName) {
  // One character gives 34 names: take all but "7" and that one must be found.
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXY01234568"))
    std::ofstream(dir_ / (std::string(1, c) + ".x")) << "keep";
  const fs::path p = TempFileName(1, ".x");
  EXPECT_EQ(p.filename(), "7.x");
  // Every name taken: no path, and the files already there are untouched.
  EXPECT_TRUE(TempFileName(1, ".x").empty());
  std::ifstream in(dir_ / "A.x");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(TempFolder, CanWriteFolder) {
  EXPECT_TRUE(CanWriteFolder(dir_));
  EXPECT_TRUE(fs::is_empty(dir_)) << "the probe file must be removed";
  EXPECT_FALSE(CanWriteFolder(dir_ / "missing"));
  EXPECT_FALSE(CanWriteFolder(""));
  std::ofstream(dir_ / "file.txt") << "x";
  EXPECT_FALSE(CanWriteFolder(dir_ / "file.txt"));
}

TEST_F(TempFolder, CanWriteFolderRefusesAReadOnlyFolder) {
  if (::geteuid() == 0) {
    // Permission bits do not stop root, but the process file system takes no new files from
    // anyone.
    if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "running as root without /proc";
    EXPECT_FALSE(CanWriteFolder("/proc"));
    EXPECT_FALSE(CanWriteFolder("/proc/self"));
    return;
  }
  const fs::path ro = dir_ / "ro";
  fs::create_directory(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_FALSE(CanWriteFolder(ro));
  fs::permissions(ro, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_TRUE(CanWriteFolder(ro));
}

}  // namespace
}  // namespace pelmora

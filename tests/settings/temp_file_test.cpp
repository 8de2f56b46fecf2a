/*
 * Tests the temporary-file owner. `create` makes a uniquely named, owner-only file with the given
 * extension in an existing folder. `write` and `close` fill it, and `replace` moves it over a
 * target path. Each test works in a fresh folder that `SetUp` makes with `mkdtemp` and `TearDown`
 * wipes. The tests check that a file disappears when its owner is destroyed, reassigned or fails
 * to replace, and outlives its owner only through `release`. They also check that `replace` keeps
 * an existing target's permissions.
 */
#include "settings/temp_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "image/error.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

class TempFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelmora-tmp-XXXXXX").string();
    // `mkdtemp` overwrites the trailing XXXXXX of `pattern` in place, which is why the writable
    // `data()` buffer is passed and `pattern` is read back afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(TempFiles, AreFreshPrivateAndGoneWithTheirOwner) {
  fs::path path;
  {
    auto a = TempFile::create(dir_, ".ini");
    auto b = TempFile::create(dir_, ".ini");
    path = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(path.parent_path(), dir_);
    EXPECT_EQ(path.extension(), ".ini");
    // Masking with `perms::all` drops the set-id and sticky bits, so the check is exactly mode
    // 0600.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    a.write("abc");
    // The file is closed before it is read through a second stream, so the written bytes are
    // flushed.
    a.close();
    EXPECT_EQ(contents(path), "abc");
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TempFiles, ReleasedFilesStayAndMovedOwnersRemoveOnce) {
  auto a = TempFile::create(dir_, "");
  auto moved = std::move(a);
  // A moved-from owner holds an empty path, so its destructor has nothing to remove.
  EXPECT_TRUE(a.path().empty());
  // `release` gives up ownership and returns the path; the file stays until `TearDown` wipes the
  // folder.
  const auto kept = moved.release();
  EXPECT_TRUE(fs::exists(kept));
  auto c = TempFile::create(dir_, ".x");
  const auto gone = c.path();
  c = TempFile::create(dir_, ".y");  // the file it held is removed on reassignment
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(TempFiles, ReplaceSwapsInTheWholeFileAndKeepsTheTargetsMode) {
  const auto target = dir_ / "target.txt";
  {
    auto t = TempFile::create(dir_, ".tmp");
    t.write("new");
    t.replace(target);
  }
  EXPECT_EQ(contents(target), "new");
  // With no earlier target, the replaced file is expected to be 0644 rather than the 0600 of the
  // temporary file.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // Narrowing the target to 0600 shows that a second `replace` copies the target's current mode,
  // not a fixed one.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  {
    auto t = TempFile::create(dir_, ".tmp");
    t.write("newer");
    t.replace(target);
  }
  EXPECT_EQ(contents(target), "newer");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Only target.txt remains, so neither `replace` left its temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TempFiles, AFolderThatIsNotThereIsReported) {
  EXPECT_THROW(TempFile::create(dir_ / "missing", ".ini"), Error);
  auto t = TempFile::create(dir_, ".tmp");
  EXPECT_THROW(t.replace(dir_ / "missing" / "target"), Error);
  EXPECT_TRUE(fs::is_empty(dir_));  // a failed replace leaves no temporary file
}

}  // namespace
}  // namespace pelmora

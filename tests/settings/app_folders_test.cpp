/*
 * Tests how `ChooseAppFolders` turns a `FolderEnvironment` into an `AppFolders` layout, either
 * Installed or Portable. The environment holds the executable folder, home, XDG folders,
 * `PELMORA_HOME`, and flags for what lies beside the executable. A table of cases checks each
 * layout and the file paths derived from it. `ProcessFolderEnvironment` is tested against a real
 * folder tree, with process variables changed through `ScopedEnv`. `CreateUserFolders` is checked
 * for private permissions, for harmless repeat runs, and for never creating a missing portable
 * folder.
 */
#include "settings/app_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// This is the base environment: the executable folder and home are set and every other field keeps
// its default. Each case changes only what it tests.
FolderEnvironment installedAt(const fs::path& bin) {
  FolderEnvironment env;
  env.executableFolder = bin;
  env.home = "/home/ann";
  return env;
}

struct FolderCase {
  const char* name;
  FolderEnvironment env;
  FolderMode mode;
  // These are the expected folders for the case.
  fs::path data, settings, templates, temp;
};

std::vector<FolderCase> folderCases() {
  std::vector<FolderCase> cases;
  // Installed cases whose executable is in /usr/bin expect data in ../share/pelmora beside it.
  const fs::path share = "/usr/share/pelmora";
  {
    FolderEnvironment env = installedAt("/usr/bin");
    // With nothing else set, the user folders fall back to .config, .local/share and .cache under
    // HOME.
    cases.push_back({"installed, defaults under HOME", env, FolderMode::Installed, share,
                     "/home/ann/.config/pelmora", "/home/ann/.local/share/pelmora/Templates",
                     "/home/ann/.cache/pelmora"});
  }
  {
    FolderEnvironment env = installedAt("/usr/bin");
    env.xdgConfigHome = "/x/config";
    env.xdgDataHome = "/x/data";
    env.xdgCacheHome = "/x/cache";
    // Absolute XDG folders replace those defaults, each with pelmora added, and Templates goes
    // under the data folder.
    cases.push_back({"installed, XDG folders set", env, FolderMode::Installed, share,
                     "/x/config/pelmora", "/x/data/pelmora/Templates", "/x/cache/pelmora"});
  }
  {
    FolderEnvironment env = installedAt("/usr/bin");
    env.xdgConfigHome = "relative/config";  // not absolute: ignored
    env.xdgCacheHome = "cache";
    // Both relative values are ignored and `xdgDataHome` is unset, so all three folders stay under
    // HOME.
    cases.push_back({"installed, relative XDG folders ignored", env, FolderMode::Installed, share,
                     "/home/ann/.config/pelmora", "/home/ann/.local/share/pelmora/Templates",
                     "/home/ann/.cache/pelmora"});
  }
  {
    // Staged with DESTDIR or installed under ~/.local: writable, but laid out as installed.
    FolderEnvironment env = installedAt("/stage/usr/bin");
    env.executableFolderWritable = true;
    // A writable executable folder alone does not make a copy portable; data still comes from
    // /stage/usr/share/pelmora.
    cases.push_back({"installed in a writable prefix", env, FolderMode::Installed,
                     "/stage/usr/share/pelmora", "/home/ann/.config/pelmora",
                     "/home/ann/.local/share/pelmora/Templates", "/home/ann/.cache/pelmora"});
  }
  {
    FolderEnvironment env = installedAt("/opt/pelmora");
    env.shippedBesideExecutable = true;  // unpacked copy the user cannot write
    // Shipped files beside a folder the user cannot write: data is read from there, and everything
    // the user writes goes to XDG.
    cases.push_back({"read-only copy: shipped files beside, user files in XDG", env,
                     FolderMode::Installed, "/opt/pelmora", "/home/ann/.config/pelmora",
                     "/home/ann/.local/share/pelmora/Templates", "/home/ann/.cache/pelmora"});
  }
  {
    FolderEnvironment env = installedAt("/src/build/src/app");
    env.shippedBesideExecutable = true;
    env.executableFolderWritable = true;
    // Shipped files plus a writable folder make the copy portable. Everything lives under the
    // executable folder, with Templates and Temp inside it.
    cases.push_back({"build tree", env, FolderMode::Portable, "/src/build/src/app",
                     "/src/build/src/app", "/src/build/src/app/Templates",
                     "/src/build/src/app/Temp"});
  }
  {
    FolderEnvironment env = installedAt("/opt/pelmora");
    env.settingsBesideExecutable = true;  // made portable on purpose, even if read only
    // A settings file beside the executable makes the copy portable even without write access.
    cases.push_back({"Convert.ini beside the executable", env, FolderMode::Portable, "/opt/pelmora",
                     "/opt/pelmora", "/opt/pelmora/Templates", "/opt/pelmora/Temp"});
  }
  {
    FolderEnvironment env = installedAt("/usr/bin");
    env.pelmoraHome = "/p/home";
    env.xdgConfigHome = "/x/config";
    // `PELMORA_HOME` wins over an installed layout and over `xdgConfigHome`.
    cases.push_back({"PELMORA_HOME over an installed layout", env, FolderMode::Portable, "/p/home",
                     "/p/home", "/p/home/Templates", "/p/home/Temp"});
  }
  {
    FolderEnvironment env = installedAt("/src/build/src/app");
    env.shippedBesideExecutable = true;
    env.executableFolderWritable = true;
    env.pelmoraHome = "/p/home";
    // It also wins over a build tree that would otherwise be portable in its own folder.
    cases.push_back({"PELMORA_HOME over a build tree", env, FolderMode::Portable, "/p/home",
                     "/p/home", "/p/home/Templates", "/p/home/Temp"});
  }
  return cases;
}

TEST(AppFolders, ChoiceForEachLayout) {
  for (const FolderCase& c : folderCases()) {
    SCOPED_TRACE(c.name);
    const AppFolders f = ChooseAppFolders(c.env);
    EXPECT_EQ(f.mode, c.mode);
    EXPECT_EQ(f.data, c.data);
    EXPECT_EQ(f.settings, c.settings);
    EXPECT_EQ(f.templates, c.templates);
    EXPECT_EQ(f.temp, c.temp);
    // Each derived file is expected under `data`, `settings` or `temp` with a fixed name.
    EXPECT_EQ(f.languages(), c.data / "Languages");
    EXPECT_EQ(f.settingsFile(), c.settings / "Convert.ini");
    EXPECT_EQ(f.historyFile(), c.settings / "DPath.his");
    EXPECT_EQ(f.watermarkFile(), c.temp / "Wpng.w");
    if (c.mode == FolderMode::Portable) {
      // Exactly the layout of a portable copy: the updater and the picture dialog there too.
      EXPECT_EQ(f.updater, c.settings / "upgrade");
      // In a portable layout the picture dialog starts in the settings folder; in an installed one
      // it starts in home.
      EXPECT_EQ(f.pictureStart, c.settings);
    } else {
      EXPECT_TRUE(f.updater.empty());
      EXPECT_EQ(f.pictureStart, c.env.home);
    }
  }
}

TEST(AppFolders, DataFolderFollowsTheInstallLayout) {
  // `installedDataRelative` is taken from the executable folder: /usr/lib/pelmora/bin plus
  // ../../../share/pelmora gives /usr/share/pelmora.
  FolderEnvironment env = installedAt("/usr/lib/pelmora/bin");
  env.installedDataRelative = "../../../share/pelmora";
  EXPECT_EQ(ChooseAppFolders(env).data, "/usr/share/pelmora");
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // The old value is saved before any change. An empty value unsets the variable, so this helper
  // cannot set a variable to empty text.
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // Each call is recorded, even for a name already set. Restoring in reverse order then puts
    // back the value the name had before the first call.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // Reverse order lets earlier saved values overwrite later ones for the same name.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  // Holds the variable name and its previous value, with `nullopt` when it was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(AppFolders, ProcessEnvironmentReadsVariablesAndTheFolder) {
  test::TempDir dir;
  const fs::path bin = dir.path() / "usr" / "bin";
  fs::create_directories(bin);
  ScopedEnv vars;
  // Clearing these keeps the tester's own environment from changing the results.
  vars.set("PELMORA_HOME", "");
  vars.set("HOME", (dir.path() / "home").string());
  vars.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  vars.set("XDG_DATA_HOME", "");
  vars.set("XDG_CACHE_HOME", "");

  FolderEnvironment env = ProcessFolderEnvironment(bin);
  EXPECT_EQ(env.executableFolder, bin);
  EXPECT_EQ(env.home, (dir.path() / "home").string());
  EXPECT_FALSE(env.settingsBesideExecutable);
  EXPECT_FALSE(env.shippedBesideExecutable);
  // The folder created by this test is expected to count as writable.
  EXPECT_TRUE(env.executableFolderWritable);
  AppFolders f = ChooseAppFolders(env);
  EXPECT_EQ(f.mode, FolderMode::Installed);
  EXPECT_EQ(f.settings, dir.path() / "config" / "pelmora");
  EXPECT_EQ(f.templates, dir.path() / "home" / ".local/share/pelmora/Templates");
  // The executable in dir/usr/bin gives data in dir/usr/share/pelmora.
  EXPECT_EQ(f.data, dir.path() / "usr" / "share" / "pelmora");

  // A Languages folder beside the executable marks shipped files, and together with write access
  // that makes the copy portable.
  fs::create_directory(bin / "Languages");
  env = ProcessFolderEnvironment(bin);
  EXPECT_TRUE(env.shippedBesideExecutable);
  EXPECT_EQ(ChooseAppFolders(env).mode, FolderMode::Portable);

  fs::remove(bin / "Languages");
  // Languages is removed first, so only Convert.ini decides that the settings lie beside the
  // executable.
  std::ofstream(bin / "Convert.ini") << "[LANGUAGE]\n";
  env = ProcessFolderEnvironment(bin);
  EXPECT_TRUE(env.settingsBesideExecutable);
  EXPECT_EQ(ChooseAppFolders(env).settings, bin);

  // `ProcessFolderEnvironment` is called again so that the newly set `PELMORA_HOME` is read.
  vars.set("PELMORA_HOME", (dir.path() / "portable").string());
  EXPECT_EQ(ChooseAppFolders(ProcessFolderEnvironment(bin)).settings, dir.path() / "portable");
}

TEST(AppFolders, ReadOnlyFolderIsNotWritable) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any folder";
  test::TempDir dir;
  // Only owner read and execute remain, so writing into the folder must fail for a user who is not
  // root.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const bool writable = ProcessFolderEnvironment(dir.path()).executableFolderWritable;
  // Full owner rights are restored before the check so the temporary folder can still be removed.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_FALSE(writable);
}

TEST(AppFolders, InstalledUserFoldersAreMadePrivate) {
  test::TempDir dir;
  FolderEnvironment env = installedAt("/usr/bin");
  // Home lies inside the temporary folder, so the user folders are created there and not in a real
  // home.
  env.home = (dir.path() / "home").string();
  fs::create_directory(env.home);
  const AppFolders f = ChooseAppFolders(env);
  CreateUserFolders(f);
  for (const fs::path& folder : {f.settings, f.templates, f.temp}) {
    SCOPED_TRACE(folder.string());
    ASSERT_TRUE(fs::is_directory(folder));
    // Masking with `perms::all` leaves the permission bits, which must be exactly owner read,
    // write and execute.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // The .local folder created on the way to Templates must also be private.
  EXPECT_EQ(fs::status(dir.path() / "home" / ".local").permissions() & fs::perms::all,
            fs::perms::owner_all);
  // Running the same creation a second time, on folders that already exist, must still leave the
  // settings folder in place.
  CreateUserFolders(f);  // a second start finds them and changes nothing
  EXPECT_TRUE(fs::is_directory(f.settings));
}

// A portable folder that exists gets its working folders (a template saved there must find
// Templates/); one that does not exist is never made.
TEST(AppFolders, PortableFolderGetsItsWorkingFoldersButIsNeverMade) {
  test::TempDir dir;
  // An `AppFolders` built from a folder that does not exist: creation must leave it missing.
  CreateUserFolders(AppFolders(dir.path() / "copy"));
  EXPECT_FALSE(fs::exists(dir.path() / "copy"));
  fs::create_directory(dir.path() / "copy");
  const AppFolders f(dir.path() / "copy");
  CreateUserFolders(f);
  EXPECT_TRUE(fs::is_directory(f.templates));
  EXPECT_TRUE(fs::is_directory(f.temp));
  // Templates must sit directly inside the portable folder.
  EXPECT_EQ(f.templates.parent_path(), dir.path() / "copy");
}

}  // namespace
}  // namespace pelmora

#include "settings/app_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "settings/settings_file.h"

#ifndef PELMORA_DATA_RELATIVE
#define PELMORA_DATA_RELATIVE "../share/pelmora"
#endif

namespace pelmora {

namespace fs = std::filesystem;

AppFolders::AppFolders(const fs::path& portableFolder)
    : mode(FolderMode::Portable),
      data(portableFolder),
      settings(portableFolder),
      templates(portableFolder / "Templates"),
      temp(portableFolder / "Temp"),
      pictureStart(portableFolder),
      updater(portableFolder / "upgrade") {}

fs::path AppFolders::settingsFile() const {
  return settings / std::string(kSettingsFileName);
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else home/fallback.
fs::path baseFolder(const std::string& variable, const std::string& home, const char* fallback) {
  if (!variable.empty() && fs::path(variable).is_absolute()) return variable;
  return fs::path(home.empty() ? "/" : home) / fallback;
}

}  // namespace

AppFolders ChooseAppFolders(const FolderEnvironment& env) {
  if (!env.pelmoraHome.empty()) return AppFolders(fs::path(env.pelmoraHome));
  const fs::path& beside = env.executableFolder;
  if (env.settingsBesideExecutable || (env.shippedBesideExecutable && env.executableFolderWritable))
    return AppFolders(beside);

  AppFolders folders;
  folders.mode = FolderMode::Installed;
  folders.data = env.shippedBesideExecutable
                     ? beside
                     : (beside / env.installedDataRelative).lexically_normal();
  folders.settings = baseFolder(env.xdgConfigHome, env.home, ".config") / "pelmora";
  folders.templates =
      baseFolder(env.xdgDataHome, env.home, ".local/share") / "pelmora" / "Templates";
  folders.temp = baseFolder(env.xdgCacheHome, env.home, ".cache") / "pelmora";
  folders.pictureStart = env.home.empty() ? fs::path("/") : fs::path(env.home);
  return folders;
}

FolderEnvironment ProcessFolderEnvironment(const fs::path& executableFolder) {
  const auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
  };
  FolderEnvironment env;
  env.executableFolder = executableFolder;
  env.installedDataRelative = PELMORA_DATA_RELATIVE;
  env.pelmoraHome = get("PELMORA_HOME");
  env.home = get("HOME");
  if (env.home.empty()) {
    // No $HOME (a service, a cleared environment): the account's home folder.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
      env.home = found->pw_dir;
  }
  env.xdgConfigHome = get("XDG_CONFIG_HOME");
  env.xdgDataHome = get("XDG_DATA_HOME");
  env.xdgCacheHome = get("XDG_CACHE_HOME");
  std::error_code ec;
  env.settingsBesideExecutable =
      fs::is_regular_file(executableFolder / std::string(kSettingsFileName), ec);
  env.shippedBesideExecutable = fs::is_directory(executableFolder / "Languages", ec);
  env.executableFolderWritable =
      !executableFolder.empty() && access(executableFolder.c_str(), W_OK | X_OK) == 0;
  return env;
}

void CreateUserFolders(const AppFolders& folders) {
  if (folders.mode != FolderMode::Installed) {
    // A portable folder is the user's own choice: it gets the two working folders it lacks,
    // as a copy laid out by the build has them, so that templates and the text editor's state
    // have their place. The folder itself is never made.
    std::error_code ec;
    if (!fs::is_directory(folders.settings, ec)) return;
    for (const fs::path& folder : {folders.templates, folders.temp})
      fs::create_directory(folder, ec);
    return;
  }
  for (const fs::path& folder : {folders.settings, folders.templates, folders.temp}) {
    // Each missing level is made private; levels that exist keep their permissions.
    fs::path level;
    for (const fs::path& part : folder) {
      level /= part;
      if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) break;
    }
  }
}

}  // namespace pelmora

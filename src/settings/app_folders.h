#pragma once
// Where the desktop program keeps its files. Two forms:
//  - portable: everything in one folder, the way a build tree or an unpacked copy works:
//    Convert.ini, DPath.his, Languages/, help/, Temp/ and Templates/ side by side;
//  - installed: the shipped files (Languages/, help/) in the installed data folder
//    (bin/../share/pelmora) and the user's files in the XDG user folders: settings and history
//    in $XDG_CONFIG_HOME/pelmora, templates in $XDG_DATA_HOME/pelmora/Templates, the watermark
//    picture and other scratch files in $XDG_CACHE_HOME/pelmora.
//
// The rule (ChooseAppFolders) is, first match wins:
//  1. $PELMORA_HOME, when set and not empty, is a portable folder, whatever else holds.
//  2. A Convert.ini beside the executable makes that folder portable (a copy someone made
//     portable on purpose, even in a folder they cannot write).
//  3. The shipped files (Languages/) beside the executable, in a folder the user may write,
//     make it portable: that is a build tree or an unpacked copy.
//  4. Anything else is installed. A writable folder alone does not count: an installation under
//     ~/.local/bin, or one staged with DESTDIR, is writable too, but its shipped files lie in
//     ../share/pelmora, not beside the executable. Shipped files beside an executable in a
//     folder the user cannot write (a copy unpacked into /opt) are read from there, and the
//     user's files go to the XDG folders.

#include <filesystem>
#include <string>

namespace pelmora {

enum class FolderMode { Portable, Installed };

struct AppFolders {
  AppFolders() = default;
  // A single folder is a portable copy: every path below lies in it. Implicit on purpose, so
  // that a caller holding one folder (a test fixture, PELMORA_HOME) passes it as it is.
  AppFolders(const std::filesystem::path& portableFolder);  // NOLINT(google-explicit-constructor)

  FolderMode mode = FolderMode::Portable;
  std::filesystem::path data;       // shipped, read only: Languages/ and help/
  std::filesystem::path settings;   // Convert.ini and DPath.his
  std::filesystem::path templates;  // the first folder the template dialogs show
  std::filesystem::path temp;       // Wpng.w (the watermark picture), Wobj.w (the text editor)
  // The first folder the watermark picture dialog shows (an empty SYPath).
  std::filesystem::path pictureStart;
  // The updater beside a portable copy; none when installed, where the package manager
  // updates the program (and a file named "upgrade" in a bin folder is not ours).
  std::filesystem::path updater;

  std::filesystem::path languages() const { return data / "Languages"; }
  std::filesystem::path help() const { return data / "help"; }
  std::filesystem::path settingsFile() const;
  std::filesystem::path historyFile() const { return settings / "DPath.his"; }
  std::filesystem::path watermarkFile() const { return temp / "Wpng.w"; }
  std::filesystem::path textCanvasFile() const { return temp / "Wobj.w"; }
};

// What the choice depends on, gathered by ProgramFolders (or written by a test).
struct FolderEnvironment {
  std::filesystem::path executableFolder;
  // The installed data folder relative to the executable's folder (set at build time from the
  // install layout, normally "../share/pelmora").
  std::filesystem::path installedDataRelative = "../share/pelmora";
  std::string pelmoraHome;  // $PELMORA_HOME
  std::string home;         // $HOME, else the home folder of the account
  std::string xdgConfigHome, xdgDataHome, xdgCacheHome;
  bool settingsBesideExecutable = false;  // Convert.ini is there
  bool shippedBesideExecutable = false;   // Languages/ is there
  bool executableFolderWritable = false;
};

// The folders for env (see the rule above). Touches nothing on disk. XDG variables that are
// empty or not absolute paths are ignored, as the XDG base directory rules say.
AppFolders ChooseAppFolders(const FolderEnvironment& env);

// The environment of this process for a program in executableFolder: its variables and what
// lies in that folder.
FolderEnvironment ProcessFolderEnvironment(const std::filesystem::path& executableFolder);

// Creates the user folders of an installed program that are missing (private to the user,
// 0700, as the XDG rules ask). A portable folder that exists gets the Temp/ and Templates/ it
// lacks; a portable folder that does not exist is never made. Failures are ignored: the
// program then runs on its defaults and keeps nothing.
void CreateUserFolders(const AppFolders& folders);

}  // namespace pelmora

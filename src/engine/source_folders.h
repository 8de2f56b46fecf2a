#pragma once
// The pictures of the folders a user gives: each folder walked for the files a reader takes,
// in path order, with the folder below it that each came from, so that an output tree can
// repeat the source tree. The command line and the desktop app add folders through it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

struct SourceFile {
  std::filesystem::path path;
  std::filesystem::path subfolder;  // below the folder given, for the output ("2024")
};

struct SourceProblem {
  std::filesystem::path path;
  std::string reason;
};

// Each file argument as given; each folder argument replaced by the files in it whose
// extension a reader is registered for, sorted by path, with recursive its whole tree. Hidden
// files and folders (a leading ".") are skipped; a symbolic link is followed only when it
// stays inside the folder given, and a linked folder is never walked (no loops, no double
// visits). Folders that cannot be read are reported in problems.
//
// The filter applies to the files found in folders (a file named as an argument is taken as
// it is): a file is taken when it matches one of include (or include is empty) and none of
// exclude. A pattern with a "/" is matched against the path below the folder given
// ("2024/*.jpg"), one without against the file name in any folder ("*.jpg"); "*" and "?" stay
// within a folder, "**" crosses folders ("**/raw/*"), "[abc]" takes one of the letters. The
// extension is compared in any case ("*.jpg" takes "A.JPG"). A folder of a walk that is the
// skipped folder (the run's output folder) is not walked, with everything below it.
struct SourceFilter {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::filesystem::path skippedFolder;
};
std::vector<SourceFile> expandSources(const std::vector<std::string>& arguments, bool recursive,
                                      std::vector<SourceProblem>& problems,
                                      const SourceFilter& filter = {});

// Whether path (below the folder given, with "/" between folders) matches a pattern of
// SourceFilter.
bool matchesSourcePattern(std::string_view pattern, std::string_view path);

}  // namespace pelmora

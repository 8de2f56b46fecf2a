#pragma once
// The sources of a convert run: files as given, folders walked for readable images, and the
// share of the list one task of an array job converts.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::cli {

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

// Whether a source of sourcePages pages, of which only one page is converted, is worth the
// notice "3 pages, wrote page 1; --all-pages for all": it has more than one page and neither
// every page nor one page was asked for. The one place that decides it; source is there for
// kinds of file whose pages are not left out when written (an animation written as one).
struct PageChoice {
  bool allPages = false;
  bool pageGiven = false;  // --page N
};
bool tellsOfPagesLeftOut(const std::filesystem::path& source, int sourcePages,
                         const PageChoice& choice);

// Task index of count tasks: a run converts the rows whose position in the whole list, from
// 0, is index modulo count.
struct Shard {
  int index = 0;
  int count = 1;
};

// "K/N" (0 <= K < N); "auto" from a Slurm array (SLURM_ARRAY_TASK_ID, _MIN, _STEP, _COUNT);
// "auto/N" from a Kubernetes Indexed Job's JOB_COMPLETION_INDEX with its N completions (or a
// Slurm array of N tasks). getenv answers for the environment. Throws UsageError.
Shard parseShard(std::string_view text, const std::function<const char*(const char*)>& getenv = {});

}  // namespace pelmora::cli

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
std::vector<SourceFile> expandSources(const std::vector<std::string>& arguments, bool recursive,
                                      std::vector<SourceProblem>& problems);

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

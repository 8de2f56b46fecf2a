#pragma once
// The sources of a convert run: files as given, folders walked for readable images, and the
// share of the list one task of an array job converts.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/source_folders.h"

namespace pelmora::cli {

// The folder walk is the engine's (engine/source_folders.h); the command line names it here.
using pelmora::expandSources;
using pelmora::matchesSourcePattern;
using pelmora::SourceFile;
using pelmora::SourceFilter;
using pelmora::SourceProblem;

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

/*
 * Decides whether writing one page of a many-page source deserves a notice, and turns a --shard
 * argument into a task index and count. parseShard splits the text at '/'. For "auto" it reads
 * scheduler variables through the getenv it was given, or through the process environment when
 * none was given. Otherwise it needs both K and N. Every Shard it returns passes through checked,
 * which throws UsageError unless 0 <= index < count.
 */
#include "cli/cli_sources.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "cli/cli_options.h"

namespace pelmora::cli {

namespace fs = std::filesystem;

// The path is not consulted here; only the page count and the choice decide.
bool tellsOfPagesLeftOut(const fs::path&, int sourcePages, const PageChoice& choice) {
  return sourcePages > 1 && !choice.allPages && !choice.pageGiven;
}

namespace {

std::optional<int> wholeNumber(std::string_view text) {
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading '+' or space, and any text left over is refused; "-3" does parse,
  // and checked later refuses it as an index.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> environmentNumber(const std::function<const char*(const char*)>& getenv,
                                     const char* name) {
  const char* value = getenv(name);
  // An unset variable and a non-number both count as absent.
  return value ? wholeNumber(value) : std::nullopt;
}

Shard checked(int index, int count, std::string_view from) {
  if (count < 1 || index < 0 || index >= count)
    throw UsageError("--shard " + std::string(from) + ": task " + std::to_string(index) + " of " +
                     std::to_string(count) + " does not exist (tasks count from 0 to N-1)");
  return {index, count};
}

Shard shardFromEnvironment(std::optional<int> count,
                           const std::function<const char*(const char*)>& getenv) {
  if (const auto slurmId = environmentNumber(getenv, "SLURM_ARRAY_TASK_ID")) {
    // The task is counted from the array's first id in steps: ids 10, 12, 14 with MIN 10 and STEP
    // 2 give task 2 for id 14. Step is held at 1 or more so the division cannot be by zero.
    const int first = environmentNumber(getenv, "SLURM_ARRAY_TASK_MIN").value_or(0);
    const int step = std::max(1, environmentNumber(getenv, "SLURM_ARRAY_TASK_STEP").value_or(1));
    // An N given as auto/N takes precedence over SLURM_ARRAY_TASK_COUNT.
    const auto tasks = count ? count : environmentNumber(getenv, "SLURM_ARRAY_TASK_COUNT");
    if (!tasks) throw UsageError("--shard auto: SLURM_ARRAY_TASK_COUNT is not set; give auto/N");
    return checked((*slurmId - first) / step, *tasks, "auto (Slurm array)");
  }
  // Slurm's variables are tried first, so when both kinds are set the Slurm array decides.
  if (const auto index = environmentNumber(getenv, "JOB_COMPLETION_INDEX")) {
    if (!count)
      throw UsageError(
          "--shard auto: a Kubernetes Indexed Job gives the task's index but not the number of "
          "tasks; give --shard auto/N with N the Job's completions");
    return checked(*index, *count, "auto (Kubernetes Indexed Job)");
  }
  throw UsageError(
      "--shard auto: neither JOB_COMPLETION_INDEX (Kubernetes Indexed Job) nor "
      "SLURM_ARRAY_TASK_ID (Slurm array) is set");
}

}  // namespace

Shard parseShard(std::string_view text, const std::function<const char*(const char*)>& getenv) {
  const auto slash = text.find('/');
  const std::string_view first = text.substr(0, slash);
  std::optional<int> count;
  if (slash != std::string_view::npos) {
    count = wholeNumber(text.substr(slash + 1));
    // "auto/0", "3/x" and "3/" are refused here, before the index is read.
    if (!count || *count < 1)
      throw UsageError("--shard " + std::string(text) + ": expected K/N, auto or auto/N");
  }
  if (first == "auto") {
    // With no getenv given, the process environment answers; a caller can pass its own to fix the
    // variables.
    const std::function<const char*(const char*)> process = [](const char* name) {
      return static_cast<const char*>(std::getenv(name));
    };
    return shardFromEnvironment(count, getenv ? getenv : process);
  }
  const auto index = wholeNumber(first);
  // A lone "3" is refused because it has no count; "3/4" yields task 3 of 4.
  if (!index || !count)
    throw UsageError("--shard " + std::string(text) + ": expected K/N, auto or auto/N");
  return checked(*index, *count, text);
}

}  // namespace pelmora::cli

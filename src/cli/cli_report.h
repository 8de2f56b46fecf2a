#pragma once
// What convert tells when a run ends: the summary line on standard error and, with --json,
// one JSON object per row on standard output for scripts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::cli {

// How a file was fitted to a size budget.
struct BudgetFields {
  int quality = 0;  // the encoder's (JPEG 2000: the rate in thousandths)
  bool lossless = false;
  int tries = 0;
  double scale = 1.0;  // below 1 when the page was made smaller to fit
};

// One row of a run as --json prints it.
struct RowRecord {
  std::string source;
  std::optional<int> page;   // from 1; none for a folder that could not be read
  std::string output;        // the file written (or that existed, for a skipped row)
  std::string status;        // written, skipped, failed, planned (dry run), interrupted
  std::string reason;        // why a row failed or was skipped
  std::uintmax_t bytes = 0;  // the size of the output
  std::int64_t ms = 0;       // the row's share of the run's time (see --help)
  std::optional<BudgetFields> budget;  // written within a size budget
};

// text as a JSON string with its quotes: quote, backslash and control characters escaped, and
// bytes that are not UTF-8 (a file name may hold any) each given as U+FFFD.
std::string jsonString(std::string_view text);

// {"source":...,"page":...,"output":...,"status":...,"reason":...,"bytes":...,"ms":...}, with
// ,"quality":...,"tries":... (and "lossless":true, "scale":...) for a file within a budget.
std::string jsonLine(const RowRecord& row);

// "written 212, skipped 88, failed 3 in 41.2 s (5.1 pictures/s)"; pictures are the pages
// converted (a merged file is one file written of many pictures).
std::string summaryLine(int written, int skipped, int failed, double seconds, int pictures);

}  // namespace pelmora::cli

#pragma once
// The batch run, free of any window: converts rows (file, page) in list order with one
// settings snapshot. A pool of workers loads and processes pages ahead while one writer saves
// them in list order, so names, merge order and the report are those of a one-by-one run.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/image_buffer.h"
#include "settings/convert_settings.h"

namespace pelmora {

struct SourceRow {
  SourceRow() = default;
  SourceRow(std::filesystem::path source, int page, std::filesystem::path subfolder = {},
            int position = 0)
      : path(std::move(source)),
        pageIndex(page),
        outputSubfolder(std::move(subfolder)),
        number(position) {}

  std::filesystem::path path;
  int pageIndex = 0;
  // Below the output folder: where this row's file goes (a source found in photos/2024 of a
  // folder given as photos goes to OUT/2024). Created when missing. Unused beside the source.
  std::filesystem::path outputSubfolder;
  // The row's position in the whole list from 1, for {n} of a name pattern when the run
  // converts only part of that list; 0 means its position in this run.
  int number = 0;
  // The whole list holds more than one page of this source, so its pages are named as pages
  // (-p1, -p2 ...) even in a run that converts only part of the list (one task of several).
  bool pageOfSeveral = false;
};

struct RunOptions {
  ConvertSettings settings;            // snapshot; settings.watermarkImage is the watermark
  std::filesystem::path outputFolder;  // used unless useSourceFolder
  bool useSourceFolder = false;        // write each file beside its source
  bool renameOnClash = true;           // false: overwrite existing files
  int jobs = 0;                        // workers; 0 = number of cores, 1 = strictly one by one
  std::string namePattern;             // a NamePattern for the base names; empty: the source's
  // Converts nothing for a row whose name (decided as if only this run's files were in the
  // folder) already exists; the row is reported as skipped. Not for files merged into one.
  bool skipExisting = false;
  // Loads and processes every row but writes nothing: written lists the names a run would
  // give, clash names included.
  bool dryRun = false;
  // Called on the writing thread before each row is written, before cancel is looked at; it
  // may block, which holds the run (a question to the user is open meanwhile).
  std::function<void(int row)> beforeRow;
  // Called on the writing thread as soon as a file has its final name (in a dry run: as soon
  // as the name it would get is decided), with the row it belongs to, or -1 for a file every
  // page was merged into. The file is complete when this is called.
  std::function<void(const std::filesystem::path& file, int row)> fileNamed;
  // Off, RunReport::written stays empty and fileNamed is the only news of each file: a run over
  // a long list then keeps no record per file it writes.
  bool listWritten = true;
  // A page that the settings make at least twice smaller on both axes is decoded smaller where
  // its reader can do so at full quality (JPEG, WebP, JPEG 2000, camera raw at half size),
  // still at least twice the size it is resampled to. Off, every page is decoded whole.
  bool shrinkOnLoad = true;
};

// Whether the settings merge every page into one file: "merge into one" with a format whose
// writer holds pages (TIFF, DCX, PDF, PostScript, ICO).
bool MergesIntoOneFile(const ConvertSettings& settings);

struct SkippedRow {
  int row = -1;
  std::filesystem::path source;
  std::filesystem::path output;  // the file that already existed
};

struct FailedRow {
  int row = -1;  // -1 for a merged file that could not be finished
  std::filesystem::path path;
  std::string reason;
};

// A page that was written, but with something given up on the way (see OutputPage::warnings).
struct RowWarning {
  int row = -1;
  std::filesystem::path source;
  std::string message;
};

// A file written within a size budget (ConvertSettings::maxOutputBytes): how it was fitted.
struct BudgetRecord {
  int row = -1;
  std::filesystem::path file;  // the name it was given (planned, while its name is queued)
  int quality = 0;             // the encoder's quality (JPEG 2000: the rate in thousandths)
  bool lossless = false;
  int tries = 0;       // encodes made to find it
  double scale = 1.0;  // of the page's sides; below 1 when it was made smaller to fit
};

struct RunReport {
  std::vector<std::filesystem::path> written;  // every file created or replaced, in order
  std::vector<FailedRow> failed;
  std::vector<RowWarning> warnings;  // in row order
  std::vector<SkippedRow> skipped;
  // A dry run: the hidden files of runs that died (see RemoveDeadLeftovers) that a real run
  // would remove from the folders it writes into.
  std::vector<std::filesystem::path> leftovers;
  bool cancelled = false;
  std::filesystem::path mergedFile;  // the file every page went into; empty when not merged
  // The pages the merged file holds, of the rows the run had: fewer when the run was
  // cancelled (the file is finished with the pages so far) or rows failed.
  int mergedPages = 0;
  int mergedRows = 0;
  std::filesystem::path lastWritten;  // the last file named (for a merged run, the merged file)
  int FolderChanges = 0;
  // The most bytes of pages in flight at once, as counted against the memory limit (each page
  // by its header: as loaded and, when resized, the result beside it).
  std::int64_t peakPageBytes = 0;
  // The files written within a size budget, in the order they were named.
  std::vector<BudgetRecord> budgets;
  // The pages the run loaded (frames of animations included): one per row, however many
  // files a row gives.
  int pagesDecoded = 0;
  bool ok() const { return failed.empty() && !cancelled; }
};

// row: index of the row; part: 0..200 within the row (0..100 loading, 100..200 saving);
// fileName: the row's file name when a row starts, empty otherwise.
using RunProgress = std::function<void(int row, int part, const std::string& fileName)>;

// The bytes the pages of a run may take at once: settings.memoryLimitMb MB, or with 0 a quarter of
// the physical memory. Further loads wait while the pages in flight would pass it; a page larger
// than the limit is still converted, alone.
std::int64_t RunMemoryLimit(const ConvertSettings& settings);

// A memory size as typed: a number of MB, or a number with the unit M, G or T (an optional B
// after it, any case): "512M", "2G", "1536". Returns MB; throws Error for anything else, 0, or
// a size past 1 TB.
int ParseMemorySize(std::string_view text);

class BatchRun {
 public:
  // cancel is looked at between rows: the row being written always completes, merged PDF,
  // PostScript and icon files are finished with the pages written so far.
  static RunReport run(const std::vector<SourceRow>& rows, const RunOptions& options,
                       const RunProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);
};

}  // namespace pelmora

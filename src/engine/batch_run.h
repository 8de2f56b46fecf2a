#pragma once
// The batch run, free of any window: converts rows (file, page) in list order with one
// settings snapshot. A pool of workers loads and processes pages ahead while one writer saves
// them in list order, so names, merge order and the report are those of a one-by-one run.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "settings/convert_settings.h"

namespace pelmora {

struct SourceRow {
  std::filesystem::path path;
  int pageIndex = 0;
};

struct RunOptions {
  ConvertSettings settings;            // snapshot; settings.WatermarkImage is the watermark
  std::filesystem::path outputFolder;  // used unless useSourceFolder
  bool useSourceFolder = false;        // write each file beside its source
  bool renameOnClash = true;           // false: overwrite existing files
  int jobs = 0;                        // workers; 0 = number of cores, 1 = strictly one by one
  // Called on the writing thread before each row is written, before cancel is looked at; it
  // may block, which holds the run (a question to the user is open meanwhile).
  std::function<void(int row)> beforeRow;
};

struct FailedRow {
  int row = -1;  // -1 for a merged file that could not be finished
  std::filesystem::path path;
  std::string reason;
};

struct RunReport {
  std::vector<std::filesystem::path> written;  // every file created or replaced, in order
  std::vector<FailedRow> failed;
  bool cancelled = false;
  std::filesystem::path MergedFile;  // the merged file, or the last file written
  int FolderChanges = 0;
  bool ok() const { return failed.empty() && !cancelled; }
};

// row: index of the row; part: 0..200 within the row (0..100 loading, 100..200 saving);
// fileName: the row's file name when a row starts, empty otherwise.
using RunProgress = std::function<void(int row, int part, const std::string& fileName)>;

class BatchRun {
 public:
  // cancel is looked at between rows: the row being written always completes, merged PDF,
  // PostScript and icon files are finished with the pages written so far.
  static RunReport run(const std::vector<SourceRow>& rows, const RunOptions& options,
                       const RunProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);
};

}  // namespace pelmora

#pragma once
// Where each row of a batch run goes: its output type, folder and name, and the order in which
// finished files get their names. Names are decided in list order on the writing thread; a
// file that would replace a source a later row still has to read waits until that row is read.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codecs/writer_registry.h"
#include "engine/batch_run.h"
#include "engine/naming.h"
#include "engine/output_file.h"

namespace pelmora {

// The output type and extension (with its dot) of a row.
struct RowOutput {
  FileTypeCode type = ftUnknown;
  std::string ext;
};

// The output format of a run as the rows see it.
class RunFormat {
 public:
  // Throws Error for a format that does not exist.
  explicit RunFormat(const ConvertSettings& settings);
  OutputFormat format() const { return format_; }
  bool sameAsSource() const { return sameAsSource_; }
  // Every page goes into one file (a format that holds pages, with "merge into one" ticked).
  bool merged() const { return merged_; }
  // The registry row of the chosen format; null for "same as source".
  const WritableType* row() const { return row_; }
  // The chosen format, or with "same as source" the source's own when we write it and JPEG
  // otherwise (an icon is only made when ICON is chosen: it takes the chosen icon size).
  RowOutput of(const SourceRow& row) const;

 private:
  OutputFormat format_ = OutputFormat::SameAsSource;
  bool sameAsSource_ = false;
  bool merged_ = false;
  const WritableType* row_ = nullptr;
  RowOutput chosen_;
};

// How a row's file is named beside the row's own name: a suffix after the base name (a
// variant's) and the output type with its extension (with its dot).
struct OutputName {
  std::string suffix;
  FileTypeCode type = ftUnknown;
  std::string ext;
};

// Where an output goes: its folder, base name and extension; the clash rule picks the name.
struct OutputTarget {
  std::filesystem::path folder;
  std::string base;
  std::string ext;
  std::filesystem::path plannedPath() const { return folder / (base + ext); }
};

class RunNaming {
 public:
  // written and failed receive the files named and the names that could not be given.
  RunNaming(const std::vector<SourceRow>& rows, const RunOptions& options, const RunFormat& format,
            RunReport& report);

  std::filesystem::path folderFor(const SourceRow& row) const;
  // The target of row r whose processed picture is width x height.
  OutputTarget targetFor(int r, int width, int height) const;
  // The same for a file named as name says (a variant's).
  OutputTarget targetFor(int r, int width, int height, const OutputName& name) const;
  // "-pN" for row r when its source's pages are named for their page, else empty.
  std::string pageSuffix(int r) const;

  // With skipping and names that do not depend on the picture, every name and whether its row
  // is skipped are known before anything is read, so skipped rows are never loaded.
  void decideAllNames();
  // Whether row r was found skipped before the run (decideAllNames: every file of the row
  // exists) and its decided names, one a file (with variants, one a variant).
  bool skippedBeforeRun(int r) const;
  const std::vector<std::filesystem::path>& decidedNames(int r) const;
  // How row r's files are named: its own output, or one a variant.
  std::vector<OutputName> namesOf(int r) const;

  // The final path of a row's output as a skipping or dry run decides it (names given by this
  // run count as taken), or empty when the row is skipped (then reported).
  std::filesystem::path decideName(int r, int width, int height);
  // The same for the file named as name says, the file-th of the row (see namesOf).
  std::filesystem::path decideName(int r, int width, int height, const OutputName& name, int file);
  // The name a merged file is planned under now; it is claimed when the file is complete.
  std::filesystem::path plannedMergedName(const OutputTarget& target) const;

  // Gives a finished file its name, or queues that while a later row still has to read the
  // file it would replace (or an earlier queued file goes to the same name). lastRow is the
  // last row the file belongs to. Returns the name given, or the planned name of a queued file;
  // empty when naming failed.
  std::filesystem::path place(OutputFile file, OutputTarget target, int lastRow);
  // Names the queued files no row from rowsWritten on still has to read.
  void flush(int rowsWritten);

 private:
  struct Queued {
    OutputFile file;
    OutputTarget target;
    std::filesystem::path key;
    int lastReader;
    int row;  // the row the file belongs to; -1 for a merged file
  };
  // The name of target by the clash rule with taken; without renaming on clash, the clash
  // rule still applies among the names this run gave.
  std::filesystem::path distinctName(
      const OutputTarget& target,
      const std::function<bool(const std::filesystem::path&)>& taken) const;
  std::filesystem::path claimInRun(int r, int width, int height, const OutputName& name);
  OutputName ownName(int r) const;
  std::filesystem::path commit(OutputFile& file, const OutputTarget& target, int row);
  // Adds a file that has its final name to the report (see RunOptions::listWritten) and tells
  // the caller.
  void tellWritten(const std::filesystem::path& name, int row);
  bool queuedAs(const std::filesystem::path& path) const;

  const std::vector<SourceRow>& rows_;
  const RunOptions& options_;
  const RunFormat& format_;
  RunReport& report_;
  std::optional<NamePattern> pattern_;
  // The names this run gave or planned, where a later name must avoid them: when replacing
  // files, in a dry run and when skipping existing outputs.
  std::set<std::filesystem::path> runNames_;
  // Names decided before the run (skipping): per row, one a file.
  std::vector<std::vector<std::filesystem::path>> decided_;
  std::vector<char> skipRow_;  // rows whose decided names all exist
  std::map<std::filesystem::path, int> lastReader_;
  // Sources with more than the first page in the run, whose pages are named for their page
  // ("-p1", "-p2") with PageNaming::PageNumbers; empty when pages are not named so.
  std::set<std::filesystem::path> pagedSources_;
  std::deque<Queued> queued_;
};

// A path as the file system resolves it, for comparing names.
std::filesystem::path normalisedPath(const std::filesystem::path& p);

}  // namespace pelmora

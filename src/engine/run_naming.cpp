#include "engine/run_naming.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/variants.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "settings/ini_file.h"
#include "settings/output_variants.h"

namespace pelmora {

namespace fs = std::filesystem;

fs::path normalisedPath(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

RunFormat::RunFormat(const ConvertSettings& settings) {
  // A caller can cast any number to the enum; the settings layer never lets one through.
  const int stored = storedNumber(settings.outputFormat);
  const auto format = outputFormatFromIndex(stored);
  if (!format)
    throw Error("output format " + std::to_string(stored) + " does not exist (0 to " +
                std::to_string(kOutputFormatCount - 1) + ")");
  format_ = *format;
  sameAsSource_ = format_ == OutputFormat::SameAsSource;
  if (sameAsSource_) return;
  chosen_ = {outputFormatFileType(format_), std::string(outputFormatExtension(format_))};
  row_ = WriterRegistry::instance().forType(chosen_.type);
  // Merging needs a format that holds pages; every other format writes a file per page.
  merged_ = settings.mergeIntoOne && row_ && row_->capabilities.pages;
}

RowOutput RunFormat::of(const SourceRow& row) const {
  if (!sameAsSource_) return chosen_;
  const std::string name = row.path.filename().string();
  const auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  const FileTypeCode type = fileTypeFromExtension(ext);
  if (!isWritable(type) || type == ftICO) return {ftJPEG, ".jpg"};
  return {type, ext};
}

namespace {

// A pattern whose text ends in an extension of the output's format ("{name}.jpg",
// "scan.tiff") names the file with that extension, as typed, instead of getting the format's
// after it. A field's value ending in one ({name} of "x.jpg.png") does not count.
void keepPatternExtension(OutputTarget& t, std::string_view pattern, FileTypeCode type) {
  const auto dot = pattern.rfind('.');
  if (dot == std::string_view::npos || t.ext.empty()) return;
  const std::string_view typed = pattern.substr(dot + 1);
  if (typed.empty() || typed.find_first_of("{}/") != std::string_view::npos ||
      !t.base.ends_with(pattern.substr(dot)) || t.base.size() == typed.size() + 1)
    return;
  const WritableType* row = WriterRegistry::instance().forType(type);
  if (!row || std::none_of(row->extensions.begin(), row->extensions.end(),
                           [&](const std::string& e) { return equalsIgnoreAsciiCase(e, typed); }))
    return;
  t.ext = t.base.substr(t.base.size() - typed.size() - 1);
  t.base.resize(t.base.size() - typed.size() - 1);
}

}  // namespace

RunNaming::RunNaming(const std::vector<SourceRow>& rows, const RunOptions& options,
                     const RunFormat& format, RunReport& report)
    : rows_(rows), options_(options), format_(format), report_(report) {
  if (!options.namePattern.empty()) pattern_.emplace(options.namePattern);
  for (std::size_t r = 0; r < rows.size(); ++r)
    lastReader_[normalisedPath(rows[r].path)] = static_cast<int>(r);
  // A pattern with {page} names the pages itself, and merged pages make one file.
  if (options.settings.pageNaming == PageNaming::PageNumbers && !format.merged() &&
      !(pattern_ && pattern_->usesPage())) {
    for (const SourceRow& row : rows)
      if (row.pageIndex > 0 || row.pageOfSeveral) pagedSources_.insert(row.path);
  }
  if (options.skipExisting && !(pattern_ && pattern_->usesOutputSize())) decideAllNames();
}

fs::path RunNaming::folderFor(const SourceRow& row) const {
  if (options_.useSourceFolder) return row.path.parent_path();
  return row.outputSubfolder.empty() ? options_.outputFolder
                                     : options_.outputFolder / row.outputSubfolder;
}

OutputName RunNaming::ownName(int r) const {
  const RowOutput out = format_.of(rows_[static_cast<std::size_t>(r)]);
  return {{}, out.type, out.ext};
}

OutputTarget RunNaming::targetFor(int r, int width, int height) const {
  return targetFor(r, width, height, ownName(r));
}

OutputTarget RunNaming::targetFor(int r, int width, int height, const OutputName& name) const {
  const SourceRow& row = rows_[static_cast<std::size_t>(r)];
  const std::string& ext = name.ext;
  OutputTarget t{folderFor(row), {}, ext};
  if (!pattern_) {
    t.base = BaseName(row.path.filename().string()) + pageSuffix(r) + name.suffix;
    return t;
  }
  NameFields f;
  f.source = row.path;
  f.number = row.number > 0 ? row.number : r + 1;
  f.page = row.pageIndex + 1;
  f.width = width;
  f.height = height;
  f.format = ext.empty() ? std::string() : ext.substr(1);
  t.base = pattern_->expand(f);
  keepPatternExtension(t, options_.namePattern, name.type);
  t.base += pageSuffix(r) + name.suffix;
  return t;
}

std::string RunNaming::pageSuffix(int r) const {
  const SourceRow& row = rows_[static_cast<std::size_t>(r)];
  if (pagedSources_.empty() || (row.pageIndex == 0 && pagedSources_.count(row.path) == 0))
    return {};
  return "-p" + std::to_string(row.pageIndex + 1);
}

fs::path RunNaming::distinctName(const OutputTarget& t,
                                 const std::function<bool(const fs::path&)>& taken) const {
  fs::path name = BuildOutputName(t.folder, t.base, t.ext, options_.renameOnClash, taken);
  // Replacing files never replaces one this run wrote: pages of one source that come to the
  // same name (all pages of a TIFF without the page in the name) each keep their own file.
  if (!options_.renameOnClash && runNames_.count(name) > 0)
    name = BuildOutputName(t.folder, t.base, t.ext, true,
                           [this](const fs::path& c) { return runNames_.count(c) > 0; });
  return name;
}

fs::path RunNaming::claimInRun(int r, int width, int height, const OutputName& shape) {
  const fs::path name = distinctName(targetFor(r, width, height, shape),
                                     [this](const fs::path& c) { return runNames_.count(c) > 0; });
  runNames_.insert(name);
  return name;
}

void RunNaming::decideAllNames() {
  decided_.resize(rows_.size());
  skipRow_.assign(rows_.size(), 0);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    bool all = true;
    for (const OutputName& name : namesOf(static_cast<int>(r))) {
      decided_[r].push_back(claimInRun(static_cast<int>(r), 0, 0, name));
      std::error_code ec;
      all = all && fs::exists(fs::symlink_status(decided_[r].back(), ec));
    }
    skipRow_[r] = all ? 1 : 0;
  }
}

std::vector<OutputName> RunNaming::namesOf(int r) const {
  const auto& variants = options_.settings.variants;
  if (variants.empty()) return {ownName(r)};
  std::vector<OutputName> names;
  for (const auto& v : variants) {
    const RowOutput out =
        RunFormat(variantSettings(options_.settings, v)).of(rows_[static_cast<std::size_t>(r)]);
    names.push_back({variantSuffix(v), out.type, out.ext});
  }
  return names;
}

bool RunNaming::skippedBeforeRun(int r) const {
  return !skipRow_.empty() && skipRow_[static_cast<std::size_t>(r)] != 0;
}

const std::vector<fs::path>& RunNaming::decidedNames(int r) const {
  return decided_[static_cast<std::size_t>(r)];
}

bool RunNaming::queuedAs(const fs::path& path) const {
  return std::any_of(queued_.begin(), queued_.end(),
                     [&](const Queued& q) { return q.target.plannedPath() == path; });
}

fs::path RunNaming::decideName(int r, int width, int height) {
  return decideName(r, width, height, ownName(r), 0);
}

fs::path RunNaming::decideName(int r, int width, int height, const OutputName& shape, int file) {
  const SourceRow& row = rows_[static_cast<std::size_t>(r)];
  if (options_.skipExisting) {
    const fs::path name = decided_.empty() ? claimInRun(r, width, height, shape)
                                           : decidedNames(r)[static_cast<std::size_t>(file)];
    std::error_code ec;
    if (fs::exists(fs::symlink_status(name, ec))) {
      report_.skipped.push_back({r, row.path, name});
      return {};
    }
    return name;
  }
  const fs::path name = distinctName(targetFor(r, width, height, shape), [this](const fs::path& c) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(c, ec))) return true;
    // Names queued for a later move, or given by a dry run, are taken too.
    return queuedAs(c) || runNames_.count(c) > 0;
  });
  runNames_.insert(name);
  return name;
}

fs::path RunNaming::plannedMergedName(const OutputTarget& t) const {
  return BuildOutputName(t.folder, t.base, t.ext, options_.renameOnClash,
                         [this](const fs::path& c) {
                           std::error_code ec;
                           return fs::exists(fs::symlink_status(c, ec)) || queuedAs(c);
                         });
}

fs::path RunNaming::place(OutputFile file, OutputTarget target, int lastRow) {
  if (!options_.renameOnClash) {
    const fs::path name = distinctName(target, [](const fs::path&) { return false; });
    target.base = name.filename().string();
    target.base.resize(target.base.size() - target.ext.size());
  }
  const fs::path planned = target.plannedPath();
  // Only replacing files looks back at the names given (see distinctName); a run that renames
  // on a clash claims each name on the disk, and keeps no list that grows with the run.
  if (!options_.renameOnClash) runNames_.insert(planned);
  const fs::path key = normalisedPath(planned);
  int lastReader = -1;
  if (auto it = lastReader_.find(key); it != lastReader_.end() && it->second > lastRow)
    lastReader = it->second;
  const int row = lastRow < static_cast<int>(rows_.size()) ? lastRow : -1;
  if (lastReader >= 0 || !queued_.empty()) {
    queued_.push_back(
        {std::move(file), std::move(target), key, std::max(lastReader, lastRow), row});
    return planned;
  }
  return commit(file, target, row);
}

// The claim is atomic: with renaming on clash a name taken at this moment by anyone (another
// run into the same folder included) is passed over for the next clash name. When skipping
// existing outputs, a name taken meanwhile (another run over the same sources wrote it) means
// the row is done: it is skipped, never renamed.
fs::path RunNaming::commit(OutputFile& file, const OutputTarget& target, int row) {
  try {
    if (options_.skipExisting && row >= 0 && row < static_cast<int>(rows_.size())) {
      const fs::path name = target.plannedPath();
      if (!file.claimIfFree(name)) {
        report_.skipped.push_back({row, rows_[static_cast<std::size_t>(row)].path, name});
        return {};
      }
      tellWritten(name, row);
      return name;
    }
    fs::path name = file.claim(target.folder, target.base, target.ext, options_.renameOnClash);
    tellWritten(name, row);
    return name;
  } catch (const std::exception& e) {
    report_.failed.push_back({-1, target.plannedPath(), e.what()});
    return {};
  }
}

void RunNaming::tellWritten(const fs::path& name, int row) {
  if (options_.listWritten) report_.written.push_back(name);
  if (options_.fileNamed) options_.fileNamed(name, row);
}

void RunNaming::flush(int rowsWritten) {
  while (!queued_.empty() && queued_.front().lastReader < rowsWritten) {
    Queued q = std::move(queued_.front());
    queued_.pop_front();
    commit(q.file, q.target, q.row);
  }
}

}  // namespace pelmora

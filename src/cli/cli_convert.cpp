// pelmora-cli convert: the batch run from a terminal. Everything that can be refused is
// refused before the first source is read: bad options, unknown keys, values that are not
// numbers or lie outside their range, unreadable settings or templates, and an output folder
// that is not a folder or cannot be made or written.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

#include "cli/cli_commands.h"
#include "cli/cli_options.h"
#include "cli/cli_progress.h"
#include "cli/cli_report.h"
#include "cli/cli_sources.h"
#include "cli/quiet_stderr.h"
#include "decoders/image_input.h"
#include "decoders/reader_registry.h"
#include "engine/batch_run.h"
#include "engine/naming.h"
#include "engine/output_page.h"
#include "engine/run_naming.h"
#include "engine/size_budget.h"
#include "engine/text_fields.h"
#include "engine/variants.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "image/text_number.h"
#include "settings/convert_settings.h"
#include "settings/output_variants.h"
#include "settings/settings_file.h"
#include "settings/template_file.h"

namespace pelmora::cli {

namespace fs = std::filesystem;

namespace {

// The stop flag handed to BatchRun::run; the signal handler sets it, and the run notices it.
std::atomic<bool> gInterrupted{false};
// The number of the stop signal, or 0 before one arrives; tellRunEnd turns it into the signal's
// name and into an exit code of 128 plus the number.
std::atomic<int> gStopSignal{0};

// Does nothing but two atomic stores; the actual stop happens when the run reads gInterrupted.
extern "C" void onStopSignal(int signal) {
  gStopSignal.store(signal);
  gInterrupted.store(true);
}

// Ctrl-C (SIGINT), SIGTERM and SIGHUP ask the run to stop after the rows in progress, with
// merged files finished; a second one ends the program. The exit code is then 128 plus the
// signal's number: 130, 143 and 129.
class InterruptGuard {
 public:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  InterruptGuard() {
    // Both flags are reset on entry, so a second convert in the same process does not start out
    // already interrupted.
    gInterrupted = false;
    gStopSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    // SA_RESETHAND puts back the default action once the handler has run, which is why a second
    // Ctrl-C ends the program instead of being caught again.
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    // The handlers that were there before are kept in old_, one for each entry of kSignals, for
    // the destructor to restore.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~InterruptGuard() {
    // Restores the earlier handlers, so the stop handling lasts exactly as long as the guard.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  // A copy would restore the same old handlers twice, once from each destructor.
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction old_[std::size(kSignals)]{};
};

// The raw values CLI11 writes for convert; nothing here is checked until runConvert and buildPlan
// read them.
struct ConvertArgs {
  std::vector<std::string> files;
  // "." is the current folder; -o replaces it, and --beside-source makes it unused.
  std::string output = ".";
  bool besideSource = false;
  bool overwrite = false;
  std::string settingsFile;
  std::string templateFile;
  std::vector<std::string> sets;
  std::string watermark;
  // 0 leaves the number of workers to the run; runConvert refuses a negative value.
  int jobs = 0;
  std::string memoryLimit;  // e.g. 512M, 2G
  int page = 0;             // 1-based; 0 = not given
  bool allPages = false;
  bool quiet = false;
  bool verbose = false;
  bool json = false;
  bool recursive = false;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::string namePattern;
  bool skipExisting = false;
  bool dryRun = false;
  bool progress = false;
  std::string shard;
  // The values of the named options (-f, --quality, --resize ...); namedOptionSets turns them into
  // settings keys.
  NamedOptions named;
};

// A size budget needs a format with a quality; variants need files of their own, and each
// variant's budget and quality a format that has them. Checked once every setting is known.
void checkBudgetAndVariants(const ConvertSettings& settings, bool merged) {
  // --max-size-resize needs some budget: the run's own or that of a variant. For example,
  // MaxSizeResize=1 with a MaxSize of 0 and no variant carrying max-size is refused here.
  if (settings.fitByDownscaling && settings.maxOutputBytes <= 0 &&
      std::none_of(settings.variants.begin(), settings.variants.end(),
                   [](const OutputVariant& v) { return v.maxBytes > 0; }))
    throw UsageError("--max-size-resize needs a size budget (--max-size)");
  // Without variants, only the run's own budget is checked, and the text returned by
  // sizeBudgetProblem becomes the message.
  if (settings.variants.empty()) {
    if (auto problem = sizeBudgetProblem(settings)) throw UsageError("--max-size: " + *problem);
    return;
  }
  // Merging is refused here only when variants were asked for; the single-budget case has already
  // returned above.
  if (merged)
    throw UsageError(
        "--variant: pages merged into one file (--merge) have no variants; "
        "convert without --merge");
  // The first variant with a problem stops the check, and the message names that variant by its
  // text.
  for (const auto& v : settings.variants)
    if (auto problem = variantProblem(settings, v))
      throw UsageError("--variant \"" + variantText(v) + "\": " + *problem);
}

// Checks every --set before anything is applied; returns them in the loader's order.
std::vector<std::pair<const SettingKey*, std::string>> validateSets(
    const std::vector<std::string>& sets) {
  // Keyed by the key's index in settingKeys(), so walking the map returns the pairs in table order
  // rather than in the order given on the command line.
  std::map<std::size_t, std::pair<const SettingKey*, std::string>> ordered;
  const auto& keys = settingKeys();
  for (const auto& s : sets) {
    const auto eq = s.find('=');
    // eq == 0 refuses an empty key such as "=5"; an empty value, as in "Text=", passes this test.
    if (eq == std::string::npos || eq == 0)
      throw UsageError("--set expects KEY=VALUE, got \"" + s + "\"");
    const std::string name = s.substr(0, eq);
    const std::string value = s.substr(eq + 1);
    const SettingKey* key = findSettingKey(name);
    if (!key)
      throw UsageError("unknown settings key \"" + name + "\" (see pelmora-cli convert --help)");
    // Every kind other than Text must parse as an integer within the key's minimum..maximum. With
    // a range of 1..100, "abc" fails as not a number and "150" as out of range.
    if (key->kind != SettingKind::Text) {
      const auto number = parseInteger(value);
      if (!number)
        throw UsageError("the value of " + std::string(key->name) + " must be a number, got \"" +
                         value + "\"");
      if (*number < key->minimum || *number > key->maximum)
        throw UsageError("the value of " + std::string(key->name) + " must lie between " +
                         std::to_string(key->minimum) + " and " + std::to_string(key->maximum) +
                         ", got " + value);
    } else if (equalsIgnoreAsciiCase(key->name, "Paper")) {
      // The names of the table only, as the settings file takes them: "Auto" is never stored.
      bool known = false;
      // The comparison is exact: a value must match a table name as written.
      for (const auto& p : paperTable()) known = known || p.name == value;
      if (!known) throw UsageError("unknown paper \"" + value + "\"");
    }
    // The index is the key's offset in settingKeys(), which requires findSettingKey to point into
    // that same table.
    const std::size_t index = static_cast<std::size_t>(key - keys.data());
    ordered[index] = {key, value};  // a later --set of the same key wins
  }
  std::vector<std::pair<const SettingKey*, std::string>> result;
  // The map is walked in ascending index. For example, --set B=1 --set A=2 comes back as A then B
  // when A comes first in the table.
  for (auto& [i, kv] : ordered) result.push_back(kv);
  return result;
}

// A private temporary folder for a template's watermark member, removed on every path.
class PrivateTempFolder {
 public:
  PrivateTempFolder() {
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder with owner-only
    // access. It needs a writable, NUL-terminated buffer, hence the char vector.
    std::string pattern = (fs::temp_directory_path() / "pelmora-cli-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw Error("cannot create a temporary folder");
    path_ = buf.data();
  }
  ~PrivateTempFolder() {
    // Errors go into ec, so the destructor never throws, even when the folder is already gone.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::shared_ptr<const ImageBuffer> loadWatermark(const fs::path& file) {
  try {
    // Any failure of the load becomes a UsageError that names the file, which runConvert reports
    // with exit code 2 before a source is read.
    return std::make_shared<ImageBuffer>(ImageInput::load(file, 0));
  } catch (const std::exception& e) {
    throw UsageError("cannot read the watermark " + file.string() + ": " + e.what());
  }
}

// The desktop app starts with grey scale chosen, in plain sight in its colour box. A command
// line shows no such box, so without a settings file conversions keep their colours.
constexpr int kCommandLineColor = static_cast<int>(ColorDepth::TrueColor);

// The output folder exists, or is made with its parents (a dry run only checks that it could
// be); a path that is there but is no folder, or that cannot be made or written, is refused.
void prepareOutputFolder(const fs::path& out, bool dryRun) {
  std::error_code ec;
  // With ec, a missing path does not throw: status simply reports that nothing is there, and the
  // code below makes the folder.
  const auto status = fs::status(out, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status))
      throw UsageError("output folder " + out.string() + " exists and is not a folder");
    // A dry run skips the write test on an existing folder, because it writes nothing into it.
    if (!dryRun && !CanWriteFolder(out))
      throw UsageError("output folder " + out.string() + " cannot be written");
    return;
  }
  if (dryRun) return;
  // Success is judged by whether a folder stands at the path afterwards. When ec is clear but the
  // path is still not a folder, the message blames a part of the path.
  fs::create_directories(out, ec);
  if (!fs::is_directory(out))
    throw UsageError("cannot create the output folder " + out.string() + ": " +
                     (ec ? ec.message() : std::string("a part of its path is not a folder")));
}

// What the arguments decide before any source is read.
struct ConvertPlan {
  // The settings and switches that BatchRun::run receives.
  RunOptions options;
  std::filesystem::path outputFile;  // -o FILE.ext: the one file written; empty for a folder
  bool allPages = false;             // --all-pages, or the default of a merged document
};

// -o names a file rather than a folder when its extension is one a writer takes and it is no
// existing folder; the -f name of that writer's format, or empty.
std::string outputFileFormat(const std::string& output) {
  const fs::path path(output);
  std::error_code ec;
  // A name without an extension, or ending in a bare dot ("out."), gives a string shorter than 2
  // and so names a folder. For example, "out/result.pdf" looks up "pdf".
  const std::string ext = path.extension().string();
  // An existing folder whose name looks like a file, such as a folder named "shots.png", stays a
  // folder.
  if (ext.size() < 2 || fs::is_directory(path, ec)) return {};
  return formatNameForExtension(std::string_view(ext).substr(1));
}

// A file name as a name pattern that gives exactly it.
std::string literalPattern(const std::string& name) {
  std::string pattern;
  for (char c : name) {
    // Each brace is doubled so that NamePattern reads it as a brace and not as a field: "a{1}.png"
    // becomes "a{{1}}.png".
    pattern += c;
    if (c == '{' || c == '}') pattern += c;
  }
  return pattern;
}

StoredSettings storedSettings(const ConvertArgs& a) {
  // The layers go in this order: built-in defaults with the command line's colour choice, then a
  // settings file in place of all of them, then a template on top. Any failure surfaces as a
  // UsageError.
  StoredSettings stored;
  stored.convert.fallbackOutputFolder = defaultOutputFolder();
  stored.convert.depthChoice = kCommandLineColor;
  if (!a.settingsFile.empty()) {
    std::error_code ec;
    // With ec, a missing file, a folder or an unreadable path all lead to the same refusal.
    if (!fs::is_regular_file(a.settingsFile, ec))
      throw UsageError("settings file " + a.settingsFile + " does not exist or is not a file");
    try {
      const IniFile ini = IniFile::load(a.settingsFile);
      if (!ini.hasSection("CONVERT"))
        throw UsageError("settings file " + a.settingsFile + " has no [CONVERT] section");
      SettingsLoadResult loaded = LoadSettings(ini, {});
      // A file with any refused entry is rejected as a whole, and only the first refusal is
      // reported.
      if (!loaded.refused.empty())
        throw UsageError("settings file " + a.settingsFile + ": " + loaded.refused.front());
      // The loaded settings replace the defaults wholesale, including the true-colour choice and
      // the fallback output folder set above.
      stored = std::move(loaded.settings);
    } catch (const UsageError&) {
      throw;
    } catch (const std::exception& e) {
      throw UsageError("cannot read settings file " + a.settingsFile + ": " + e.what());
    }
  }
  if (!a.templateFile.empty()) {
    // The folder exists only within this block. The template's watermark is read into memory from
    // it, and the folder is removed when the block ends, whether by return or by throw.
    PrivateTempFolder temp;
    try {
      TemplateFiles files;
      files.tempFolder = temp.path();
      const TemplateLoadResult t = LoadTemplate(a.templateFile, stored.convert, files);
      if (t.watermark) {
        stored.convert.watermarkImage = loadWatermark(*t.watermark);
        std::error_code ec;
        // The extracted file is removed once its pixels are in memory; the folder's own removal
        // would also take it.
        fs::remove(*t.watermark, ec);
      }
    } catch (const UsageError&) {
      throw;
    } catch (const std::exception& e) {
      throw UsageError("cannot read template " + a.templateFile + ": " + e.what());
    }
  }
  return stored;
}

ConvertPlan buildPlan(const ConvertArgs& given) {
  // Works on a copy because -f may be filled in from the extension of -o. The layers are applied
  // as settings file, template, named options, --set, then --watermark, and every check runs
  // before the output folder is made.
  ConvertArgs a = given;
  // With --beside-source, -o never names a file, whatever its extension.
  const std::string fileFormat = a.besideSource ? std::string() : outputFileFormat(a.output);
  if (!fileFormat.empty()) {
    if (a.named.format.empty()) {
      a.named.format = fileFormat;
    } else if (formatNameForExtension(a.named.format) != fileFormat) {
      throw UsageError("-o " + a.output + " is a " + fileFormat + " file, but -f is " +
                       a.named.format + " (leave -f out, or name a folder)");
    }
    if (!a.namePattern.empty())
      throw UsageError("-o " + a.output + " names the file itself; --name goes with a folder");
  }
  StoredSettings stored = storedSettings(a);
  // Named options come after the settings file and the template and before --set.
  for (const auto& [key, value] :
       validateSets(namedOptionSets(a.named, stored.convert.outputFormat))) {
    // applySetting can still refuse a value that passed validateSets, and such a refusal is a
    // usage error too.
    if (auto refused = applySetting(stored, *key, value))
      throw UsageError("cannot set " + std::string(key->name) + ": " + *refused);
  }
  // --set is applied last, so it wins over a named option for the same key.
  for (const auto& [key, value] : validateSets(a.sets)) {
    if (auto refused = applySetting(stored, *key, value))
      throw UsageError("cannot set " + std::string(key->name) + ": " + *refused);
  }
  if (stored.convert.textStamp.on()) {
    // The pattern may come from the settings file, a template or --set Text=.
    try {
      // The pattern is compiled only to check it; the object is thrown away at once.
      TextPattern check(stored.convert.textStamp.pattern);
    } catch (const Error& e) {
      throw UsageError(std::string("the text stamp: ") + e.what());
    }
  }
  // --watermark replaces a template's picture and turns the watermark on, even when the settings
  // file turned it off.
  if (!a.watermark.empty()) {
    stored.convert.watermarkImage = loadWatermark(a.watermark);
    stored.convert.watermark = true;
  }
  // The format number may come from a settings file or from --set, so it is checked against the
  // formats that exist.
  if (!outputFormatFromIndex(storedNumber(stored.convert.outputFormat)))
    throw UsageError("output format " + std::to_string(storedNumber(stored.convert.outputFormat)) +
                     " does not exist (0 to " + std::to_string(kOutputFormatCount - 1) + ")");

  const bool merged = MergesIntoOneFile(stored.convert);
  if (a.named.merge && !merged)
    throw UsageError("--merge: " + std::string(outputFormatText(stored.convert.outputFormat)) +
                     " holds one page a file; the formats that merge pages into one file are " +
                     mergingFormatNames());
  if (a.skipExisting && merged)
    throw UsageError("--skip-existing does not apply to pages merged into one file");
  // Runs after every layer has been applied, because a budget or a variant may come from any of
  // them.
  checkBudgetAndVariants(stored.convert, merged);

  ConvertPlan plan;
  RunOptions& o = plan.options;
  o.settings = stored.convert;
  // --memory-limit replaces the settings' value; ParseMemorySize reads texts such as 512M or 2G.
  if (!a.memoryLimit.empty()) o.settings.memoryLimitMb = ParseMemorySize(a.memoryLimit);
  o.useSourceFolder = a.besideSource;
  // Renaming on a clash is the default; --overwrite turns it off.
  o.renameOnClash = !a.overwrite;
  o.jobs = a.jobs;
  o.namePattern = a.namePattern;
  o.skipExisting = a.skipExisting;
  o.dryRun = a.dryRun;
  if (!a.besideSource) {
    // An empty -o, as in -o "", means the current folder.
    o.outputFolder = a.output.empty() ? fs::path(".") : fs::path(a.output);
    if (!fileFormat.empty()) {
      // -o names a file: its parent becomes the output folder and its name becomes a literal
      // pattern. For example, -o out/doc.pdf gives folder out and pattern doc.pdf, and a bare
      // doc.pdf gives folder ".".
      plan.outputFile = o.outputFolder;
      o.outputFolder = plan.outputFile.has_parent_path() ? plan.outputFile.parent_path() : ".";
      o.namePattern = literalPattern(plan.outputFile.filename().string());
    }
    // The folder is checked or made now, so a bad output becomes a usage error before any source
    // is read.
    prepareOutputFolder(o.outputFolder, a.dryRun);
  }
  // A merged document takes every page unless one page is asked for; an icon takes one
  // picture a source.
  plan.allPages =
      a.allPages || (merged && a.page == 0 && stored.convert.outputFormat != OutputFormat::Icon);
  return plan;
}

// The rows of a run and what is told about them before it starts.
struct RunRows {
  std::vector<SourceRow> rows;  // this task's share
  std::size_t wholeList = 0;    // rows of the whole list, before sharing out
  // Sources that failed while files and folders were expanded; their row is -1, because they
  // belong to no row.
  std::vector<FailedRow> unreadable;
  std::map<int, int> pagesLeftOut;  // row of this share -> the source's pages
};

// Pages of a file whose type may hold more than one; 1 for the others and for a file whose
// pages cannot be counted (its row then fails with the reason).
int sourcePages(const fs::path& file) {
  // The registry is asked first, so a file of a type that holds one page is never opened. An
  // unknown extension or a multi-page type is counted by reading the file, and a failed read
  // counts as 1.
  const std::string ext = file.extension().string();
  const ReadableType* type =
      ext.size() > 1 ? ReaderRegistry::instance().forExtension(ext.substr(1)) : nullptr;
  if (type && !type->pages) return 1;
  try {
    return ImageInput::pageCount(file);
  } catch (const std::exception&) {
    return 1;
  }
}

// Whether file is an animation the run writes whole, as one animated file: one row for all
// its frames, with no notice of pages left out.
bool writtenAsAnimation(const fs::path& file, const ConvertSettings& settings) {
  // False when animations are not kept or pages merge. Otherwise the output type for page 0 and
  // the file's first-page information decide, and any exception counts as no animation, so the
  // file falls back to pages.
  if (!settings.keepAnimation || MergesIntoOneFile(settings)) return false;
  try {
    const RowOutput out = RunFormat(settings).of(SourceRow(file, 0));
    return keepsAnimation(ImageInput::readInfo(file, 0), out.type, settings);
  } catch (const std::exception&) {
    return false;
  }
}

// The rows of the whole list, in order, each numbered by its position; then the share of
// this task when the run is one of several.
RunRows buildRows(const ConvertArgs& a, const ConvertPlan& plan, const Shard& shard) {
  // Expands the sources and makes one row per chosen page, dropping duplicates, numbered from 1
  // over the whole list. It then marks pages of multi-page sources and keeps every shard.count-th
  // row, starting at shard.index.
  RunRows result;
  std::vector<SourceProblem> problems;
  SourceFilter filter{a.include, a.exclude, {}};
  // The output folder is kept out of the walk, so files written by this run or an earlier one are
  // not read back as sources. With -o FILE or --beside-source, no folder is skipped.
  if (!a.besideSource && plan.outputFile.empty()) filter.skippedFolder = plan.options.outputFolder;
  const std::vector<SourceFile> sources = expandSources(a.files, a.recursive, problems, filter);
  for (auto& p : problems) result.unreadable.push_back({-1, p.path, p.reason});
  std::vector<SourceRow> rows;
  std::map<int, int> pagesLeftOut;
  // The same path string and page twice give one row; paths spelt differently, such as "./a.jpg"
  // and "a.jpg", are not merged.
  std::set<std::pair<std::string, int>> seen;
  auto add = [&](const SourceFile& file, int page) {
    if (seen.insert({file.path.string(), page}).second)
      rows.push_back({file.path, page, file.subfolder, static_cast<int>(rows.size()) + 1});
  };
  const PageChoice choice{plan.allPages, a.page > 0};
  for (const auto& file : sources) {
    if (!plan.allPages) {
      // With --page, the pages are not counted, and 1 is passed on as the count.
      const int pages = choice.pageGiven ? 1 : sourcePages(file.path);
      if (tellsOfPagesLeftOut(file.path, pages, choice) &&
          !writtenAsAnimation(file.path, plan.options.settings))
        pagesLeftOut[static_cast<int>(rows.size())] = pages;
      // --page N becomes page index N-1; without it, index 0, the first page.
      add(file, a.page > 0 ? a.page - 1 : 0);
      continue;
    }
    int pages = 1;  // a file whose pages cannot be counted is one row, which then fails
    try {
      pages = ImageInput::pageCount(file.path);
    } catch (const std::exception&) {
    }
    // An animation written whole stays one row, instead of one row per frame.
    if (pages > 1 && writtenAsAnimation(file.path, plan.options.settings)) pages = 1;
    for (int p = 0; p < pages; ++p) add(file, p);
  }
  result.wholeList = rows.size();
  // Pages are named as pages wherever the whole list holds several of a source, so that every
  // task of a split run names them as one run over the whole list would.
  std::map<fs::path, int> pagesListed;
  // Counted over the whole list: a 3-page tif gives 3 rows each marked pageOfSeveral, even in a
  // share that holds only one of them.
  for (const SourceRow& row : rows) ++pagesListed[row.path];
  for (SourceRow& row : rows) row.pageOfSeveral = pagesListed[row.path] > 1;
  // Steps by shard.count, which must be positive. With index 1 and count 3 over 7 rows, rows 1 and
  // 4 are kept, and 7 ends the loop.
  for (std::size_t r = static_cast<std::size_t>(shard.index); r < rows.size();
       r += static_cast<std::size_t>(shard.count)) {
    // Notices are re-keyed from their index in the whole list to their index within this share.
    if (auto it = pagesLeftOut.find(static_cast<int>(r)); it != pagesLeftOut.end())
      result.pagesLeftOut[static_cast<int>(result.rows.size())] = it->second;
    result.rows.push_back(std::move(rows[r]));
  }
  return result;
}

std::string keysHelp() {
  // The help footer: one line per settings key, in table order, with its range or kind and its
  // default; then the numbers of the output formats, and the rules for output and exit codes.
  std::ostringstream s;
  s << "Settings keys for --set KEY=VALUE (applied in this order, whatever the order given):\n";
  for (const auto& k : settingKeys()) {
    // Names are padded to 14 columns so the ranges line up.
    s << "  " << std::left << std::setw(14) << k.name;
    switch (k.kind) {
      case SettingKind::Integer:
        s << k.minimum << ".." << k.maximum;
        break;
      case SettingKind::Boolean:
        s << "0 or 1";
        break;
      case SettingKind::Colour:
        s << "colour 0x00BBGGRR";
        break;
      case SettingKind::Text:
        s << "text";
        break;
    }
    // Color alone shows the command line's own default, which differs from the table's.
    if (std::string_view(k.name) == "Color")
      s << " (default " << kCommandLineColor << ", true colour; 1 in the desktop app)";
    else
      s << " (default " << (k.defaultText.empty() ? std::string_view("empty") : k.defaultText)
        << ")";
    s << "  " << k.meaning << "\n";
  }
  s << "Output formats for Type: ";
  s << "0 same as source";
  // Index 0 is written by hand; 1 to kOutputFormatCount-1 take their names from outputFormatText.
  for (int i = 1; i < kOutputFormatCount; ++i)
    s << ", " << i << " " << outputFormatText(static_cast<OutputFormat>(i));
  s << "\nEach file is printed on standard output as soon as it has its final name. The last "
       "line on standard error sums the run up: written N, skipped N, failed N in S s (P "
       "pictures/s).\n"
       "Exit codes: 0 every row written or skipped, 1 some row failed or no picture was "
       "found, 2 bad option or settings (nothing read or written), 130 Ctrl-C, 143 SIGTERM, "
       "129 SIGHUP: the rows in progress are finished, merged files are completed with the "
       "pages so far, and no partial file is left under a final name.\n";
  return s.str();
}

}  // namespace

// A terminal is asked about only when the messages go to the process's standard error (the
// command can also write into any stream).
ProgressLine::Style progressStyle(const ConvertArgs& a, const std::ostream& err) {
  // Comparing the stream addresses means a stream handed in by a caller never counts as a
  // terminal, whatever the process's standard error is.
  const bool terminal = &err == &std::cerr && standardErrorIsTerminal();
  // Quiet runs and dry runs show no progress. When standard error is not a terminal, progress
  // shows only with --progress, as plain lines, for example into a log file.
  if (a.quiet || a.dryRun || (!terminal && !a.progress)) return ProgressLine::Style::Off;
  return terminal ? ProgressLine::Style::Redrawn : ProgressLine::Style::Lines;
}

namespace {

#ifdef PELMORA_TEST_HOOKS
// Tests hold a run between rows: with PELMORA_TEST_HOLD_FD naming an open descriptor, the
// writer reads one byte from it before each row after the first (an end of file lets every
// further row go). Compiled only into builds with tests; release builds have no such hook.
void holdRowsForTests(RunOptions& options) {
  const char* text = std::getenv("PELMORA_TEST_HOLD_FD");
  const auto fd = text ? parseInteger(text) : std::nullopt;
  if (!fd || *fd < 0) return;
  auto open = std::make_shared<bool>(true);
  // beforeRow may be copied, and the shared flag keeps one state across all copies; row 0 never
  // waits.
  options.beforeRow = [descriptor = static_cast<int>(*fd), open](int row) {
    if (row == 0 || !*open) return;
    char byte = 0;
    ssize_t got = 0;
    // A read interrupted by a signal is retried; any other result than one byte ends the holding,
    // as an end of file does.
    do got = ::read(descriptor, &byte, 1);
    while (got < 0 && errno == EINTR);
    *open = got == 1;
  };
}
#endif

// What the run told about each row, for --json and the summary. Without --json it keeps a few
// bytes a row, made before the run starts, so a long list costs no more as the run goes on. A
// row with variants gives a record for each of its files.
class RunRecords {
 public:
  using Clock = std::chrono::steady_clock;
  // Interrupted is every row's starting state; rows the writer never finished keep it.
  enum class State : char { Interrupted, Done, Skipped, Failed };

  // Every vector is sized to the rows up front, so the callbacks only write in place during the
  // run. outputs_ is sized only when --json keeps file names.
  RunRecords(const std::vector<SourceRow>& rows, bool dryRun, bool keepOutputs, bool variants)
      : rows_(rows),
        named_(rows.size(), 0),
        ms_(rows.size(), 0),
        reached_(rows.size(), false),
        dryRun_(dryRun),
        keepOutputs_(keepOutputs),
        variants_(variants) {
    if (keepOutputs_) outputs_.resize(rows.size());
  }

  void fileNamed(const fs::path& file, int row) {
    // Every file is counted, even one whose row is out of range, but only a valid row is marked as
    // named.
    ++filesNamed_;
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
    named_[static_cast<std::size_t>(row)] = 1;
    if (keepOutputs_) outputs_[static_cast<std::size_t>(row)].push_back(file.string());
  }
  // The row's turn at the writer begins with part 0 and ends with part 200.
  void progress(int row, int part) {
    const auto r = static_cast<std::size_t>(row);
    if (r >= rows_.size()) return;
    // A single start time is shared: a row's ms is the time from the last part 0 seen to its own
    // part 200.
    if (part == 0) rowStart_ = Clock::now();
    if (part >= 200) {
      reached_[r] = true;
      ms_[r] =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - rowStart_).count();
    }
  }
  int filesNamed() const { return filesNamed_; }

  // How each row ended. A row that reached its end without a file named for it (a file that
  // could not be named, a merged file that could not be finished) failed with that file.
  std::vector<State> states(const RunReport& report) const {
    // The order matters: the skipped and failed lists overwrite the verdict from reaching the end,
    // so a row in report.failed is Failed even when it reached part 200.
    std::vector<State> states(rows_.size(), State::Interrupted);
    for (std::size_t r = 0; r < rows_.size(); ++r)
      if (reached_[r])
        states[r] = named_[r] || !report.mergedFile.empty() ? State::Done : State::Failed;
    for (const auto& s : report.skipped) states[static_cast<std::size_t>(s.row)] = State::Skipped;
    // Failures with a negative row belong to no row and change no state.
    for (const auto& f : report.failed)
      if (f.row >= 0) states[static_cast<std::size_t>(f.row)] = State::Failed;
    return states;
  }

  // The records of --json (a run that keeps its outputs): the rows in order, a record for each
  // file of a row with variants, then the sources that could not be read.
  std::vector<RowRecord> records(const RunReport& report,
                                 const std::vector<FailedRow>& unreadable) const {
    // Records are gathered per row first, so that skipped and failed entries, which arrive as
    // separate lists, still land in row order.
    std::vector<std::vector<RowRecord>> byRow(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      RowRecord record;
      record.source = rows_[r].path.string();
      record.page = rows_[r].pageIndex + 1;
      record.ms = ms_[r];
      if (!reached_[r]) {
        record.status = "interrupted";
        byRow[r].push_back(record);
        continue;
      }
      record.status = dryRun_ ? "planned" : "written";
      // outputs_ has entries only with keepOutputs_; records is called only under --json, the same
      // flag that sets it.
      const std::vector<std::string>& outputs = outputs_[r];
      // With variants, each file named gives one record; a reached row with no file gets none
      // here, and only its failures appear below.
      if (variants_) {
        for (const auto& output : outputs) {
          record.output = output;
          byRow[r].push_back(record);
        }
        continue;
      }
      // A row without a file of its own points to the merged file, or stays empty when there is
      // none.
      record.output = outputs.empty() ? report.mergedFile.string() : outputs.front();
      // A file that could not be named, or a merged file that could not be finished, is
      // reported without a row; the rows it stood for failed with it.
      if (record.output.empty()) record = failed(record, unnamedReason(report));
      byRow[r].push_back(record);
    }
    for (const auto& s : report.skipped) {
      std::vector<RowRecord>& records = byRow[static_cast<std::size_t>(s.row)];
      // With variants, a skip adds a record, copied from the row's first or made fresh; without
      // them, the row's single record becomes the skip.
      if (variants_) records.push_back(records.empty() ? RowRecord{} : records.front());
      RowRecord& record = variants_ ? records.back() : records.front();
      record.source = rows_[static_cast<std::size_t>(s.row)].path.string();
      record.status = "skipped";
      record.output = s.output.string();
      record.reason = "the output exists";
    }
    for (const auto& f : report.failed) {
      if (f.row < 0) continue;
      std::vector<RowRecord>& records = byRow[static_cast<std::size_t>(f.row)];
      // With variants, each failure adds a record of its own beside the written files; without
      // them, the row's one record is turned into the failure.
      if (variants_) {
        RowRecord record;
        record.source = rows_[static_cast<std::size_t>(f.row)].path.string();
        record.page = rows_[static_cast<std::size_t>(f.row)].pageIndex + 1;
        record.ms = ms_[static_cast<std::size_t>(f.row)];
        records.push_back(failed(record, f.reason));
      } else {
        records.front() = failed(records.front(), f.reason);
      }
    }
    std::vector<RowRecord> records;
    for (auto& row : byRow)
      for (auto& record : row) {
        std::error_code ec;
        // Bytes are read from disk when the report is made; a file that is gone or unreadable
        // gives 0 through ec.
        if (record.status == "written") record.bytes = fs::file_size(record.output, ec);
        if (ec) record.bytes = 0;
        addBudget(record, report);
        records.push_back(std::move(record));
      }
    for (const auto& f : unreadable)
      records.push_back({f.path.string(), std::nullopt, {}, "failed", f.reason, 0, 0, {}});
    return records;
  }

 private:
  static void addBudget(RowRecord& record, const RunReport& report) {
    if (record.status != "written") return;
    // Matched by the exact output string, so a budget attaches only when it was recorded under the
    // same spelling of the path.
    for (const auto& b : report.budgets)
      if (b.file.string() == record.output) {
        record.budget = BudgetFields{b.quality, b.lossless, b.tries, b.scale};
        return;
      }
  }
  static std::string unnamedReason(const RunReport& report) {
    // The first failure without a row gives the reason shared by every row left without a file.
    for (const auto& f : report.failed)
      if (f.row < 0) return f.path.string() + ": " + f.reason;
    return "no file was written";
  }
  static RowRecord failed(RowRecord record, const std::string& reason) {
    // Takes the record by value and clears its output and bytes, so a failure never reports a
    // file.
    record.status = "failed";
    record.reason = reason;
    record.output.clear();
    record.bytes = 0;
    return record;
  }

  // A reference: the rows must outlive the records, and runConvert keeps both in one scope.
  const std::vector<SourceRow>& rows_;
  // One byte per row, set to 1 once a file was named for it.
  std::vector<char> named_;
  std::vector<std::vector<std::string>> outputs_;  // with keepOutputs only
  std::vector<std::int64_t> ms_;
  std::vector<bool> reached_;
  Clock::time_point rowStart_ = Clock::now();
  bool dryRun_ = false;
  bool keepOutputs_ = false;
  bool variants_ = false;
  int filesNamed_ = 0;
};

std::string signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      // Covers SIGINT, and also 0 when no signal was recorded.
      return "Ctrl-C";
  }
}

// "out/a.jpg: quality 72, 5 tries, made smaller to 81 %" for -v.
std::string budgetLine(const BudgetRecord& b) {
  // With quality 72, 1 try and scale 0.81, this gives "out/a.jpg: quality 72, 1 try, made smaller
  // to 81.0 %".
  std::string line =
      b.file.string() + ": " +
      (b.lossless ? std::string("lossless") : "quality " + std::to_string(b.quality)) + ", " +
      std::to_string(b.tries) + (b.tries == 1 ? " try" : " tries");
  // The shrink is mentioned only when the budget actually made the picture smaller.
  if (b.scale < 1) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", b.scale * 100);
    line += ", made smaller to " + std::string(percent) + " %";
  }
  return line;
}

// What a run tells when it ends, on standard output (--json) and standard error (skipped rows
// with -v, warnings, page notices, failures and the summary as the last line); returns the exit
// code.
int tellRunEnd(const ConvertArgs& a, const RunRows& built, const RunReport& report,
               const RunRecords& records, double seconds, std::ostream& out, std::ostream& err) {
  const std::vector<SourceRow>& rows = built.rows;
  if (a.json) {
    for (const auto& record : records.records(report, built.unreadable))
      out << jsonLine(record) << "\n";
    // Flushed, so the JSON lines are out before the messages that follow on standard error.
    out.flush();
  }
  const std::vector<RunRecords::State> ended = records.states(report);
  if (a.verbose)
    for (const auto& s : report.skipped)
      err << s.source.string() << ": skipped, " << s.output.string() << " exists\n";
  if (a.verbose)
    for (const auto& b : report.budgets) err << budgetLine(b) << "\n";
  for (const auto& w : report.warnings)
    err << w.source.string() << ": warning: " << w.message << "\n";
  // Page notices are shown only for rows that ended Done in a real run; a dry run or a failed row
  // gets none.
  if (!a.quiet)
    for (const auto& [row, pages] : built.pagesLeftOut)
      if (!a.dryRun && ended[static_cast<std::size_t>(row)] == RunRecords::State::Done)
        err << rows[static_cast<std::size_t>(row)].path.string() << ": " << pages
            << " pages, wrote page 1; --all-pages for all\n";
  for (const auto& f : built.unreadable) err << f.path.string() << ": " << f.reason << "\n";
  for (const auto& f : report.failed) err << f.path.string() << ": " << f.reason << "\n";
  for (const auto& f : report.leftovers)
    err << f.string() << ": would remove (the hidden file of a run that was killed)\n";
  // A merged file finished early by a stop keeps its pages, and says so.
  std::string partial;
  // Only a merged file that holds fewer pages than it had rows is reported as partial.
  if (!report.mergedFile.empty() && report.mergedPages < report.mergedRows) {
    partial = "partial: " + std::to_string(report.mergedPages) + " of " +
              std::to_string(report.mergedRows) + " pages";
    err << report.mergedFile.string() << ": " << partial << "\n";
  }
  // Counts the failures in the report, including those without a row, together with the sources
  // that could not be read.
  const int failed = static_cast<int>(report.failed.size() + built.unreadable.size());
  // Besides the files named, the summary gets the number of rows that ended Done, since a merged
  // run names one file for many rows.
  if (!a.quiet)
    err << (a.dryRun ? "dry run, nothing was written; would be " : "")
        << summaryLine(
               records.filesNamed(), static_cast<int>(report.skipped.size()), failed, seconds,
               static_cast<int>(std::count(ended.begin(), ended.end(), RunRecords::State::Done)))
        << (partial.empty() ? std::string() : "; " + partial)
        << (report.cancelled ? "; interrupted by " + signalName(gStopSignal.load()) : std::string())
        << "\n";
  // A stop takes precedence over failures: SIGTERM (15) gives 143, and a cancelled run with no
  // recorded signal gives 130, as SIGINT does.
  if (report.cancelled) {
    const int signal = gStopSignal.load();
    return 128 + (signal > 0 ? signal : SIGINT);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace

int runConvert(const ConvertArgs& a, std::ostream& out, std::ostream& err) {
  // Three phases: every check runs in one try, and any exception prints one line and returns 2;
  // then the rows are built under the interrupt guard; then the run, whose end tellRunEnd reports.
  ConvertPlan plan;
  Shard shard;
  try {
    if (a.page > 0 && a.allPages) throw UsageError("--page and --all-pages exclude each other");
    if (a.jobs < 0) throw UsageError("--jobs must be 1 or more");
    if (a.json && a.dryRun) throw UsageError("--json and --dry-run exclude each other");
    if (!a.namePattern.empty()) {
      try {
        // The pattern is compiled only to check it, before any settings or sources are read.
        NamePattern check(a.namePattern);
      } catch (const Error& e) {
        throw UsageError(std::string("--name: ") + e.what());
      }
    }
    // A bad --shard is reported like any other usage error, before the settings are read.
    if (!a.shard.empty()) shard = parseShard(a.shard);
    plan = buildPlan(a);
  } catch (const std::exception& e) {
    err << "pelmora-cli convert: " << e.what() << "\n";
    return 2;
  }
  RunOptions& options = plan.options;
  // The guard is set up before the sources are expanded, so a Ctrl-C during a long folder walk
  // only sets the flag instead of ending the program.
  InterruptGuard guard;
  const RunRows built = buildRows(a, plan, shard);
  const std::vector<SourceRow>& rows = built.rows;
  // Only when both the whole list and the unreadable list are empty; a shard left with no rows of
  // a non-empty list goes on and writes nothing.
  if (built.wholeList == 0 && built.unreadable.empty()) {
    err << "pelmora-cli convert: no pictures to convert ";
    if (a.files.empty())
      err << "(no source was given)\n";
    else if (!a.include.empty() || !a.exclude.empty())
      err << "(the folders hold none a reader takes that --include and --exclude let through)\n";
    else
      err << "(the folders hold none a reader takes)\n";
    return 1;
  }
  // Counts this share's rows: a 3-page tif with --all-pages to -o out.png is refused, while -o
  // out.pdf merges the pages into one file.
  if (!plan.outputFile.empty() && rows.size() > 1 && !MergesIntoOneFile(options.settings)) {
    err << "pelmora-cli convert: -o " << plan.outputFile.string() << " names one file, but "
        << rows.size() << " pages would each be written; add --merge (" << mergingFormatNames()
        << ") or name a folder\n";
    return 2;
  }
#ifdef PELMORA_TEST_HOOKS
  holdRowsForTests(options);
#endif
  RunRecords records(rows, a.dryRun, a.json, !options.settings.variants.empty());
  options.listWritten = false;  // the records above keep what the report needs
  // Files are listed unless --json takes standard output or --quiet silences it; a dry run lists
  // them even with --quiet, because the list is its result.
  const bool listFiles = !a.json && (!a.quiet || a.dryRun);
  ProgressLine progress(err, progressStyle(a, err), static_cast<int>(rows.size()));
  // The callback captures records, progress and out by reference; all of them live until
  // runConvert returns.
  options.fileNamed = [&](const fs::path& file, int row) {
    records.fileNamed(file, row);
    if (!listFiles) return;
    // The progress line is cleared first, so a file name never lands in the middle of it.
    progress.clearForLine();
    out << file.string() << std::endl;  // flushed: a reader sees it at once
  };
  RunReport report;
  const auto started = std::chrono::steady_clock::now();
  try {
    // gInterrupted is the stop flag the signal handler sets; the run ends after the rows in
    // progress.
    report = BatchRun::run(
        rows, options,
        [&](int row, int part, const std::string&) {
          records.progress(row, part);
          progress.update(row, part);
        },
        &gInterrupted);
  } catch (const std::exception& e) {
    progress.finish();
    err << "pelmora-cli convert: " << e.what() << "\n";
    return 2;
  }
  progress.finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return tellRunEnd(a, built, report, records, seconds, out, err);
}

// The options come from two tables, and each entry picks its CLI11 call from its fields: a text
// member with an empty value name is a flag that may take =VALUE, a text member with a value name
// is an option, and a bool member is a plain flag.
void addNamedOptions(CLI::App& cmd, NamedOptions& n, std::string& watermark) {
  struct Named {
    const char* name;
    // A pointer to member, so one table can bind to the fields of whichever NamedOptions is passed
    // in.
    std::string NamedOptions::*text;  // null for a flag
    bool NamedOptions::*flag;
    const char* group;
    const char* valueText;
    std::string help;
  };
  const char* format = "Format";
  const char* look = "Size and look";
  const char* mark = "Watermark";
  const char* budget = "Size budget and variants";
  using N = NamedOptions;
  // Within each group, the help lists the options in this table's order.
  const Named options[] = {
      {"-f,--format", &N::format, nullptr, format, "NAME",
       "Output format: " + formatNames() + " (any case)"},
      {"--quality", &N::quality, nullptr, format, "N",
       "Quality 1..100 (jpg: nearest of 10..100 by 5; jp2, j2k: rate in %)"},
      {"--lossless", nullptr, &N::lossless, format, "",
       "Lossless mode where the format has one (jp2, j2k)"},
      {"--colors", &N::colors, nullptr, format, "DEPTH",
       "Colours: bw, grey|gray, 16, 32, 64, 128, 256, true (jpg, jp2, j2k: grey, true), or "
       "same: each page in its own kind (bilevel, grey, palette, 16-bit). 16-bit pages stay "
       "16-bit where the format holds them (--set DeepColor=0: 8 bits)"},
      {"--compression", &N::compression, nullptr, format, "NAME",
       "tif: none, ccitt, g3, g3-2d, g4, lzw, jpeg, packbits, zip, deflate; pdf: none, rle, "
       "g3-2d, g4, lzw, jpeg, flate; ps: rle, g4, g3-2d, jpeg; png: 0..9"},
      {"--dpi", &N::dpi, nullptr, format, "N", "Write this resolution, 10..500"},
      {"--strip", nullptr, &N::strip, format, "",
       "Write no EXIF, XMP, IPTC or comment, and convert colours to sRGB without embedding a "
       "profile (Exif=0 ColorProfile=1)"},
      {"--keep-metadata", nullptr, &N::keepMetadata, format, "",
       "Copy the EXIF, XMP and IPTC of every source into outputs that hold them (jpg, tif, "
       "png, webp, ...), made true for the picture written: size, orientation (Exif=1)"},
      {"--keep-date", nullptr, &N::keepDate, format, "",
       "Give each output its source's modification time (KeepDate=1)"},
      {"--merge", nullptr, &N::merge, format, "",
       "All pages into one file: " + mergingFormatNames() +
           "; refused for other formats. Merged pdf, tif, dcx and ps take every page of "
           "each source unless --page is given"},
      {"--paper", &N::paper, nullptr, format, "NAME",
       "Page of pdf and ps: A0..A6, B5, US-Letter, US-Legal, US-Ledger, US-Tabloid"},
      {"--margin", &N::margin, nullptr, format, "CM", "Page margin of pdf, 0..5 cm"},
      {"--icon-size", &N::iconSize, nullptr, format, "N",
       "Icon size: 512, 256, 128, 72, 64, 48, 32, 24, 16"},
      {"--remove-alpha", nullptr, &N::removeAlpha, format, "", "Drop transparency"},
      {"--frames", &N::frames, nullptr, look, "all|first",
       "Animated sources (GIF, WebP, APNG, JPEG XL): all keeps every frame, as an animation in "
       "gif, webp, png and jxl (the default); first takes the first frame only (with --all-pages "
       "each frame as a still of its own)"},
      {"--density", &N::density, nullptr, look, "DPI",
       "Render PDF and SVG sources at DPI dots per inch, 10..1200 (default: PDF 150, SVG at its "
       "own size, i.e. 96); the outputs state this resolution. PDF to PDF goes through pixels too"},
      {"--resize", &N::resize, nullptr, look, "GEOMETRY",
       "N% scale; W or xH one side, the other in proportion; WxH fit inside; WxH! stretch; WxH^ "
       "cover and crop; a trailing > only shrinks larger pictures"},
      {"--fill", &N::fill, nullptr, look, "COLOR",
       "With --resize WxH: fill to exactly WxH with #rrggbb"},
      {"--rotate", &N::rotate, nullptr, look, "DEG", "Turn clockwise: 90, 180, 270"},
      {"--flip", &N::flip, nullptr, look, "h|v", "Flip: h (mirror) or v (upside down)"},
      {"--brightness", &N::brightness, nullptr, look, "N", "-100..100"},
      {"--contrast", &N::contrast, nullptr, look, "N", "-100..100"},
      // The edit steps; --trim and --sharpen take their value after "=" when one is given.
      {"--crop", &N::crop, nullptr, look, "X,Y,W,H|W:H[@PLACE]",
       "Crop after the turn, before the resize: a box in pixels (clipped to the page) or the "
       "largest W:H box, centred or @top-left ... @bottom-right"},
      {"--trim", &N::trim, nullptr, look, "",
       "Cut the border of the top-left pixel's colour; --trim=TOL allows TOL levels, 0..255. An "
       "animation is cut as its first frame is"},
      {"--pad", &N::pad, nullptr, look, "WxH|W:H[@PLACE]",
       "After the resize, extend to at least WxH pixels or to the aspect W:H, never cutting"},
      {"--pad-color", &N::padColor, nullptr, look, "COLOR",
       "With --pad: the colour of the added area, #rrggbb (default white)"},
      {"--auto-levels", nullptr, &N::autoLevels, look, "",
       "Stretch the darkest sample to black and the lightest to white"},
      {"--auto-contrast", nullptr, &N::autoContrast, look, "",
       "Stretch the luminance with 0.5 % clipped at each end"},
      {"--saturation", &N::saturation, nullptr, look, "N", "-100 (grey) .. 100 %"},
      {"--grey", nullptr, &N::grey, look, "", "Grey tones (the colour depth decides the kind)"},
      {"--sepia", nullptr, &N::sepia, look, "", "Sepia tones"},
      {"--sharpen", &N::sharpen, nullptr, look, "",
       "Unsharp mask after the tone steps; --sharpen=R,A,T gives sigma R pixels, amount A %, "
       "threshold T levels (as ImageMagick -unsharp 0xR+A/100+T/255); alone 0.8,80,2"},
      {"--filter", &N::filter, nullptr, look, "NAME",
       "Resize filter: " + resizeFilterNames() + " (default lanczos)"},
      {"--max-size", &N::maxSize, nullptr, budget, "SIZE",
       "Size budget of each file: the highest quality whose file fits in SIZE bytes, K or M "
       "(K = 1000 bytes, M = 1000K: 500K, 1.5M), found in at most 7 encodes; jpg, webp, avif, "
       "heic, jxl, jp2, j2k (MaxSize)"},
      {"--max-size-resize", nullptr, &N::maxSizeResize, budget, "",
       "With --max-size: a page that does not fit even at the lowest quality is made smaller "
       "in steps of 90 % until it fits, instead of failing (MaxSizeResize=1)"},
      {"--watermark-at", &N::watermarkAt, nullptr, mark, "PLACE",
       "Place: " + watermarkPlaceNames()},
      {"--watermark-opacity", &N::watermarkOpacity, nullptr, mark, "PCT", "Opacity 0..100 %"},
      {"--watermark-scale", &N::watermarkScale, nullptr, mark, "PCT", "Scale 10..1000 %"},
      {"--watermark-margin", &N::watermarkMargin, nullptr, mark, "X[,Y]",
       "Margins in pixels, 0..500"},
  };
  const char* stamp = "Text stamp";
  const Named textOptions[] = {
      {"--text", &N::text, nullptr, stamp, "PATTERN",
       "Stamp this text on every page, over the watermark: text and the fields {exif:TAG} "
       "(Artist, Model, DateTimeOriginal ...), {date:FORMAT} (strftime; the EXIF date taken, "
       "else the file's time), {name}, {n}, {w}, {h}, {br} (new line); {{ and }} are braces"},
      {"--text-font", &N::textFont, nullptr, stamp, "FAMILY",
       "Font, a fontconfig name (default sans-serif); characters it lacks come from a font "
       "that has them"},
      {"--text-size", &N::textSize, nullptr, stamp, "PCT",
       "Text size 1..50 % of the picture's short side (default 5)"},
      {"--text-color", &N::textColor, nullptr, stamp, "COLOR",
       "Text colour #rrggbb (default white)"},
      {"--text-opacity", &N::textOpacity, nullptr, stamp, "PCT", "Opacity 0..100 % (default 100)"},
      {"--text-at", &N::textAt, nullptr, stamp, "PLACE",
       "Place: " + watermarkPlaceNames() + " (default bottom-right)"},
      {"--text-margin", &N::textMargin, nullptr, stamp, "PX|PCT%",
       "Margin from the edges: 0..5000 pixels, or 0..50 % of the short side (default 10)"},
      {"--text-shadow", nullptr, &N::textShadow, stamp, "", "A soft shadow under the text"},
  };
  const auto add = [&](const Named& o) {
    if (o.text && o.valueText[0] == '\0')  // a flag that may take a value after "="
      cmd.add_flag(o.name, n.*o.text, o.help)->group(o.group)->option_text("[=VALUE]");
    else if (o.text)
      cmd.add_option(o.name, n.*o.text, o.help)->group(o.group)->option_text(o.valueText);
    else
      cmd.add_flag(o.name, n.*o.flag, o.help)->group(o.group);
  };
  for (const auto& o : options) {
    // --watermark and --variant are registered just before --watermark-at, in that position of the
    // registration order; the name test matches once.
    if (std::string_view(o.name) == "--watermark-at")
      cmd.add_option("--watermark", watermark, "Watermark image; turns the watermark on")
          ->group(mark)
          ->option_text("FILE");
    // allow_extra_args(false) makes each --variant take one value, so a FILE that follows is not
    // taken as another variant.
    if (std::string_view(o.name) == "--watermark-at")
      cmd.add_option(
             "--variant", n.variants,
             "An output of every page, all variants from one load of it (repeatable; only the "
             "variants are written): "
             "comma-separated w=WIDTH (height in proportion), h=HEIGHT, f=FORMAT, "
             "q=QUALITY, max-size=SIZE, suffix=TEXT; the file is the page's name + "
             "suffix (default -320w, -h640, -320x640 or -FORMAT) + the format's "
             "extension. Not with --merge (Variants)")
          ->allow_extra_args(false)
          ->group(budget)
          ->option_text("KEY=VALUE,...");
    add(o);
  }
  for (const auto& o : textOptions) add(o);
}

void addConvertCommand(CLI::App& app, CommandContext& context) {
  // The arguments live in a shared_ptr captured by the callback, so the fields that CLI11 writes
  // through its bound references stay alive after this function returns.
  auto args = std::make_shared<ConvertArgs>();
  auto* cmd = app.add_subcommand(
      "convert",
      "Convert every FILE (or the images in every FOLDER) with one set of options. Each file "
      "written is printed on standard output; each failed source on standard error as PATH: "
      "REASON. Long options take two dashes (--quality, not -quality); short options are one "
      "letter each and are not grouped (-r -q, not -rq).");
  const char* files = "Sources and names";
  cmd->add_option("FILE", args->files,
                  "Source images and folders (none, or folders holding no picture: a notice and "
                  "exit code 1)")
      ->group(files);
  cmd->add_flag("-r,--recursive", args->recursive,
                "Take each folder's whole tree; the output keeps the tree")
      ->group(files);
  cmd->add_option(
         "-o,--output", args->output,
         "Output folder, made when missing (default: the current folder); or the "
         "output file itself when the name ends in an extension of a writable format "
         "and is no folder: with --merge, or for a single page (the extension chooses "
         "the format when -f is not given; an existing file of that name is kept and the new "
         "one gets -001 unless --overwrite)")
      ->group(files)
      ->option_text("FOLDER|FILE");
  // allow_extra_args(false) lets --include '*.jpg' photos/ keep photos/ as a FILE instead of a
  // second pattern.
  cmd->add_option("--include", args->include,
                  "Of the files found in folders, take only those matching GLOB; repeatable. "
                  "Without a / the file name is matched in any folder (*.jpg), with a / the "
                  "path below the folder given (2024/*.jpg); * and ? stay within a folder, ** "
                  "crosses folders, [abc] one of; extensions in any case")
      ->allow_extra_args(false)
      ->group(files)
      ->option_text("GLOB");
  cmd->add_option("--exclude", args->exclude,
                  "Leave out the files found in folders that match GLOB (as --include); "
                  "repeatable. The output folder is never walked for sources")
      ->allow_extra_args(false)
      ->group(files)
      ->option_text("GLOB");
  cmd->add_flag("--beside-source", args->besideSource, "Write each file into its source's folder")
      ->group(files);
  cmd->add_option("--name", args->namePattern,
                  "Output name (without folder) from text and fields: {name} the source's "
                  "name without extension; {n} its position in the list from 1, {n:4} padded "
                  "to 4 digits; {page} the page from 1; {w} {h} width and height written; "
                  "{date} when the photo was taken, its EXIF DateTimeOriginal, else the file's "
                  "modification time in local time, as YYYYMMDD-HHMMSS; {fmt} the output's "
                  "extension without dot; {{ and }} braces. / \\ : * ? \" < > | become _. The "
                  "format's extension is added unless the pattern ends in one of its own "
                  "({name}.jpg gives x.jpg)")
      ->group(files)
      ->option_text("PATTERN");
  cmd->add_flag("--overwrite", args->overwrite,
                "Replace existing files (default: rename with -001, -002, ...)")
      ->group(files);
  cmd->add_flag("--skip-existing", args->skipExisting,
                "Convert nothing for a row whose output exists (reported as skipped)")
      ->group(files);
  cmd->add_flag("-n,--dry-run", args->dryRun, "Print the files a run would write; write nothing")
      ->group(files);
  addNamedOptions(*cmd, args->named, args->watermark);

  const char* run = "Run";
  cmd->add_option("-j,--jobs", args->jobs,
                  "Workers (default: the number of cores; 1 = one row at a time)")
      ->group(run);
  cmd->add_option("--memory-limit", args->memoryLimit,
                  "Memory the pages loaded at once may take, e.g. 512M or 2G (default: a quarter "
                  "of the physical memory)")
      ->group(run)
      ->option_text("SIZE");
  // PositiveNumber refuses 0 while parsing, so a page of 0 always means that --page was not given.
  cmd->add_option("--page", args->page, "Page of multi-page sources, from 1 (default 1)")
      ->check(CLI::PositiveNumber)
      ->group(run);
  cmd->add_flag("--all-pages", args->allPages, "Convert every page of multi-page sources")
      ->group(run);
  cmd->add_option("--shard", args->shard,
                  "Convert only rows K, K+N, K+2N, ... of the list (from 0); auto or auto/N "
                  "read the task from a Kubernetes Indexed Job or a Slurm array")
      ->group(run)
      ->option_text("K/N");
  cmd->add_flag("--progress", args->progress,
                "Show progress also when standard error is not a terminal")
      ->group(run);
  cmd->add_flag("-q,--quiet", args->quiet,
                "Print neither the files written, progress, notices nor the summary")
      ->group(run);
  cmd->add_flag("-v,--verbose", args->verbose, "Also list each skipped row on standard error")
      ->group(run);
  cmd->add_flag("--json", args->json,
                "Instead of the file list, print one JSON object per row when the run ends: "
                "source, page, output, status (written, skipped, failed, interrupted), reason, "
                "bytes, ms (the row's share of the run's time)")
      ->group(run);

  const char* stored = "Stored settings";
  cmd->add_option("--settings", args->settingsFile, "Start from a settings file (Convert.ini)")
      ->group(stored)
      ->option_text("FILE");
  cmd->add_option("--template", args->templateFile, "Apply a template (.ecv) with its watermark")
      ->group(stored)
      ->option_text("FILE");
  cmd->add_option("--set", args->sets,
                  "Set one option, KEY=VALUE; repeatable; after the named "
                  "options (keys below)")
      ->allow_extra_args(false)
      ->group(stored)
      ->option_text("KEY=VALUE");
  // The keys table goes into the help footer, so convert --help lists every key --set accepts.
  cmd->footer(keysHelp());
  // Runs only when convert is the parsed subcommand; its code reaches runCli through
  // context.exitCode, so the context must outlive the parse.
  cmd->callback(
      [&context, args] { context.exitCode = runConvert(*args, context.out, context.err); });
}

}  // namespace pelmora::cli

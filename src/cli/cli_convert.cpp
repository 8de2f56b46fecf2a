// pelmora-cli convert: the batch run from a terminal. Everything that can be refused is
// refused before the first source is read: bad options, unknown keys, values that are not
// numbers or lie outside their range, unreadable settings or templates, and an output folder
// that is not a folder or cannot be made or written.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

#include "cli/cli_commands.h"
#include "cli/quiet_stderr.h"
#include "cli/cli_options.h"
#include "cli/cli_progress.h"
#include "cli/cli_sources.h"
#include "decoders/image_input.h"
#include "engine/batch_run.h"
#include "engine/naming.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "image/text_number.h"
#include "settings/convert_settings.h"
#include "settings/settings_file.h"
#include "settings/template_file.h"

namespace pelmora::cli {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int) {
  gInterrupted.store(true);
}

// Ctrl-C asks the run to stop after the rows in progress; a second one ends the program.
class InterruptGuard {
 public:
  InterruptGuard() {
    gInterrupted = false;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

struct ConvertArgs {
  std::vector<std::string> files;
  std::string output = ".";
  bool besideSource = false;
  bool overwrite = false;
  std::string settingsFile;
  std::string templateFile;
  std::vector<std::string> sets;
  std::string watermark;
  int jobs = 0;
  std::string memoryLimit;  // e.g. 512M, 2G
  int page = 0;             // 1-based; 0 = not given
  bool allPages = false;
  bool quiet = false;
  bool recursive = false;
  std::string namePattern;
  bool skipExisting = false;
  bool dryRun = false;
  bool progress = false;
  std::string shard;
  NamedOptions named;
};

// Checks every --set before anything is applied; returns them in the loader's order.
std::vector<std::pair<const SettingKey*, std::string>> validateSets(
    const std::vector<std::string>& sets) {
  std::map<std::size_t, std::pair<const SettingKey*, std::string>> ordered;
  const auto& keys = settingKeys();
  for (const auto& s : sets) {
    const auto eq = s.find('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError("--set expects KEY=VALUE, got \"" + s + "\"");
    const std::string name = s.substr(0, eq);
    const std::string value = s.substr(eq + 1);
    const SettingKey* key = findSettingKey(name);
    if (!key)
      throw UsageError("unknown settings key \"" + name + "\" (see pelmora-cli convert --help)");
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
      for (const auto& p : paperTable()) known = known || p.name == value;
      if (!known) throw UsageError("unknown paper \"" + value + "\"");
    }
    const std::size_t index = static_cast<std::size_t>(key - keys.data());
    ordered[index] = {key, value};  // a later --set of the same key wins
  }
  std::vector<std::pair<const SettingKey*, std::string>> result;
  for (auto& [i, kv] : ordered) result.push_back(kv);
  return result;
}

// A private temporary folder for a template's watermark member, removed on every path.
class PrivateTempFolder {
 public:
  PrivateTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pelmora-cli-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw Error("cannot create a temporary folder");
    path_ = buf.data();
  }
  ~PrivateTempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::shared_ptr<const ImageBuffer> loadWatermark(const fs::path& file) {
  try {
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
  const auto status = fs::status(out, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status))
      throw UsageError("output folder " + out.string() + " exists and is not a folder");
    if (!dryRun && !CanWriteFolder(out))
      throw UsageError("output folder " + out.string() + " cannot be written");
    return;
  }
  if (dryRun) return;
  fs::create_directories(out, ec);
  if (!fs::is_directory(out))
    throw UsageError("cannot create the output folder " + out.string() + ": " +
                     (ec ? ec.message() : std::string("a part of its path is not a folder")));
}

RunOptions buildOptions(const ConvertArgs& a) {
  StoredSettings stored;
  stored.convert.fallbackOutputFolder = defaultOutputFolder();
  stored.convert.depthChoice = kCommandLineColor;
  if (!a.settingsFile.empty()) {
    std::error_code ec;
    if (!fs::is_regular_file(a.settingsFile, ec))
      throw UsageError("settings file " + a.settingsFile + " does not exist or is not a file");
    try {
      const IniFile ini = IniFile::load(a.settingsFile);
      if (!ini.hasSection("CONVERT"))
        throw UsageError("settings file " + a.settingsFile + " has no [CONVERT] section");
      SettingsLoadResult loaded = LoadSettings(ini, {});
      if (!loaded.refused.empty())
        throw UsageError("settings file " + a.settingsFile + ": " + loaded.refused.front());
      stored = std::move(loaded.settings);
    } catch (const UsageError&) {
      throw;
    } catch (const std::exception& e) {
      throw UsageError("cannot read settings file " + a.settingsFile + ": " + e.what());
    }
  }
  if (!a.templateFile.empty()) {
    PrivateTempFolder temp;
    try {
      TemplateFiles files;
      files.tempFolder = temp.path();
      const TemplateLoadResult t = LoadTemplate(a.templateFile, stored.convert, files);
      if (t.watermark) {
        stored.convert.watermarkImage = loadWatermark(*t.watermark);
        std::error_code ec;
        fs::remove(*t.watermark, ec);
      }
    } catch (const UsageError&) {
      throw;
    } catch (const std::exception& e) {
      throw UsageError("cannot read template " + a.templateFile + ": " + e.what());
    }
  }
  // Named options come after the settings file and the template and before --set.
  for (const auto& [key, value] :
       validateSets(namedOptionSets(a.named, stored.convert.outputFormat))) {
    if (auto refused = applySetting(stored, *key, value))
      throw UsageError("cannot set " + std::string(key->name) + ": " + *refused);
  }
  for (const auto& [key, value] : validateSets(a.sets)) {
    if (auto refused = applySetting(stored, *key, value))
      throw UsageError("cannot set " + std::string(key->name) + ": " + *refused);
  }
  if (!a.watermark.empty()) {
    stored.convert.watermarkImage = loadWatermark(a.watermark);
    stored.convert.watermark = true;
  }
  if (!outputFormatFromIndex(storedNumber(stored.convert.outputFormat)))
    throw UsageError("output format " + std::to_string(storedNumber(stored.convert.outputFormat)) +
                     " does not exist (0 to " + std::to_string(kOutputFormatCount - 1) + ")");

  if (a.skipExisting && MergesIntoOneFile(stored.convert))
    throw UsageError("--skip-existing does not apply to pages merged into one file");

  RunOptions o;
  o.settings = stored.convert;
  if (!a.memoryLimit.empty()) o.settings.memoryLimitMb = ParseMemorySize(a.memoryLimit);
  o.useSourceFolder = a.besideSource;
  o.renameOnClash = !a.overwrite;
  o.jobs = a.jobs;
  o.namePattern = a.namePattern;
  o.skipExisting = a.skipExisting;
  o.dryRun = a.dryRun;
  if (!a.besideSource) {
    o.outputFolder = a.output.empty() ? fs::path(".") : fs::path(a.output);
    prepareOutputFolder(o.outputFolder, a.dryRun);
  }
  return o;
}

// The rows of the whole list, in order, each numbered by its position; then the share of
// this task when the run is one of several.
std::vector<SourceRow> buildRows(const ConvertArgs& a, const Shard& shard,
                                 std::vector<FailedRow>& unreadable) {
  std::vector<SourceProblem> problems;
  const std::vector<SourceFile> sources = expandSources(a.files, a.recursive, problems);
  for (auto& p : problems) unreadable.push_back({-1, p.path, p.reason});
  std::vector<SourceRow> rows;
  std::set<std::pair<std::string, int>> seen;
  auto add = [&](const SourceFile& file, int page) {
    if (seen.insert({file.path.string(), page}).second)
      rows.push_back({file.path, page, file.subfolder, static_cast<int>(rows.size()) + 1});
  };
  for (const auto& file : sources) {
    if (!a.allPages) {
      add(file, a.page > 0 ? a.page - 1 : 0);
      continue;
    }
    int pages = 1;  // a file whose pages cannot be counted is one row, which then fails
    try {
      pages = ImageInput::pageCount(file.path);
    } catch (const std::exception&) {
    }
    for (int p = 0; p < pages; ++p) add(file, p);
  }
  if (shard.count == 1) return rows;
  std::vector<SourceRow> share;
  for (std::size_t r = static_cast<std::size_t>(shard.index); r < rows.size();
       r += static_cast<std::size_t>(shard.count))
    share.push_back(std::move(rows[r]));
  return share;
}

std::string keysHelp() {
  std::ostringstream s;
  s << "Settings keys for --set KEY=VALUE (applied in this order, whatever the order given):\n";
  for (const auto& k : settingKeys()) {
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
    if (std::string_view(k.name) == "Color")
      s << " (default " << kCommandLineColor << ", true colour; 1 in the desktop app)";
    else
      s << " (default " << (k.defaultText.empty() ? std::string_view("empty") : k.defaultText)
        << ")";
    s << "  " << k.meaning << "\n";
  }
  s << "Output formats for Type: ";
  s << "0 same as source";
  for (int i = 1; i < kOutputFormatCount; ++i)
    s << ", " << i << " " << outputFormatText(static_cast<OutputFormat>(i));
  s << "\nExit codes: 0 every row written, 1 some row failed, 2 bad option or settings, "
       "130 interrupted.\n";
  return s.str();
}

}  // namespace

// A terminal is asked about only when the messages go to the process's standard error (the
// command can also write into any stream).
ProgressLine::Style progressStyle(const ConvertArgs& a, const std::ostream& err) {
  const bool terminal = &err == &std::cerr && standardErrorIsTerminal();
  if (a.quiet || a.dryRun || (!terminal && !a.progress)) return ProgressLine::Style::Off;
  return terminal ? ProgressLine::Style::Redrawn : ProgressLine::Style::Lines;
}

int runConvert(const ConvertArgs& a, std::ostream& out, std::ostream& err) {
  RunOptions options;
  Shard shard;
  try {
    if (a.page > 0 && a.allPages) throw UsageError("--page and --all-pages exclude each other");
    if (a.jobs < 0) throw UsageError("--jobs must be 1 or more");
    if (!a.namePattern.empty()) {
      try {
        NamePattern check(a.namePattern);
      } catch (const Error& e) {
        throw UsageError(std::string("--name: ") + e.what());
      }
    }
    if (!a.shard.empty()) shard = parseShard(a.shard);
    options = buildOptions(a);
  } catch (const std::exception& e) {
    err << "pelmora-cli convert: " << e.what() << "\n";
    return 2;
  }
  InterruptGuard guard;
  std::vector<FailedRow> unreadable;
  const std::vector<SourceRow> rows = buildRows(a, shard, unreadable);
  ProgressLine progress(err, progressStyle(a, err), static_cast<int>(rows.size()));
  RunReport report;
  try {
    report = BatchRun::run(
        rows, options, [&](int row, int part, const std::string&) { progress.update(row, part); },
        &gInterrupted);
  } catch (const std::exception& e) {
    progress.finish();
    err << "pelmora-cli convert: " << e.what() << "\n";
    return 2;
  }
  progress.finish();
  if (!a.quiet || a.dryRun)
    for (const auto& p : report.written) out << p.string() << "\n";
  if (!a.quiet)
    for (const auto& s : report.skipped)
      err << s.source.string() << ": skipped, " << s.output.string() << " exists\n";
  for (const auto& w : report.warnings)
    err << w.source.string() << ": warning: " << w.message << "\n";
  for (const auto& f : unreadable) err << f.path.string() << ": " << f.reason << "\n";
  for (const auto& f : report.failed) err << f.path.string() << ": " << f.reason << "\n";
  if (report.cancelled) {
    if (!a.quiet) err << "pelmora-cli convert: interrupted\n";
    return 130;
  }
  return report.failed.empty() && unreadable.empty() ? 0 : 1;
}

void addNamedOptions(CLI::App& cmd, NamedOptions& n, std::string& watermark) {
  struct Named {
    const char* name;
    std::string NamedOptions::*text;  // null for a flag
    bool NamedOptions::*flag;
    const char* group;
    const char* valueText;
    std::string help;
  };
  const char* format = "Format";
  const char* look = "Size and look";
  const char* mark = "Watermark";
  using N = NamedOptions;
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
      {"--strip", nullptr, &N::strip, format, "", "Do not copy the EXIF block"},
      {"--keep-metadata", nullptr, &N::keepMetadata, format, "",
       "Copy the EXIF block of JPEG sources"},
      {"--merge", nullptr, &N::merge, format, "",
       "All pages into one file (tif, dcx, pdf, ps, ico)"},
      {"--paper", &N::paper, nullptr, format, "NAME",
       "Page of pdf and ps: A0..A6, B5, US-Letter, US-Legal, US-Ledger, US-Tabloid"},
      {"--margin", &N::margin, nullptr, format, "CM", "Page margin of pdf, 0..5 cm"},
      {"--icon-size", &N::iconSize, nullptr, format, "N",
       "Icon size: 512, 256, 128, 72, 64, 48, 32, 24, 16"},
      {"--remove-alpha", nullptr, &N::removeAlpha, format, "", "Drop transparency"},
      {"--frames", &N::frames, nullptr, look, "all|first",
       "Animated sources (GIF, WebP, APNG, JPEG XL): all keeps every frame, as an animation in "
       "gif, webp, png and jxl (the default); first takes the first frame only (with --all-pages each frame as a still of its own)"},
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
      {"--watermark-at", &N::watermarkAt, nullptr, mark, "PLACE",
       "Place: " + watermarkPlaceNames()},
      {"--watermark-opacity", &N::watermarkOpacity, nullptr, mark, "PCT", "Opacity 0..100 %"},
      {"--watermark-scale", &N::watermarkScale, nullptr, mark, "PCT", "Scale 10..1000 %"},
      {"--watermark-margin", &N::watermarkMargin, nullptr, mark, "X[,Y]",
       "Margins in pixels, 0..500"},
  };
  for (const auto& o : options) {
    if (std::string_view(o.name) == "--watermark-at")
      cmd.add_option("--watermark", watermark, "Watermark image; turns the watermark on")
          ->group(mark)
          ->option_text("FILE");
    if (o.text)
      cmd.add_option(o.name, n.*o.text, o.help)->group(o.group)->option_text(o.valueText);
    else
      cmd.add_flag(o.name, n.*o.flag, o.help)->group(o.group);
  }
}

void addConvertCommand(CLI::App& app, CommandContext& context) {
  auto args = std::make_shared<ConvertArgs>();
  auto* cmd = app.add_subcommand(
      "convert",
      "Convert every FILE (or the images in every FOLDER) with one set of options. Each file "
      "written is printed on standard output; each failed source on standard error as PATH: "
      "REASON.");
  const char* files = "Sources and names";
  cmd->add_option("FILE", args->files, "Source images and folders")->required()->group(files);
  cmd->add_flag("-r,--recursive", args->recursive,
                "Take each folder's whole tree; the output keeps the tree")
      ->group(files);
  cmd->add_option("-o,--output", args->output,
                  "Output folder, made when missing (default: the current folder)")
      ->group(files)
      ->option_text("FOLDER");
  cmd->add_flag("--beside-source", args->besideSource, "Write each file into its source's folder")
      ->group(files);
  cmd->add_option("--name", args->namePattern,
                  "Output name from {name} {n} {n:4} {page} {w} {h} {date} {fmt}")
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
  cmd->add_flag("-q,--quiet", args->quiet, "Print neither the files written nor progress")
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
  cmd->footer(keysHelp());
  cmd->callback(
      [&context, args] { context.exitCode = runConvert(*args, context.out, context.err); });
}

}  // namespace pelmora::cli

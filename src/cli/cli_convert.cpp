// pelmora-cli convert: the batch run from a terminal. Everything that can be refused is
// refused before the first source is read: bad options, unknown keys, values that are not
// numbers or lie outside their range, unreadable settings or templates, and an output folder
// that does not exist or cannot be written.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

#include "cli/cli_commands.h"
#include "decoders/image_input.h"
#include "engine/batch_run.h"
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
  int page = 0;  // 1-based; 0 = not given
  bool allPages = false;
  bool quiet = false;
};

// A usage problem: exit code 2 with the message.
struct UsageError : Error {
  using Error::Error;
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
      bool known = equalsIgnoreAsciiCase(value, "Auto");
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

RunOptions buildOptions(const ConvertArgs& a) {
  StoredSettings stored;
  stored.convert.DefPath = defaultOutputFolder();
  stored.convert.Color = kCommandLineColor;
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
        stored.convert.WatermarkImage = loadWatermark(*t.watermark);
        std::error_code ec;
        fs::remove(*t.watermark, ec);
      }
    } catch (const UsageError&) {
      throw;
    } catch (const std::exception& e) {
      throw UsageError("cannot read template " + a.templateFile + ": " + e.what());
    }
  }
  for (const auto& [key, value] : validateSets(a.sets)) {
    if (auto refused = applySetting(stored, *key, value))
      throw UsageError("cannot set " + std::string(key->name) + ": " + *refused);
  }
  if (!a.watermark.empty()) {
    stored.convert.WatermarkImage = loadWatermark(a.watermark);
    stored.convert.ShuiYin = true;
  }
  if (!outputFormatFromIndex(stored.convert.Type))
    throw UsageError("output format " + std::to_string(stored.convert.Type) +
                     " does not exist (0 to " + std::to_string(kOutputFormatCount - 1) + ")");

  RunOptions o;
  o.settings = stored.convert;
  o.useSourceFolder = a.besideSource;
  o.renameOnClash = !a.overwrite;
  o.jobs = a.jobs;
  if (!a.besideSource) {
    std::error_code ec;
    const fs::path out = a.output.empty() ? fs::path(".") : fs::path(a.output);
    if (!fs::is_directory(out, ec))
      throw UsageError("output folder " + out.string() + " does not exist");
    if (!CanWriteFolder(out))
      throw UsageError("output folder " + out.string() + " cannot be written");
    o.outputFolder = out;
  }
  return o;
}

std::vector<SourceRow> buildRows(const ConvertArgs& a, std::vector<FailedRow>& unreadable) {
  std::vector<SourceRow> rows;
  std::set<std::pair<std::string, int>> seen;
  auto add = [&](const std::string& file, int page) {
    if (seen.insert({file, page}).second) rows.push_back({file, page});
  };
  for (const auto& file : a.files) {
    if (a.allPages) {
      int pages = 0;
      try {
        pages = ImageInput::pageCount(file);
      } catch (const std::exception& e) {
        if (seen.insert({file, -1}).second) unreadable.push_back({-1, file, e.what()});
        continue;
      }
      for (int p = 0; p < pages; ++p) add(file, p);
    } else {
      add(file, a.page > 0 ? a.page - 1 : 0);
    }
  }
  return rows;
}

class ProgressBar {
 public:
  ProgressBar(std::ostream& err, bool enabled, int rows)
      : err_(err), enabled_(enabled), rows_(rows) {}
  void update(int row, int part, const std::string& name) {
    if (!enabled_ || rows_ == 0) return;
    if (!name.empty()) name_ = name;
    const double done = (row * 200.0 + part) / (rows_ * 200.0);
    const int width = 30;
    const int filled = static_cast<int>(done * width);
    const int percent = static_cast<int>(done * 100);
    if (percent == lastPercent_ && name.empty()) return;
    lastPercent_ = percent;
    std::string shown = name_.size() > 40 ? "..." + name_.substr(name_.size() - 37) : name_;
    err_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(width - filled), ' ') << "] " << std::setw(3)
         << percent << "% " << (row + 1) << "/" << rows_ << " " << shown << "\033[K" << std::flush;
  }
  void finish() {
    if (enabled_ && lastPercent_ >= 0) err_ << "\r\033[K" << std::flush;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  int rows_;
  std::string name_;
  int lastPercent_ = -1;
};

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
  for (int i = 0; i < kOutputFormatCount; ++i)
    s << (i ? ", " : "") << i << " " << outputFormatText(static_cast<OutputFormat>(i));
  s << "\nExit codes: 0 every row written, 1 some row failed, 2 bad option or settings, "
       "130 interrupted.\n";
  return s.str();
}

}  // namespace

int runConvert(const ConvertArgs& a, std::ostream& out, std::ostream& err) {
  RunOptions options;
  try {
    if (a.page > 0 && a.allPages) throw UsageError("--page and --all-pages exclude each other");
    if (a.jobs < 0) throw UsageError("--jobs must be 1 or more");
    options = buildOptions(a);
  } catch (const std::exception& e) {
    err << "pelmora-cli convert: " << e.what() << "\n";
    return 2;
  }
  InterruptGuard guard;
  std::vector<FailedRow> unreadable;
  const std::vector<SourceRow> rows = buildRows(a, unreadable);
  ProgressBar bar(err, !a.quiet && isatty(STDERR_FILENO), static_cast<int>(rows.size()));
  RunReport report;
  try {
    report = BatchRun::run(
        rows, options,
        [&](int row, int part, const std::string& name) { bar.update(row, part, name); },
        &gInterrupted);
  } catch (const std::exception& e) {
    bar.finish();
    err << "pelmora-cli convert: " << e.what() << "\n";
    return 2;
  }
  bar.finish();
  if (!a.quiet)
    for (const auto& p : report.written) out << p.string() << "\n";
  for (const auto& f : unreadable) err << f.path.string() << ": " << f.reason << "\n";
  for (const auto& f : report.failed) err << f.path.string() << ": " << f.reason << "\n";
  if (report.cancelled) {
    if (!a.quiet) err << "pelmora-cli convert: interrupted\n";
    return 130;
  }
  return report.failed.empty() && unreadable.empty() ? 0 : 1;
}

void addConvertCommand(CLI::App& app, CommandContext& context) {
  auto args = std::make_shared<ConvertArgs>();
  auto* cmd = app.add_subcommand(
      "convert",
      "Convert every FILE with one set of options. Each file written is printed on standard "
      "output; each failed source on standard error as PATH: REASON.");
  cmd->add_option("FILE", args->files, "Source images")->required();
  cmd->add_option("-o,--output", args->output, "Output folder (default: the current folder)");
  cmd->add_flag("--beside-source", args->besideSource, "Write each file into its source's folder");
  cmd->add_flag("--overwrite", args->overwrite,
                "Replace existing files (default: rename with -001, -002, ...)");
  cmd->add_option("--settings", args->settingsFile, "Start from a settings file (Convert.ini)");
  cmd->add_option("--template", args->templateFile, "Apply a template (.ecv) with its watermark");
  cmd->add_option("--set", args->sets, "Set one option, KEY=VALUE; repeatable (keys below)")
      ->allow_extra_args(false);
  cmd->add_option("--watermark", args->watermark, "Watermark image; turns the watermark on");
  cmd->add_option("-j,--jobs", args->jobs,
                  "Workers (default: the number of cores; 1 = one row at a time)");
  cmd->add_option("--page", args->page, "Page of multi-page sources, from 1 (default 1)")
      ->check(CLI::PositiveNumber);
  cmd->add_flag("--all-pages", args->allPages, "Convert every page of multi-page sources");
  cmd->add_flag("-q,--quiet", args->quiet, "Print neither the files written nor progress");
  cmd->footer(keysHelp());
  cmd->callback(
      [&context, args] { context.exitCode = runConvert(*args, context.out, context.err); });
}

}  // namespace pelmora::cli

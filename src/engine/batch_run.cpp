#include "engine/batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "codecs/tiff_writer.h"
#include "decoders/image_input.h"
#include "decoders/magick_reader.h"
#include "engine/merged_output.h"
#include "engine/naming.h"
#include "engine/output_file.h"
#include "engine/output_page.h"
#include "engine/photo_steps.h"
#include "engine/pipeline.h"
#include "engine/row_scheduler.h"
#include "engine/run_naming.h"
#include "engine/save_params.h"
#include "engine/size_budget.h"
#include "engine/variants.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "image/transform.h"
#include "settings/output_variants.h"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

// One output of a row: the page made for it and, when it is a file of its own, the page
// already encoded into an unnamed file in its target folder (encoded is valid); the writer only
// gives it its name in list order. Pages of a merged file are written by the writer.
struct PreparedOutput {
  bool ok = false;
  std::string reason;
  OutputPage page;
  OutputFile encoded;
  std::optional<BudgetFit> fit;  // written within a size budget
};

// What a worker hands to the writer for one row: one output, or one per variant.
struct Prepared {
  bool ok = false;  // the page was loaded
  std::string reason;
  std::vector<PreparedOutput> outputs;
  bool skip = false;  // its output exists already: nothing was loaded
};

// How a row is written: the run's settings, or one variant's.
struct OutputForm {
  ConvertSettings settings;
  RunFormat format;
  const OutputVariant* variant = nullptr;  // none for the run's own output
  std::string suffix;
};

// A subfolder of the output folder is made on first use; the output folder itself must exist
// (a missing one fails the rows, as it would without subfolders).
void ensureSubfolder(const fs::path& outputFolder, const fs::path& folder) {
  std::error_code ec;
  if (folder == outputFolder || fs::is_directory(folder, ec) || !fs::is_directory(outputFolder, ec))
    return;
  fs::create_directories(folder, ec);
  // Another run may have made it at the same moment.
  if (!fs::is_directory(folder))
    throw Error("cannot create the folder " + folder.string() + ": " + ec.message());
}

std::string folderText(const fs::path& file) {
  return file.parent_path().string();
}

// Shrink on load: the size the page with header info (turned upright) may be decoded at so
// that each output made of it (one settings each) still resamples from at least twice the size
// it makes (ShrinkOnLoadSize), in the page's stored axes; {0, 0} to decode it whole. Only
// readers that decode a smaller picture at full quality without being asked for speed, and
// still report the full size, take it: JPEG (DCT scaling), WebP (scaling in the decoder),
// JPEG 2000 (resolution levels) and camera raw (developed at half size). Animations (their frames
// must all have one size) and deep pages kept deep are decoded whole.
OutputSize shrinkOnLoadSize(const ImageInfo& info, const std::vector<const ConvertSettings*>& all) {
  const FileTypeCode t = info.fileType;
  if ((t != ftJPEG && t != ftWEBP && t != ftJP2 && t != ftJ2K && t != ftRAW) || info.animated)
    return {};
  const bool turned = info.turnedUpright && orientationSwapsSides(info.orientation);
  OutputSize largest;
  for (const ConvertSettings* s : all) {
    if (s->keepDeepColour && info.bitsPerSample > 8) return {};
    // The steps see the page upright only when the settings turn it so.
    const bool stored = turned && !s->autoRotate;
    OutputSize size = stored ? ShrinkOnLoadSize(*s, info.height, info.width)
                             : ShrinkOnLoadSize(*s, info.width, info.height);
    if (size.width == 0) return {};
    if (stored) std::swap(size.width, size.height);
    largest = {std::max(largest.width, size.width), std::max(largest.height, size.height)};
  }
  if (turned) std::swap(largest.width, largest.height);
  return largest;
}

// The pixels a load of a page of type and width x height that asks for size gives at most: WebP
// scales to the size itself, JPEG stops at the first eighth n/8 that reaches it on a side, and
// JPEG 2000 at the first halving that keeps it, which is less than twice it on each side; a
// camera raw file is developed at half size or whole.
std::int64_t reducedLoadPixels(FileTypeCode type, OutputSize size, int width, int height) {
  if (type == ftJPEG) {
    const auto eighths = [](int asked, int full) {
      return (std::int64_t{8} * asked + full - 1) / full;
    };
    const std::int64_t n = std::clamp<std::int64_t>(
        std::max(eighths(size.width, width), eighths(size.height, height)), 1, 8);
    return ((width * n + 7) / 8) * ((height * n + 7) / 8);
  }
  if (type == ftRAW) {
    const bool half =
        2 * std::int64_t{size.width} <= width && 2 * std::int64_t{size.height} <= height;
    return half ? std::int64_t{(width + 1) / 2} * ((height + 1) / 2) : std::int64_t{width} * height;
  }
  const int reach = type == ftWEBP ? 1 : 2;
  const auto side = [reach](int asked, int full) {
    return std::min<std::int64_t>(full, std::int64_t{reach} * asked + 1);
  };
  return side(size.width, width) * side(size.height, height);
}

// What preparing a row holds at once: the page as loaded and its result; with variants, the
// page kept beside the copy that becomes one variant's page. loadSize, when given, receives the
// size the page is to be decoded at (see shrinkOnLoadSize), which the cost counts.
PageCost pageCost(const SourceRow& row, const ConvertSettings& settings, FileTypeCode type,
                  bool sameAsSource, const std::vector<OutputForm>& forms,
                  OutputSize* loadSize = nullptr) {
  PageCost cost;
  try {
    LoadOptions announced;  // the size the load will give: drawn sources at the run's density
    announced.density = settings.density;
    const ImageInfo info = ImageInput::readInfo(row.path, row.pageIndex, announced);
    const std::int64_t full = std::int64_t{info.width} * info.height;
    std::int64_t source = full;
    if (loadSize) {
      std::vector<const ConvertSettings*> all;
      for (const auto& form : forms) all.push_back(&form.settings);
      if (all.empty()) all.push_back(&settings);
      *loadSize = shrinkOnLoadSize(info, all);
      if (loadSize->width > 0) {
        const bool turned = info.turnedUpright && orientationSwapsSides(info.orientation);
        source = reducedLoadPixels(info.fileType, *loadSize, turned ? info.height : info.width,
                                   turned ? info.width : info.height);
      }
    }
    const OutputSize out = ComputeOutputSize(settings, info.width, info.height, true);
    const std::int64_t result = std::int64_t{out.width} * out.height;
    // Deep pages take 6 or 8 bytes a pixel while they are worked on.
    const std::int64_t perPixel = settings.keepDeepColour && info.bitsPerSample > 8 ? 8 : 4;
    cost.bytes = perPixel * (source + (result != source ? result : 0));
    // Variants: the page is kept while a copy of it becomes each variant's page in turn.
    for (const auto& form : forms) {
      if (!form.variant) continue;
      const VariantSize size =
          variantPageSize(form.settings, *form.variant, info.width, info.height);
      cost.bytes =
          std::max(cost.bytes, perPixel * (2 * source + std::int64_t{size.width} * size.height));
    }
    // Fitting a page to a size budget by making it smaller keeps the page beside each smaller
    // copy tried.
    if (settings.maxOutputBytes > 0 && settings.fitByDownscaling) cost.bytes += perPixel * result;
    // An animation kept whole holds, beside the frame worked on, the canvas its frames are
    // drawn on and the frame before in the writer.
    if (row.pageIndex == 0 && keepsAnimation(info, type, settings)) cost.bytes *= 3;
    IOParams save;
    SetSaveParams(save, info, type, sameAsSource, settings);
    cost.splits = result != full || type == ftPNG || (type == ftTIFF && TiffCodesPiecesApart(save));
  } catch (const std::exception&) {
    cost.splits = false;  // the bytes found before the failure still count
  }
  return cost;
}

// Scheduling is the RowScheduler's, names are the RunNaming's, the merged file is the
// MergedOutput's; the runner ties them together and keeps the report.
class Runner {
 public:
  Runner(const std::vector<SourceRow>& rows, const RunOptions& options, const RunProgress& progress,
         const std::atomic<bool>* cancel)
      : rows_(rows),
        options_(options),
        progress_(progress),
        cancel_(cancel),
        format_(options.settings),
        naming_(rows, options, format_, report_),
        ownForm_{options.settings, format_, nullptr, {}} {
    memoryLimit_ = RunMemoryLimit(options.settings);
    setMagickMemoryLimit(memoryLimit_);
    if (format_.merged() && options.skipExisting)
      throw Error("skipping existing outputs does not apply to pages merged into one file");
    if (!options.settings.variants.empty()) {
      if (format_.merged())
        throw Error("pages merged into one file have no variants; convert without merging");
      for (const auto& v : options.settings.variants) {
        if (auto problem = variantProblem(options.settings, v))
          throw Error("variant " + variantText(v) + ": " + *problem);
        ConvertSettings settings = variantSettings(options.settings, v);
        RunFormat format(settings);
        forms_.push_back({std::move(settings), format, &v, variantSuffix(v)});
      }
    }
    if (format_.merged()) {
      const RowOutput out = format_.of({});
      merged_.emplace(out.type, *format_.row(), format_.format() == OutputFormat::Icon);
      merged_->setProgress([this](int pct) { report(current_, 100 + pct, {}); });
    }
    results_.resize(rows.size());
  }

  RunReport run() {
    const int n = static_cast<int>(rows_.size());
    int jobs = options_.jobs > 0
                   ? options_.jobs
                   : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    jobs = std::max(1, std::min(jobs, std::max(1, n)));
    SchedulerOptions so;
    so.rows = n;
    so.jobs = jobs;
    so.memoryLimit = memoryLimit_;
    so.holdUntilWritten = format_.merged();
    // The cost of a row is asked for on the worker that prepares it, just before: it decides
    // the size the page is decoded at on the way.
    loadSizes_.assign(rows_.size(), OutputSize{});
    so.cost = [this](int r) {
      const SourceRow& row = rows_[static_cast<std::size_t>(r)];
      return pageCost(row, options_.settings, format_.of(row).type, format_.sameAsSource(), forms_,
                      options_.shrinkOnLoad ? &loadSizes_[static_cast<std::size_t>(r)] : nullptr);
    };
    so.prepare = [this](int r) {
      results_[static_cast<std::size_t>(r)] =
          std::make_unique<Prepared>(prepare(r, loadSizes_[static_cast<std::size_t>(r)]));
    };
    RowScheduler scheduler(std::move(so));
    for (int r = 0; r < n; ++r) {
      if (options_.beforeRow) options_.beforeRow(r);
      if (cancel_ && cancel_->load()) {
        report_.cancelled = true;
        break;
      }
      current_ = r;
      report(r, 0, rows_[static_cast<std::size_t>(r)].path.filename().string());
      scheduler.waitReady(r);
      std::unique_ptr<Prepared> p = std::move(results_[static_cast<std::size_t>(r)]);
      report(r, 100, {});
      writeRow(r, *p);
      p.reset();
      report(r, 200, {});
      scheduler.rowWritten(r);
      naming_.flush(r);
    }
    scheduler.stop();
    report_.peakPageBytes = scheduler.peakBytes();
    report_.pagesDecoded = pagesDecoded_.load();
    // Pages encoded ahead of a stop are not outputs.
    for (auto& result : results_) result.reset();
    finishMerged();
    naming_.flush(n);
    return std::move(report_);
  }

 private:
  void report(int row, int part, const std::string& name) {
    if (progress_) progress_(row, part, name);
  }

  void fail(int row, const std::string& reason) {
    report_.failed.push_back({row, rows_[static_cast<std::size_t>(row)].path, reason});
  }

  void noteWritten(const fs::path& finalPath) {
    report_.lastWritten = finalPath;
    const std::string folder = folderText(finalPath);
    if (folder != lastFolder_) {
      ++report_.FolderChanges;
      lastFolder_ = folder;
    }
  }

  // Runs started earlier may have died leaving hidden temporary files; each target folder is
  // cleared of them once, before this run writes there.
  void removeLeftoversOnce(const fs::path& folder) const {
    {
      std::lock_guard lock(cleanedMutex_);
      if (!cleaned_.insert(normalisedPath(folder)).second) return;
    }
    RemoveDeadLeftovers(folder);
  }

  // A dry run removes nothing: it lists what removeLeftoversOnce would remove.
  void listLeftoversOnce(const fs::path& folder) {
    {
      std::lock_guard lock(cleanedMutex_);
      if (!cleaned_.insert(normalisedPath(folder)).second) return;
    }
    RemoveDeadLeftovers(folder, std::chrono::system_clock::now(), &report_.leftovers);
  }

  // The folder a row writes into, made when it is a missing subfolder, and cleared of dead
  // runs' leftovers.
  fs::path readyFolder(const SourceRow& row) const {
    const fs::path folder = naming_.folderFor(row);
    if (!options_.useSourceFolder) ensureSubfolder(options_.outputFolder, folder);
    removeLeftoversOnce(folder);
    return folder;
  }

  IOParams saveParams(const OutputPage& page, const RowOutput& out, const OutputForm& form) const {
    // The pages of a merged file have always started from a record with no text entries (a
    // PostScript file merged from pages has an empty title, a single page "No Title").
    IOParams base;
    if (format_.merged()) base.ResetInfo();
    return outputSaveParams(page, out.type, out.ext, form.format.sameAsSource(), form.settings,
                            std::move(base));
  }

  // The row's number in the whole list, from 1, as name patterns and the text stamp show it.
  int rowNumber(int r) const {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    return row.number > 0 ? row.number : r + 1;
  }

  // Loads a row once and makes each of its outputs (the run's, or every variant's from a
  // copy of the page); a page that becomes a file of its own is encoded into an unnamed file in
  // the target folder. Runs on a worker.
  // loadSize, when not {0, 0}, is the smaller size the page may be decoded at (in its stored
  // axes); its header still reports the full size, from which the steps make the outputs.
  Prepared prepare(int r, OutputSize loadSize) const {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    Prepared p;
    if (naming_.skippedBeforeRun(r)) {
      p.skip = true;
      return p;
    }
    LoadOptions lo;
    lo.upright = false;  // the page is turned with the other steps, as the settings ask
    lo.density = options_.settings.density;
    lo.desiredWidth = loadSize.width;
    lo.desiredHeight = loadSize.height;
    lo.halfSizeRaw = true;  // only with a desired size
    ImageInfo info;
    ImageBuffer image;
    try {
      image = ImageInput::load(row.path, row.pageIndex, lo, &info);
      ++pagesDecoded_;
    } catch (const std::exception& e) {
      p.reason = e.what();
      return p;
    }
    p.ok = true;
    if (forms_.empty()) {
      p.outputs.push_back(
          makeOutput(row, rowNumber(r), std::move(image), std::move(info), ownForm_, lo));
      return p;
    }
    for (std::size_t i = 0; i < forms_.size(); ++i) {
      // The last variant takes the page itself; the others a copy each.
      const bool last = i + 1 == forms_.size();
      p.outputs.push_back(
          last ? makeOutput(row, rowNumber(r), std::move(image), std::move(info), forms_[i], lo)
               : makeOutput(row, rowNumber(r), ImageBuffer(image), ImageInfo(info), forms_[i], lo));
    }
    return p;
  }

  // One output of a row: number is the row's number in the list ({n} of the text stamp).
  PreparedOutput makeOutput(const SourceRow& row, int number, ImageBuffer image, ImageInfo info,
                            const OutputForm& form, const LoadOptions& lo) const {
    PreparedOutput p;
    const RowOutput out = form.format.of(row);
    const ConvertSettings& settings = form.settings;
    const bool icon = format_.merged() && format_.format() == OutputFormat::Icon;
    int frames = 0;  // of an animation written as one: its frame count
    try {
      if (!format_.merged() && row.pageIndex == 0 && keepsAnimation(info, out.type, settings))
        frames = ImageInput::pageCount(row.path);
      p.page = makeOutputPage(std::move(image), std::move(info), row.path, out.type, settings,
                              icon ? PageUse::IconEntry : PageUse::File, number);
    } catch (const std::exception& e) {
      p.reason = e.what();
      return p;
    }
    p.ok = true;
    if (options_.dryRun) p.page.image = ImageBuffer();
    if (format_.merged() || options_.dryRun) return p;
    fs::path folder;
    fs::path written;
    try {
      folder = readyFolder(row);
      OutputFile file(folder, out.ext);
      written = file.writePath();
      IOParams params = saveParams(p.page, out, form);
      if (form.variant) setVariantQuality(params, out.type, *form.variant);
      if (settings.maxOutputBytes > 0) {
        if (frames > 1)
          throw Error(
              "a size budget applies to still pictures; convert the animation with "
              "its first frame only to fit it");
        BudgetFit fit;
        file.replaceContent(encodeWithinBudget(p.page, out.type, out.ext, std::move(params),
                                               settings.maxOutputBytes, settings.fitByDownscaling,
                                               fit));
        p.fit = fit;
      } else if (frames > 1) {
        // A variant's frames are walked again; the live-source cache keeps them decoded.
        const auto frame = [&](int i) {
          ImageInfo frameInfo;
          ImageBuffer picture = ImageInput::load(row.path, i, lo, &frameInfo);
          ++pagesDecoded_;
          // Every frame is cut and levelled as the first one was.
          return makeOutputPage(std::move(picture), std::move(frameInfo), row.path, out.type,
                                settings, PageUse::AnimationFrame, number, &p.page.decisions);
        };
        writeAnimation(p.page, frames, frame, out.type, params, written);
      } else {
        writeOutputPage(p.page, out.type, params, written);
      }
      if (settings.keepSourceDate) copyModificationTime(row.path, written);
      p.encoded = std::move(file);
    } catch (const std::exception& e) {
      p.ok = false;
      p.reason = e.what();
      // The writers know the file only by the path they opened.
      if (!written.empty())
        p.reason = ReplaceAll(
            p.reason, written.string(),
            (folder / (BaseName(row.path.filename().string()) + form.suffix + out.ext)).string());
    }
    p.page.image = ImageBuffer();  // the pixels are in the file now
    return p;
  }

  void writeRow(int r, Prepared& p) {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    if (p.skip) {
      for (const fs::path& name : naming_.decidedNames(r))
        report_.skipped.push_back({r, row.path, name});
      return;
    }
    if (!p.ok) {
      fail(r, p.reason);
      return;
    }
    const std::vector<OutputName> names = naming_.namesOf(r);
    for (std::size_t i = 0; i < p.outputs.size(); ++i)
      writeOutput(r, static_cast<int>(i), names[i], p.outputs[i],
                  forms_.empty() ? ownForm_ : forms_[i]);
  }

  // The file-th output of row r (with variants, the file-th variant's), named as shape says.
  void writeOutput(int r, int file, const OutputName& shape, PreparedOutput& p,
                   const OutputForm& form) {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    // A variant's failure names the variant: the row's other files may well be written.
    const std::string what = form.variant ? "variant " + variantText(*form.variant) + ": " : "";
    if (!p.ok) {
      fail(r, what + p.reason);
      return;
    }
    for (auto& message : p.page.warnings) report_.warnings.push_back({r, row.path, what + message});
    try {
      OutputTarget target = naming_.targetFor(r, p.page.width, p.page.height, shape);
      if (options_.skipExisting || options_.dryRun) {
        const fs::path finalPath = naming_.decideName(r, p.page.width, p.page.height, shape, file);
        if (finalPath.empty()) return;  // skipped: the unnamed file goes with p
        if (options_.dryRun) {
          listLeftoversOnce(finalPath.parent_path());
          noteDryRun(finalPath);
          return;
        }
        target.base = finalPath.stem().string();
      }
      if (!merged_) {
        const fs::path name = naming_.place(std::move(p.encoded), target, r);
        if (name.empty()) return;
        noteWritten(name);
        if (p.fit)
          report_.budgets.push_back(
              {r, name, p.fit->quality, p.fit->lossless, p.fit->tries, p.fit->scale});
        return;
      }
      const fs::path finalPath = naming_.plannedMergedName(target);
      if (!merged_->started()) readyFolder(row);
      const std::string reason =
          merged_->add(p.page, saveParams(p.page, format_.of(row), ownForm_), target, finalPath);
      if (!reason.empty()) {
        fail(r, reason);
        return;
      }
      noteWritten(merged_->finalName());
    } catch (const std::exception& e) {
      fail(r, what + e.what());
    }
  }

  // A dry run names every file it would write; the pages of a merged file name it once.
  void noteDryRun(const fs::path& finalPath) {
    if (merged_ && !dryRunMerged_.empty()) {
      noteWritten(dryRunMerged_);
      return;
    }
    if (options_.listWritten) report_.written.push_back(finalPath);
    if (options_.fileNamed) options_.fileNamed(finalPath, merged_ ? -1 : current_);
    if (merged_) {
      dryRunMerged_ = finalPath;
      report_.mergedFile = finalPath;
    }
    noteWritten(finalPath);
  }

  void finishMerged() {
    if (!merged_ || !merged_->started() || options_.dryRun) return;
    const std::string error = merged_->finish();
    if (!error.empty()) {
      report_.failed.push_back({-1, merged_->finalName(), error});
      return;
    }
    if (!merged_->started()) return;
    // Another run may have taken the planned name meanwhile.
    const fs::path name =
        naming_.place(merged_->takeFile(), merged_->target(), static_cast<int>(rows_.size()));
    if (name.empty()) return;
    report_.mergedFile = name;
    report_.mergedPages = merged_->pages();
    report_.mergedRows = static_cast<int>(rows_.size());
    if (report_.lastWritten == merged_->finalName()) report_.lastWritten = name;
  }

  const std::vector<SourceRow>& rows_;
  const RunOptions& options_;
  const RunProgress& progress_;
  const std::atomic<bool>* cancel_;
  RunReport report_;
  RunFormat format_;
  RunNaming naming_;
  std::optional<MergedOutput> merged_;
  std::int64_t memoryLimit_ = 0;
  OutputForm ownForm_;
  std::vector<OutputForm> forms_;  // one per variant; empty: the run's own output only
  // Per row, the size its page is decoded at (shrink on load); {0, 0}: whole.
  std::vector<OutputSize> loadSizes_;
  // One pointer a row: a result exists only between its preparing and its writing, so a long
  // list costs no more than the rows in flight.
  std::vector<std::unique_ptr<Prepared>> results_;
  mutable std::atomic<int> pagesDecoded_{0};
  int current_ = 0;
  fs::path dryRunMerged_;
  mutable std::mutex cleanedMutex_;
  mutable std::set<fs::path> cleaned_;
  std::string lastFolder_;
};

}  // namespace

bool MergesIntoOneFile(const ConvertSettings& settings) {
  try {
    return RunFormat(settings).merged();
  } catch (const Error&) {
    return false;
  }
}

std::int64_t RunMemoryLimit(const ConvertSettings& settings) {
  if (settings.memoryLimitMb > 0) return std::int64_t{settings.memoryLimitMb} << 20;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return std::int64_t{1} << 31;
  return std::int64_t{pages} * pageSize / 4;
}

int ParseMemorySize(std::string_view text) {
  const std::string shown(text);
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, ec] = std::from_chars(text.data(), end, value);
  std::string unit(rest, end);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() == 2 && unit[1] == 'B') unit.pop_back();
  int shift = -1;
  if (unit.empty() || unit == "M") shift = 0;
  if (unit == "G") shift = 10;
  if (unit == "T") shift = 20;
  constexpr long long kMaxMb = 1LL << 20;
  if (ec != std::errc() || rest == text.data() || shift < 0 || value <= 0 ||
      value > (kMaxMb >> shift))
    throw Error("memory size \"" + shown +
                "\" is not a size from 1M to 1T such as 512M or 2G (a plain number is MB)");
  return static_cast<int>(value << shift);
}

RunReport BatchRun::run(const std::vector<SourceRow>& rows, const RunOptions& options,
                        const RunProgress& progress, const std::atomic<bool>* cancel) {
  Runner runner(rows, options, progress, cancel);
  return runner.run();
}

}  // namespace pelmora

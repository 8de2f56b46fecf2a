#include "engine/batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "codecs/image_io.h"
#include "codecs/multi_image_io.h"
#include "codecs/tiff_writer.h"
#include "codecs/writer_registry.h"
#include "decoders/image_input.h"
#include "decoders/magick_reader.h"
#include "engine/naming.h"
#include "engine/output_file.h"
#include "engine/photo_steps.h"
#include "engine/pipeline.h"
#include "engine/save_params.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "image/page_spare.h"
#include "image/page_threads.h"
#include "image/resample.h"
#include "settings/format_rules.h"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

// What a worker hands to the writer for one row. A page bound for a file of its own is
// already encoded into an unnamed file in its target folder (encoded is valid); the writer
// only gives it its name in list order. Pages of a merged file are written by the writer.
struct Prepared {
  bool ok = false;
  std::string reason;
  ImageBuffer image;
  ImageInfo info;
  OutputFile encoded;
  PhotoMetadata metadata;         // what the output keeps of the source's EXIF, XMP, IPTC
  std::vector<std::uint8_t> icc;  // the colour profile the output carries
  bool skip = false;              // its output exists already: nothing was loaded
  int width = 0;                  // the processed picture's size, for {w} and {h} of a name pattern
  int height = 0;
};

// Where an output goes: its folder, base name and extension; the clash rule picks the name.
struct Target {
  fs::path folder;
  std::string base;
  std::string ext;
  fs::path plannedPath() const { return folder / (base + ext); }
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

fs::path normalised(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

std::string folderText(const fs::path& file) {
  return file.parent_path().string();
}

// A page of at least this many bytes in flight (PageCost::bytes) is converted alone when its work
// splits, its coders using every worker's core: two 12-megapixel pages at once would hold
// twice the memory for no gain in speed. Smaller pages are converted side by side as before.
constexpr std::int64_t kAlonePageBytes = std::int64_t{16} << 20;

// What loading and processing one row may hold at once, and whether its work splits across
// threads.
struct PageCost {
  // The page as loaded (up to 4 bytes a pixel) and, when it is resized, the result beside it.
  // 0 when the header cannot be read (the load then fails by itself).
  std::int64_t bytes = 0;
  // Resampled on every core, or written by a coder that codes its pieces side by side.
  bool splits = false;
};

PageCost pageCost(const SourceRow& row, const ConvertSettings& settings, FileTypeCode type,
                  bool sameAsSource) {
  PageCost cost;
  try {
    const ImageInfo info = ImageInput::readInfo(row.path, row.pageIndex);
    const std::int64_t source = std::int64_t{info.width} * info.height;
    const OutputSize out = ComputeOutputSize(settings, info.width, info.height, true);
    const std::int64_t result = std::int64_t{out.width} * out.height;
    cost.bytes = 4 * (source + (result != source ? result : 0));
    IOParams save;
    SetSaveParams(save, info, type, sameAsSource, settings);
    cost.splits =
        result != source || type == ftPNG || (type == ftTIFF && TiffCodesPiecesApart(save));
  } catch (const std::exception&) {
    cost.splits = false;  // the bytes found before the failure still count
  }
  return cost;
}

// The loading and processing side, run by the workers: the page is turned upright and its
// colours settled before every other step.
Prepared load(const SourceRow& row, const RunOptions& options, FileTypeCode outputType) {
  Prepared p;
  const ConvertSettings& s = options.settings;
  try {
    LoadOptions lo;
    lo.upright = s.autoRotate;
    p.image = ImageInput::load(row.path, row.pageIndex, lo, &p.info);
    p.icc = applyColourProfile(p.image, p.info, outputType, s);
    p.metadata = sourceMetadata(row.path, p.info, outputType, s);
  } catch (const std::exception& e) {
    p.reason = e.what();
    return p;
  }
  const ImageBuffer* wm = s.watermarkImage.get();
  if (!ProcessImage(p.image, wm, s, false, p.info.width, p.info.height, &p.reason)) {
    if (p.reason.empty()) p.reason = "the image could not be processed";
    return p;
  }
  fitMetadataToPicture(p.metadata, p.info, p.image, s);
  // Icons are written at the icon size.
  const bool icon = options.settings.outputFormat == OutputFormat::Icon;
  p.width = icon ? iconSize(options.settings) : p.image.width();
  p.height = icon ? iconSize(options.settings) : p.image.height();
  p.ok = true;
  return p;
}

class Runner {
 public:
  Runner(const std::vector<SourceRow>& rows, const RunOptions& options, const RunProgress& progress,
         const std::atomic<bool>* cancel)
      : rows_(rows), options_(options), progress_(progress), cancel_(cancel) {
    // A caller can cast any number to the enum; the settings layer never lets one through.
    const int stored = storedNumber(options.settings.outputFormat);
    format_ = outputFormatFromIndex(stored);
    if (!format_)
      throw Error("output format " + std::to_string(stored) + " does not exist (0 to " +
                  std::to_string(kOutputFormatCount - 1) + ")");
    sameAsSource_ = *format_ == OutputFormat::SameAsSource;
    memoryLimit_ = RunMemoryLimit(options.settings);
    setMagickMemoryLimit(memoryLimit_);
    if (!sameAsSource_) {
      ext_ = std::string(outputFormatExtension(*format_));
      type_ = outputFormatFileType(*format_);
    }
    // Merging needs a format that holds pages; every other format writes a file per page.
    mergedRow_ = sameAsSource_ ? nullptr : WriterRegistry::instance().forType(type_);
    merged_ = options.settings.mergeIntoOne && mergedRow_ && mergedRow_->capabilities.pages;
    if (merged_ && options.skipExisting)
      throw Error("skipping existing outputs does not apply to pages merged into one file");
    if (!options.namePattern.empty()) pattern_.emplace(options.namePattern);
    for (std::size_t r = 0; r < rows.size(); ++r)
      lastReader_[normalised(rows[r].path)] = static_cast<int>(r);
    results_.resize(rows.size());
    if (options.skipExisting && !(pattern_ && pattern_->usesOutputSize())) decideAllNames();
  }

  RunReport run() {
    const int n = static_cast<int>(rows_.size());
    int jobs = options_.jobs > 0
                   ? options_.jobs
                   : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    jobs = std::max(1, std::min(jobs, std::max(1, n)));
    std::vector<std::thread> workers;
    for (int i = 0; i < jobs; ++i) workers.emplace_back([this, jobs] { work(jobs); });

    save_.setProgressCallback([this](int pct) { report(current_, 100 + pct, {}); });
    icons_.setProgressCallback([this](int pct) { report(current_, 100 + pct, {}); });
    for (int r = 0; r < n; ++r) {
      if (options_.beforeRow) options_.beforeRow(r);
      if (cancel_ && cancel_->load()) {
        report_.cancelled = true;
        break;
      }
      current_ = r;
      report(r, 0, rows_[static_cast<std::size_t>(r)].path.filename().string());
      std::optional<Prepared> p;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return results_[static_cast<std::size_t>(r)].has_value(); });
        p = std::move(results_[static_cast<std::size_t>(r)]);
        results_[static_cast<std::size_t>(r)].reset();
      }
      report(r, 100, {});
      writeRow(r, *p);
      p.reset();
      report(r, 200, {});
      {
        std::lock_guard lock(mutex_);
        written_ = r + 1;
        if (auto it = heldBytes_.find(r); it != heldBytes_.end()) {
          inFlightBytes_ -= it->second;
          heldBytes_.erase(it);
        }
      }
      slots_.notify_all();
      flushRenames(r);
    }
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    slots_.notify_all();
    for (auto& t : workers) t.join();
    // Pages encoded ahead of a stop are not outputs.
    for (auto& result : results_) result.reset();
    finishMerged();
    flushRenames(n);
    return std::move(report_);
  }

 private:
  void work(int jobs) {
    // Each worker reuses the storage of its last page for the next one.
    struct SpareKept {
      SpareKept() { KeepPageSpare(true); }
      ~SpareKept() { KeepPageSpare(false); }
    } spareKept;
    for (;;) {
      int r;
      {
        std::unique_lock lock(mutex_);
        // At most jobs pages wait or are being prepared besides the one being written; a single
        // job works strictly one row at a time.
        const int lookahead = jobs == 1 ? 0 : jobs;
        slots_.wait(lock, [&] {
          return stop_ || (next_ < static_cast<int>(rows_.size()) && next_ <= written_ + lookahead);
        });
        if (stop_ || next_ >= static_cast<int>(rows_.size())) return;
        r = next_++;
      }
      const SourceRow& row = rows_[static_cast<std::size_t>(r)];
      const PageCost cost =
          pageCost(row, options_.settings, outputTypeOf(row).first, sameAsSource_);
      const std::int64_t bytes = cost.bytes;
      // Pages of a merged file are written by the writer thread and stay until then.
      const bool alone = jobs > 1 && !merged_ && cost.splits && bytes >= kAlonePageBytes;
      {
        // Held back while the pages in flight would pass the limit; the row to be written next
        // always goes on, so a page larger than the limit is converted (alone once the later
        // rows drain) and the list order cannot stall. A page converted alone waits for the
        // one before it: its holder waits for nothing, so that ends.
        std::unique_lock lock(mutex_);
        const auto fits = [&] {
          if (stop_) return true;
          if (alone && alonePage_) return false;
          return r == written_ || inFlightBytes_ + bytes <= memoryLimit_;
        };
        // Spares held while waiting for memory would not be counted against the limit.
        if (!fits() && !(alone && alonePage_)) ReleasePageSpare();
        slots_.wait(lock, fits);
        if (stop_) return;
        inFlightBytes_ += bytes;
        report_.peakPageBytes = std::max(report_.peakPageBytes, inFlightBytes_);
        if (alone) alonePage_ = true;
      }
      Prepared p;
      {
        const PageThreadsScope threads(alone ? jobs : 1);
        p = prepare(r);
      }
      {
        std::lock_guard lock(mutex_);
        results_[static_cast<std::size_t>(r)] = std::move(p);
        // A page bound for a file of its own is encoded now and its pixels gone; a merged
        // page's pixels stay until the writer has added it.
        if (merged_)
          heldBytes_[r] = bytes;
        else
          inFlightBytes_ -= bytes;
        if (alone) alonePage_ = false;
      }
      ready_.notify_all();
      slots_.notify_all();
    }
  }

  void report(int row, int part, const std::string& name) {
    if (progress_) progress_(row, part, name);
  }

  void fail(int row, const std::string& reason) {
    report_.failed.push_back({row, rows_[static_cast<std::size_t>(row)].path, reason});
  }

  // The output path as the caller will see it, and the path actually written now.
  void noteWritten(const fs::path& finalPath) {
    report_.MergedFile = finalPath;
    const std::string folder = folderText(finalPath);
    if (folder != lastFolder_) {
      ++report_.FolderChanges;
      lastFolder_ = folder;
    }
  }

  // Gives a finished file its name, or queues that while a later row still has to read the
  // file it would replace (or an earlier queued file goes to the same name). Returns the name
  // given, or the planned name of a queued file; empty when naming failed.
  fs::path place(OutputFile file, const Target& target, int row) {
    const fs::path planned = target.plannedPath();
    const fs::path key = normalised(planned);
    int lastReader = -1;
    if (auto it = lastReader_.find(key); it != lastReader_.end() && it->second > row)
      lastReader = it->second;
    bool queuedSame = false;
    for (const auto& m : pending_) queuedSame = queuedSame || m.key == key;
    if (lastReader >= 0 || queuedSame || !pending_.empty()) {
      pending_.push_back({std::move(file), target, key, std::max(lastReader, row)});
      return planned;
    }
    return commit(file, target);
  }

  // The claim is atomic: with renaming on clash a name taken at this moment by anyone (another
  // run into the same folder included) is passed over for the next clash name.
  fs::path commit(OutputFile& file, const Target& target) {
    try {
      fs::path name = file.claim(target.folder, target.base, target.ext, options_.renameOnClash);
      report_.written.push_back(name);
      return name;
    } catch (const std::exception& e) {
      report_.failed.push_back({-1, target.plannedPath(), e.what()});
      return {};
    }
  }

  void flushRenames(int rowsWritten) {
    while (!pending_.empty() && pending_.front().lastReader < rowsWritten) {
      Move m = std::move(pending_.front());
      pending_.pop_front();
      commit(m.file, m.target);
    }
  }

  // Runs started earlier may have died leaving hidden temporary files; each target folder is
  // cleared of them once, before this run writes there.
  void removeLeftoversOnce(const fs::path& folder) const {
    {
      std::lock_guard lock(cleanedMutex_);
      if (!cleaned_.insert(normalised(folder)).second) return;
    }
    RemoveDeadLeftovers(folder);
  }

  fs::path folderFor(const SourceRow& row) const {
    if (options_.useSourceFolder) return row.path.parent_path();
    return row.outputSubfolder.empty() ? options_.outputFolder
                                       : options_.outputFolder / row.outputSubfolder;
  }

  // The base name of a row's output: the source's, or the name pattern's.
  std::string baseNameFor(int r, int width, int height, const std::string& ext) const {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    if (!pattern_) return BaseName(row.path.filename().string());
    NameFields f;
    f.source = row.path;
    f.number = row.number > 0 ? row.number : r + 1;
    f.page = row.pageIndex + 1;
    f.width = width;
    f.height = height;
    f.format = ext.empty() ? std::string() : ext.substr(1);
    return pattern_->expand(f);
  }

  // The name a row gets when only this run's names count as taken; it is then taken.
  fs::path claimInRun(int r, int width, int height) {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    const std::string ext = outputTypeOf(row).second;
    const fs::path name = BuildOutputName(
        folderFor(row), baseNameFor(r, width, height, ext), ext, options_.renameOnClash,
        [this](const fs::path& c) { return runNames_.count(c) > 0; });
    runNames_.insert(name);
    return name;
  }

  // With skipping and names that do not depend on the picture, every name and whether its row
  // is skipped are known before anything is read, so skipped rows are never loaded.
  void decideAllNames() {
    decided_.resize(rows_.size());
    skipRow_.assign(rows_.size(), 0);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      decided_[r] = claimInRun(static_cast<int>(r), 0, 0);
      std::error_code ec;
      skipRow_[r] = fs::exists(fs::symlink_status(decided_[r], ec)) ? 1 : 0;
    }
  }

  // The final path of a row's output, or empty when the row is skipped (then reported).
  fs::path decideName(int r, const Prepared& p) {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    if (options_.skipExisting) {
      const fs::path name = decided_.empty() ? claimInRun(r, p.width, p.height)
                                             : decided_[static_cast<std::size_t>(r)];
      std::error_code ec;
      if (fs::exists(fs::symlink_status(name, ec))) {
        report_.skipped.push_back({r, row.path, name});
        return {};
      }
      return name;
    }
    const std::string ext = outputTypeOf(row).second;
    const fs::path name = BuildOutputName(folderFor(row), baseNameFor(r, p.width, p.height, ext),
                                          ext, options_.renameOnClash, [this](const fs::path& c) {
                                            std::error_code ec;
                                            if (fs::exists(fs::symlink_status(c, ec))) return true;
                                            // Names queued for a later move, or given by a dry run,
                                            // are taken too.
                                            for (const auto& m : pending_)
                                              if (m.target.plannedPath() == c) return true;
                                            return c == mergedFinal_ || runNames_.count(c) > 0;
                                          });
    runNames_.insert(name);
    return name;
  }

  // The output type and extension of a row: the chosen format, or with "same as source" the
  // source's own when we write it and JPEG otherwise.
  std::pair<FileTypeCode, std::string> outputTypeOf(const SourceRow& row) const {
    if (!sameAsSource_) return {type_, ext_};
    const std::string name = row.path.filename().string();
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const FileTypeCode type = fileTypeFromExtension(ext);
    // An icon is only made when ICON is chosen (it takes the chosen icon size).
    if (!isWritable(type) || type == ftICO) return {ftJPEG, ".jpg"};
    return {type, ext};
  }

  // Loads, processes and, for a page that becomes a file of its own, encodes it into an
  // unnamed file in the target folder. Runs on a worker, with its own save front.
  Prepared prepare(int r) const {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    if (!skipRow_.empty() && skipRow_[static_cast<std::size_t>(r)]) {
      Prepared skipped;
      skipped.skip = true;
      return skipped;
    }
    const auto [type, ext] = outputTypeOf(row);
    Prepared p = load(row, options_, type);
    if (options_.dryRun) p.image = ImageBuffer();
    if (!p.ok || merged_ || options_.dryRun) return p;
    ImageIO io;
    io.attachedBitmap(&p.image);
    try {
      SetSaveParams(io.Params(), p.info, type, sameAsSource_, options_.settings);
      setPhotoSaveParams(io.Params(), p.metadata, p.icc);
      PrepareAlphaForSave(p.image, type, options_.settings);
      const fs::path folder = folderFor(row);
      if (!options_.useSourceFolder) ensureSubfolder(options_.outputFolder, folder);
      removeLeftoversOnce(folder);
      OutputFile file(folder, ext);
      encodeSingle(io, p, type, ext, file);
      if (io.Aborting) {
        p.ok = false;
        p.reason = io.LastError().empty() ? "the file could not be written" : io.LastError();
        // The writers know the file only by the path they opened.
        p.reason = ReplaceAll(p.reason, file.writePath().string(),
                              (folder / (BaseName(row.path.filename().string()) + ext)).string());
      } else {
        if (options_.settings.keepSourceDate) copyModificationTime(row.path, file.writePath());
        p.encoded = std::move(file);
      }
    } catch (const std::exception& e) {
      p.ok = false;
      p.reason = e.what();
    }
    io.attachedBitmap(nullptr);
    p.image = ImageBuffer();  // the pixels are in the file now
    return p;
  }

  void encodeSingle(ImageIO& io, Prepared& p, FileTypeCode type, const std::string& ext,
                    OutputFile& file) const {
    if (type == ftJPEG && (p.image.width() > 65000 || p.image.height() > 65000))
      ResampleToFit(p.image, 65000, 65000, true, rfWICLinear);
    // The unnamed file's path has no extension to tell a large Photoshop document by.
    io.Params().PsdLargeDocument = lowerExtension(ext) == "psb";
    io.SaveFile(file.writePath(), type);
    if (io.Aborting || type != ftTIFF || p.metadata.exif.empty()) return;
    // Rewritten in place: the file is still unnamed, so nobody sees it half rewritten. A
    // failure leaves the TIFF as written, without its EXIF.
    try {
      std::vector<std::uint8_t> tiff = file.readAll();
      if (addExifToTiff(tiff, p.metadata.exif)) file.replaceContent(tiff);
    } catch (const Error&) {
    }
  }

  void writeRow(int r, Prepared& p) {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    if (p.skip) {
      report_.skipped.push_back({r, row.path, decided_[static_cast<std::size_t>(r)]});
      return;
    }
    if (!p.ok) {
      fail(r, p.reason);
      return;
    }
    const auto type = outputTypeOf(row).first;
    try {
      const std::string ext = outputTypeOf(row).second;
      Target target{folderFor(row), baseNameFor(r, p.width, p.height, ext), ext};
      if (options_.skipExisting || options_.dryRun) {
        const fs::path finalPath = decideName(r, p);
        if (finalPath.empty()) return;  // skipped: the unnamed file goes with p
        if (options_.dryRun) {
          if (!merged_ || mergePage_ == 1) report_.written.push_back(finalPath);
          if (merged_ && mergePage_ == 1) mergedFinal_ = finalPath;
          noteWritten(merged_ ? mergedFinal_ : finalPath);
          ++mergePage_;
          return;
        }
        target.base = finalPath.stem().string();
      }
      if (!merged_) {
        const fs::path name = place(std::move(p.encoded), target, r);
        if (!name.empty()) noteWritten(name);
        ++mergePage_;
        return;
      }
      // The merged file's name as planned now; it is claimed when the file is complete.
      const fs::path finalPath = BuildOutputName(target.folder, target.base, ext,
                                                 options_.renameOnClash, [this](const fs::path& c) {
                                                   std::error_code ec;
                                                   if (fs::exists(fs::symlink_status(c, ec)))
                                                     return true;
                                                   for (const auto& m : pending_)
                                                     if (m.target.plannedPath() == c) return true;
                                                   return false;
                                                 });
      save_.attachedBitmap(nullptr);
      save_.Params().ResetInfo();
      save_.attachedBitmap(&p.image);
      SetSaveParams(save_.Params(), p.info, type, sameAsSource_, options_.settings);
      setPhotoSaveParams(save_.Params(), p.metadata, p.icc);
      PrepareAlphaForSave(p.image, type, options_.settings);
      writeMerged(r, target, finalPath, p);
    } catch (const std::exception& e) {
      fail(r, e.what());
    }
    save_.attachedBitmap(nullptr);
  }

  void writeMerged(int r, const Target& target, const fs::path& finalPath, Prepared& p) {
    const OutputFormat f = *format_;
    const bool first = mergePage_ == 1;
    if (first) {
      removeLeftoversOnce(target.folder);
      mergedTarget_ = target;
      mergedFinal_ = finalPath;
      if (!options_.useSourceFolder) ensureSubfolder(options_.outputFolder, target.folder);
      mergedFile_ = OutputFile(target.folder, target.ext);
      mergedTemp_ = mergedFile_.writePath();
    }
    if (f == OutputFormat::Icon) {
      // Icon entries are sized here and written together when the run ends.
      const int s = iconSize(options_.settings);
      if (s < p.image.width() || s < p.image.height())
        p.image = resample(p.image, s, s, rfLanczos3);
      icons_.append(p.image);
      save_.Aborting = false;
    } else if (mergedRow_->capabilities.pageByPage) {
      if (first) save_.BeginDocument(mergedTemp_, type_);
      if (!save_.Aborting) save_.AddDocumentPage(type_);
    } else if (first) {
      save_.SaveFile(mergedTemp_, type_);
    } else {
      save_.Params().SetImageIndex(mergePage_ - 1);
      save_.InsertPage(mergedTemp_, type_);
    }
    if (save_.Aborting) {
      fail(r, save_.LastError().empty()
                  ? "the page could not be written"
                  : ReplaceAll(save_.LastError(), mergedTemp_.string(), mergedFinal_.string()));
      if (first) {
        // Nothing was started: the next good row starts the merged file.
        mergedFile_ = OutputFile();
        mergedTemp_.clear();
        mergedFinal_.clear();
      }
      return;
    }
    noteWritten(mergedFinal_);
    ++mergePage_;
  }

  void finishMerged() {
    if (!merged_ || mergedTemp_.empty() || options_.dryRun) return;
    const OutputFormat f = *format_;
    std::string error;
    if (f == OutputFormat::Icon) {
      icons_.SaveIconFile(mergedTemp_, false);
      if (icons_.Aborting) error = icons_.LastError();
    } else if (mergedRow_->capabilities.pageByPage) {
      save_.EndDocument(type_);
      if (save_.Aborting) error = save_.LastError();
    }
    if (!error.empty() || (f == OutputFormat::Icon && icons_.count() == 0)) {
      mergedFile_ = OutputFile();
      if (!error.empty())
        report_.failed.push_back(
            {-1, mergedFinal_, ReplaceAll(error, mergedTemp_.string(), mergedFinal_.string())});
      return;
    }
    // Another run may have taken the planned name meanwhile.
    const fs::path name =
        place(std::move(mergedFile_), mergedTarget_, static_cast<int>(rows_.size()));
    if (!name.empty() && report_.MergedFile == mergedFinal_) report_.MergedFile = name;
  }

  struct Move {
    OutputFile file;
    Target target;
    fs::path key;
    int lastReader;
  };

  const std::vector<SourceRow>& rows_;
  const RunOptions& options_;
  const RunProgress& progress_;
  const std::atomic<bool>* cancel_;

  std::optional<OutputFormat> format_;
  std::optional<NamePattern> pattern_;
  std::set<fs::path> runNames_;    // every name this run gave
  std::vector<fs::path> decided_;  // names decided before the run (skipping existing ones)
  std::vector<char> skipRow_;      // rows whose decided name exists
  bool sameAsSource_ = false;
  bool merged_ = false;
  const WritableType* mergedRow_ = nullptr;  // the registry row of a merged file's type
  std::string ext_;
  FileTypeCode type_ = ftUnknown;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable slots_;
  std::vector<std::optional<Prepared>> results_;
  int next_ = 0;
  int written_ = 0;
  bool stop_ = false;
  std::int64_t memoryLimit_ = 0;
  std::int64_t inFlightBytes_ = 0;
  bool alonePage_ = false;                 // a page converted alone is in flight
  std::map<int, std::int64_t> heldBytes_;  // rows of a merged file not yet added

  ImageIO save_;
  MultiImageIO icons_;
  int current_ = 0;
  int mergePage_ = 1;
  OutputFile mergedFile_;
  Target mergedTarget_;
  fs::path mergedTemp_;  // the path the writers open for the merged file
  fs::path mergedFinal_;
  mutable std::mutex cleanedMutex_;
  mutable std::set<fs::path> cleaned_;
  std::string lastFolder_;
  std::map<fs::path, int> lastReader_;
  std::deque<Move> pending_;
  RunReport report_;
};

}  // namespace

bool MergesIntoOneFile(const ConvertSettings& settings) {
  const OutputFormat f = settings.outputFormat;
  return settings.mergeIntoOne &&
         (f == OutputFormat::Tiff || f == OutputFormat::Dcx || f == OutputFormat::Pdf ||
          f == OutputFormat::Ps || f == OutputFormat::Icon);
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

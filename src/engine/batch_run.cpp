#include "engine/batch_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "codecs/writer_registry.h"
#include "decoders/image_input.h"
#include "engine/naming.h"
#include "engine/pipeline.h"
#include "engine/save_params.h"
#include "image/error.h"
#include "image/resample.h"
#include "settings/format_rules.h"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

// What a worker hands to the writer for one row. A page bound for a file of its own is
// already encoded into a temporary file beside its final place (encoded is set); the writer
// only gives it its name in list order. Pages of a merged file are written by the writer.
struct Prepared {
  bool ok = false;
  std::string reason;
  ImageBuffer image;
  ImageInfo info;
  fs::path encoded;
};

// The permission bits a file created the ordinary way would get (0666 less the umask). The
// umask can only be read by setting it, so that is done once.
mode_t outputFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// A file created exclusively in the target folder with the final extension (the writer is
// chosen by it); it becomes the output only when the save completed. mkstemps makes it private;
// the output gets the permissions of any other new file.
fs::path makeTempFile(const fs::path& folder, const std::string& extension) {
  std::string pattern = (folder / (".pelmora-XXXXXX" + extension)).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkstemps(buf.data(), static_cast<int>(extension.size()));
  if (fd < 0)
    throw Error("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
  ::fchmod(fd, outputFileMode());
  ::close(fd);
  return fs::path(buf.data());
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

fs::path normalised(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

std::string folderText(const fs::path& file) {
  return file.parent_path().string();
}

// The loading and processing side, run by the workers.
Prepared load(const SourceRow& row, const RunOptions& options) {
  Prepared p;
  try {
    LoadOptions lo;
    p.image = ImageInput::load(row.path, row.pageIndex, lo, &p.info);
  } catch (const std::exception& e) {
    p.reason = e.what();
    return p;
  }
  const ImageBuffer* wm = options.settings.WatermarkImage.get();
  if (!ProcessImage(p.image, wm, options.settings, false, p.info.width, p.info.height, &p.reason)) {
    if (p.reason.empty()) p.reason = "the image could not be processed";
    return p;
  }
  p.ok = true;
  return p;
}

class Runner {
 public:
  Runner(const std::vector<SourceRow>& rows, const RunOptions& options, const RunProgress& progress,
         const std::atomic<bool>* cancel)
      : rows_(rows), options_(options), progress_(progress), cancel_(cancel) {
    format_ = outputFormatFromIndex(options.settings.Type);
    if (!format_)
      throw Error("output format " + std::to_string(options.settings.Type) +
                  " does not exist (0 to " + std::to_string(kOutputFormatCount - 1) + ")");
    sameAsSource_ = *format_ == OutputFormat::SameAsSource;
    if (!sameAsSource_) {
      ext_ = std::string(outputFormatExtension(*format_));
      type_ = outputFormatFileType(*format_);
    }
    // Merging needs a format that holds pages; every other format writes a file per page.
    mergedRow_ = sameAsSource_ ? nullptr : WriterRegistry::instance().forType(type_);
    merged_ = options.settings.InOne && mergedRow_ && mergedRow_->capabilities.pages;
    for (std::size_t r = 0; r < rows.size(); ++r)
      lastReader_[normalised(rows[r].path)] = static_cast<int>(r);
    results_.resize(rows.size());
  }

  RunReport run() {
    const int n = static_cast<int>(rows_.size());
    int jobs = options_.jobs > 0
                   ? options_.jobs
                   : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    jobs = std::max(1, std::min(jobs, std::max(1, n)));
    std::vector<std::thread> workers;
    outputFileMode();  // read before any worker creates files
    for (int i = 0; i < jobs; ++i) workers.emplace_back([this, jobs] { work(jobs); });

    save_.setProgressCallback([this](int pct) { report(current_, 100 + pct, {}); });
    icons_.setProgressCallback([this](int pct) { report(current_, 100 + pct, {}); });
    for (int r = 0; r < n; ++r) {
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
    for (auto& result : results_)
      if (result && !result->encoded.empty()) removeQuietly(result->encoded);
    finishMerged();
    flushRenames(n);
    return std::move(report_);
  }

 private:
  void work(int jobs) {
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
      Prepared p = prepare(rows_[static_cast<std::size_t>(r)]);
      {
        std::lock_guard lock(mutex_);
        results_[static_cast<std::size_t>(r)] = std::move(p);
      }
      ready_.notify_all();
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

  // Moves a finished temporary file into place, or queues the move while a later row still
  // has to read the file it would replace (or an earlier queued move goes to the same name).
  void place(const fs::path& temp, const fs::path& finalPath, int row) {
    const fs::path key = normalised(finalPath);
    int lastReader = -1;
    if (auto it = lastReader_.find(key); it != lastReader_.end() && it->second > row)
      lastReader = it->second;
    bool queuedSame = false;
    for (const auto& m : pending_) queuedSame = queuedSame || m.key == key;
    if (lastReader >= 0 || queuedSame || !pending_.empty()) {
      pending_.push_back({temp, finalPath, key, std::max(lastReader, row)});
      return;
    }
    commit(temp, finalPath);
  }

  void commit(const fs::path& temp, const fs::path& finalPath) {
    std::error_code ec;
    fs::rename(temp, finalPath, ec);
    if (ec) {
      removeQuietly(temp);
      report_.failed.push_back(
          {-1, finalPath, "cannot move the output into place: " + ec.message()});
      return;
    }
    report_.written.push_back(finalPath);
  }

  void flushRenames(int rowsWritten) {
    while (!pending_.empty() && pending_.front().lastReader < rowsWritten) {
      Move m = pending_.front();
      pending_.pop_front();
      commit(m.temp, m.finalPath);
    }
  }

  fs::path folderFor(const SourceRow& row) const {
    return options_.useSourceFolder ? row.path.parent_path() : options_.outputFolder;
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

  // Loads, processes and, for a page that becomes a file of its own, encodes it into a
  // temporary file in the target folder. Runs on a worker, with its own save front.
  Prepared prepare(const SourceRow& row) const {
    Prepared p = load(row, options_);
    if (!p.ok || merged_) return p;
    const auto [type, ext] = outputTypeOf(row);
    ImageIO io;
    io.attachedBitmap(&p.image);
    try {
      SetSaveParams(io.Params(), p.info, type, sameAsSource_, options_.settings);
      PrepareAlphaForSave(p.image, type, options_.settings);
      const fs::path temp = makeTempFile(folderFor(row), ext);
      try {
        encodeSingle(io, p, type, temp);
      } catch (...) {
        removeQuietly(temp);
        throw;
      }
      if (io.Aborting) {
        removeQuietly(temp);
        p.ok = false;
        p.reason = io.LastError().empty() ? "the file could not be written" : io.LastError();
      } else {
        p.encoded = temp;
      }
    } catch (const std::exception& e) {
      p.ok = false;
      p.reason = e.what();
    }
    io.attachedBitmap(nullptr);
    p.image = ImageBuffer();  // the pixels are in the file now
    return p;
  }

  void encodeSingle(ImageIO& io, Prepared& p, FileTypeCode type, const fs::path& temp) const {
    if (type == ftJPEG && (p.image.width() > 65000 || p.image.height() > 65000))
      ResampleToFit(p.image, 65000, 65000, true, rfWICLinear);
    io.SaveFile(temp, type);
    if (!io.Aborting && type == ftJPEG) copyExif(p.info, temp);
  }

  void writeRow(int r, Prepared& p) {
    const SourceRow& row = rows_[static_cast<std::size_t>(r)];
    if (!p.ok) {
      fail(r, p.reason);
      return;
    }
    const auto [type, ext] = outputTypeOf(row);
    try {
      const fs::path folder = folderFor(row);
      const fs::path finalPath =
          BuildOutputName(folder, BaseName(row.path.filename().string()), ext,
                          options_.renameOnClash, [this](const fs::path& c) {
                            std::error_code ec;
                            if (fs::exists(fs::symlink_status(c, ec))) return true;
                            // Names queued for a later move are taken too.
                            for (const auto& m : pending_)
                              if (m.finalPath == c) return true;
                            return c == mergedFinal_;
                          });
      if (!merged_) {
        const fs::path temp = std::exchange(p.encoded, {});
        place(temp, finalPath, r);
        noteWritten(finalPath);
        ++mergePage_;
        return;
      }
      save_.attachedBitmap(nullptr);
      save_.Params().ResetInfo();
      save_.attachedBitmap(&p.image);
      SetSaveParams(save_.Params(), p.info, type, sameAsSource_, options_.settings);
      PrepareAlphaForSave(p.image, type, options_.settings);
      writeMerged(r, finalPath, p);
    } catch (const std::exception& e) {
      removeQuietly(p.encoded);
      fail(r, e.what());
    }
    save_.attachedBitmap(nullptr);
  }

  void copyExif(const ImageInfo& info, const fs::path& path) const {
    const ConvertSettings& s = options_.settings;
    const bool exifOffered = sameAsSource_ || *format_ == OutputFormat::Jpeg;
    if (!exifOffered || !s.Exif || !info.exifPresent) return;
    ImageIO load;
    load.Params().ExifPresent = true;
    load.Params().Exif = info.exif;
    load.InjectJpegExif(path);  // a failure leaves the JPEG as written
  }

  void writeMerged(int r, const fs::path& finalPath, Prepared& p) {
    const OutputFormat f = *format_;
    const bool first = mergePage_ == 1;
    if (first) {
      mergedFinal_ = finalPath;
      mergedTemp_ = makeTempFile(finalPath.parent_path(), finalPath.extension().string());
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
      fail(r, save_.LastError().empty() ? "the page could not be written" : save_.LastError());
      if (first) {
        // Nothing was started: the next good row starts the merged file.
        removeQuietly(mergedTemp_);
        mergedTemp_.clear();
        mergedFinal_.clear();
      }
      return;
    }
    noteWritten(mergedFinal_);
    ++mergePage_;
  }

  void finishMerged() {
    if (!merged_ || mergedTemp_.empty()) return;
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
      removeQuietly(mergedTemp_);
      if (!error.empty()) report_.failed.push_back({-1, mergedFinal_, error});
      return;
    }
    place(mergedTemp_, mergedFinal_, static_cast<int>(rows_.size()));
  }

  struct Move {
    fs::path temp;
    fs::path finalPath;
    fs::path key;
    int lastReader;
  };

  const std::vector<SourceRow>& rows_;
  const RunOptions& options_;
  const RunProgress& progress_;
  const std::atomic<bool>* cancel_;

  std::optional<OutputFormat> format_;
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

  ImageIO save_;
  MultiImageIO icons_;
  int current_ = 0;
  int mergePage_ = 1;
  fs::path mergedTemp_;
  fs::path mergedFinal_;
  std::string lastFolder_;
  std::map<fs::path, int> lastReader_;
  std::deque<Move> pending_;
  RunReport report_;
};

}  // namespace

RunReport BatchRun::run(const std::vector<SourceRow>& rows, const RunOptions& options,
                        const RunProgress& progress, const std::atomic<bool>* cancel) {
  Runner runner(rows, options, progress, cancel);
  return runner.run();
}

}  // namespace pelmora

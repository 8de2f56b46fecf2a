#pragma once
// Several images written into one icon file, in list order.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/io_params.h"
#include "codecs/write_plan.h"
#include "image/image_buffer.h"

namespace pelmora {

class MultiImageIO {
 public:
  // Appends a copy of image to the list; selected marks it for SaveIconFile(path, true).
  void append(const ImageBuffer& image, bool selected = false);
  void clear();
  int count() const { return static_cast<int>(images_.size()); }
  const ImageBuffer& image(int index) const { return images_.at(static_cast<std::size_t>(index)); }
  bool selected(int index) const { return selected_.at(static_cast<std::size_t>(index)); }
  void setSelected(int index, bool selected) {
    selected_.at(static_cast<std::size_t>(index)) = selected;
  }

  IOParams& Params() { return params_; }

  std::atomic<bool> Aborting{false};
  const std::string& LastError() const { return lastError_; }
  // What the writer decided for the last icon file (the palette of its last bitmap entry).
  const WritePlan& LastPlan() const { return lastPlan_; }
  void setProgressCallback(std::function<void(int percent)> callback) {
    progress_ = std::move(callback);
  }

  // Creates the file and writes every listed image (only the selected ones with selectedOnly)
  // into one icon file. With nothing to write no file is created. Failures leave Aborting set
  // with the reason in LastError(); the list and the record are left as they were (FileName and
  // FileType aside).
  void SaveIconFile(const std::filesystem::path& path, bool selectedOnly = false);

 private:
  std::vector<ImageBuffer> images_;
  std::vector<bool> selected_;
  IOParams params_;
  std::string lastError_;
  WritePlan lastPlan_;
  std::function<void(int)> progress_;
};

}  // namespace pelmora

/*
 * Keeps images and their selection flags in two parallel lists, index for index, and writes the
 * chosen ones into one icon file through WriteIconFileStream, turning a stop or any thrown
 * exception into Aborting plus the first reason given.
 */
#include "codecs/multi_image_io.h"

#include "codecs/ico_writer.h"
#include "image/stream.h"

namespace pelmora {

void MultiImageIO::append(const ImageBuffer& image, bool selected) {
  images_.push_back(image);
  selected_.push_back(selected);
}

void MultiImageIO::clear() {
  images_.clear();
  selected_.clear();
}

void MultiImageIO::SaveIconFile(const std::filesystem::path& path, bool selectedOnly) {
  lastError_.clear();
  lastPlan_ = WritePlan{};
  Aborting = false;
  std::vector<const ImageBuffer*> list;
  for (std::size_t i = 0; i < images_.size(); ++i)
    if (!selectedOnly || selected_[i]) list.push_back(&images_[i]);
  if (list.empty()) return;

  ProgressRecord progress;
  // The writer polls this same flag, so setting Aborting from another thread stops the write.
  progress.aborting = &Aborting;
  progress.callback = progress_;
  auto fail = [&](std::string reason) {
    Aborting = true;
    if (lastError_.empty()) lastError_ = std::move(reason);
  };
  try {
    FileStream file(path, FileStream::Mode::CreateNew);
    lastPlan_ = WriteIconFileStream(file, list, params_, progress);
    if (Aborting) fail("The save of " + path.string() + " was stopped");
    file.close();
    // Only a save that ran to the end updates the record's name and type.
    if (!Aborting) {
      params_.FileName = path.string();
      params_.FileType = ftICO;
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

}  // namespace pelmora

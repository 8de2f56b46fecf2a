/*
 * Builds the merged file page by page. add() starts an OutputFile with the first page that gets
 * through, then, by type, gathers icon entries, adds pages to an open document, or saves the first
 * page and inserts the rest. finish() ends a document or writes the gathered icons, and takeFile()
 * hands the file over to be named. Once a page fails after the file started, broken_ holds why,
 * the file is dropped, and every later add() and finish() returns that reason.
 */
#include "engine/merged_output.h"

#include <utility>

#include "image/file_helpers.h"

namespace pelmora {

MergedOutput::MergedOutput(FileTypeCode type, const WritableType& row, bool icon)
    : type_(type), row_(row), icon_(icon) {}

void MergedOutput::setProgress(std::function<void(int percent)> progress) {
  // Both writers get the callback: save_ writes pages, and icons_ writes the icon file in
  // finish().
  save_.setProgressCallback(progress);
  icons_.setProgressCallback(std::move(progress));
}

std::string MergedOutput::add(OutputPage& page, const IOParams& params, const OutputTarget& target,
                              const std::filesystem::path& finalName) {
  if (!broken_.empty())
    return "not added: " + finalName_.string() + " failed at an earlier page and was not written";
  // pages_ counts only pages that went in. After a failed first page it is still 0, so the next
  // page starts the file again.
  const bool first = pages_ == 0;
  if (first) {
    file_ = OutputFile(target.folder, target.ext);
    target_ = target;
    finalName_ = finalName;
  }
  const std::filesystem::path& temp = file_.writePath();
  // Every page is saved with its own parameters: nothing one page decided carries into the
  // next.
  save_.attachedBitmap(nullptr);
  save_.Params() = params;
  save_.attachedBitmap(&page.image);
  if (icon_) {
    icons_.append(page.image);
    // No save runs for an icon entry, so a flag left by an earlier failure is cleared here;
    // otherwise this page would count as failed.
    save_.Aborting = false;
  } else if (row_.capabilities.pageByPage) {
    if (first) save_.BeginDocument(temp, type_);
    if (!save_.Aborting) save_.AddDocumentPage(type_);
  } else if (first) {
    save_.SaveFile(temp, type_);
  } else {
    // The page goes after the pages_ pages already in the file: the third page gets index 2.
    save_.Params().SetImageIndex(pages_);
    save_.InsertPage(temp, type_);
  }
  save_.attachedBitmap(nullptr);
  if (save_.Aborting) {
    // The hidden write path is replaced by the planned final name, so the message names the file
    // the user expects.
    std::string reason = save_.LastError().empty()
                             ? std::string("the page could not be written")
                             : ReplaceAll(save_.LastError(), temp.string(), finalName_.string());
    // Nothing was started: the next good page starts the merged file.
    if (first) {
      file_ = OutputFile();
      return reason;
    }
    // A TIFF page half inserted or a document page half written: the file cannot be trusted.
    broken_ = "page " + std::to_string(pages_ + 1) + " could not be added (" + reason + "); the " +
              std::to_string(pages_) + " page" + (pages_ == 1 ? "" : "s") +
              " before it went with the file";
    file_ = OutputFile();
    return reason;
  }
  ++pages_;
  return {};
}

std::string MergedOutput::finish() {
  if (!broken_.empty()) return finalName_.string() + " was not written: " + broken_;
  if (!started()) return {};
  const std::filesystem::path temp = file_.writePath();
  std::string error;
  if (icon_) {
    icons_.SaveIconFile(temp, false);
    if (icons_.Aborting) error = icons_.LastError();
  } else if (row_.capabilities.pageByPage) {
    save_.EndDocument(type_);
    if (save_.Aborting) error = save_.LastError();
  }
  // A failure, or an icon file with no entries, drops the file. An empty icon file returns no
  // reason.
  if (!error.empty() || (icon_ && icons_.count() == 0)) file_ = OutputFile();
  if (error.empty()) return {};
  return finalName_.string() + " was not written (" + std::to_string(pages_) + " page" +
         (pages_ == 1 ? "" : "s") +
         " lost): " + ReplaceAll(error, temp.string(), finalName_.string());
}

}  // namespace pelmora

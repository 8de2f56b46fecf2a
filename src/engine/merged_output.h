#pragma once
// The one file every page of a merged run goes into: TIFF and DCX pages inserted into the
// file, PDF and PostScript pages added to an open document, icon entries gathered and written
// together. The file is unnamed until it is complete; a dead run leaves nothing behind.

#include <filesystem>
#include <functional>
#include <string>

#include "codecs/image_io.h"
#include "codecs/multi_image_io.h"
#include "engine/output_file.h"
#include "engine/output_page.h"
#include "engine/run_naming.h"

namespace pelmora {

class MergedOutput {
 public:
  // type is the merged file's type, row its registry row.
  MergedOutput(FileTypeCode type, const WritableType& row, bool icon);

  void setProgress(std::function<void(int percent)> progress);

  // Adds a page (with its save parameters) to the file, which the first page that is added
  // starts as target, planned to be named finalName. Returns the reason when the page could
  // not be added; a failed first page leaves nothing started. A page that fails once the file
  // is started leaves the file in no known state: it is dropped with every page in it, and
  // the pages after are refused (finish() then says what was lost).
  std::string add(OutputPage& page, const IOParams& params, const OutputTarget& target,
                  const std::filesystem::path& finalName);

  bool started() const { return file_.valid() || !broken_.empty(); }
  // The pages in the file so far.
  int pages() const { return pages_; }
  const OutputTarget& target() const { return target_; }
  const std::filesystem::path& finalName() const { return finalName_; }

  // Finishes the file. Returns the reason when that failed or the file was dropped (the file
  // is then dropped); an icon file with no entry is dropped without a reason.
  std::string finish();
  // The complete file, to be named; valid only after finish() succeeded.
  OutputFile takeFile() { return std::move(file_); }

 private:
  FileTypeCode type_;
  const WritableType& row_;
  bool icon_;
  ImageIO save_;
  MultiImageIO icons_;
  int pages_ = 0;
  OutputFile file_;
  OutputTarget target_;
  std::filesystem::path finalName_;
  std::string broken_;  // why the file was dropped; empty while it is whole
};

}  // namespace pelmora

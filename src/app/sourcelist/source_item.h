#pragma once
// One row of the source list: one page of one image file. The list owns its rows through
// shared pointers, so the preview can keep the row it shows alive while it is being loaded
// and can tell by identity whether that row was removed.

#include <QString>
#include <filesystem>
#include <memory>

#include "decoders/image_reader.h"
#include "image/image_buffer.h"

namespace pelmora {

struct SourceItem {
  QString name;      // column 0: the file name without its folder
  QString sizeText;  // column 1: "1024x768  24bit"
  QString folder;    // column 2: the folder, ending in the separator
  int PageIndex = 0;
  int PageCount = 0;  // pages of the file when known; more than one shows the page in column 0
  // The row stands for every frame of an animated file (PageCount frames), converted as one
  // animation where the output animates.
  bool Animation = false;
  int BitsPerPixel = 0;
  int OriginalWidth = 0;  // full stored size of the page
  int OriginalHeight = 0;
  // Reduced copy for the preview pane; null until the row is first previewed. Written only on
  // the UI thread.
  std::shared_ptr<ImageBuffer> PreviewImage;
  // What that load reported. The preview image is kept as stored (not turned upright): the
  // converted view turns it only when the settings ask, as a conversion does.
  std::shared_ptr<const ImageInfo> PreviewInfo;
  // True once a preview load of this row was tried (a failed load is not tried again).
  bool previewTried = false;

  // Below the output folder: where the row's file goes when it came from a folder added with
  // its sub-folders (photos/2024/a.jpg of the folder photos goes to OUT/2024). Empty otherwise.
  std::filesystem::path outputSubfolder;

  QString fullPath() const { return folder + name; }
  std::filesystem::path path() const { return std::filesystem::path(fullPath().toStdString()); }
};

using SourceItemPtr = std::shared_ptr<SourceItem>;

}  // namespace pelmora

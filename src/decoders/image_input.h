#pragma once
// The load side as the rest of the program sees it: page count, header-only read and full
// load of one page of a file, the reader chosen by extension and then by content.

#include <filesystem>

#include "decoders/image_reader.h"

namespace pelmora {

class ImageInput {
 public:
  // Number of pages of a file (1 for single-image formats). Throws Error.
  static int pageCount(const std::filesystem::path& path);
  // Header-only read of page (0-based), format detected by content first, then by extension.
  static ImageInfo readInfo(const std::filesystem::path& path, int page = 0);
  // Full load of page (0-based), reader chosen by extension, then by content.
  static ImageBuffer load(const std::filesystem::path& path, int page = 0,
                          const LoadOptions& options = {}, ImageInfo* info = nullptr);

  // The same on bytes already in memory; name only supplies the extension.
  static int pageCount(std::span<const std::uint8_t> data, const std::string& name);
  static ImageInfo readInfo(std::span<const std::uint8_t> data, const std::string& name, int page);
  static ImageBuffer load(std::span<const std::uint8_t> data, const std::string& name, int page,
                          const LoadOptions& options, ImageInfo* info);
};

}  // namespace pelmora

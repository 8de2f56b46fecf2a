#pragma once
// The load side as the rest of the program sees it: page count, header-only read and full
// load of one page of a file, the reader chosen by extension and then by content.

#include <filesystem>
#include <string>

#include "decoders/image_reader.h"

namespace pelmora {

class ReaderRegistry;

class ImageInput {
 public:
  // Number of pages of a file (1 for single-image formats). Throws Error.
  static int pageCount(const std::filesystem::path& path);
  // Header-only read of page (0-based), format detected by content first, then by extension.
  // upright: the size the page has once turned as its EXIF orientation asks.
  static ImageInfo readInfo(const std::filesystem::path& path, int page = 0, bool upright = true);
  // The same with the options of the load it announces: options.upright as upright above, and
  // options.density for the size of a rendered page (PDF, SVG). The other fields are ignored.
  static ImageInfo readInfo(const std::filesystem::path& path, int page, const LoadOptions& options);
  // Full load of page (0-based), reader chosen by extension, then by content. info, when
  // given, receives the header values with the full size, also when options asked for a
  // reduced image. With options.upright (the default) the page is turned as its EXIF
  // orientation asks and info states the upright size.
  static ImageBuffer load(const std::filesystem::path& path, int page = 0,
                          const LoadOptions& options = {}, ImageInfo* info = nullptr);

  // Turns a page loaded as stored (options.upright off) as its EXIF orientation asks, and its
  // info with it (sizes swapped, marked turned). A page upright already is left as it is.
  static void turnUpright(ImageBuffer& image, ImageInfo& info);

  // The same on bytes already in memory; name only supplies the extension.
  static int pageCount(std::span<const std::uint8_t> data, const std::string& name);
  static ImageInfo readInfo(std::span<const std::uint8_t> data, const std::string& name, int page,
                            bool upright = true);
  static ImageInfo readInfo(std::span<const std::uint8_t> data, const std::string& name, int page,
                            const LoadOptions& options);
  static ImageBuffer load(std::span<const std::uint8_t> data, const std::string& name, int page,
                          const LoadOptions& options, ImageInfo* info);

  // The same against a registry other than the built-in one (used by tests).
  static int pageCount(const ReaderRegistry& registry, std::span<const std::uint8_t> data,
                       const std::string& name);
  static ImageInfo readInfo(const ReaderRegistry& registry, std::span<const std::uint8_t> data,
                            const std::string& name, int page, bool upright = true);
  static ImageInfo readInfo(const ReaderRegistry& registry, std::span<const std::uint8_t> data,
                            const std::string& name, int page, const LoadOptions& options);
  static ImageBuffer load(const ReaderRegistry& registry, std::span<const std::uint8_t> data,
                          const std::string& name, int page, const LoadOptions& options,
                          ImageInfo* info);
};

// The size text of a list row: width "x" height, two spaces, bits per pixel, "bit"
// ("1024x768  24bit").
std::string SizeText(const ImageInfo& info);

}  // namespace pelmora

#include "decoders/image_input.h"

#include <atomic>
#include <memory>

#include "decoders/mapped_file.h"
#include "decoders/reader_registry.h"
#include "image/error.h"
#include "image/transform.h"

namespace pelmora {

namespace {

const char kUnknownFormat[] = "unknown or unsupported image format";

const ReadableType* byExtension(const ReaderRegistry& registry, std::span<const std::uint8_t> data,
                                const std::string& name) {
  const ReadableType* t = registry.forExtension(lowerExtension(name));
  return t && t->reader->canRead(data) ? t : nullptr;
}

// Runs op with the preferred reader; when that fails and the other way of choosing finds a
// different reader, that one gets its turn. The error of the reader that accepted the bytes
// first is the one reported when both fail.
template <class Op>
auto withReader(const ReadableType* first, const ReadableType* second, Op op,
                const std::atomic<bool>* cancel = nullptr) {
  if (!first) first = second;
  if (!first) throw Error(kUnknownFormat);
  if (!second || second->reader == first->reader) return op(*first->reader);
  try {
    return op(*first->reader);
  } catch (const Error&) {
    if (cancel && cancel->load()) throw;
    try {
      return op(*second->reader);
    } catch (const Error&) {
    }
    throw;
  }
}

// The header as it looks once the page is turned upright.
void turnInfoUpright(ImageInfo& info) {
  if (isUpright(info)) return;
  if (orientationSwapsSides(info.orientation)) {
    std::swap(info.width, info.height);
    std::swap(info.dpiX, info.dpiY);
  }
  info.turnedUpright = true;
}

}  // namespace

// Header reads go by content, except that a reader chosen by the extension that also accepts
// the bytes is asked first: a camera raw file is a valid TIFF too, but only the raw reader
// reports the size the full load produces.
int ImageInput::pageCount(const ReaderRegistry& registry, std::span<const std::uint8_t> data,
                          const std::string& name) {
  const ReadableType* ext = byExtension(registry, data, name);
  const ReadableType* content = registry.forContent(data);
  return withReader(ext ? ext : content, ext ? content : nullptr,
                    [&](const ImageReader& r) { return r.pageCount(data); });
}

ImageInfo ImageInput::readInfo(const ReaderRegistry& registry, std::span<const std::uint8_t> data,
                               const std::string& name, int page, bool upright) {
  LoadOptions options;
  options.upright = upright;
  return readInfo(registry, data, name, page, options);
}

ImageInfo ImageInput::readInfo(const ReaderRegistry& registry, std::span<const std::uint8_t> data,
                               const std::string& name, int page, const LoadOptions& options) {
  const ReadableType* ext = byExtension(registry, data, name);
  const ReadableType* content = registry.forContent(data);
  ImageInfo info =
      withReader(ext ? ext : content, ext ? content : nullptr,
                 [&](const ImageReader& r) { return r.readInfoWith(data, page, options); });
  if (options.upright) turnInfoUpright(info);
  return info;
}

ImageBuffer ImageInput::load(const ReaderRegistry& registry, std::span<const std::uint8_t> data,
                             const std::string& name, int page, const LoadOptions& options,
                             ImageInfo* info) {
  ImageInfo local;
  ImageInfo& header = info ? *info : local;
  ImageBuffer image = withReader(
      byExtension(registry, data, name), registry.forContent(data),
      [&](const ImageReader& r) {
        if (!options.upright || (options.desiredWidth <= 0 && options.desiredHeight <= 0))
          return r.load(data, page, options, &header);
        // A desired size is meant for the upright page; a quarter turn swaps it for the reader.
        LoadOptions stored = options;
        if (const ImageInfo peek = r.readInfoWith(data, page, options);
            !isUpright(peek) && orientationSwapsSides(peek.orientation))
          std::swap(stored.desiredWidth, stored.desiredHeight);
        return r.load(data, page, stored, &header);
      },
      options.cancel);
  if (options.upright) turnUpright(image, header);
  return image;
}

void ImageInput::turnUpright(ImageBuffer& image, ImageInfo& info) {
  if (isUpright(info)) return;
  applyOrientation(image, info.orientation);
  turnInfoUpright(info);
}

int ImageInput::pageCount(std::span<const std::uint8_t> data, const std::string& name) {
  return pageCount(ReaderRegistry::instance(), data, name);
}

ImageInfo ImageInput::readInfo(std::span<const std::uint8_t> data, const std::string& name,
                               int page, bool upright) {
  return readInfo(ReaderRegistry::instance(), data, name, page, upright);
}

ImageInfo ImageInput::readInfo(std::span<const std::uint8_t> data, const std::string& name,
                               int page, const LoadOptions& options) {
  return readInfo(ReaderRegistry::instance(), data, name, page, options);
}

ImageBuffer ImageInput::load(std::span<const std::uint8_t> data, const std::string& name, int page,
                             const LoadOptions& options, ImageInfo* info) {
  return load(ReaderRegistry::instance(), data, name, page, options, info);
}

int ImageInput::pageCount(const std::filesystem::path& path) {
  MappedFile file(path);
  return pageCount(file.bytes(), path.string());
}

ImageInfo ImageInput::readInfo(const std::filesystem::path& path, int page, bool upright) {
  MappedFile file(path);
  return readInfo(file.bytes(), path.string(), page, upright);
}

ImageInfo ImageInput::readInfo(const std::filesystem::path& path, int page,
                               const LoadOptions& options) {
  MappedFile file(path);
  return readInfo(file.bytes(), path.string(), page, options);
}

ImageBuffer ImageInput::load(const std::filesystem::path& path, int page,
                             const LoadOptions& options, ImageInfo* info) {
  LoadOptions fromFile = options;
  fromFile.file = std::make_shared<const MappedFile>(path);
  return load(fromFile.file->bytes(), path.string(), page, fromFile, info);
}

std::string SizeText(const ImageInfo& info) {
  return std::to_string(info.width) + "x" + std::to_string(info.height) + "  " +
         std::to_string(info.bitsPerSample * info.samplesPerPixel) + "bit";
}

}  // namespace pelmora

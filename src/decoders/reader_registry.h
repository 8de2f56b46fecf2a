#pragma once
// The registry of readable types: code, description, extensions and the reader behind
// them. The reader for a file is chosen by its extension, then by its content.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/image_reader.h"

namespace pelmora {

struct ReadableType {
  FileTypeCode code = ftUnknown;
  std::string description;              // "JPEG Image"
  std::vector<std::string> extensions;  // lower case, without dot: {"jpg", "jpeg", ...}
  std::shared_ptr<const ImageReader> reader;
  bool fromMagick = false;  // added by the optional ImageMagick reader
  // The format may hold more than one page or frame, so a file of it is worth counting
  // (ImageMagick's types are counted all: the library knows, we do not).
  bool pages = false;

  // "*.jpg;*.jpeg;..." in lower case, in the order of extensions.
  std::string pattern() const;
};

class ReaderRegistry {
 public:
  ReaderRegistry();
  ~ReaderRegistry();
  ReaderRegistry(ReaderRegistry&&) noexcept;
  ReaderRegistry& operator=(ReaderRegistry&&) noexcept;

  // The registry with every built-in reader, and the ImageMagick reader when its library can be
  // loaded at run time. The library is started on first need, by a lookup the built-in readers
  // do not answer or by the list of types: starting it costs start-up time and memory that a
  // run of JPEG, PNG and TIFF files never needs. Lookups give what a registry holding both
  // from the start gives.
  static const ReaderRegistry& instance();

  // Adds a type, keeping the list in ascending code order (types with equal codes keep the
  // order they were added in, so the ImageMagick additions stay last).
  void add(ReadableType type);

  const std::vector<ReadableType>& types() const;

  // The reader registered for a lower- or upper-case extension (without dot), or null.
  const ReadableType* forExtension(std::string_view extension) const;
  // The first reader whose signature check accepts the bytes, or null.
  const ReadableType* forContent(std::span<const std::uint8_t> data) const;

 private:
  // The ImageMagick types added to the built-in ones when first needed (instance() only).
  struct Later;
  const std::vector<ReadableType>& complete() const;

  std::vector<ReadableType> types_;
  std::unique_ptr<Later> later_;
};

// The description under which a built-in type is listed ("TIFF Image"), empty for codes
// without one.
std::string_view readableTypeDescription(FileTypeCode code);
// The extensions of a code in the file-type table, lower case, without dot.
std::vector<std::string> extensionsOfType(FileTypeCode code);
// A built-in type with its listed description and table extensions.
ReadableType builtInType(FileTypeCode code, std::shared_ptr<const ImageReader> reader);

}  // namespace pelmora

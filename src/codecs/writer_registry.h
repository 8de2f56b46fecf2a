#pragma once
// The registry of writable types: one row per output format with its code, name, extensions,
// what it can hold and the writer behind it. The save front looks a row up by type code or by
// extension; the run asks it whether a source's own format can be written back. Adding a
// format is its writer file plus one row in writer_registry.cpp.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/image_writer.h"

namespace pelmora {

struct WritableType {
  FileTypeCode code = ftUnknown;
  std::string name;                     // "JPEG"
  std::vector<std::string> extensions;  // lower case, without dot; the first is the usual one
  WriterCapabilities capabilities;
  std::shared_ptr<const ImageWriter> writer;
};

class WriterRegistry {
 public:
  // The registry with every built-in writer.
  static const WriterRegistry& instance();

  // Adds a type; a later row for a code already present replaces it.
  void add(WritableType type);
  const std::vector<WritableType>& types() const { return types_; }

  // The row of a type code, or null when no writer exists for it.
  const WritableType* forType(FileTypeCode code) const;
  // The row whose extensions hold a lower- or upper-case extension (with or without its dot),
  // or null.
  const WritableType* forExtension(std::string_view extension) const;

 private:
  std::vector<WritableType> types_;
};

// Whether a writer exists for the type code.
bool isWritable(FileTypeCode code);

// The pixel format a page of format source is handed to a writer in: source itself when the
// writer accepts it, otherwise the nearest accepted one (deep grey prefers grey, every other
// format 24-bit colour, which every writer but the bilevel ones accepts).
PixelFormat handedFormat(PixelFormat source, const WriterCapabilities& capabilities);

}  // namespace pelmora

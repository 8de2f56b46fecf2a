#pragma once
// The optional ImageMagick reader: MagickWand is loaded at run time with dlopen and, when it
// is present, adds the formats that no built-in reader covers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decoders/image_reader.h"
#include "decoders/reader_registry.h"

namespace pelmora {

// Whether a MagickWand library could be loaded on this machine.
bool magickAvailable();

// Whether this process has tried to load and start the library (it is started on first need).
bool magickStarted();

// The memory (bytes) ImageMagick may hold for pixels before it moves them to its disk cache;
// 0 leaves the library's own limit. Its pixel limit follows ImageBuffer::pixelLimit(). Both are
// applied before every use and only ever lower the limits of the library's policy.
void setMagickMemoryLimit(std::int64_t bytes);
// The time ImageMagick may take to decode one file (default two minutes; 0 for none). A decode
// that passes it is stopped and the file refused with an Error; the process goes on.
void setMagickTimeLimit(std::chrono::milliseconds limit);
// The pixel and memory limits ImageMagick has now (0 when the library is absent), for tests.
std::int64_t magickPixelLimitInEffect();
std::int64_t magickMemoryLimitInEffect();

// The reader over MagickWand, or null when the library is absent. Its canRead asks ImageMagick
// to read the headers, which is not cheap; its type is registered last, so it is asked only
// about bytes that no built-in reader claims, or for its own extensions.
std::shared_ptr<const ImageReader> makeMagickReader();

// The extensions (lower case) of those formats that ImageMagick can decode, leaving out video,
// document, vector, script and pseudo formats and every extension registry already covers.
std::vector<std::string> magickOnlyExtensions(std::span<const std::string> formats,
                                              const ReaderRegistry& registry);

// Adds one type (code ftMagick, fromMagick set) with magickOnlyExtensions of what the loaded
// library reads; adds nothing when the library is absent. Call it after the built-in readers
// are registered. Returns whether a type was added.
bool registerMagickReaders(ReaderRegistry& registry);

}  // namespace pelmora

#pragma once
// The file filter of the open dialog and the extension rule of files dropped on the list,
// both built from the registry of readable types.

#include <filesystem>
#include <string>

namespace pelmora {

class ReaderRegistry;

// "|"-separated pairs of description and pattern: all images, all files, one pair per
// registered type, AVIF, and the types added by the ImageMagick reader.
std::string BuildOpenFilter(const ReaderRegistry& registry, const std::string& allImagesText,
                            const std::string& allFilesText);

// True when a reader is registered for the path's extension (video containers never count,
// ".avif" always does). Only the name is looked at: the caller rules out folders.
bool HasReaderForExtension(const std::filesystem::path& path);
bool HasReaderForExtension(const ReaderRegistry& registry, const std::filesystem::path& path);

}  // namespace pelmora

#pragma once
// Output names: the extension of a format entry, the base name of a source, and the output
// path with the clash rule (rename with -001, -002, ... or overwrite).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pelmora {

// The characters after the "*" up to, not including, the last character: "TIFF (*.tif)" gives
// ".tif". Empty when the text has no "*".
std::string OutputExtension(std::string_view itemText);

// The name without its extension: everything before the last ".", provided no "/" or "\\"
// follows that dot; a name without such a dot is returned whole.
std::string BaseName(std::string_view fileName);

// folder + base + extension when overwriting; when renaming, the first of base + extension,
// base-001 + extension, ..., base-999, base-1000, ... that does not exist yet. exists decides
// (defaults to the file system).
std::filesystem::path BuildOutputName(
    const std::filesystem::path& folder, const std::string& base, const std::string& extension,
    bool renameOnClash, const std::function<bool(const std::filesystem::path&)>& exists = {});

}  // namespace pelmora

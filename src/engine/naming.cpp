#include "engine/naming.h"

#include <cstdio>
#include <system_error>

namespace pelmora {

std::string OutputExtension(std::string_view itemText) {
  const auto star = itemText.find('*');
  if (star == std::string_view::npos || itemText.size() < star + 2) return {};
  return std::string(itemText.substr(star + 1, itemText.size() - star - 2));
}

std::string BaseName(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::string(fileName);
  if (fileName.find_first_of("/\\:", dot) != std::string_view::npos) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

std::filesystem::path BuildOutputName(
    const std::filesystem::path& folder, const std::string& base, const std::string& extension,
    bool renameOnClash, const std::function<bool(const std::filesystem::path&)>& exists) {
  std::filesystem::path candidate = folder / (base + extension);
  if (!renameOnClash) return candidate;
  auto taken = [&](const std::filesystem::path& p) {
    if (exists) return exists(p);
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };
  for (long n = 1; taken(candidate); ++n) {
    char number[32];
    std::snprintf(number, sizeof number, "%03ld", n);
    candidate = folder / (base + "-" + number + extension);
  }
  return candidate;
}

}  // namespace pelmora

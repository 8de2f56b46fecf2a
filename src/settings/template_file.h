#pragma once
// Templates (".ecv"): the conversion options, and the watermark image when the watermark is on,
// packed into one container:
//   "MIRSADOLTE", the first member's size as 8 zero-padded decimal digits, its bytes (a settings
//   profile with section "CONVERT"); then per further member its file name right-aligned in 20
//   characters, its size as 8 zero-padded digits and its bytes.
// Every member is unpacked into an exclusive temporary file that is removed again unless the
// caller takes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/convert_settings.h"
#include "settings/ini_file.h"
#include "settings/temp_file.h"

namespace pelmora {

inline constexpr std::string_view kTemplateMagic = "MIRSADOLTE";
inline constexpr std::string_view kTemplateExtension = ".ecv";
inline constexpr std::string_view kWatermarkMemberName = "Wpng.w";
// Templates are a few hundred bytes plus a watermark picture; larger files are refused unread.
inline constexpr std::uintmax_t kMaxTemplateBytes = 16u * 1024 * 1024;
// The program writes at most two members; reading stops after this many.
inline constexpr std::size_t kMaxTemplateMembers = 8;

// Writes the container: the first file as the settings member, then every further file that
// exists (missing ones are skipped). An existing target is replaced only when the whole
// container was written. Throws Error when the list is empty, its first file is missing, the
// target cannot be written, or the container would exceed kMaxTemplateBytes.
void PackFiles(const std::filesystem::path& target,
               const std::vector<std::filesystem::path>& files);

// Reads a container into temporary files in tempFolder (empty: the system temporary folder):
// the first member gets ".ini", a further member the extension of its stored name when that is
// letters and digits only (else none); stored names are used for nothing else. Throws Error for
// a file that is too large, not a template, or damaged.
std::vector<TempFile> UnpackFiles(const std::filesystem::path& container,
                                  const std::filesystem::path& tempFolder = {});

// The settings member of a template: section "CONVERT" with every template key.
IniFile templateSettingsProfile(const ConvertSettings& settings);
// Applies the template keys of profile in template order; the watermark details only when the
// template turns the watermark on. Nothing changes when a value is refused: throws Error.
void ApplyTemplateSettings(ConvertSettings& settings, const IniFile& profile);

struct TemplateFiles {
  // The current watermark picture (the app's "Temp/Wpng.w"). SaveTemplate packs it when the
  // watermark is on; LoadTemplate replaces it with the template's picture. May be empty.
  std::filesystem::path watermarkFile;
  // Where temporary files go; empty: the system temporary folder.
  std::filesystem::path tempFolder;
};

// Saves settings as a template at target. Throws Error.
void SaveTemplate(const std::filesystem::path& target, const ConvertSettings& settings,
                  const TemplateFiles& files);

struct TemplateLoadResult {
  // The watermark picture to load now: files.watermarkFile after it was replaced, or (when no
  // watermarkFile was given) a temporary file that the caller now owns and removes. None when
  // the template carries no picture or turns the watermark off (its picture is then deleted).
  std::optional<std::filesystem::path> watermark;
};

// Loads a template into settings. On any failure settings and the watermark file stay as they
// were and Error is thrown.
TemplateLoadResult LoadTemplate(const std::filesystem::path& source, ConvertSettings& settings,
                                const TemplateFiles& files);

}  // namespace pelmora

#pragma once
// The settings file "Convert.ini": sections "LANGUAGE", "UPGRADE" and "CONVERT", read once at
// start-up and written once at exit. Each key has its default, its range rule and the columns
// "read at start", "written at exit" and "in templates" of the key table (convert_settings.h).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/convert_settings.h"
#include "settings/ini_file.h"

namespace pelmora {

inline constexpr std::string_view kSettingsFileName = "Convert.ini";

// Program-wide values kept in the settings file beside the conversion options.
struct StoredSettings {
  std::string language = "English";  // the language
  int askUpdaterAtExit = 0;          // ask the updater at exit
  ConvertSettings convert;
};

// The keys the loader reads, in its order; the keys written at exit; the keys of a template in
// the order a template is applied.
std::vector<const SettingKey*> settingsLoadOrder();
std::vector<const SettingKey*> settingsSaveOrder();
std::vector<const SettingKey*> templateKeyOrder();

// Applies one value the way the loader does. The text is parsed per kind (decimal, or "$"/"0x"
// hexadecimal; booleans are true for any non-zero number); a value that is not a number, or
// none at all, gives the key's default; then the key's range rule applies. Setting "Type" runs
// the format-change rules (changeOutputFormat), and "Color" is checked against the depth list
// the current Type shows, so apply keys in settingKeys() order. An empty "SYPath" becomes
// appFolder; an empty "DefPath" (or the old "C:\") becomes defaultOutputFolder(). Returns the
// reason a value was refused (the field keeps its value), none otherwise.
std::optional<std::string> applySetting(StoredSettings& settings, const SettingKey& key,
                                        const std::optional<std::string>& value,
                                        const std::filesystem::path& appFolder = {});
// The text a key is written with.
std::string settingText(const StoredSettings& settings, const SettingKey& key);

struct SettingsLoadResult {
  StoredSettings settings;
  // Values refused, each in words the user understands (for instance an output format index
  // outside 0..19); the caller shows them before a run starts. Refused fields keep their
  // defaults.
  std::vector<std::string> refused;
};

// Reads the settings file into defaults in the loader's order. A missing or unreadable file
// gives the defaults.
SettingsLoadResult LoadSettings(const std::filesystem::path& file,
                                const std::filesystem::path& appFolder);
SettingsLoadResult LoadSettings(const IniFile& ini, const std::filesystem::path& appFolder);

// Writes every key written at exit into the settings file, keeping whatever else it holds
// (among it "DefPath" and "Pos", which are read but never written). Throws Error.
void SaveSettings(const std::filesystem::path& file, const StoredSettings& settings);
void SaveSettings(IniFile& ini, const StoredSettings& settings);

}  // namespace pelmora

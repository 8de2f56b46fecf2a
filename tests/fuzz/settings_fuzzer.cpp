// The settings file (Convert.ini): any bytes must load into settings, with refused values
// listed, or end in pelmora::Error; what was loaded must save and load again to the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/error.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const pelmora::IniFile ini = pelmora::IniFile::parse(text);
    const pelmora::SettingsLoadResult loaded = pelmora::LoadSettings(ini, "/nonexistent");
    pelmora::IniFile saved;
    pelmora::SaveSettings(saved, loaded.settings);
    const pelmora::SettingsLoadResult again = pelmora::LoadSettings(saved, "/nonexistent");
    pelmora::IniFile savedAgain;
    pelmora::SaveSettings(savedAgain, again.settings);
    if (saved.text() != savedAgain.text()) __builtin_trap();
  } catch (const pelmora::Error&) {
  }
  return 0;
}

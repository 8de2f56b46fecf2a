// Templates (.ecv): the container and its settings member. Any bytes must load into settings or
// end in pelmora::Error, leaving settings unchanged on failure.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "image/error.h"
#include "settings/convert_settings.h"
#include "settings/template_file.h"

namespace {

// One folder per process for the template file and the members it unpacks, removed at exit.
struct WorkFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("pelmora-fuzz-template-" + std::to_string(::getpid()));
  WorkFolder() { std::filesystem::create_directories(path); }
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& workFolder() {
  static const WorkFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = workFolder() / "input.ecv";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  pelmora::ConvertSettings settings;
  const pelmora::ConvertSettings before = settings;
  pelmora::TemplateFiles files;
  files.tempFolder = workFolder();
  try {
    const pelmora::TemplateLoadResult result = pelmora::LoadTemplate(file, settings, files);
    std::error_code ec;
    if (result.watermark) std::filesystem::remove(*result.watermark, ec);
  } catch (const pelmora::Error&) {
    if (settings.outputFormat != before.outputFormat || settings.watermark != before.watermark)
      __builtin_trap();
  }
  return 0;
}

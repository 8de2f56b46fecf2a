/*
 * Packs the settings and an optional watermark picture into one template container, and reads them
 * back. SaveTemplate writes the profile to a temporary .ini file. PackFiles joins the files with
 * 8-digit size fields and 20-character name fields and swaps the result over the target with
 * TempFile::replace. LoadTemplate reverses this: UnpackFiles splits the container into temporary
 * files, and ApplyTemplateSettings checks the first member against a copy of the settings. Only
 * then are the picture and the caller's settings changed.
 */
#include "settings/template_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "image/error.h"
#include "settings/settings_file.h"

namespace pelmora {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSizeDigits = 8;
constexpr std::size_t kNameField = 20;
// This is the largest number 8 digits hold; appendSize refuses bigger sizes rather than overflow
// the field.
constexpr std::uintmax_t kLargestSizeField = 99'999'999;
constexpr std::size_t kLongestExtension = 16;

std::string quoted(const fs::path& p) {
  return "\"" + p.string() + "\"";
}

// The whole file, refusing anything above maxBytes before reading it.
std::string readBounded(const fs::path& file, std::uintmax_t maxBytes) {
  std::error_code ec;
  // The size is checked before any read, so an oversized file costs no memory; with
  // kMaxTemplateBytes the message says 16 MB.
  const auto size = fs::file_size(file, ec);
  if (ec) throw Error("Cannot read " + quoted(file) + ": " + ec.message());
  if (size > maxBytes) {
    throw Error(quoted(file) + " is larger than " + std::to_string(maxBytes / (1024 * 1024)) +
                " MB, too large for a template");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("Cannot open " + quoted(file));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after the size check gives a short gcount and is reported, not padded with
  // zeros.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) throw Error("Cannot read " + quoted(file));
  return bytes;
}

void appendSize(std::string& out, std::size_t size) {
  if (size > kLargestSizeField)
    throw Error("A template member of " + std::to_string(size) +
                " bytes does not fit the container");
  const auto digits = std::to_string(size);
  // Sizes are zero-padded on the left, so 1234 becomes 00001234.
  out.append(kSizeDigits - digits.size(), '0');
  out += digits;
}

// The stored name of a further member: right-aligned in 20 characters. Only the extension is
// ever read back, so a longer name keeps its last 20 characters (a longer field could not be
// read back at all).
std::string nameField(const std::string& name) {
  // A 25-character name loses its first 5 characters; a 10-character name gets 10 leading spaces.
  if (name.size() >= kNameField) return name.substr(name.size() - kNameField);
  return std::string(kNameField - name.size(), ' ') + name;
}

// A size field: 8 decimal digits, surrounding spaces allowed; none when it is anything else.
std::optional<std::size_t> parseSize(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  if (field.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// The extension a member is unpacked with: the stored name's, when it is letters and digits.
std::string memberExtension(std::string_view name) {
  // Only the text after the last dot counts, so "Wpng.w" gives ".w". No dot, or an empty, overlong
  // or non-alphanumeric extension, gives none.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > kLongestExtension) return {};
  for (char c : ext) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return {};
  }
  return "." + std::string(ext);
}

TempFile writeMember(const fs::path& tempFolder, std::string_view extension,
                     std::string_view bytes) {
  auto file = TempFile::create(tempFolder, extension);
  file.write(bytes);
  file.close();
  return file;
}

bool isWatermarkDetail(const SettingKey& key) {
  // The key named exactly ShuiYin is never skipped by this test; only longer names starting with
  // it are.
  return key.name.starts_with("ShuiYin") && key.name != "ShuiYin";
}

}  // namespace

void PackFiles(const fs::path& target, const std::vector<fs::path>& files) {
  std::error_code ec;
  if (files.empty()) throw Error("There is nothing to save into the template " + quoted(target));
  if (!fs::is_regular_file(files.front(), ec)) {
    throw Error("The template settings " + quoted(files.front()) + " do not exist");
  }
  // A read-only target fails here, before the container is built.
  if (fs::exists(target, ec) && ::access(target.c_str(), W_OK) != 0) {
    throw Error("Cannot replace the template " + quoted(target) + ": " + std::strerror(errno));
  }

  std::string out(kTemplateMagic);
  const auto settings = readBounded(files.front(), kMaxTemplateBytes);
  appendSize(out, settings.size());
  out += settings;
  for (std::size_t i = 1; i < files.size(); ++i) {
    // Further files that are not regular files are skipped; only the settings member is required.
    if (!fs::is_regular_file(files[i], ec)) continue;
    const auto bytes = readBounded(files[i], kMaxTemplateBytes);
    out += nameField(files[i].filename().string());
    appendSize(out, bytes.size());
    out += bytes;
    // Reading stops once the cap is passed; the check below then throws.
    if (out.size() > kMaxTemplateBytes) break;
  }
  if (out.size() > kMaxTemplateBytes) {
    throw Error("The template " + quoted(target) +
                " would be larger than 16 MB; use a smaller "
                "watermark picture");
  }

  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The temporary file is placed in the target's folder so the rename stays within one file
  // system.
  auto temp = TempFile::create(folder, ".tmp");
  temp.write(out);
  temp.replace(target);
}

std::vector<TempFile> UnpackFiles(const fs::path& container, const fs::path& tempFolder) {
  const auto data = readBounded(container, kMaxTemplateBytes);
  const std::string_view view(data);
  const auto notTemplate = [&] { return Error(quoted(container) + " is not a template file"); };
  const auto damaged = [&] { return Error("The template " + quoted(container) + " is damaged"); };

  const std::size_t header = kTemplateMagic.size() + kSizeDigits;
  if (view.size() < header || !view.starts_with(kTemplateMagic)) throw notTemplate();
  const auto first = parseSize(view.substr(kTemplateMagic.size(), kSizeDigits));
  if (!first || *first < 1) throw notTemplate();
  // A first member that runs past the end means truncation, reported as damaged rather than as not
  // a template.
  if (*first > view.size() - header) throw damaged();

  std::vector<TempFile> members;
  members.push_back(writeMember(tempFolder, ".ini", view.substr(header, *first)));
  std::size_t pos = header + *first;
  while (pos < view.size() && members.size() < kMaxTemplateMembers) {
    // Trailing bytes too short for a member header end the list quietly. So does a size that is
    // not a positive number.
    if (view.size() - pos < kNameField + kSizeDigits) break;
    const auto name = view.substr(pos, kNameField);
    const auto size = parseSize(view.substr(pos + kNameField, kSizeDigits));
    if (!size || *size < 1) break;
    pos += kNameField + kSizeDigits;
    // The size is compared with what remains after the header, so a truncated member throws
    // damaged.
    if (*size > view.size() - pos) throw damaged();
    members.push_back(writeMember(tempFolder, memberExtension(name), view.substr(pos, *size)));
    pos += *size;
  }
  return members;
}

IniFile templateSettingsProfile(const ConvertSettings& settings) {
  StoredSettings stored;
  stored.convert = settings;
  IniFile profile;
  for (const SettingKey* key : templateKeyOrder()) {
    profile.setValue("CONVERT", key->name, settingText(stored, *key));
  }
  return profile;
}

void ApplyTemplateSettings(ConvertSettings& settings, const IniFile& profile) {
  StoredSettings work;
  work.convert = settings;
  std::string refused;
  for (const SettingKey* key : templateKeyOrder()) {
    // work.convert.watermark reflects keys already applied in this loop, so an earlier key in
    // templateKeyOrder decides whether the details are read.
    if (isWatermarkDetail(*key) && !work.convert.watermark) continue;
    std::optional<std::string> value = profile.value("CONVERT", key->name);
    // An absent key falls back to missingInTemplate when that is set; otherwise applySetting gets
    // no value.
    if (!value && !key->missingInTemplate.empty()) value = std::string(key->missingInTemplate);
    if (auto reason = applySetting(work, *key, value)) {
      // Reasons are gathered with spaces between them, so one Error names every refused key.
      refused += (refused.empty() ? "" : " ") + *reason;
    }
  }
  if (!refused.empty()) throw Error("The template cannot be used. " + refused);
  settings = std::move(work.convert);
}

void SaveTemplate(const fs::path& target, const ConvertSettings& settings,
                  const TemplateFiles& files) {
  auto member = TempFile::create(files.tempFolder, ".ini");
  member.write(templateSettingsProfile(settings).text());
  member.close();
  // member stays alive until PackFiles has read it, and is removed on return.
  std::vector<fs::path> list{member.path()};
  std::error_code ec;
  if (settings.watermark && !files.watermarkFile.empty() &&
      fs::is_regular_file(files.watermarkFile, ec)) {
    list.push_back(files.watermarkFile);
  }
  PackFiles(target, list);
}

TemplateLoadResult LoadTemplate(const fs::path& source, ConvertSettings& settings,
                                const TemplateFiles& files) {
  auto members = UnpackFiles(source, files.tempFolder);
  ConvertSettings loaded = settings;
  // The profile is applied to a copy, so a refusal throws before the caller's settings change; the
  // members' destructors then remove the unpacked files.
  ApplyTemplateSettings(loaded, IniFile::load(members.front().path()));

  TemplateLoadResult result;
  // A picture the template carries is used only when the template turns the watermark on;
  // otherwise it is dropped with the other temporary members.
  if (members.size() > 1 && loaded.watermark) {
    if (files.watermarkFile.empty()) {
      // release leaves the picture on disk, and the caller now owns its removal.
      result.watermark = members[1].release();
    } else {
      auto folder = files.watermarkFile.parent_path();
      if (folder.empty()) folder = ".";
      auto copy = TempFile::create(folder, ".tmp");
      // The bytes are copied into a new temporary file beside watermarkFile, because replace needs
      // the same file system and tempFolder may be elsewhere.
      copy.write(readBounded(members[1].path(), kMaxTemplateBytes));
      copy.replace(files.watermarkFile);
      result.watermark = files.watermarkFile;
    }
  }
  // Settings change only after the picture step, so a failed copy leaves them as they were.
  settings = std::move(loaded);
  return result;
}

}  // namespace pelmora

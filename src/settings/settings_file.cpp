/*
 * Maps the keys of the settings file onto StoredSettings fields and moves values between stored
 * text and those fields. fieldOf looks up a key name in a fixed table and returns a typed pointer
 * into the settings. applySetting parses text into that field by the key's kind, default and range
 * rule, and settingText turns the field back into text. LoadSettings applies each key of
 * settingsLoadOrder in turn and collects refusals. SaveSettings writes the settingsSaveOrder keys
 * into a profile that was loaded first, so the file's other contents stay. Checking "Color" reads
 * the current output format, so results depend on the order in which keys are applied.
 */
#include "settings/settings_file.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <variant>

#include "image/error.h"
#include "image/text_number.h"
#include "settings/edit_texts.h"
#include "settings/format_rules.h"
#include "settings/output_variants.h"

namespace pelmora {

namespace {

using Path = std::filesystem::path;
// A field holding a choice is an enum whose values are the stored numbers.
using FieldRef =
    std::variant<int*, bool*, std::string*, Path*, Color*, OutputFormat*, Rotation*, ResizeMode*,
                 Adjustment*, ColourProfileMode*, PreviewMode*, WatermarkPlace*, ResizeKernel*,
                 ColourTone*, PageNaming*, CropRequest*, PadRequest*, std::optional<UnsharpMask>*,
                 MarginUnit*, std::vector<OutputVariant>*>;

// The table is built once. Each captureless lambda converts to a function pointer and returns a
// pointer into the StoredSettings passed in, valid only while that object lives.
FieldRef fieldOf(StoredSettings& s, std::string_view name) {
  struct Entry {
    std::string_view name;
    FieldRef (*get)(StoredSettings&);
  };
  // clang-format off
#define PELMORA_FIELD(key, expr) Entry{key, [](StoredSettings& s) -> FieldRef { return &(expr); }}
  // clang-format on
  static const Entry kFields[] = {
      PELMORA_FIELD("Default", s.language),
      PELMORA_FIELD("Pos", s.askUpdaterAtExit),
      PELMORA_FIELD("CurPath", s.convert.lastSourceFolder),
      PELMORA_FIELD("BMPath", s.convert.lastTemplateFolder),
      PELMORA_FIELD("SYPath", s.convert.lastWatermarkFolder),
      PELMORA_FIELD("DefPath", s.convert.fallbackOutputFolder),
      PELMORA_FIELD("JPEG_Com", s.convert.jpegQualityChoice),
      PELMORA_FIELD("PNG_Com", s.convert.pngLevelChoice),
      PELMORA_FIELD("Tiff_Com", s.convert.tiffCompressionChoice),
      PELMORA_FIELD("JP2000_Com", s.convert.jpeg2000RateChoice),
      PELMORA_FIELD("PDF_Com", s.convert.pdfCompressionChoice),
      PELMORA_FIELD("PS_Com", s.convert.psCompressionChoice),
      PELMORA_FIELD("ICO_Com", s.convert.iconSizeChoice),
      PELMORA_FIELD("WEBP_Com", s.convert.webpQualityChoice),
      PELMORA_FIELD("AVIF_Com", s.convert.avifQualityChoice),
      PELMORA_FIELD("HEIC_Com", s.convert.heicQualityChoice),
      PELMORA_FIELD("JXL_Com", s.convert.jxlQualityChoice),
      PELMORA_FIELD("Prev", s.convert.preview),
      PELMORA_FIELD("DPI", s.convert.setResolution),
      PELMORA_FIELD("DPIvalue", s.convert.resolutionDpi),
      PELMORA_FIELD("Type", s.convert.outputFormat),
      PELMORA_FIELD("Color", s.convert.depthChoice),
      PELMORA_FIELD("Exif", s.convert.keepMetadata),
      PELMORA_FIELD("ColorProfile", s.convert.colourProfile),
      PELMORA_FIELD("KeepDate", s.convert.keepSourceDate),
      PELMORA_FIELD("Density", s.convert.density),
      PELMORA_FIELD("AutoRotate", s.convert.autoRotate),
      PELMORA_FIELD("PDFMargin", s.convert.pageMarginCm),
      PELMORA_FIELD("InOne", s.convert.mergeIntoOne),
      PELMORA_FIELD("IcoTran", s.convert.iconTransparency),
      PELMORA_FIELD("RemoveAlpha", s.convert.removeAlpha),
      PELMORA_FIELD("Rotate90", s.convert.rotate),
      PELMORA_FIELD("RotateIdx", s.convert.rotation),
      PELMORA_FIELD("Resize", s.convert.resize),
      PELMORA_FIELD("UseScale", s.convert.resizeByScale),
      PELMORA_FIELD("Scale", s.convert.scalePercent),
      PELMORA_FIELD("ResizeCut", s.convert.resizeMode),
      PELMORA_FIELD("Width", s.convert.resizeWidth),
      PELMORA_FIELD("Height", s.convert.resizeHeight),
      PELMORA_FIELD("Fill", s.convert.padWithFill),
      PELMORA_FIELD("FillColor", s.convert.fillColour),
      PELMORA_FIELD("ShuiYin", s.convert.watermark),
      PELMORA_FIELD("ShuiYinLR", s.convert.watermarkOffsetX),
      PELMORA_FIELD("ShuiYinTB", s.convert.watermarkOffsetY),
      PELMORA_FIELD("ShuiYinTrans", s.convert.watermarkOpacity),
      PELMORA_FIELD("ShuiYinScale", s.convert.watermarkScale),
      PELMORA_FIELD("ShuiYinPos", s.convert.watermarkPlace),
      PELMORA_FIELD("MemoryLimit", s.convert.memoryLimitMb),
      PELMORA_FIELD("DeepColor", s.convert.keepDeepColour),
      PELMORA_FIELD("ColorSame", s.convert.colourKindOfSource),
      PELMORA_FIELD("Animation", s.convert.keepAnimation),
      PELMORA_FIELD("PageNames", s.convert.pageNaming),
      PELMORA_FIELD("ResizeFilter", s.convert.resizeKernel),
      PELMORA_FIELD("ShrinkOnly", s.convert.shrinkOnly),
      PELMORA_FIELD("Crop", s.convert.crop),
      PELMORA_FIELD("Trim", s.convert.trimTolerance),
      PELMORA_FIELD("Pad", s.convert.pad),
      PELMORA_FIELD("PadColor", s.convert.padColour),
      PELMORA_FIELD("AutoLevels", s.convert.autoLevels),
      PELMORA_FIELD("AutoContrast", s.convert.autoContrast),
      PELMORA_FIELD("Saturation", s.convert.saturationPercent),
      PELMORA_FIELD("Tone", s.convert.tone),
      PELMORA_FIELD("Sharpen", s.convert.sharpen),
      PELMORA_FIELD("Text", s.convert.textStamp.pattern),
      PELMORA_FIELD("TextFont", s.convert.textStamp.font),
      PELMORA_FIELD("TextSize", s.convert.textStamp.sizePercent),
      PELMORA_FIELD("TextColor", s.convert.textStamp.colour),
      PELMORA_FIELD("TextOpacity", s.convert.textStamp.opacityPercent),
      PELMORA_FIELD("TextPos", s.convert.textStamp.place),
      PELMORA_FIELD("TextMargin", s.convert.textStamp.margin),
      PELMORA_FIELD("TextMarginUnit", s.convert.textStamp.marginUnit),
      PELMORA_FIELD("TextShadow", s.convert.textStamp.shadow),
      PELMORA_FIELD("MaxSize", s.convert.maxOutputBytes),
      PELMORA_FIELD("MaxSizeResize", s.convert.fitByDownscaling),
      PELMORA_FIELD("Variants", s.convert.variants),
      PELMORA_FIELD("Paper", s.convert.paper),
      PELMORA_FIELD("Bright", s.convert.brightness),
      PELMORA_FIELD("BrightValue", s.convert.brightnessStep),
      PELMORA_FIELD("Contrast", s.convert.contrast),
      PELMORA_FIELD("ContrastValue", s.convert.contrastStep),
  };
#undef PELMORA_FIELD
  // A linear search with an exact, case-sensitive match, unlike IniFile's own lookups.
  for (const auto& entry : kFields) {
    if (entry.name == name) return entry.get(s);
  }
  // A key missing from the table throws here instead of producing a refusal, and the caller gets
  // the exception.
  throw Error("Unknown setting \"" + std::string(name) + "\"");
}

// A whole integer within the range of int (see parseInteger for the text it accepts).
std::optional<long long> parseIntValue(std::string_view text) {
  // The bound check keeps the later conversions to int and to enums from overflowing.
  const auto value = parseInteger(text);
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max())
    return std::nullopt;
  return value;
}

// The texts of the edit steps: read into their typed field, or the reason they are refused
// (the field keeps its value). False for a field of another kind.
bool setEditText(const FieldRef& field, const std::string& text,
                 std::optional<std::string>& refused) {
  // A parse error becomes the refusal. The assignment never happens, so the field keeps its value.
  try {
    if (auto* crop = std::get_if<CropRequest*>(&field)) {
      **crop = parseCropText(text);
    } else if (auto* pad = std::get_if<PadRequest*>(&field)) {
      **pad = parsePadText(text);
    } else if (auto* mask = std::get_if<std::optional<UnsharpMask>*>(&field)) {
      **mask = parseSharpenText(text);
    } else {
      // False tells applySetting to try the other text kinds.
      return false;
    }
  } catch (const Error& e) {
    refused = e.what();
  }
  // True even when refused, so the caller returns refused, which may hold nothing.
  return true;
}

bool isOldWindowsDefault(std::string_view folder) {
  // Both "C:\" and "C:" are treated as the old default.
  return folder == "C:\\" || folder == "C:";
}

// Returns pointers into settingKeys() storage, in settingKeys() order.
std::vector<const SettingKey*> keysWhere(bool (*keep)(const SettingKey&)) {
  std::vector<const SettingKey*> keys;
  for (const auto& key : settingKeys()) {
    if (keep(key)) keys.push_back(&key);
  }
  return keys;
}

}  // namespace

std::vector<const SettingKey*> settingsLoadOrder() {
  return keysWhere([](const SettingKey& k) { return k.readAtStart; });
}

std::vector<const SettingKey*> settingsSaveOrder() {
  return keysWhere([](const SettingKey& k) { return k.writtenAtExit; });
}

std::vector<const SettingKey*> templateKeyOrder() {
  return keysWhere([](const SettingKey& k) { return k.inTemplates; });
}

std::optional<std::string> applySetting(StoredSettings& settings, const SettingKey& key,
                                        const std::optional<std::string>& value,
                                        const Path& appFolder) {
  // Every key that reaches applySetting needs an entry in fieldOf's table.
  const FieldRef field = fieldOf(settings, key.name);

  if (key.kind == SettingKind::Text) {
    // A missing value means the key's default text.
    std::string text = value ? *value : std::string(key.defaultText);
    // An unknown paper name has width 0. It is refused before any field is touched.
    if (key.name == "Paper" && paperByName(text).width == 0) {
      return "\"" + text + "\" is not a paper size";
    }
    // The crop, pad and sharpen texts are finished here, whether accepted or refused.
    if (std::optional<std::string> refused; setEditText(field, text, refused)) return refused;
    if (auto* variants = std::get_if<std::vector<OutputVariant>*>(&field)) {
      try {
        **variants = parseVariantList(text);
      } catch (const Error& e) {
        return e.what();
      }
      return std::nullopt;
    }
    // A text holding a line break is saved empty (it would end its line); it reads as empty
    // at once, so the settings in use are the ones the next start gets.
    if (text.find_first_of("\r\n") != std::string::npos) text.clear();
    // An empty watermark folder becomes the program's own folder.
    if (key.name == "SYPath" && text.empty()) text = appFolder.string();
    if (key.name == "DefPath" && (text.empty() || isOldWindowsDefault(text))) {
      text = defaultOutputFolder().string();
    }
    // Only string and Path fields take the text; a text key bound to any other field type changes
    // nothing.
    if (auto* s = std::get_if<std::string*>(&field)) **s = std::move(text);
    if (auto* p = std::get_if<Path*>(&field)) **p = Path(text);
    return std::nullopt;
  }

  // The key table's default text must parse as an int, because the dereference relies on it.
  const long long fallback = *parseIntValue(key.defaultText);
  // A value that is not a number falls back to the default without a refusal. For example "abc"
  // behaves like a missing key.
  long long number = value ? parseIntValue(*value).value_or(fallback) : fallback;
  // For example "5" gives 1 for a boolean key, while "0" stays 0.
  if (key.kind == SettingKind::Boolean) number = number != 0 ? 1 : 0;

  // The colour index counts in the list the current format shows.
  long long maximum = key.maximum;
  if (key.name == "Color") {
    // The maximum is the depth list's size minus one. A list of 4 entries allows indexes 0 to 3.
    maximum = depthListSize(depthListKind(settings.convert.outputFormat)) - 1;
  }
  // A density below the smallest one offered is that one; 0 stays: the readers' own.
  if (key.name == "Density" && number > 0 && number < 10) number = 10;
  if (number < key.minimum || number > maximum) {
    switch (key.outOfRange) {
      case OutOfRange::Clamp:
        // For example 150 against a range of 0 to 100 gives 100.
        number = std::clamp<long long>(number, key.minimum, maximum);
        break;
      case OutOfRange::UseDefault:
        number = fallback;
        break;
      // No message is given, and the field keeps what it held: the default on a fresh load.
      case OutOfRange::KeepCurrent:
        return std::nullopt;
      case OutOfRange::Refuse:
        // The range shown uses the adjusted maximum, so for "Color" it matches the list of the
        // current format.
        const auto range = std::to_string(key.minimum) + ".." + std::to_string(maximum);
        if (key.name == "Type") {
          return "The output format index " + std::to_string(number) + " is outside " + range +
                 "; no output format has that number.";
        }
        return "The value " + std::to_string(number) + " of \"" + std::string(key.name) +
               "\" is outside " + range + ".";
    }
  }

  if (key.name == "Type") {
    // "Type" goes through changeOutputFormat instead of a plain store, so the rules tied to a
    // format change run.
    changeOutputFormat(settings.convert, static_cast<OutputFormat>(number));
    return std::nullopt;
  }
  // Only bool, int, Color and enum fields take a number. Other field types are left as they are
  // for a numeric key.
  std::visit(
      [number](auto* p) {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, bool>) {
          *p = number != 0;
        } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, Color> ||
                             std::is_enum_v<T>) {
          // In range by now, so an enum gets one of its named choices.
          *p = static_cast<T>(number);
        }
      },
      field);
  return std::nullopt;
}

std::string settingText(const StoredSettings& settings, const SettingKey& key) {
  // The const_cast exists only to reuse fieldOf; the visitor below only reads through the pointer.
  const FieldRef field = fieldOf(const_cast<StoredSettings&>(settings), key.name);
  return std::visit(
      [](auto* p) -> std::string {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, bool>) {
          return *p ? "1" : "0";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return *p;
        } else if constexpr (std::is_same_v<T, Path>) {
          return p->string();
        } else if constexpr (std::is_same_v<T, CropRequest>) {
          return cropText(*p);
        } else if constexpr (std::is_same_v<T, PadRequest>) {
          return padText(*p);
        } else if constexpr (std::is_same_v<T, std::optional<UnsharpMask>>) {
          return sharpenText(*p);
        } else if constexpr (std::is_same_v<T, std::vector<OutputVariant>>) {
          return variantListText(*p);
        } else if constexpr (std::is_enum_v<T>) {
          // Enums are written as their stored number, which is what applySetting reads back.
          return std::to_string(static_cast<int>(*p));
        } else {
          // The remaining types, int and Color, are written with std::to_string.
          return std::to_string(*p);
        }
      },
      field);
}

// Starts from a default-constructed StoredSettings. Each refusal is prefixed with the file name
// and the section.
SettingsLoadResult LoadSettings(const IniFile& ini, const Path& appFolder) {
  SettingsLoadResult result;
  for (const SettingKey* key : settingsLoadOrder()) {
    if (auto refused =
            applySetting(result.settings, *key, ini.value(key->section, key->name), appFolder)) {
      result.refused.push_back(std::string(kSettingsFileName) + ", section " +
                               std::string(key->section) + ": " + *refused);
    }
  }
  return result;
}

SettingsLoadResult LoadSettings(const Path& file, const Path& appFolder) {
  IniFile ini;
  try {
    // A missing file gives an empty profile, and the catch turns read errors and oversized files
    // into one too, so every key takes its default.
    ini = IniFile::load(file);
  } catch (const Error&) {
    // An unreadable settings file is no reason to refuse starting: the defaults apply.
  }
  return LoadSettings(ini, appFolder);
}

void SaveSettings(IniFile& ini, const StoredSettings& settings) {
  for (const SettingKey* key : settingsSaveOrder()) {
    ini.setValue(key->section, key->name, settingText(settings, *key));
  }
}

void SaveSettings(const Path& file, const StoredSettings& settings) {
  IniFile ini;
  try {
    // Loading first keeps sections and keys this code does not write. A file that cannot be loaded
    // is replaced by a fresh profile.
    ini = IniFile::load(file);
  } catch (const Error&) {
    // What cannot be read is replaced by the current settings.
  }
  SaveSettings(ini, settings);
  // IniFile::save throws Error on failure, and that exception reaches the caller.
  ini.save(file);
}

}  // namespace pelmora

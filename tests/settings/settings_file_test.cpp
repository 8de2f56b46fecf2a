/*
 * Checks the settings file: the IniFile reader and writer, the key orders, and loading, applying
 * and saving StoredSettings. IniFile parses profile text and writes it back, keeping what it does
 * not change. LoadSettings reads an IniFile or a path plus the app folder into StoredSettings,
 * clamping or defaulting bad values and collecting refusals in `refused`. applySetting sets one
 * key from text and returns a message when it refuses, and settingText writes a key back as text.
 * SaveSettings writes to an IniFile or a file in settingsSaveOrder. The disk tests run in a fresh
 * temporary folder per test.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "image/error.h"
#include "settings/edit_texts.h"
#include "settings/format_rules.h"
#include "settings/ini_file.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// Turns keys into their names so an order can be compared with a literal list.
std::vector<std::string> namesOf(const std::vector<const SettingKey*>& keys) {
  std::vector<std::string> names;
  for (const auto* key : keys) names.emplace_back(key->name);
  return names;
}

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "/app" stands as the app folder, which the loader uses as the default watermark folder.
SettingsLoadResult loadText(const std::string& text) {
  return LoadSettings(IniFile::parse(text), "/app");
}

// ---------------------------------------------------------------------------------------------
// The profile reader and writer

TEST(IniFile, LooksUpLikeAWindowsProfile) {
  const auto ini = IniFile::parse(
      "\xEF\xBB\xBF; comment = not a key\r\n"
      "[Convert]\r\n"
      "  type = 3 \r\n"
      "TYPE=4\r\n"
      "CurPath=/a=b\r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Half=\"open\r\n"
      "[convert]\r\n"
      "Width=10\r\n"
      "[Other]\n"
      "Width=20\n");
  EXPECT_EQ(ini.value("CONVERT", "Type"), "3");  // case-insensitive, first match, trimmed
  EXPECT_EQ(ini.value("CONVERT", "CurPath"), "/a=b");
  // Surrounding quotes are removed and the spaces inside them kept; a quote without its partner is
  // kept as part of the value.
  EXPECT_EQ(ini.value("CONVERT", "Quoted"), "  spaced  ");
  EXPECT_EQ(ini.value("CONVERT", "Half"), "\"open");
  EXPECT_FALSE(ini.value("CONVERT", "Width"));  // only the first section of a name counts
  EXPECT_EQ(ini.value("other", "width"), "20");
  // A line starting with ";" is a comment, not a key.
  EXPECT_FALSE(ini.value("CONVERT", "; comment"));
  EXPECT_FALSE(ini.value("Missing", "Type"));
}

TEST(IniFile, WritingKeepsOrderReplacesInPlaceAndAppendsNewKeys) {
  auto ini = IniFile::parse("; top\n[A]\nx=1\ny=2\n\n[B]\nz=3\n");
  // Section and key match case-insensitively and are replaced in place. A new key goes after the
  // last key of its section, ahead of the blank line, and a new section is appended at the end
  // after a blank line.
  ini.setValue("a", "Y", "20");
  ini.setValue("A", "w", "4");
  ini.setValue("C", "v", "5");
  EXPECT_EQ(ini.text(), "; top\n[A]\nx=1\ny=20\nw=4\n\n[B]\nz=3\n\n[C]\nv=5\n");
}

TEST(IniFile, AValueWithALineBreakCannotPlantKeys) {
  IniFile ini;
  // The line break neither splits the value nor plants a Type key: CurPath reads back empty and
  // Type keeps 3.
  ini.setValue("CONVERT", "CurPath", "/tmp/x\nType=99");
  ini.setValue("CONVERT", "Type", "3");
  const auto back = IniFile::parse(ini.text());
  EXPECT_EQ(back.value("CONVERT", "Type"), "3");
  EXPECT_EQ(back.value("CONVERT", "CurPath"), "");
}

// ---------------------------------------------------------------------------------------------
// Orders

TEST(SettingsOrders, LoadSaveAndTemplateKeysInTheirOrder) {
  const std::vector<std::string> load{
      "Default",      "Pos",          "CurPath",   "BMPath",     "SYPath",
      "DefPath",      "JPEG_Com",     "PNG_Com",   "Tiff_Com",   "JP2000_Com",
      "PDF_Com",      "PS_Com",       "ICO_Com",   "WEBP_Com",   "AVIF_Com",
      "HEIC_Com",     "JXL_Com",      "Prev",      "DPI",        "DPIvalue",
      "Type",         "Color",        "Exif",      "PDFMargin",  "InOne",
      "IcoTran",      "RemoveAlpha",  "Rotate90",  "RotateIdx",  "Resize",
      "UseScale",     "Scale",        "ResizeCut", "Width",      "Height",
      "Fill",         "FillColor",    "ShuiYinLR", "ShuiYinTB",  "ShuiYinTrans",
      "ShuiYinScale", "ShuiYinPos",  // the photo options came later and follow
      "AutoRotate",   "ColorProfile", "KeepDate",  "Density",    "MemoryLimit",
      "DeepColor",    "ColorSame",    "Animation",
      // the edit steps and the resize filter came later still
      "ResizeFilter", "ShrinkOnly",   "Crop",      "Trim",       "Pad",
      "PadColor",     "AutoLevels",   "AutoContrast", "Saturation", "Tone",
      "Sharpen"};
  // The text stamp's keys came next, then the size budget and variants, then the page names. The text itself, like
  // ShuiYin, is kept by templates only.
  const auto withTextStamp = [](std::vector<std::string> keys, bool text = false) {
    if (text) keys.push_back("Text");
    for (const char* key : {"TextFont", "TextSize", "TextColor", "TextOpacity", "TextPos",
                            "TextMargin", "TextMarginUnit", "TextShadow", "MaxSize",
                            "MaxSizeResize", "Variants", "PageNames"})
      keys.push_back(key);
    return keys;
  };
  // Loading reads the keys above, then the text stamp keys, but not Text itself.
  EXPECT_EQ(namesOf(settingsLoadOrder()), withTextStamp(load));

  auto save = withTextStamp(load);  // everything read except the two keys that are never written
  std::erase(save, "Pos");
  std::erase(save, "DefPath");
  EXPECT_EQ(namesOf(settingsSaveOrder()), save);

  // Templates keep format and edit options but no folders, language, Pos, Prev or MemoryLimit;
  // they do keep ShuiYin and the stamp's Text.
  const std::vector<std::string> templ{
      "JPEG_Com",   "PNG_Com",      "Tiff_Com",  "JP2000_Com",   "PDF_Com",      "PS_Com",
      "ICO_Com",    "WEBP_Com",     "AVIF_Com",  "HEIC_Com",     "JXL_Com",      "DPI",
      "DPIvalue",   "Type",         "Color",     "Exif",         "PDFMargin",    "InOne",
      "IcoTran",    "RemoveAlpha",  "Rotate90",  "RotateIdx",    "Resize",       "UseScale",
      "Scale",      "ResizeCut",    "Width",     "Height",       "Fill",         "FillColor",
      "ShuiYin",    "ShuiYinLR",    "ShuiYinTB", "ShuiYinTrans", "ShuiYinScale", "ShuiYinPos",
      "AutoRotate", "ColorProfile", "KeepDate",  "Density",      "DeepColor",    "ColorSame",
      "Animation",  "ResizeFilter", "ShrinkOnly", "Crop",        "Trim",         "Pad",
      "PadColor",   "AutoLevels",   "AutoContrast", "Saturation", "Tone",        "Sharpen"};
  EXPECT_EQ(namesOf(templateKeyOrder()), withTextStamp(templ, true));
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST(LoadSettings, AnEmptyFileGivesTheDefaults) {
  // SYPath and DefPath are skipped because their defaults depend on the app folder and
  // defaultOutputFolder, which are checked below.
  const auto r = loadText("");
  EXPECT_TRUE(r.refused.empty());
  const StoredSettings defaults;
  for (const auto* key : settingsLoadOrder()) {
    if (key->name == "SYPath" || key->name == "DefPath") continue;
    EXPECT_EQ(settingText(r.settings, *key), settingText(defaults, *key)) << key->name;
  }
  EXPECT_EQ(r.settings.convert.lastWatermarkFolder, fs::path("/app"));
  EXPECT_EQ(r.settings.convert.fallbackOutputFolder, defaultOutputFolder());
  EXPECT_FALSE(r.settings.convert.watermark);
}

TEST(LoadSettings, AMissingFileGivesTheDefaults) {
  const auto r = LoadSettings(fs::path("/nonexistent/Convert.ini"), "/app");
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(storedNumber(r.settings.convert.outputFormat), 0);
  // A missing file is read like an empty one: format 0, depth index 1, English.
  EXPECT_EQ(r.settings.convert.depthChoice, 1);
  EXPECT_EQ(r.settings.language, "English");
}

struct ValueCase {
  const char* key;
  const char* stored;  // nullptr: the key is absent
  const char* loaded;
};

class LoadedValue : public testing::TestWithParam<ValueCase> {};

TEST_P(LoadedValue, IsParsedAndKeptInRange) {
  const auto& c = GetParam();
  std::string text = "[CONVERT]\n";
  // A null stored value leaves the key out, so the key's default is loaded.
  if (c.stored) text += std::string(c.key) + "=" + c.stored + "\n";
  const auto r = loadText(text);
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(settingText(r.settings, *findSettingKey(c.key)), c.loaded);
}

// DPIvalue is kept within 10 to 500 and Width at most 30000. A number too large for an int is not
// clamped but takes the default, as "99999999999" gives Width 640.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadedValue,
    testing::Values(
        // spin boxes clamp
        ValueCase{"DPIvalue", "5", "10"}, ValueCase{"DPIvalue", "900", "500"},
        ValueCase{"Scale", "3", "5"}, ValueCase{"Width", "99999", "30000"},
        ValueCase{"Height", "-7", "5"}, ValueCase{"PDFMargin", "9", "5"},
        ValueCase{"ShuiYinTrans", "300", "255"}, ValueCase{"ShuiYinScale", "1", "10"},
        ValueCase{"ShuiYinLR", "250", "250"},
        // lists without such an entry take the default
        ValueCase{"JPEG_Com", "19", "16"}, ValueCase{"PS_Com", "-1", "3"},
        ValueCase{"WEBP_Com", "19", "19"}, ValueCase{"WEBP_Com", "20", "14"},
        ValueCase{"HEIC_Com", "19", "10"},  // HEIC has no lossless entry
        ValueCase{"JXL_Com", "-1", "16"}, ValueCase{"AVIF_Com", "19", "19"},
        ValueCase{"RotateIdx", "7", "0"}, ValueCase{"Prev", "3", "0"},
        ValueCase{"ResizeCut", "2", "2"}, ValueCase{"FillColor", "16777216", "0"},
        ValueCase{"FillColor", "-1", "0"},
        // numbers: decimal with spaces and sign, Delphi-style hexadecimal; else the default
        ValueCase{"JPEG_Com", " 12 ", "12"}, ValueCase{"FillColor", "$FF", "255"},
        ValueCase{"FillColor", "0x00FF00", "65280"}, ValueCase{"DPIvalue", "abc", "72"},
        ValueCase{"DPIvalue", "72dpi", "72"}, ValueCase{"DPIvalue", "", "72"},
        ValueCase{"Width", "99999999999", "640"},
        // booleans: any non-zero number is true, anything else the default
        ValueCase{"DPI", "2", "1"}, ValueCase{"DPI", "-1", "1"}, ValueCase{"DPI", "yes", "0"},
        ValueCase{"UseScale", "0", "0"}, ValueCase{"UseScale", "true", "1"},
        // a position no button has presses nothing: the centre stays
        ValueCase{"ShuiYinPos", "0", "5"}, ValueCase{"ShuiYinPos", "10", "5"},
        // the photo options: files written before them turn photos upright, keep profiles
        ValueCase{"AutoRotate", nullptr, "1"}, ValueCase{"AutoRotate", "0", "0"},
        ValueCase{"ColorProfile", nullptr, "0"}, ValueCase{"ColorProfile", "2", "2"},
        ValueCase{"ColorProfile", "3", "0"}, ValueCase{"KeepDate", nullptr, "0"},
        ValueCase{"KeepDate", "1", "1"}, ValueCase{"ShuiYinPos", "3", "3"},
        // the density of drawn sources: 0 is the readers' own, 1..9 the smallest, 10..1200
        ValueCase{"Density", nullptr, "0"}, ValueCase{"Density", "72", "72"},
        ValueCase{"Density", "5", "10"}, ValueCase{"Density", "5000", "1200"},
        ValueCase{"Density", "-3", "0"},
        ValueCase{"ShuiYinPos", nullptr, "5"}));

TEST(LoadSettings, ColourIndexCountsInTheListOfTheLoadedFormat) {
  struct Case {
    int type, color, loaded;
  };
  // The colour index is checked against the list of the loaded Type even though Color comes first
  // in the file. Type 2 offers two items, so 5 becomes 1. Type 3 offers eight, so 5 stays and 8
  // becomes 1.
  const Case cases[] = {{2, 1, 1}, {2, 0, 0}, {2, 5, 1}, {9, 7, 1},
                        {3, 5, 5}, {3, 8, 1}, {0, 7, 7}, {15, 0, 0}};
  for (const auto& c : cases) {
    const auto r = loadText("[CONVERT]\nColor=" + std::to_string(c.color) +
                            "\nType=" + std::to_string(c.type) + "\n");
    EXPECT_EQ(storedNumber(r.settings.convert.outputFormat), c.type);
    EXPECT_EQ(r.settings.convert.depthChoice, c.loaded)
        << "type " << c.type << " color " << c.color;
  }
}

TEST(LoadSettings, AnOutputFormatIndexOutsideTheListIsRefusedWithAReason) {
  // A Type outside 0..19 is the one key refused with a message naming the value and the range. The
  // format stays 0, and Color=6 is kept because format 0's list has that item.
  for (const char* bad : {"20", "-1", "255"}) {
    const auto r = loadText(std::string("[CONVERT]\nType=") + bad + "\nColor=6\n");
    ASSERT_EQ(r.refused.size(), 1u) << bad;
    EXPECT_NE(r.refused[0].find(bad), std::string::npos) << r.refused[0];
    EXPECT_NE(r.refused[0].find("0..19"), std::string::npos) << r.refused[0];
    EXPECT_EQ(storedNumber(r.settings.convert.outputFormat), 0);
    EXPECT_EQ(r.settings.convert.depthChoice, 6);  // still checked against the list of format 0
  }
  // Not a number at all: the default, like every other key.
  const auto r = loadText("[CONVERT]\nType=PNG\n");
  // A Type that is no number is not refused; it takes the default silently.
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(storedNumber(r.settings.convert.outputFormat), 0);
}

TEST(LoadSettings, AJpeg2000ChoiceOutsideTheListGivesTheDefaultRate) {
  // 40 is past the 19 JPEG 2000 items, so the index becomes the default 6, the "7" item, and the
  // rate is 0.07.
  const auto r = loadText("[CONVERT]\nType=9\nJP2000_Com=40\n");
  EXPECT_EQ(r.settings.convert.jpeg2000RateChoice, 6);
  EXPECT_DOUBLE_EQ(jpeg2000Rate(r.settings.convert), 0.07);
}

TEST(LoadSettings, FoldersAndLanguage) {
  // Language and Pos are read from their own sections. An empty SYPath falls back to the app
  // folder.
  const auto r = loadText(
      "[LANGUAGE]\nDefault=Chinese\n[UPGRADE]\nPos=1\n"
      "[CONVERT]\nCurPath=/home/u/in\nBMPath=/home/u/tpl\nSYPath=\nDefPath=/srv/out\n");
  EXPECT_EQ(r.settings.language, "Chinese");
  EXPECT_EQ(r.settings.askUpdaterAtExit, 1);
  EXPECT_EQ(r.settings.convert.lastSourceFolder, fs::path("/home/u/in"));
  EXPECT_EQ(r.settings.convert.lastTemplateFolder, fs::path("/home/u/tpl"));
  EXPECT_EQ(r.settings.convert.lastWatermarkFolder, fs::path("/app"));
  EXPECT_EQ(r.settings.convert.fallbackOutputFolder, fs::path("/srv/out"));
  // The old default "C:\" names no folder here.
  EXPECT_EQ(loadText("[CONVERT]\nDefPath=C:\\\n").settings.convert.fallbackOutputFolder,
            defaultOutputFolder());
}

// A carriage return inside a line is part of the value, but such a value cannot be saved back:
// it reads as the empty value the next save writes, so a save and a load change nothing.
TEST(LoadSettings, AFolderWithALineBreakReadsAsItWillBeSaved) {
  // The CR keeps "ShuiYinPos=9" inside SYPath's value, and such values read as empty, so the
  // watermark folder falls back to "/app" and the source folder is empty.
  const auto r = loadText("[CONVERT]\nSYPath=/w\rShuiYinPos=9\nCurPath=/in\r\b\nBMPath=/t\n");
  EXPECT_EQ(r.settings.convert.lastWatermarkFolder, fs::path("/app"));
  EXPECT_EQ(r.settings.convert.lastSourceFolder, fs::path());
  EXPECT_EQ(r.settings.convert.lastTemplateFolder, fs::path("/t"));
  IniFile saved;
  // Saving into an IniFile in memory lets the round trip run without a file.
  SaveSettings(saved, r.settings);
  const auto again = LoadSettings(saved, "/app");
  EXPECT_EQ(again.settings.convert.lastWatermarkFolder, r.settings.convert.lastWatermarkFolder);
  EXPECT_EQ(again.settings.convert.lastSourceFolder, r.settings.convert.lastSourceFolder);
}

TEST(LoadSettings, TheWatermarkIsOffAfterEveryStart) {
  // ShuiYin=1 is ignored on loading, while ShuiYinPos=2 still sets the place to Top.
  const auto r = loadText("[CONVERT]\nShuiYin=1\nShuiYinPos=2\n");
  EXPECT_FALSE(r.settings.convert.watermark);
  EXPECT_EQ(r.settings.convert.watermarkPlace, WatermarkPlace::Top);
}

TEST(ApplySetting, APositionNoButtonHasKeepsTheCurrentOne) {
  StoredSettings s;
  s.convert.watermarkPlace = WatermarkPlace::TopRight;
  // "12" matches no button: no refusal, and the place is kept.
  EXPECT_FALSE(applySetting(s, *findSettingKey("ShuiYinPos"), "12"));
  EXPECT_EQ(s.convert.watermarkPlace, WatermarkPlace::TopRight);
}

TEST(ApplySetting, UnstoredKeysForTheCommandLine) {
  StoredSettings s;
  // Paper and BrightValue are keys for the command line and are missing from the save order.
  // "Letter" is refused and the paper stays. "150" is taken without a refusal, yet the step reads
  // 100.
  EXPECT_FALSE(applySetting(s, *findSettingKey("Paper"), "US Letter"));
  EXPECT_EQ(s.convert.paper, "US Letter");
  EXPECT_TRUE(applySetting(s, *findSettingKey("Paper"), "Letter"));
  EXPECT_EQ(s.convert.paper, "US Letter");
  EXPECT_FALSE(applySetting(s, *findSettingKey("BrightValue"), "150"));
  EXPECT_EQ(s.convert.brightnessStep, 100);
}

TEST(ApplySetting, TypeRunsTheFormatRules) {
  StoredSettings s;
  s.convert.resize = true;
  s.convert.depthChoice = 0;  // black and white
  // Type 15 is Icon, and applying it runs the format change that unticks resize. Type 2 then moves
  // the black-and-white index 0 to true colour.
  EXPECT_FALSE(applySetting(s, *findSettingKey("Type"), "15"));
  EXPECT_FALSE(s.convert.resize);
  EXPECT_FALSE(applySetting(s, *findSettingKey("Type"), "2"));
  EXPECT_EQ(s.convert.depthChoice, 1);  // true colour: JPEG offers no black and white
}

// ---------------------------------------------------------------------------------------------
// Saving

class SettingsFileOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelmora-ini-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so pattern ends up naming the folder it
    // created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "Convert.ini";
  }
  // remove_all deletes the folder together with anything a test wrote into it.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  fs::path file_;
};

TEST_F(SettingsFileOnDisk, RoundTripOfEveryWrittenKey) {
  StoredSettings s;
  s.language = "Chinese";
  auto& c = s.convert;
  c.lastSourceFolder = "/in dir";
  c.lastTemplateFolder = "/模板";
  c.lastWatermarkFolder = "/wm";
  // Every written key gets a non-default value so the round trip can tell a value that was saved
  // from a default.
  c.jpegQualityChoice = 1, c.pngLevelChoice = 2, c.tiffCompressionChoice = 3,
  c.jpeg2000RateChoice = 4, c.pdfCompressionChoice = 5, c.psCompressionChoice = 0;
  c.iconSizeChoice = 7, c.preview = PreviewMode::None, c.setResolution = true,
  c.resolutionDpi = 300;
  c.webpQualityChoice = 19, c.avifQualityChoice = 0, c.heicQualityChoice = 18,
  c.jxlQualityChoice = 3;
  c.outputFormat = OutputFormat::Png, c.depthChoice = 4;
  c.keepMetadata = c.mergeIntoOne = c.iconTransparency = c.removeAlpha = c.rotate = c.resize =
      c.padWithFill = true;
  c.resizeByScale = false;
  c.pageMarginCm = 2, c.rotation = Rotation::Mirror, c.scalePercent = 55,
  c.resizeMode = ResizeMode::Fit;
  c.resizeWidth = 1024;
  c.resizeHeight = 768, c.fillColour = 0x123456;
  c.watermarkOffsetX = 15, c.watermarkOffsetY = 25, c.watermarkOpacity = 100,
  c.watermarkScale = 250;
  c.watermarkPlace = WatermarkPlace::BottomRight;
  // The edit steps: typed requests written as text and read back to the same requests.
  c.resizeKernel = ResizeKernel::Mitchell, c.shrinkOnly = true;
  c.crop = parseCropText("16:9@bottom-right"), c.trimTolerance = 12;
  c.pad = parsePadText("800x600@top"), c.padColour = 0x00FF00;
  c.autoLevels = c.autoContrast = true, c.saturationPercent = -40, c.tone = ColourTone::Sepia;
  c.sharpen = UnsharpMask{0.8, 80, 2.5};
  SaveSettings(file_, s);

  const auto r = LoadSettings(file_, "/app");
  EXPECT_TRUE(r.refused.empty());
  // Every saved key must read back to the same text, and the typed edit requests must compare
  // equal.
  for (const auto* key : settingsSaveOrder()) {
    EXPECT_EQ(settingText(r.settings, *key), settingText(s, *key)) << key->name;
  }
  const ConvertSettings& loaded = r.settings.convert;
  EXPECT_EQ(loaded.crop, c.crop);
  EXPECT_EQ(loaded.pad, c.pad);
  EXPECT_EQ(loaded.sharpen, c.sharpen);
  EXPECT_EQ(loaded.resizeKernel, ResizeKernel::Mitchell);
  EXPECT_EQ(loaded.tone, ColourTone::Sepia);
  EXPECT_EQ(loaded.saturationPercent, -40);
  EXPECT_TRUE(loaded.shrinkOnly);
}

TEST_F(SettingsFileOnDisk, SavingKeepsWhatIsNeverWrittenAndWritesNoWatermarkSwitch) {
  // Pos and DefPath are never written and [Extra] is unknown, so saving must leave all three as
  // they were. Type is replaced with 13, the number of PDF.
  std::ofstream(file_) << "[UPGRADE]\nPos=1\n\n[CONVERT]\nDefPath=/srv/out\nType=5\n\n"
                          "[Extra]\nkeep=me\n";
  StoredSettings s;
  s.convert.watermark = true;
  s.convert.outputFormat = OutputFormat::Pdf;
  s.convert.fallbackOutputFolder = "/somewhere/else";
  SaveSettings(file_, s);

  const auto ini = IniFile::load(file_);
  EXPECT_EQ(ini.value("UPGRADE", "Pos"), "1");
  EXPECT_EQ(ini.value("CONVERT", "DefPath"), "/srv/out");
  EXPECT_EQ(ini.value("CONVERT", "Type"), "13");
  EXPECT_EQ(ini.value("Extra", "keep"), "me");
  // The watermark switch is not written even though it is on, and the language is written with its
  // default.
  EXPECT_FALSE(ini.value("CONVERT", "ShuiYin"));
  EXPECT_EQ(ini.value("LANGUAGE", "Default"), "English");
  // Only the settings file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SettingsFileOnDisk, ANewFileListsTheKeysInWritingOrder) {
  SaveSettings(file_, StoredSettings{});
  const auto text = readText(file_);
  // A new file starts with the LANGUAGE section, then CONVERT with CurPath as its first key.
  EXPECT_TRUE(text.starts_with("[LANGUAGE]\nDefault=English\n\n[CONVERT]\nCurPath=\n"));
  std::size_t last = 0;
  for (const auto* key : settingsSaveOrder()) {
    // Each key's "\nName=" must come after the previous key's, so the file follows the save order.
    const auto at = text.find("\n" + std::string(key->name) + "=");
    ASSERT_NE(at, std::string::npos) << key->name;
    EXPECT_GT(at, last) << key->name;
    last = at;
  }
}

TEST_F(SettingsFileOnDisk, AFolderThatCannotTakeTheFileIsReported) {
  // The parent folder does not exist, so the save throws Error instead of failing quietly.
  EXPECT_THROW(SaveSettings(dir_ / "missing" / "Convert.ini", StoredSettings{}), Error);
}

// The text stamp's keys reach their fields, out-of-range values take the key's rule, and
// saving writes them back as they were read. The text itself is not read from the settings
// file: the app starts without a stamp, as it starts without the watermark.
TEST(TextStampKeys, ReachTheirFieldsAndAreWrittenBack) {
  // Text is present in the file but the stamp still starts off. TextSize 80 is clamped to 50,
  // TextPos 3 is TopRight, and TextMarginUnit 1 is the percentage of the short side.
  const auto loaded = LoadSettings(
      IniFile::parse("[CONVERT]\nText=\xC2\xA9 {exif:Artist}\nTextFont=DejaVu Serif:bold\n"
                     "TextSize=80\nTextColor=255\nTextOpacity=40\nTextPos=3\nTextMargin=4\n"
                     "TextMarginUnit=1\nTextShadow=1\n"),
      "/app");
  const TextStamp& t = loaded.settings.convert.textStamp;
  EXPECT_FALSE(t.on());
  EXPECT_EQ(t.font, "DejaVu Serif:bold");
  EXPECT_EQ(t.sizePercent, 50);  // clamped
  EXPECT_EQ(t.colour, Color{0x0000FF});
  EXPECT_EQ(t.opacityPercent, 40);
  EXPECT_EQ(t.place, WatermarkPlace::TopRight);
  EXPECT_EQ(t.margin, 4);
  EXPECT_EQ(t.marginUnit, MarginUnit::PercentOfShortSide);
  EXPECT_TRUE(t.shadow);

  StoredSettings withText = loaded.settings;
  const SettingKey* text = findSettingKey("Text");
  ASSERT_NE(text, nullptr);
  // Applied as a setting, the pattern is taken whole, its ";" included, and settingText gives it
  // back unchanged.
  EXPECT_FALSE(applySetting(withText, *text, std::string("\xC2\xA9 {exif:Artist}; {date:%Y}")));
  EXPECT_EQ(withText.convert.textStamp.pattern, "\xC2\xA9 {exif:Artist}; {date:%Y}");
  EXPECT_EQ(settingText(withText, *text), "\xC2\xA9 {exif:Artist}; {date:%Y}");

  IniFile saved;
  SaveSettings(saved, withText);
  // The pattern is never saved even when set, while the other stamp keys round-trip.
  EXPECT_FALSE(saved.value("CONVERT", "Text"));
  const auto again = LoadSettings(saved, "/app").settings.convert.textStamp;
  EXPECT_EQ(again.font, t.font);
  EXPECT_EQ(again.place, t.place);
  EXPECT_EQ(again.marginUnit, t.marginUnit);

  // Without the keys the stamp is off, in white at the bottom right.
  const TextStamp none =
      LoadSettings(IniFile::parse("[CONVERT]\n"), "/app").settings.convert.textStamp;
  EXPECT_FALSE(none.on());
  EXPECT_EQ(none.font, "sans-serif");
  EXPECT_EQ(none.place, WatermarkPlace::BottomRight);
  EXPECT_EQ(none.colour, Color{0xFFFFFF});
}

}  // namespace
}  // namespace pelmora

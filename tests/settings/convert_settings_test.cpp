/*
 * Tests the settings tables and helpers. These cover output formats by index, text, extension and
 * file type; the colour-depth name lists and `DepthOf`; exact and case-insensitive paper lookups;
 * the ten-entry output-folder history of `RememberOutputFolder`; and `defaultOutputFolder`'s
 * search for a pictures folder inside a real temporary home. They also check that every entry of
 * `settingKeys` has a default inside its range, that lookup works, and that certain keys come in a
 * given order.
 */
#include "settings/convert_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "settings/settings_file.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// One row ties a list index to its displayed text, file extension and `FileTypeCode`.
struct FormatEntry {
  int index;
  const char* text;
  const char* extension;
  FileTypeCode fileType;
};

// Index 0 has no extension and an unknown file type; indexes 1..19 each name one written format.
const FormatEntry kFormats[] = {
    {0, "原始格式", "", ftUnknown},         {1, "BMP (*.bmp)", ".bmp", ftBMP},
    {2, "JPEG (*.jpg)", ".jpg", ftJPEG},    {3, "PNG (*.png)", ".png", ftPNG},
    {4, "GIF (*.gif)", ".gif", ftGIF},      {5, "TIFF (*.tif)", ".tif", ftTIFF},
    {6, "PCX (*.pcx)", ".pcx", ftPCX},      {7, "TGA (*.tga)", ".tga", ftTGA},
    {8, "PSD (*.psd)", ".psd", ftPSD},      {9, "JP2 (*.jp2)", ".jp2", ftJP2},
    {10, "J2K (*.j2k)", ".j2k", ftJ2K},     {11, "DCX (*.dcx)", ".dcx", ftDCX},
    {12, "WBMP (*.wbmp)", ".wbmp", ftWBMP}, {13, "PDF (*.pdf)", ".pdf", ftPDF},
    {14, "PS (*.ps)", ".ps", ftPS},         {15, "ICON (*.ico)", ".ico", ftICO},
    {16, "WEBP (*.webp)", ".webp", ftWEBP}, {17, "AVIF (*.avif)", ".avif", ftAVIF},
    {18, "HEIC (*.heic)", ".heic", ftHEIF}, {19, "JPEG XL (*.jxl)", ".jxl", ftJXL},
};

TEST(OutputFormats, IndexTextExtensionAndTypeAgree) {
  for (const auto& e : kFormats) {
    SCOPED_TRACE(e.text);
    const auto format = outputFormatFromIndex(e.index);
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(outputFormatText(*format), e.text);
    // Looking the format up by text must give the same format as looking it up by index.
    EXPECT_EQ(outputFormatFromText(e.text), format);
    EXPECT_EQ(outputFormatExtension(*format), e.extension);
    EXPECT_EQ(outputFormatFileType(*format), e.fileType);
    // The written extension is one the readers recognise as the same type.
    if (e.index > 0) {
      // Skipping index 0 matters because its empty extension names no type.
      EXPECT_EQ(fileTypeFromExtension(e.extension), e.fileType);
    }
  }
}

TEST(OutputFormats, UnknownIndexOrTextGivesNone) {
  EXPECT_FALSE(outputFormatFromIndex(-1));
  // 20 is one past the last index, 19.
  EXPECT_FALSE(outputFormatFromIndex(20));
  // Text lookup is exact, so a lower-case variant of a listed text finds nothing.
  EXPECT_FALSE(outputFormatFromText("bmp (*.bmp)"));
  EXPECT_FALSE(outputFormatFromText("Same as source"));
}

TEST(DepthNames, PositionsMatchTheDepthOrder) {
  EXPECT_EQ(chineseDepthNames()[0], "黑白");
  EXPECT_EQ(chineseDepthNames()[7], "24位真彩");
  EXPECT_EQ(englishDepthNames()[1], "Gray scale");
  // `DepthNamesGreyTrue` picks the grey and true-colour names out of whichever list it is given.
  const auto pair = DepthNamesGreyTrue(englishDepthNames());
  EXPECT_EQ(pair[0], "Gray scale");
  EXPECT_EQ(pair[1], "True color");
  // `DepthOf` must undo indexing at every position below `kColorDepthCount`, in both lists.
  for (int i = 0; i < kColorDepthCount; ++i) {
    EXPECT_EQ(DepthOf(chineseDepthNames()[static_cast<std::size_t>(i)], chineseDepthNames()), i);
    EXPECT_EQ(DepthOf(englishDepthNames()[static_cast<std::size_t>(i)], englishDepthNames()), i);
  }
}

TEST(DepthNames, DepthOfNeedsTheExactTextOfTheGivenList) {
  EXPECT_EQ(DepthOf("256色", chineseDepthNames()), 6);
  // A name is found only in its own list; −1 means no match.
  EXPECT_EQ(DepthOf("256 Color", chineseDepthNames()), -1);
  // Case matters, so lower-case text is not found.
  EXPECT_EQ(DepthOf("gray scale", englishDepthNames()), -1);
  EXPECT_EQ(DepthOf("", englishDepthNames()), -1);
}

TEST(Papers, TableAndLookup) {
  const auto& table = paperTable();
  EXPECT_EQ(table.front().name, "A0");
  EXPECT_EQ(table.back().name, "US Tabloid");
  // These are width and height pairs. `paperByName` is exact, so "a4", "Auto" and empty text all
  // give 0 × 0.
  const std::tuple<const char*, int, int> cases[] = {
      {"A4", 595, 842},        {"A0", 2380, 3368}, {"B5", 501, 709}, {"US Ledger", 1224, 792},
      {"US Legal", 612, 1008}, {"a4", 0, 0},       {"Auto", 0, 0},   {"", 0, 0}};
  for (const auto& [name, width, height] : cases) {
    const auto paper = paperByName(name);
    EXPECT_EQ(paper.width, width) << name;
    EXPECT_EQ(paper.height, height) << name;
  }
}

TEST(Papers, LookupWithoutRegardToCaseKnowsAuto) {
  struct Lookup {
    const char* name;
    const char* found;  // null: not in the table
  } lookups[] = {{"a4", "A4"},
                 {"A0", "A0"},
                 {"us letter", "US Letter"},
                 {"US TABLOID", "US Tabloid"},
                 {"Auto", "Auto"},
                 {"A7", nullptr},
                 {"", nullptr},
                 {"A4 ", nullptr}};
  for (const Lookup& l : lookups) {
    const auto paper = paperIgnoringCase(l.name);
    ASSERT_EQ(paper.has_value(), l.found != nullptr) << l.name;
    if (!paper) continue;
    EXPECT_EQ(paper->name, l.found);
    // An entry found without regard to case must have the same sizes as the exact lookup of its
    // name.
    EXPECT_EQ(paper->width, paperByName(l.found).width) << l.name;
    EXPECT_EQ(paper->height, paperByName(l.found).height) << l.name;
  }
  // "Auto" is known to this lookup but has no size.
  EXPECT_EQ(paperIgnoringCase("auto")->width, 0);
}

TEST(RememberOutputFolder, MovesOrInsertsAtTheTopAndKeepsTen) {
  using H = std::vector<std::string>;
  struct Case {
    H before;
    std::string folder;
    H after;
  };
  H ten;
  for (int i = 0; i < 10; ++i) ten.push_back("/f" + std::to_string(i));
  H newOnTop{"/new"};
  // A new folder goes on top and the oldest, /f9, is dropped to keep ten.
  newOnTop.insert(newOnTop.end(), ten.begin(), ten.begin() + 9);
  // A folder already listed moves to the top, and the others keep their order.
  H f7OnTop{"/f7", "/f0", "/f1", "/f2", "/f3", "/f4", "/f5", "/f6", "/f8", "/f9"};
  const Case cases[] = {
      {{}, "/a", {"/a"}},
      {{"/a", "/b"}, "/a", {"/a", "/b"}},
      {{"/a", "/b", "/c"}, "/c", {"/c", "/a", "/b"}},
      {{"/a", "/b"}, "/c", {"/c", "/a", "/b"}},
      {ten, "/new", newOnTop},
      {ten, "/f7", f7OnTop},
      {ten, "/f0", ten},
      // Names that differ in case are different folders here.
      {{"/Pics", "/b"}, "/pics", {"/pics", "/Pics", "/b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RememberOutputFolder(c.before, c.folder), c.after) << c.folder;
  }
}

TEST(RememberOutputFolder, TrimsAnOverlongHistoryToTen) {
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("/f" + std::to_string(i));
  // /f0 is already on top, so only the trim acts: the first ten stay and the last one is /f9.
  const auto after = RememberOutputFolder(twelve, "/f0");
  ASSERT_EQ(after.size(), 10u);
  EXPECT_EQ(after.back(), "/f9");
}

// The fixture gives each test a fresh, empty home and removes it afterwards.
class UserFolders : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelmora-home-XXXXXX").string();
    // `mkdtemp` replaces the XXXXXX in place and returns null when it fails.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(UserFolders, PicturesFolderIsFoundInOrderOfPreference) {
  const auto env = [&](std::string pictures, std::string config) {
    // The fields are home, the pictures variable and the config home, in that order; empty text
    // means unset.
    return UserFolderEnvironment{home_.string(), std::move(pictures), std::move(config)};
  };
  // Nothing there: the home folder.
  EXPECT_EQ(defaultOutputFolder(env("", "")), home_);
  // ~/Pictures when it exists.
  fs::create_directories(home_ / "Pictures");
  EXPECT_EQ(defaultOutputFolder(env("", "")), home_ / "Pictures");
  // The user-dirs file, with $HOME expanded, beats ~/Pictures.
  fs::create_directories(home_ / ".config");
  fs::create_directories(home_ / "Bilder");
  // Only the `XDG_PICTURES_DIR` line counts; the comment and the desktop entry are skipped.
  std::ofstream(home_ / ".config" / "user-dirs.dirs")
      << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_EQ(defaultOutputFolder(env("", "")), home_ / "Bilder");
  // A user-dirs file under XDG_CONFIG_HOME replaces the one under ~/.config.
  fs::create_directories(home_ / "cfg");
  fs::create_directories(home_ / "Fotos");
  std::ofstream(home_ / "cfg" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
  EXPECT_EQ(defaultOutputFolder(env("", (home_ / "cfg").string())), home_ / "Fotos");
  // The environment variable wins when it names a folder, and is ignored when it does not.
  fs::create_directories(home_ / "Env");
  EXPECT_EQ(defaultOutputFolder(env((home_ / "Env").string(), "")), home_ / "Env");
  // A pictures variable naming a missing folder is ignored. With no config home given, the file
  // under ~/.config applies, which gives Bilder.
  EXPECT_EQ(defaultOutputFolder(env((home_ / "Missing").string(), "")), home_ / "Bilder");
}

TEST_F(UserFolders, AUserDirsEntryNamingAMissingFolderFallsBack) {
  fs::create_directories(home_ / ".config");
  std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Gone\"\n";
  // The file's entry names a missing folder and there is no ~/Pictures, so home is used.
  EXPECT_EQ(defaultOutputFolder(UserFolderEnvironment{home_.string(), "", ""}), home_);
}

// ---------------------------------------------------------------------------------------------

TEST(SettingKeys, EveryDefaultLiesInItsRangeAndMatchesTheRecord) {
  // A default-constructed record supplies the values that each key's default text must match.
  const StoredSettings defaults;
  for (const auto& key : settingKeys()) {
    SCOPED_TRACE(std::string(key.name));
    EXPECT_FALSE(key.meaning.empty());
    EXPECT_EQ(findSettingKey(key.name), &key);
    if (key.kind == SettingKind::Text) {
      // `DefPath` is the one text key whose default is not compared with the record.
      if (key.name != "DefPath") {
        EXPECT_EQ(settingText(defaults, key), key.defaultText);
      }
      continue;
    }
    // The default text of a number key must parse as an integer within minimum..maximum.
    const int value = std::stoi(std::string(key.defaultText));
    EXPECT_GE(value, key.minimum);
    EXPECT_LE(value, key.maximum);
    EXPECT_EQ(settingText(defaults, key), key.defaultText);
  }
}

TEST(SettingKeys, LookupIgnoresCaseAndRejectsUnknownNames) {
  // Lookup ignores case: "jpeg_com" finds the key stored as "JPEG_Com".
  ASSERT_NE(findSettingKey("jpeg_com"), nullptr);
  EXPECT_EQ(findSettingKey("jpeg_com")->name, "JPEG_Com");
  EXPECT_EQ(findSettingKey("Quality"), nullptr);
}

TEST(SettingKeys, TypeIsAppliedBeforeColourAndShuiYinBeforeItsDetails) {
  // Returns `keys.size()` for a missing name, so a missing key makes the order checks fail.
  const auto position = [](std::string_view name) {
    const auto& keys = settingKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].name == name) return i;
    }
    return keys.size();
  };
  // The test requires "Type" to come before "Color" and "ShuiYin" to come before each of its
  // detail keys in the table.
  EXPECT_LT(position("Type"), position("Color"));
  for (const char* detail :
       {"ShuiYinLR", "ShuiYinTB", "ShuiYinTrans", "ShuiYinScale", "ShuiYinPos"}) {
    EXPECT_LT(position("ShuiYin"), position(detail)) << detail;
  }
}

}  // namespace
}  // namespace pelmora

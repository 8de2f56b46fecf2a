/*
 * Tests the template container and the functions that save, load, pack and unpack it. A container
 * holds ten magic characters, an 8-digit decimal size and the settings member. Further members
 * follow, each as a 20-character name field, an 8-digit size and its bytes. `SaveTemplate` stores
 * the CONVERT settings and, with the watermark on, the picture from
 * `TemplateFiles::watermarkFile`. `LoadTemplate` unpacks into `TemplateFiles::tempFolder` and
 * fills a shown `ConvertSettings`, leaving folders and preview untouched. The fixture gives each
 * test a fresh folder, and most tests end by checking that the temp folder was left empty.
 */
#include "settings/template_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "image/error.h"
#include "settings/format_rules.h"
#include "settings/settings_file.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// The settings member of a template saved with the defaults, key by key.
const std::string kDefaultMember =
    "[CONVERT]\nJPEG_Com=16\nPNG_Com=5\nTiff_Com=1\nJP2000_Com=6\nPDF_Com=4\nPS_Com=3\n"
    "ICO_Com=0\nWEBP_Com=14\nAVIF_Com=10\nHEIC_Com=10\nJXL_Com=16\nDPI=0\nDPIvalue=72\nType="
    "0\nColor=1\nExif=0\nPDFMargin=0\nInOne=0\n"
    "IcoTran=0\nRemoveAlpha=0\nRotate90=0\nRotateIdx=0\nResize=0\nUseScale=1\nScale=100\n"
    "ResizeCut=0\nWidth=640\nHeight=480\nFill=0\nFillColor=0\nShuiYin=0\nShuiYinLR=0\n"
    "ShuiYinTB=0\nShuiYinTrans=255\nShuiYinScale=100\nShuiYinPos=5\n"
    "AutoRotate=1\nColorProfile=0\nKeepDate=0\nDensity=0\nDeepColor=1\nColorSame=0\nAnimation=1\n"
    "ResizeFilter=0\nShrinkOnly=0\nCrop=\nTrim=-1\nPad=\nPadColor=16777215\nAutoLevels=0\n"
    "AutoContrast=0\nSaturation=0\nTone=0\nSharpen=\n"
    // the text stamp
    "Text=\nTextFont=sans-serif\nTextSize=5\nTextColor=16777215\nTextOpacity=100\nTextPos=9\n"
    "TextMargin=10\nTextMarginUnit=0\nTextShadow=0\n"
    // the size budget and variants
    "MaxSize=0\nMaxSizeResize=0\nVariants=\n"
    // how pages are named
    "PageNames=1\n";

std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Zero-pads a length to the 8 digits of the size field, for example 17 becomes "00000017".
std::string size8(std::size_t n) {
  auto digits = std::to_string(n);
  return std::string(8 - digits.size(), '0') + digits;
}

// A container put together by hand: settings member, then (name field, bytes) pairs.
std::string container(const std::string& settings,
                      const std::vector<std::pair<std::string, std::string>>& more = {}) {
  // For "[CONVERT]\nType=3\n" this gives the magic, then "00000017", then the 17 settings bytes,
  // 35 bytes in all.
  std::string out = "MIRSADOLTE" + size8(settings.size()) + settings;
  for (const auto& [name, bytes] : more) out += name + size8(bytes.size()) + bytes;
  return out;
}

class Templates : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelmora-ecv-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The temp folder and the watermark's folder must exist beforehand, because temporary files
    // can only be created in an existing folder.
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "app" / "Temp");
    files_.tempFolder = dir_ / "tmp";
    files_.watermarkFile = dir_ / "app" / "Temp" / "Wpng.w";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Counts whatever is still in the temp folder; after every save or load it should be zero.
  std::size_t leftoverTempFiles() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_ / "tmp"), fs::directory_iterator()));
  }

  fs::path dir_;
  TemplateFiles files_;
  // 8 signature bytes plus the 13 bytes of "picture bytes" make 21, the size expected after the
  // name field below.
  const std::string picture_ = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes";
};

TEST_F(Templates, WithTheWatermarkOffOnlyTheSettingsMemberIsStored) {
  writeBytes(files_.watermarkFile, picture_);
  // The watermark picture exists but the default settings leave the watermark off, so the picture
  // must not be stored.
  SaveTemplate(dir_ / "a.ecv", ConvertSettings{}, files_);
  const auto bytes = readBytes(dir_ / "a.ecv");
  EXPECT_EQ(bytes, "MIRSADOLTE" + size8(kDefaultMember.size()) + kDefaultMember);
  // 18 is the header: 10 magic characters plus the 8-digit size.
  EXPECT_EQ(bytes.size(), 18 + kDefaultMember.size());
  // Five zeros before the number only match if the default member's length has exactly three
  // digits.
  EXPECT_EQ(bytes.substr(10, 8), "00000" + std::to_string(kDefaultMember.size()));
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

TEST_F(Templates, WithTheWatermarkOnThePictureFollowsUnderItsName) {
  writeBytes(files_.watermarkFile, picture_);
  ConvertSettings s;
  s.watermark = true;
  SaveTemplate(dir_ / "b.ecv", s, files_);
  std::string member = kDefaultMember;
  // The first "ShuiYin=0" is the watermark switch itself; "ShuiYinLR=0" and the keys after it do
  // not contain that text.
  member.replace(member.find("ShuiYin=0"), 9, "ShuiYin=1");
  const std::string expected =
      "MIRSADOLTE" + size8(member.size()) + member + "              Wpng.w" + "00000021" + picture_;
  EXPECT_EQ(readBytes(dir_ / "b.ecv"), expected);
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

TEST_F(Templates, AMissingWatermarkPictureIsLeftOut) {
  ConvertSettings s;
  s.watermark = true;
  SaveTemplate(dir_ / "c.ecv", s, files_);
  const auto bytes = readBytes(dir_ / "c.ecv");
  // With the watermark file absent, the container is only the header and the settings member, even
  // though the watermark is on.
  EXPECT_EQ(bytes.size(), 18 + kDefaultMember.size());
}

TEST_F(Templates, LoadingRestoresFormatAndDepthWhateverIsShown) {
  ConvertSettings saved;
  changeOutputFormat(saved, OutputFormat::Jpeg);
  saved.depthChoice = 0;  // grey scale
  saved.jpegQualityChoice = 4;
  saved.rotate = true;
  saved.fillColour = 0xABCDEF;
  SaveTemplate(dir_ / "t.ecv", saved, files_);

  ConvertSettings shown;
  changeOutputFormat(shown, OutputFormat::Bmp);
  // These shown values differ from the saved ones, so the checks below prove the template
  // overwrote them.
  shown.depthChoice = 6;
  shown.outputFolder = "/out";
  shown.lastSourceFolder = "/in";
  shown.preview = PreviewMode::Converted;
  const auto result = LoadTemplate(dir_ / "t.ecv", shown, files_);
  EXPECT_FALSE(result.watermark);
  EXPECT_EQ(storedNumber(shown.outputFormat), static_cast<int>(OutputFormat::Jpeg));
  EXPECT_EQ(selectedDepth(shown), ColorDepth::Grey);
  EXPECT_EQ(shown.jpegQualityChoice, 4);
  EXPECT_TRUE(shown.rotate);
  EXPECT_EQ(shown.fillColour, 0xABCDEFu);
  // Folders and the preview mode are not part of a template.
  EXPECT_EQ(shown.outputFolder, fs::path("/out"));
  EXPECT_EQ(shown.lastSourceFolder, fs::path("/in"));
  EXPECT_EQ(shown.preview, PreviewMode::Converted);
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

TEST_F(Templates, AnIconTemplateKeepsResizingOff) {
  ConvertSettings saved;
  saved.resize = true;
  changeOutputFormat(saved, OutputFormat::Icon);
  SaveTemplate(dir_ / "i.ecv", saved, files_);
  EXPECT_NE(readBytes(dir_ / "i.ecv").find("\nResize=0\n"), std::string::npos);
  ConvertSettings shown;
  shown.resize = true;
  LoadTemplate(dir_ / "i.ecv", shown, files_);
  EXPECT_FALSE(shown.resize);
}

TEST_F(Templates, TheWatermarkPictureReplacesTheCurrentOneWhenTheTemplateTurnsItOn) {
  // The template turns the watermark on and sets position 7, which the test expects to load as
  // `BottomLeft`.
  writeBytes(dir_ / "w.ecv", container("[CONVERT]\nShuiYin=1\nShuiYinPos=7\n",
                                       {{"              Wpng.w", picture_}}));
  writeBytes(files_.watermarkFile, "old picture");
  ConvertSettings s;
  const auto result = LoadTemplate(dir_ / "w.ecv", s, files_);
  EXPECT_TRUE(s.watermark);
  EXPECT_EQ(s.watermarkPlace, WatermarkPlace::BottomLeft);
  ASSERT_TRUE(result.watermark);
  // With a watermark file configured, the unpacked picture is moved over that file and its path is
  // returned.
  EXPECT_EQ(*result.watermark, files_.watermarkFile);
  EXPECT_EQ(readBytes(files_.watermarkFile), picture_);
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

TEST_F(Templates, ThePictureIsDeletedWhenTheTemplateTurnsTheWatermarkOff) {
  writeBytes(dir_ / "w.ecv", container("[CONVERT]\nShuiYin=0\nShuiYinPos=7\n",
                                       {{"              Wpng.w", picture_}}));
  writeBytes(files_.watermarkFile, "old picture");
  ConvertSettings s;
  s.watermark = true;
  s.watermarkPlace = WatermarkPlace::Top;
  const auto result = LoadTemplate(dir_ / "w.ecv", s, files_);
  EXPECT_FALSE(result.watermark);
  EXPECT_FALSE(s.watermark);
  EXPECT_EQ(s.watermarkPlace,
            WatermarkPlace::Top);  // the details are read only with the watermark on
  // The picture member is not written out, so the current watermark file keeps its old bytes and
  // the temp folder stays empty.
  EXPECT_EQ(readBytes(files_.watermarkFile), "old picture");
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

TEST_F(Templates, WithoutAWatermarkFileTheCallerGetsThePictureToKeep) {
  writeBytes(dir_ / "w.ecv",
             container("[CONVERT]\nShuiYin=1\n", {{"              Wpng.w", picture_}}));
  // With no watermark file, the picture stays in the temp folder as a `.w` file, and the caller
  // owns and must delete it, as the last line does.
  files_.watermarkFile.clear();
  ConvertSettings s;
  const auto result = LoadTemplate(dir_ / "w.ecv", s, files_);
  ASSERT_TRUE(result.watermark);
  EXPECT_EQ(result.watermark->parent_path(), dir_ / "tmp");
  EXPECT_EQ(result.watermark->extension(), ".w");
  EXPECT_EQ(readBytes(*result.watermark), picture_);
  fs::remove(*result.watermark);
}

TEST_F(Templates, MissingTemplateKeysTakeTheirDefaults) {
  writeBytes(dir_ / "m.ecv", container("[CONVERT]\nType=3\n"));
  ConvertSettings s;
  s.jpegQualityChoice = 2;
  s.resizeWidth = 1000;
  LoadTemplate(dir_ / "m.ecv", s, files_);
  EXPECT_EQ(storedNumber(s.outputFormat), 3);
  // 16 and 640 are the JPEG_Com and Width defaults from `kDefaultMember`, replacing the values set
  // before loading.
  EXPECT_EQ(s.jpegQualityChoice, 16);
  EXPECT_EQ(s.resizeWidth, 640);
}

// Templates saved before pages were named for their page keep the old names; a settings file
// without the key and a template with it get what they say.
TEST_F(Templates, PageNamesOfOldTemplatesStayTheOldOnes) {
  const struct {
    std::string member;
    PageNaming naming;
  } cases[] = {
      {"[CONVERT]\nType=3\n", PageNaming::ClashNumbers},
      {"[CONVERT]\nType=3\nPageNames=1\n", PageNaming::PageNumbers},
      {"[CONVERT]\nType=3\nPageNames=0\n", PageNaming::ClashNumbers},
      {"[CONVERT]\nType=3\nPageNames=7\n", PageNaming::PageNumbers},  // out of range: default
  };
  for (const auto& c : cases) {
    writeBytes(dir_ / "p.ecv", container(c.member));
    ConvertSettings s;
    // Starting from the opposite naming makes each case prove that loading set the value rather
    // than leaving it.
    s.pageNaming =
        c.naming == PageNaming::ClashNumbers ? PageNaming::PageNumbers : PageNaming::ClashNumbers;
    LoadTemplate(dir_ / "p.ecv", s, files_);
    EXPECT_EQ(s.pageNaming, c.naming) << c.member;
  }
  EXPECT_EQ(ConvertSettings().pageNaming, PageNaming::PageNumbers);
  // A settings file without PageNames gets the new default, unlike a template without it.
  EXPECT_EQ(LoadSettings(IniFile::parse("[CONVERT]\nType=3\n"), "/app").settings.convert.pageNaming,
            PageNaming::PageNumbers);
}

TEST_F(Templates, ARefusedFormatIndexChangesNothing) {
  // Format index 20 is refused, and the error must name it.
  writeBytes(dir_ / "r.ecv", container("[CONVERT]\nType=20\nShuiYin=1\nWidth=900\n",
                                       {{"              Wpng.w", picture_}}));
  writeBytes(files_.watermarkFile, "old picture");
  ConvertSettings s;
  s.outputFormat = OutputFormat::Tiff;
  try {
    LoadTemplate(dir_ / "r.ecv", s, files_);
    FAIL() << "a template with format index 20 was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("20"), std::string::npos) << e.what();
  }
  // The refusal comes before any key is applied: Tiff (5) stays, Width=900 and ShuiYin=1 are
  // ignored, and the old picture is kept.
  EXPECT_EQ(storedNumber(s.outputFormat), 5);
  EXPECT_EQ(s.resizeWidth, 640);
  EXPECT_FALSE(s.watermark);
  EXPECT_EQ(readBytes(files_.watermarkFile), "old picture");
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Reading what others may hand us

struct MemberName {
  const char* field;  // the 20-character name field
  const char* extension;
};

class StoredMemberNames : public testing::TestWithParam<MemberName> {};

TEST_P(StoredMemberNames, GiveOnlyALetterAndDigitExtension) {
  std::string pattern = (fs::temp_directory_path() / "pelmora-name-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::string field = GetParam().field;
  // Each case's field must already be 20 characters, the fixed width of a name field.
  ASSERT_EQ(field.size(), 20u);
  writeBytes(dir / "n.ecv", container("[CONVERT]\n", {{field, "data"}}));
  {
    // The returned members own their unpacked files; the settings member comes first and the named
    // member second.
    const auto members = UnpackFiles(dir / "n.ecv", dir);
    ASSERT_EQ(members.size(), 2u);
    const auto& path = members[1].path();
    EXPECT_EQ(path.parent_path(), dir);
    EXPECT_EQ(path.extension(), GetParam().extension);
    // The file gets an 8-character stem of its own, so the stored name never decides where the
    // file goes.
    EXPECT_EQ(path.stem().string().size(), 8u);
    EXPECT_EQ(readBytes(path), "data");
    // Only the container and the two members are in the folder; nothing escaped it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  }
  // Once the members are destroyed, their files are removed and only the container remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredMemberNames,
    testing::Values(
        MemberName{"              Wpng.w", ".w"}, MemberName{"             ../../x", ""},
        MemberName{"        ../../evil.s", ".s"}, MemberName{"    /etc/cron.d/job ", ""},
        MemberName{"abcdefghijklmnop.PNG", ".PNG"}, MemberName{"          a.p\\ng.x y", ""},
        MemberName{"            noextens", ""}, MemberName{"           picture.\x01", ""},
        MemberName{"a.bcdefghijklmnopqrs", ""}));  // 18 characters: too long

TEST_F(Templates, BrokenContainersAreRefusedAndLeaveNothingBehind) {
  const std::string settings = "[CONVERT]\nType=3\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case must throw, keep the shown format and leave no temporary file, even when the
  // settings member was already readable.
  const Case cases[] = {
      {"empty file", ""},
      {"wrong magic", "MIRSADOLTX" + size8(settings.size()) + settings},
      {"short header", "MIRSADOLTE0000"},
      {"size not a number", "MIRSADOLTE0000001A" + settings},
      {"zero size", "MIRSADOLTE00000000" + settings},
      {"size past the end", "MIRSADOLTE" + size8(settings.size() + 1) + settings},
      {"picture past the end",  // announces 40 bytes, carries 9
       container(settings) + "              Wpng.w" + size8(40) + "too short"},
  };
  for (const auto& c : cases) {
    writeBytes(dir_ / "bad.ecv", c.bytes);
    ConvertSettings s;
    s.outputFormat = OutputFormat::Tiff;
    EXPECT_THROW(LoadTemplate(dir_ / "bad.ecv", s, files_), Error) << c.what;
    EXPECT_EQ(storedNumber(s.outputFormat), 5) << c.what;
    EXPECT_EQ(leftoverTempFiles(), 0u) << c.what;
  }
}

TEST_F(Templates, AFurtherMemberWithoutASizeEndsTheList) {
  const std::string settings = "[CONVERT]\n";
  // "0000000z" is not a number, so the list ends after the settings member and "junk" is ignored.
  writeBytes(dir_ / "x.ecv", container(settings) + "              Wpng.w" + "0000000z" + "junk");
  EXPECT_EQ(UnpackFiles(dir_ / "x.ecv", files_.tempFolder).size(), 1u);
  // "trailing" is 8 bytes, fewer than a 20-character name field, so the list ends there as well.
  writeBytes(dir_ / "y.ecv", container(settings) + "trailing");  // shorter than a name field
  EXPECT_EQ(UnpackFiles(dir_ / "y.ecv", files_.tempFolder).size(), 1u);
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

TEST_F(Templates, UnpackingStopsAfterAFewMembers) {
  // 50 one-byte members after the settings member; unpacking stops at `kMaxTemplateMembers`
  // results in total.
  std::vector<std::pair<std::string, std::string>> many(50, {"              Wpng.w", "x"});
  writeBytes(dir_ / "many.ecv", container("[CONVERT]\n", many));
  // The result vector is a temporary, so its files are removed at the end of this statement,
  // before the count of leftovers.
  EXPECT_EQ(UnpackFiles(dir_ / "many.ecv", files_.tempFolder).size(), kMaxTemplateMembers);
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

TEST_F(Templates, OversizedTemplatesAreRefusedUnread) {
  {
    std::ofstream out(dir_ / "big.ecv", std::ios::binary);
    out << container("[CONVERT]\nType=3\n");
  }
  // `resize_file` pads with zero bytes, making the file one byte over the limit without touching
  // the header.
  fs::resize_file(dir_ / "big.ecv", kMaxTemplateBytes + 1);
  ConvertSettings s;
  try {
    LoadTemplate(dir_ / "big.ecv", s, files_);
    FAIL() << "a template above 16 MB was read";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("16 MB"), std::string::npos) << e.what();
  }
  // The size check comes before any byte is parsed, so the format keeps its default 0 instead of
  // the 3 in the file.
  EXPECT_EQ(storedNumber(s.outputFormat), 0);
  // Exactly at the limit the container is read (the zero padding ends the member list).
  fs::resize_file(dir_ / "big.ecv", kMaxTemplateBytes);
  LoadTemplate(dir_ / "big.ecv", s, files_);
  EXPECT_EQ(storedNumber(s.outputFormat), 3);
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(Templates, PackingSkipsMissingMembersAndShortensLongNames) {
  writeBytes(dir_ / "settings.ini", "[CONVERT]\nType=1\n");
  writeBytes(dir_ / "a_very_long_watermark_name.png", "pic");
  // The first path is the settings member. A missing later member is skipped, and a longer name
  // keeps its last 20 characters.
  PackFiles(dir_ / "p.ecv",
            {dir_ / "settings.ini", dir_ / "gone.png", dir_ / "a_very_long_watermark_name.png"});
  // Only the extension is ever read back, so the last 20 characters are stored.
  EXPECT_EQ(readBytes(dir_ / "p.ecv"),
            container("[CONVERT]\nType=1\n", {{"g_watermark_name.png", "pic"}}));
  // Unpacking the packed file gives back the settings member and the picture with its `.png`
  // extension.
  const auto members = UnpackFiles(dir_ / "p.ecv", files_.tempFolder);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].path().extension(), ".png");
  EXPECT_EQ(readBytes(members[1].path()), "pic");
}

TEST_F(Templates, PackingRefusesWhatCouldNotBeReadBack) {
  writeBytes(dir_ / "settings.ini", "[CONVERT]\n");
  // An empty list has no settings member to store.
  EXPECT_THROW(PackFiles(dir_ / "e.ecv", {}), Error);
  // Unlike later members, a missing settings member is not skipped but refused.
  EXPECT_THROW(PackFiles(dir_ / "e.ecv", {dir_ / "missing.ini"}), Error);
  { std::ofstream(dir_ / "huge.png", std::ios::binary) << "x"; }
  // A member of `kMaxTemplateBytes` plus the 18-byte header, the settings member and its own
  // 28-byte heading would exceed the limit that loading enforces.
  fs::resize_file(dir_ / "huge.png", kMaxTemplateBytes);
  EXPECT_THROW(PackFiles(dir_ / "e.ecv", {dir_ / "settings.ini", dir_ / "huge.png"}), Error);
  // Nothing is written when packing fails.
  EXPECT_FALSE(fs::exists(dir_ / "e.ecv"));
  // A failed save leaves an existing template as it was.
  writeBytes(dir_ / "old.ecv", "previous template");
  // Packing fails before the existing file is replaced, and its temporary file is removed, as the
  // loop below checks.
  EXPECT_THROW(PackFiles(dir_ / "old.ecv", {dir_ / "settings.ini", dir_ / "huge.png"}), Error);
  EXPECT_EQ(readBytes(dir_ / "old.ecv"), "previous template");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(Templates, SavingIntoAMissingFolderIsReported) {
  // The save fails because the target's folder is missing, and no file is left in the temp folder.
  EXPECT_THROW(SaveTemplate(dir_ / "no" / "t.ecv", ConvertSettings{}, files_), Error);
  EXPECT_EQ(leftoverTempFiles(), 0u);
}

}  // namespace
}  // namespace pelmora

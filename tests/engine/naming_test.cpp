/*
 * Checks the naming helpers by their results: the extension taken from a format label, the base
 * name cut at the last dot, the first free numbered name when renaming, pattern expansion with
 * unsafe characters replaced, and the EXIF date read from fixture files. The rename test passes a
 * lambda over a set of paths as the existence check, so no real folder is touched.
 */
#include "engine/naming.h"

#include <gtest/gtest.h>

#include <set>

#include "image/error.h"

namespace pelmora {
namespace {

// A label without a "(*.ext)" part gives an empty extension, and a name whose only dot comes first
// gives an empty base.
TEST(Naming, OutputExtensionAndBaseName) {
  EXPECT_EQ(OutputExtension("TIFF (*.tif)"), ".tif");
  EXPECT_EQ(OutputExtension("WBMP (*.wbmp)"), ".wbmp");
  EXPECT_EQ(OutputExtension("原始格式"), "");
  struct Case {
    const char* name;
    const char* base;
  } cases[] = {{"photo.jpg", "photo"},
               {"a.b.c.png", "a.b.c"},
               {"README", "README"},
               {".hidden", ""},
               {"x.", "x"}};
  for (const auto& c : cases) EXPECT_EQ(BaseName(c.name), c.base) << c.name;
}

TEST(Naming, RenameTakesTheFirstFreeNumber) {
  std::set<std::filesystem::path> existing = {"/o/photo.png", "/o/photo-001.png"};
  auto exists = [&](const std::filesystem::path& p) { return existing.count(p) > 0; };
  // photo.png and photo-001.png are taken, so 002 is the first free number; with renaming off the
  // taken name comes back unchanged.
  EXPECT_EQ(BuildOutputName("/o", "photo", ".png", true, exists), "/o/photo-002.png");
  EXPECT_EQ(BuildOutputName("/o", "photo", ".png", false, exists), "/o/photo.png");
  EXPECT_EQ(BuildOutputName("/o", "other", ".PNG", true, exists), "/o/other.PNG");
  // With 002 to 999 taken the number grows to four digits, so three digits is a minimum width, not
  // a limit.
  for (int n = 2; n <= 999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/o/photo-%03d.png", n);
    existing.insert(name);
  }
  EXPECT_EQ(BuildOutputName("/o", "photo", ".png", true, exists), "/o/photo-1000.png");
}

TEST(Naming, PatternsFillTheirFieldsAndMakeSafeNames) {
  NameFields f;
  f.source = "/in/holiday.2024.jpg";
  f.number = 7;
  f.page = 2;
  f.width = 640;
  f.height = 480;
  f.format = "png";
  const struct {
    const char* pattern;
    const char* name;
  } cases[] = {
      {"{name}", "holiday.2024"},
      {"{n}-{n:4}-{n:1}", "7-0007-7"},
      {"{name}_p{page}_{w}x{h}.{fmt}", "holiday.2024_p2_640x480.png"},
      {"{{{n}}}", "{7}"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there", "tab_here"},
      {"..", "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(NamePattern(c.pattern).expand(f), c.name) << c.pattern;
  EXPECT_TRUE(NamePattern("{w}").usesOutputSize());
  EXPECT_FALSE(NamePattern("{name}-{date}").usesOutputSize());
  // Widths 0 and 10 throw and {w} takes no width at all.
  for (const char* bad : {"", "{", "{name", "}", "{nm}", "{n:0}", "{n:10}", "{w:2}", "{}"})
    EXPECT_THROW(NamePattern{bad}, Error) << bad;
}

TEST(Naming, DateTakenNeedsAWellFormedExifDate) {
  const std::filesystem::path fixtures(PELMORA_FIXTURES);
  // Missing files, non-images and EXIF without the date all give an empty string rather than
  // throwing.
  EXPECT_EQ(ExifDateTaken(fixtures / "jpeg_date_taken.jpg"), "20210704-153000");
  EXPECT_EQ(ExifDateTaken(fixtures / "jpeg_exif.jpg"), "");  // EXIF without that date
  EXPECT_EQ(ExifDateTaken(fixtures / "README.md"), "");
  EXPECT_EQ(ExifDateTaken(fixtures / "no_such_file.jpg"), "");
  EXPECT_EQ(SourceDateText(fixtures / "no_such_file.jpg"), "");
  EXPECT_EQ(SourceDateText(fixtures / "jpeg_date_taken.jpg"), "20210704-153000");
}

}  // namespace
}  // namespace pelmora

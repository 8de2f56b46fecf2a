// --max-size, --max-size-resize and --variant on the command line: what --json and -v tell,
// the files a template's variants give, and every mistake refused with exit 2 before a source
// is read.

#include <gtest/gtest.h>

#include <regex>

#include "cli/cli_support.h"
#include "settings/format_rules.h"
#include "settings/output_variants.h"
#include "settings/settings_file.h"
#include "settings/template_file.h"
#include "support/photo_like.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::cli;

// Each test gets a 320x240 photo-like PNG and an empty out folder inside its own temporary
// directory.
class BudgetAndVariants : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writePhotoLike(photo(), 320, 240, 1);
    fs::create_directories(out());
  }
  fs::path photo() const { return dir.path() / "photo.png"; }
  fs::path out() const { return dir.path() / "out"; }
  // The extra options follow the source path, and the run happens in-process through cli(), which
  // returns the exit code and the captured stdout and stderr.
  test::CliResult convert(std::vector<std::string> args) {
    std::vector<std::string> all = {"convert", "-o", out().string(), photo().string()};
    all.insert(all.end(), args.begin(), args.end());
    return cli(all);
  }
  test::TempDir dir;
};

TEST_F(BudgetAndVariants, JsonAndVerboseTellTheQualityFound) {
  auto r = convert({"-f", "jpg", "--max-size", "8K", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::smatch m;
  // The pattern needs bytes before quality, with quality and tries adjacent and closing the
  // object. This pulls the three numbers out of the JSON line for the file.
  ASSERT_TRUE(
      std::regex_search(r.out, m, std::regex(R"("bytes":(\d+),.*"quality":(\d+),"tries":(\d+)\})")))
      << r.out;
  EXPECT_LE(std::stoi(m[1]), 8000);
  EXPECT_LT(std::stoi(m[2]), 90);  // below the chosen quality: it was searched for
  EXPECT_GE(std::stoi(m[3]), 2);
  EXPECT_LE(std::stoi(m[3]), 7);

  r = convert({"-f", "webp", "--max-size", "800", "--max-size-resize", "-v", "--overwrite"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(R"(photo\.webp: quality \d+, \d+ tries, made smaller to \d+\.\d %)")))
      << r.err;
  // The resized WebP must still land within the 800-byte budget.
  EXPECT_LE(fs::file_size(out() / "photo.webp"), 800u);

  // photo.jpg already exists in out from the first call, hence --overwrite.
  r = convert({"-f", "jpg", "--max-size", "300", "--json", "--overwrite"});
  // Exit 1 marks a file that could not be made, unlike the usage mistakes below, which exit 2.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(
      r.out.find(R"("status":"failed","reason":"does not fit in 300 bytes even at quality 1: )"),
      std::string::npos)
      << r.out;
}

TEST_F(BudgetAndVariants, VariantsFromOptionsAndTemplates) {
  // The variant suffix comes from its size key: w=160 gives -160w and h=60 gives -h60. A variant
  // without f keeps the -f format, jpg.
  auto r = convert({"-f", "jpg", "--variant", "w=160,f=webp,q=70", "--variant", "h=60", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("output":")" + (out() / "photo-160w.webp").string()), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find((out() / "photo-h60.jpg").string()), std::string::npos) << r.out;
  // Scaling to height 60 keeps the aspect ratio: 320 * 60 / 240 = 80.
  EXPECT_EQ(ImageInput::readInfo(out() / "photo-h60.jpg", 0).width, 80);

  // A template holds the same list; its variants give files of the same names and sizes.
  StoredSettings stored;
  changeOutputFormat(stored.convert, OutputFormat::Jpeg);
  // In one stored list, ';' separates the variants. On the command line each variant needs its own
  // --variant, and "w=1;w=2" is refused.
  stored.convert.variants = parseVariantList("w=160,f=webp,q=70;h=60");
  const fs::path ecv = dir.path() / "variants.ecv";
  SaveTemplate(ecv, stored.convert, {});
  const fs::path again = dir.path() / "again";
  r = cli({"convert", "-q", "-o", again.string(), "--template", ecv.string(), photo().string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // Only the dimensions are compared, not the bytes, between the template run and the option run.
  for (const char* name : {"photo-160w.webp", "photo-h60.jpg"}) {
    const ImageInfo a = ImageInput::readInfo(again / name, 0);
    const ImageInfo b = ImageInput::readInfo(out() / name, 0);
    EXPECT_EQ(a.width, b.width) << name;
    EXPECT_EQ(a.height, b.height) << name;
  }
  // Exactly two files means the variants stand in for the plain output; no photo.jpg is written
  // beside them.
  EXPECT_EQ(test::folderContents(again).size(), 2u);
}

TEST_F(BudgetAndVariants, MistakesExitWithTwo) {
  // Each case pairs the extra options with a fragment that must appear in stderr. Settings given
  // through --set are checked by the same rules as --variant.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"-f", "png", "--max-size", "100K"}, "--max-size: a size budget applies to jpg"},
      {{"--max-size", "100K"}, "not the sources' own formats"},
      {{"-f", "jpg", "--max-size", "100Q"}, "--max-size: size \"100Q\" is not a size"},
      {{"-f", "jpg", "--max-size-resize"}, "--max-size-resize needs a size budget"},
      {{"-f", "jpg", "--variant", "w=320,zoom=2"}, "unknown key \"zoom\""},
      {{"-f", "jpg", "--variant", "w=big"}, "w=big is not a width"},
      {{"-f", "jpg", "--variant", "q=500"}, "q=500 is not a quality"},
      {{"-f", "jpg", "--variant", ""}, "--variant needs KEY=VALUE pairs"},
      {{"-f", "jpg", "--variant", "w=1;w=2"}, "one variant a --variant"},
      {{"-f", "jpg", "--variant", "w=10", "--variant", "w=10"}, "the same name"},
      {{"-f", "pdf", "--merge", "--variant", "w=100"},
       "merged into one file (--merge) have no variants"},
      {{"-f", "jpg", "--variant", "f=png,q=40"}, "q applies to jpg"},
      {{"-f", "jpg", "--variant", "f=gif,max-size=5K"}, "a size budget applies to jpg"},
      {{"-f", "jpg", "--set", "Variants=w=0"}, "w=0 is not a width"},
  };
  for (const auto& [args, message] : cases) {
    const auto r = convert(args);
    EXPECT_EQ(r.code, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  // No refused case wrote anything, so out is still empty after all of them.
  EXPECT_TRUE(fs::is_empty(out()));
}

}  // namespace
}  // namespace pelmora

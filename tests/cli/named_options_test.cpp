// Named options against the stored keys they stand for: the same output bytes, and every bad
// value refused before anything is read or made.

#include <gtest/gtest.h>

#include "cli/cli_support.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::cli;

// Each case pairs named options with the stored KEY=VALUE settings that must give identical output
// bytes.
struct Case {
  std::vector<std::string> named;
  std::vector<std::string> sets;
  bool changesOutput = true;  // false where the option names the default
  bool jpegSource = false;    // the source with an EXIF block
};

class NamedOptions : public ::testing::Test {
 protected:
  // photo.png (40x30) is the default source; mark.png is the file that "MARK" stands for in
  // watermark cases.
  void SetUp() override {
    test::writePng(png(), 40, 30);
    test::writePng(dir.path() / "mark.png", 8, 6, 3);
  }
  fs::path png() const { return dir.path() / "photo.png"; }

  // The bytes of the one file a run writes with these arguments (PNG output unless -f or
  // Type says otherwise).
  std::string convert(std::vector<std::string> args, const fs::path& source,
                      const std::string& folder) {
    // The folder is cleared first, so the single file found afterwards is this run's output.
    const fs::path out = dir.path() / folder;
    fs::remove_all(out);
    std::vector<std::string> all = {"convert", "-q", "-o", out.string()};
    // "MARK" is swapped for the watermark's real path, so the case tables can stay free of paths.
    for (auto& a : args) all.push_back(a == "MARK" ? (dir.path() / "mark.png").string() : a);
    all.push_back(source.string());
    const auto r = cli(all);
    EXPECT_EQ(r.code, 0) << r.err;
    const auto files = test::folderContents(out);
    EXPECT_EQ(files.size(), 1u);
    // If nothing was written, an empty string is returned. The failure is already recorded, and
    // the caller's comparison still runs.
    return files.empty() ? std::string() : withoutRunStamps(files.begin()->second);
  }

  // PDF and PostScript files carry the time they were made and an identifier made from it.
  static std::string withoutRunStamps(const std::string& bytes) {
    // Lines containing CreationDate, and lines starting with "/ID [", are dropped; rfind at
    // position 0 is a prefix test. Every kept line gets a '\n', the same way on both sides of a
    // comparison.
    std::string kept;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);)
      if (line.find("CreationDate") == std::string::npos && line.rfind("/ID [", 0) != 0)
        kept += line + "\n";
    return kept;
  }

  test::TempDir dir;
};

TEST_F(NamedOptions, GiveTheSameBytesAsTheKeysTheyStandFor) {
  // Worked translations. "#ff8000" is stored as 0x0080FF, with the blue byte first. An opacity of
  // 50 becomes 128, about half of 255. A margin of "2" sets both LR and TB, while "3,4" splits
  // them. A negative brightness or contrast moves its sign into a separate key. A single resize
  // side puts 30000, the largest accepted size, on the other side.
  const std::vector<Case> cases = {
      {{"-f", "jpg"}, {"Type=2"}},
      {{"-f", "JPEG", "--quality", "80"}, {"Type=2", "JPEG_Com=14"}},
      {{"-f", "jpg", "--quality", "77"}, {"Type=2", "JPEG_Com=13"}},  // nearest: 75
      {{"-f", "jp2", "--quality", "30"}, {"Type=9", "JP2000_Com=11"}},
      {{"-f", "j2k", "--quality", "4"}, {"Type=10", "JP2000_Com=3"}},
      {{"-f", "jp2", "--lossless"}, {"Type=9", "JP2000_Com=18"}},
      {{"-f", "WEBP", "--quality", "70"}, {"Type=16", "WEBP_Com=12"}},
      {{"-f", "avif", "--lossless"}, {"Type=17", "AVIF_Com=19"}},
      {{"-f", "heic", "--quality", "50"}, {"Type=18", "HEIC_Com=8"}},
      {{"-f", "jxl", "--quality", "90", "--colors", "grey"}, {"Type=19", "JXL_Com=16", "Color=0"}},
      {{"-f", "png", "--colors", "16"}, {"Type=3", "Color=2"}},
      {{"-f", "gif", "--colors", "bw"}, {"Type=4", "Color=0"}},
      {{"-f", "jpg", "--colors", "gray"}, {"Type=2", "Color=0"}},
      {{"-f", "png", "--compression", "9"}, {"Type=3", "PNG_Com=9"}},
      {{"-f", "tiff", "--compression", "packbits"}, {"Type=5", "Tiff_Com=7"}},
      {{"-f", "tif", "--compression", "g4", "--colors", "bw"}, {"Type=5", "Tiff_Com=4", "Color=0"}},
      {{"-f", "pdf", "--compression", "jpeg", "--paper", "us-letter", "--margin", "2"},
       {"Type=13", "PDF_Com=5", "Paper=US Letter", "PDFMargin=2"}},
      {{"-f", "pdf", "--compression", "FLATE"}, {"Type=13", "PDF_Com=6"}},
      {{"-f", "ps", "--compression", "rle", "--paper", "a5"}, {"Type=14", "PS_Com=0", "Paper=A5"}},
      {{"-f", "ico", "--icon-size", "32"}, {"Type=15", "ICO_Com=6"}},
      {{"-f", "bmp", "--dpi", "150"}, {"Type=1", "DPI=1", "DPIvalue=150"}},
      {{"--resize", "50%"}, {"Resize=1", "UseScale=1", "Scale=50"}},
      {{"--resize", "20"},
       {"Resize=1", "UseScale=0", "Width=20", "Height=30000", "ResizeCut=2", "Fill=0"}},
      {{"--resize", "x20"},
       {"Resize=1", "UseScale=0", "Width=30000", "Height=20", "ResizeCut=2", "Fill=0"}},
      {{"--resize", "25x25"},
       {"Resize=1", "UseScale=0", "Width=25", "Height=25", "ResizeCut=2", "Fill=0"}},
      {{"--resize", "25x25", "--fill", "#ff8000"},
       {"Resize=1", "UseScale=0", "Width=25", "Height=25", "ResizeCut=2", "Fill=1",
        "FillColor=0x0080FF"}},
      {{"--resize", "25x25!"}, {"Resize=1", "UseScale=0", "Width=25", "Height=25", "ResizeCut=0"}},
      {{"--resize", "25x10^"}, {"Resize=1", "UseScale=0", "Width=25", "Height=10", "ResizeCut=1"}},
      {{"--resize", "20x20>"},
       {"Resize=1", "ShrinkOnly=1", "UseScale=0", "Width=20", "Height=20", "ResizeCut=2",
        "Fill=0"}},
      {{"--rotate", "90"}, {"Rotate90=1", "RotateIdx=1"}},
      {{"--rotate", "180"}, {"Rotate90=1", "RotateIdx=2"}},
      {{"--rotate", "270"}, {"Rotate90=1", "RotateIdx=0"}},
      {{"--flip", "h"}, {"Rotate90=1", "RotateIdx=4"}},
      {{"--flip", "v"}, {"Rotate90=1", "RotateIdx=3"}},
      {{"--brightness", "30"}, {"Bright=0", "BrightValue=30"}},
      {{"--brightness", "-30"}, {"Bright=1", "BrightValue=30"}},
      {{"--contrast", "-20"}, {"Contrast=1", "ContrastValue=20"}},
      {{"--contrast", "0"}, {"Contrast=2", "ContrastValue=0"}, false},
      {{"-f", "jpg", "--keep-metadata"}, {"Type=2", "Exif=1"}, true, true},
      {{"-f", "jpg", "--strip"}, {"Type=2", "Exif=0", "ColorProfile=1"}, false, true},
      {{"--keep-date"}, {"KeepDate=1"}, false},
      {{"--watermark", "MARK", "--watermark-at", "top-left", "--watermark-opacity", "50",
        "--watermark-scale", "200", "--watermark-margin", "3,4"},
       {"ShuiYinPos=1", "ShuiYinTrans=128", "ShuiYinScale=200", "ShuiYinLR=3", "ShuiYinTB=4"}},
      {{"--watermark", "MARK", "--watermark-at", "bottom", "--watermark-margin", "2"},
       {"ShuiYinPos=8", "ShuiYinLR=2", "ShuiYinTB=2"}},
  };
  // This source has an EXIF block, for the cases marked jpegSource.
  const fs::path jpeg = fs::path(PELMORA_FIXTURES) / "jpeg_exif.jpg";
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.named) label += a + " ";
    SCOPED_TRACE(label);
    const fs::path source = c.jpegSource ? jpeg : png();
    std::vector<std::string> sets;
    // The watermark file itself is an option of its own; the keys stand for the rest.
    if (c.named.front() == "--watermark") sets = {"--watermark", "MARK"};
    // Each key goes in as its own "--set KEY=VALUE" pair.
    for (const auto& s : c.sets) sets.insert(sets.end(), {"--set", s});
    const std::string named = convert(c.named, source, "named");
    EXPECT_TRUE(named == convert(sets, source, "keys")) << "different bytes";
    if (c.changesOutput) {
      // The same run without the option (but with the format when that is not the option).
      std::vector<std::string> plain;
      // If the option is just "-f X", plain stays empty, and the check becomes that the format
      // differs from the default PNG output. With further options after -f, the format is kept so
      // that only they are tested.
      if (c.named.front() == "-f" && c.named.size() > 2) plain = {c.named[0], c.named[1]};
      EXPECT_FALSE(named == convert(plain, source, "plain")) << "the option changed nothing";
    }
  }
}

TEST_F(NamedOptions, MergeAndRemoveAlphaSetTheirKeys) {
  // Two pages into one TIFF; a picture with alpha written without it.
  const fs::path second = dir.path() / "second.png";
  test::writePng(second, 40, 30, 5);
  const fs::path alpha = fs::path(PELMORA_FIXTURES) / "png_rgba.png";
  struct Pair {
    std::vector<std::string> named, sets;
    std::vector<fs::path> sources;
  } pairs[] = {
      {{"-f", "tif", "--merge"}, {"--set", "Type=5", "--set", "InOne=1"}, {png(), second}},
      {{"-f", "png", "--remove-alpha"}, {"--set", "Type=3", "--set", "RemoveAlpha=1"}, {alpha}}};
  for (auto& p : pairs) {
    // Index 0 holds the named run and index 1 the key run; each is written to its own folder, out0
    // or out1.
    std::map<std::string, std::string> outputs[2];
    int i = 0;
    for (auto* args : {&p.named, &p.sets}) {
      const fs::path out = dir.path() / ("out" + std::to_string(i));
      fs::remove_all(out);
      std::vector<std::string> all = {"convert", "-q", "-o", out.string()};
      all.insert(all.end(), args->begin(), args->end());
      for (const auto& s : p.sources) all.push_back(s.string());
      ASSERT_EQ(cli(all).code, 0);
      outputs[i++] = test::folderContents(out);
    }
    // Comparing the whole maps checks the names and the bytes of every file together.
    EXPECT_EQ(outputs[0], outputs[1]) << p.named.back();
    // The two merged sources must come out as one file.
    EXPECT_EQ(outputs[0].size(), 1u) << p.named.back();
  }
  // out0 holds the named run's output of png_rgba.png.
  EXPECT_FALSE(ImageInput::load(dir.path() / "out0" / "png_rgba.png").hasAlphaChannel());
}

// Every refusal must end with code 2 and list what is accepted. It must also happen before the
// missing source is touched or the output folder is made.
TEST_F(NamedOptions, BadValuesAreRefusedWithTheAcceptedOnes) {
  struct Bad {
    std::vector<std::string> args;
    const char* mentions;
  };
  const std::vector<Bad> cases = {
      {{"-f", "webb"}, "jpg|jpeg"},
      {{"--quality", "0", "-f", "jpg"}, "1 to 100"},
      {{"--quality", "high", "-f", "jpg"}, "1 to 100"},
      {{"-f", "png", "--quality", "80"}, "jpg, jp2, j2k"},
      {{"-f", "jpg", "--lossless"}, "jp2, j2k"},
      {{"-f", "heic", "--lossless"}, "webp, avif, jxl"},
      {{"-f", "png", "--colors", "millions"}, "bw, grey, 16, 32, 64, 128, 256, true"},
      {{"-f", "jpg", "--colors", "16"}, "grey and true"},
      {{"-f", "bmp", "--compression", "lzw"}, "png, tif, pdf, ps"},
      {{"-f", "tif", "--compression", "rle"}, "packbits"},
      {{"-f", "ps", "--compression", "lzw"}, "rle, g4, g3-2d, jpeg"},
      {{"-f", "ps", "--compression", "flate"}, "rle, g4, g3-2d, jpeg"},
      {{"--resize", "10x"}, "WxH^"},
      {{"--resize", "50%!"}, "WxH^"},
      {{"--resize", "4x4"}, "5 to 30000"},
      {{"--resize", "20!"}, "WxH!"},
      {{"--resize", "20x20", "--fill", "red"}, "#rrggbb"},
      {{"--fill", "#ff0000"}, "--resize WxH"},
      {{"--resize", "20x20!", "--fill", "#ff0000"}, "--resize WxH"},
      {{"--rotate", "45"}, "90, 180 and 270"},
      {{"--flip", "x"}, "h (mirror)"},
      {{"--rotate", "90", "--flip", "h"}, "exclude"},
      {{"--brightness", "101"}, "-100 to 100"},
      {{"--contrast", "-101"}, "-100 to 100"},
      {{"--dpi", "5"}, "10 to 500"},
      {{"--strip", "--keep-metadata"}, "exclude"},
      {{"--paper", "A9"}, "US Letter"},
      {{"--margin", "6"}, "0 to 5"},
      {{"--icon-size", "100"}, "512, 256, 128"},
      {{"--watermark-at", "middle"}, "bottom-right"},
      {{"--watermark-opacity", "101"}, "0 to 100"},
      {{"--watermark-scale", "5"}, "10 to 1000"},
      {{"--watermark-margin", "3,x"}, "0 to 500"},
      {{"--name", "{foo}"}, "{date}"},
      {{"--name", "{n"}, "open"},
      {{"--name", "{n:12}"}, "1..9"},
      {{"--shard", "4/4"}, "does not exist"},
      {{"--shard", "1"}, "K/N"},
      {{"--skip-existing", "-f", "pdf", "--merge"}, "merged"},
  };
  // All cases share one output path, and it must still be absent after each refusal.
  const fs::path out = dir.path() / "fresh";
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert", "-o", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back((dir.path() / "missing.png").string());  // never read
    const auto r = cli(args);
    EXPECT_EQ(r.code, 2) << c.args.front() << " " << c.args.back();
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    // A mention of missing.png would mean the source was looked at before the bad value was
    // refused.
    EXPECT_EQ(r.err.find("missing.png"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << "made the output folder before refusing";
  }
}

}  // namespace
}  // namespace pelmora

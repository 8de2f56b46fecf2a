// The edit options of convert: each gives the bytes of the keys it stands for and changes the
// output; bad values are refused before anything is read; an animation cut and levelled keeps
// one frame size; a geometry without ">" resizes whatever ShrinkOnly a settings file holds.

#include <gtest/gtest.h>

#include <fstream>

#include "cli/cli_support.h"
#include "decoders/image_input.h"
#include "image/convert.h"
#include "support/drawn_sources.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::cli;

// Each test writes two sources into its own temporary folder: a plain 40x30 picture and the framed
// one built below. The convert helper runs one PNG conversion into a folder that it empties first,
// and it returns the written file's bytes, so two runs can be compared byte for byte.
class EditOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writePng(source(), 40, 30);
    // A white frame around a block of 60 .. 129: something to trim and levels to stretch.
    ImageBuffer framed(40, 30, pf24RGB);
    // Each row of a pf24RGB buffer holds 40 pixels of 3 bytes, hence 120 bytes per row. Byte
    // columns 24..95 are pixels 8..31, so the block is 24 by 18 pixels on a white frame, and each
    // channel has its own value.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 120; ++x)
        framed.scanLine(y)[x] =
            x >= 24 && x < 96 && y >= 6 && y < 24 ? static_cast<std::uint8_t>(60 + x - 24) : 255;
    // The buffer is attached, not handed over, so it must outlive SaveFile; failure shows in
    // Aborting, with LastError giving the reason.
    ImageIO io;
    io.attachedBitmap(&framed);
    io.SaveFile(framedSource());
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  fs::path source() const { return dir.path() / "photo.png"; }
  fs::path framedSource() const { return dir.path() / "framed.png"; }

  // The bytes of the one file a run writes with these arguments, PNG output.
  std::string convert(const std::vector<std::string>& args, const std::string& folder,
                      const fs::path& from = {}) {
    const fs::path out = dir.path() / folder;
    // Clearing the folder first guarantees that the one file found is from this run, even when a
    // folder name is reused.
    fs::remove_all(out);
    std::vector<std::string> all = {"convert", "-q", "-f", "png", "-o", out.string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(from.empty() ? source().string() : from.string());
    const auto r = cli(all);
    EXPECT_EQ(r.code, 0) << r.err;
    const auto files = test::folderContents(out);
    EXPECT_EQ(files.size(), 1u);
    // An empty string on failure makes the caller's comparison fail instead of reading an empty
    // map.
    return files.empty() ? std::string() : files.begin()->second;
  }

  test::TempDir dir;
};

TEST_F(EditOptions, GiveTheBytesOfTheirKeysAndChangeTheOutput) {
  const struct {
    std::vector<std::string> named;
    std::vector<std::string> sets;
    bool framed = false;  // the framed source: a border to trim, levels to stretch
  } cases[] = {
      {{"--crop", "5,4,20,10"}, {"Crop=5,4,20,10"}},
      {{"--crop", "1:1@right"}, {"Crop=1:1@right"}},
      {{"--trim"}, {"Trim=0"}, true},
      {{"--trim=40"}, {"Trim=40"}, true},
      {{"--pad", "50x50", "--pad-color", "#ff0000"}, {"Pad=50x50", "PadColor=255"}},
      {{"--pad", "2:1@left"}, {"Pad=2:1@left"}},
      {{"--sharpen"}, {"Sharpen=0.8,80,2"}},
      {{"--sharpen=1.5,120,0"}, {"Sharpen=1.5,120,0"}},
      {{"--auto-levels"}, {"AutoLevels=1"}, true},
      {{"--auto-contrast"}, {"AutoContrast=1"}},
      {{"--saturation", "-60"}, {"Saturation=-60"}},
      {{"--grey"}, {"Tone=1"}},
      {{"--sepia"}, {"Tone=2"}},
      {{"--resize", "55%", "--filter", "mitchell"},
       {"Resize=1", "UseScale=1", "Scale=55", "ResizeFilter=4"}},
      {{"--resize", "55%", "--filter", "nearest"},
       {"Resize=1", "UseScale=1", "Scale=55", "ResizeFilter=1"}},
  };
  // A baseline for each source, with no options, so the test can show that every option changes
  // something.
  const std::string plain = convert({}, "plain");
  const std::string plainFramed = convert({}, "plain", framedSource());
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.named) label += a + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> sets;
    // Each stored key becomes its own "--set" pair.
    for (const auto& s : c.sets) sets.insert(sets.end(), {"--set", s});
    const fs::path from = c.framed ? framedSource() : source();
    const std::string named = convert(c.named, "named", from);
    // The named option must give exactly the bytes that its keys give. For example, "--resize 55%"
    // stands for four keys: Resize, UseScale, Scale and the filter.
    EXPECT_TRUE(named == convert(sets, "keys", from)) << "different bytes";
    EXPECT_FALSE(named == (c.framed ? plainFramed : plain)) << "the option changed nothing";
  }
  // The default filter is Lanczos 3: naming it changes nothing.
  EXPECT_TRUE(convert({"--resize", "55%"}, "a") ==
              convert({"--resize", "55%", "--filter", "lanczos"}, "b"));
}

TEST_F(EditOptions, BadValuesAreRefusedBeforeAnythingIsWritten) {
  // The optional values of --trim and --sharpen must be attached with "="; a separate word is
  // refused with a hint in the "=" form. --pad-color without --pad is refused too.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--crop", "abc"}, "--crop: \"abc\" is not a crop: expected x,y,w,h"},
      {{"--crop", "16:9@middle"}, "is not a crop"},
      {{"--trim=300"}, "--trim 300: expected a whole number from 0 to 255"},
      {{"--trim", "5"}, "write --trim=5"},
      {{"--pad", "800"}, "--pad: \"800\" is not a canvas: expected WxH"},
      {{"--pad-color", "#ffffff"}, "--pad-color goes with --pad"},
      {{"--pad", "10x10", "--pad-color", "red"}, "expected a colour as #rrggbb"},
      {{"--sharpen=1,2"}, "is not a sharpening: expected radius,amount,threshold"},
      {{"--sharpen", "1,80,2"}, "write --sharpen=1,80,2"},
      {{"--saturation", "150"}, "--saturation 150: expected a whole number from -100 to 100"},
      {{"--grey", "--sepia"}, "--grey and --sepia exclude each other"},
      {{"--filter", "box"}, "the filters are lanczos, nearest, bilinear, bicubic, mitchell"},
      {{"--set", "Crop=1,2"}, "cannot set Crop: \"1,2\" is not a crop"},
      {{"--set", "Sharpen=fast"}, "cannot set Sharpen"},
      {{"--set", "ResizeFilter=9"}, "ResizeFilter must lie between 0 and 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const fs::path out = dir.path() / "refused";
    std::vector<std::string> args = {"convert", "-o", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(source().string());
    const auto r = cli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The output folder is never created, so a refused value stops the run before any output work.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(EditOptions, AGeometryWithoutTheMarkResizesWhateverTheSettingsFileStores) {
  const fs::path settings = dir.path() / "Convert.ini";
  // ShrinkOnly=1 is what the named geometry must override.
  std::ofstream(settings) << "[CONVERT]\nShrinkOnly=1\n";
  const auto sizeAfter = [&](const std::vector<std::string>& more) {
    const fs::path out = dir.path() / "sized";
    fs::remove_all(out);
    std::vector<std::string> args = {"convert", "-q",         "-f",         "png",
                                     "-o",      out.string(), "--settings", settings.string()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(source().string());
    const auto r = cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    const ImageInfo info = ImageInput::readInfo(out / "photo.png");
    return std::pair{info.width, info.height};
  };
  // Without ">", the 40x30 source grows to fit 80x80 with its proportions kept: 40 doubles to 80,
  // so 30 becomes 60. With ">", a picture already smaller stays at 40x30.
  EXPECT_EQ(sizeAfter({"--resize", "80x80"}), (std::pair{80, 60}));
  EXPECT_EQ(sizeAfter({"--resize", "80x80>"}), (std::pair{40, 30}));
  // The stored key alone keeps its meaning.
  EXPECT_EQ(sizeAfter({"--set", "Resize=1", "--set", "UseScale=0", "--set", "Width=80", "--set",
                       "Height=80", "--set", "ResizeCut=2"}),
            (std::pair{40, 30}));
}

TEST_F(EditOptions, AnAnimationCutAndLevelledKeepsOneFrameSize) {
  if (!test::haveTool("convert")) GTEST_SKIP() << "ImageMagick's convert makes the animation";
  // Frame 0: a block of grey 100 at 5..14 x 5..14 with a pixel of 150; frame 1: a larger block
  // elsewhere. Trimmed alone the frames would be 10 x 10 and 20 x 18.
  const fs::path gif = dir.path() / "anim.gif";
  const std::string make =
      "convert -delay 10 -size 40x30 xc:white -fill 'gray(100)' -draw 'rectangle 5,5 14,14' "
      "-fill 'gray(150)' -draw 'point 7,7' '(' -size 40x30 xc:white -fill 'gray(100)' -draw "
      "'rectangle 10,8 29,25' ')' " +
      test::quoted(gif);
  ASSERT_TRUE(test::runQuietly(make));
  ASSERT_EQ(ImageInput::pageCount(gif), 2);
  const fs::path out = dir.path() / "anim-out";
  // Trim and auto-levels together on the two-frame animation.
  const auto r = cli(
      {"convert", "-q", "-f", "png", "-o", out.string(), "--trim", "--auto-levels", gif.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path apng = out / "anim.png";
  // The output is still one animated PNG with both frames.
  ASSERT_EQ(ImageInput::pageCount(apng), 2);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    const ImageBuffer page = ImageInput::load(apng, frame);
    // Both frames take frame 0's trim box: pixels 5..14 of the 40x30 canvas.
    ASSERT_EQ(page.width(), 10);
    ASSERT_EQ(page.height(), 10);
    const Rgb corner = colorAt(page, 0, 0), far = colorAt(page, 9, 9);
    // The first frame's levels (100 .. 150) on both: 100 is black, white stays white.
    EXPECT_EQ(corner.g, frame == 0 ? 0 : 255);
    EXPECT_EQ(far.g, 0);
  }
  // Pixel (2,2) is source (7,7), the point of 150, which the 100..150 levels stretch to white.
  EXPECT_EQ(colorAt(ImageInput::load(apng, 0), 2, 2).g, 255);  // the pixel of 150
}

}  // namespace
}  // namespace pelmora

// The text stamp from the command line: "© {exif:Artist}" on a JPEG with an Artist tag changes
// the picture only inside the box the renderer lays out, at each of the nine places where
// WatermarkPosition puts it; every frame of an animation gets it; bad options stop the run
// with exit code 2 before anything is written.

#include <gtest/gtest.h>

#include <fstream>

#include "cli/cli_support.h"
#include "engine/text_step.h"
#include "support/animated_gif.h"
#include "support/changed_box.h"
#include "support/exif_photo.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::changedBox;
using test::cli;
using test::TempDir;

// Loads the given page with default options; the image info is filled in but not used.
ImageBuffer loaded(const fs::path& file, int page = 0) {
  ImageInfo info;
  return ImageInput::load(file, page, LoadOptions(), &info);
}

TEST(TextStampCli, ExifArtistAtEachOfTheNinePlaces) {
  TempDir dir;
  const fs::path photo = dir.path() / "photo.jpg";
  // A 160×120 photo whose Artist tag fills {exif:Artist}.
  test::writeJpegWithExif(photo, 160, 120, {{"Exif.Image.Artist", "Ada Lovelace"}});
  // An unstamped conversion of the same photo is the baseline that every stamped result is
  // compared with pixel by pixel.
  const auto plainRun =
      cli({"convert", "-q", "-f", "png", "-o", (dir.path() / "plain").string(), photo.string()});
  ASSERT_EQ(plainRun.code, 0) << plainRun.err;
  const ImageBuffer plain = loaded(dir.path() / "plain" / "photo.png");
  const char* places[] = {"top-left", "top",         "top-right", "left",        "center",
                          "right",    "bottom-left", "bottom",    "bottom-right"};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(places[i]);
    const fs::path out = dir.path() / places[i];
    const auto run =
        cli({"convert", "-q", "-f", "png", "--text", "\u00A9 {exif:Artist}", "--text-size", "10",
             "--text-at", places[i], "--text-margin", "6", "-o", out.string(), photo.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    const ImageBuffer stamped = loaded(out / "photo.png");
    ASSERT_EQ(stamped.pixelFormat(), plain.pixelFormat());

    // The layout the renderer makes for this text and page, placed as a watermark would be.
    TextStamp stamp;
    stamp.pattern = "x";
    stamp.sizePercent = 10;
    stamp.margin = 6;
    // The cast requires the WatermarkPlace values to run from 1 to 9 in the order of places.
    stamp.place = static_cast<WatermarkPlace>(i + 1);
    // The text is passed already expanded, as the run would expand © {exif:Artist}.
    const TextStampPlan plan = planTextStamp(160, 120, stamp, "\u00A9 Ada Lovelace", 1.0);
    WatermarkPlacement placement;
    placement.position = stamp.place;
    placement.marginX = placement.marginY = 6;
    const WatermarkRect expected =
        WatermarkPosition(160, 120, plan.layer.width(), plan.layer.height(), placement, 1.0);
    // The renderer's box must be where WatermarkPosition puts a layer of the same size.
    EXPECT_EQ(plan.box, expected);

    // changedBox bounds the pixels that differ; a width of 0 means the stamp left no mark.
    const WatermarkRect changed = changedBox(plain, stamped);
    ASSERT_GT(changed.width, 0) << "nothing was stamped";
    EXPECT_TRUE(test::boxWithin(changed, expected));
    // The pixels that changed are the text's ink, where the box puts it, within a pixel.
    const WatermarkRect ink = test::inkBox(plan.layer.text, expected.x, expected.y);
    EXPECT_NEAR(changed.x, ink.x, 1);
    EXPECT_NEAR(changed.y, ink.y, 1);
    EXPECT_NEAR(changed.x + changed.width, ink.x + ink.width, 1);
    EXPECT_NEAR(changed.y + changed.height, ink.y + ink.height, 1);
  }
}

TEST(TextStampCli, EveryFrameOfAnAnimationIsStamped) {
  TempDir dir;
  const fs::path gif = dir.path() / "anim.gif";
  const auto bytes = test::animatedGif(5);
  // Writes the five-frame GIF's bytes to disk as the source.
  std::ofstream(gif, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Each output format must keep all five frames and stamp each of them.
  for (const char* format : {"png", "gif"}) {
    SCOPED_TRACE(format);
    const fs::path plainDir = dir.path() / (std::string("plain-") + format);
    const fs::path stampDir = dir.path() / (std::string("stamp-") + format);
    ASSERT_EQ(cli({"convert", "-q", "-f", format, "-o", plainDir.string(), gif.string()}).code, 0);
    const auto run = cli({"convert", "-q", "-f", format, "--text", "F{n}", "--text-size", "40",
                          "--text-color", "#ff00ff", "--text-at", "top-left", "--text-margin", "0",
                          "-o", stampDir.string(), gif.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    const fs::path plainFile = plainDir / (std::string("anim.") + format);
    const fs::path stampFile = stampDir / (std::string("anim.") + format);
    ASSERT_EQ(ImageInput::pageCount(stampFile), 5);
    TextStamp stamp;
    stamp.pattern = "x";
    stamp.sizePercent = 40;
    stamp.margin = 0;
    stamp.place = WatermarkPlace::TopLeft;
    // The box planned for "F1" on a 40×30 page must bound the changes of every frame.
    const TextStampPlan plan = planTextStamp(40, 30, stamp, "F1", 1.0);
    for (int frame = 0; frame < 5; ++frame) {
      const WatermarkRect changed = changedBox(loaded(plainFile, frame), loaded(stampFile, frame));
      ASSERT_GT(changed.width, 0) << "frame " << frame;
      EXPECT_TRUE(test::boxWithin(changed, plan.box)) << "frame " << frame;
    }
  }
}

TEST(TextStampCli, BadOptionsStopTheRunWithCode2) {
  TempDir dir;
  const fs::path photo = dir.path() / "photo.jpg";
  test::writeJpegWithExif(photo, 16, 16, {});
  // Each case adds faulty text options to an otherwise valid run; the message must name the fault
  // or, for foreign spellings, the option meant.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--text", "{exif:Artist"}, "--text: the text pattern leaves a \"{\" open"},
      {{"--text", "a}"}, "--text: the text pattern has a \"}\" without its \"{\""},
      {{"--text", "{exif}"}, "{exif} needs the name of a tag"},
      {{"--text", "line\nbreak"}, "--text: write {br} for a new line"},
      {{"--text-size", "0"}, "--text-size 0: expected a whole number from 1 to 50"},
      {{"--text-size", "51"}, "--text-size 51"},
      {{"--text-color", "white"}, "--text-color white: expected a colour as #rrggbb"},
      {{"--text-opacity", "101"}, "--text-opacity 101"},
      {{"--text-at", "middle"}, "--text-at middle: the places are top-left"},
      {{"--text-margin", "5px"}, "--text-margin 5px"},
      {{"--text-margin", "51%"}, "--text-margin 51"},
      {{"--set", "Text={w:3}"}, "the text stamp: {w} takes nothing after a \":\""},
      {{"--set", "TextSize=80"}, "the value of TextSize must lie between 1 and 50"},
      {{"--text-shadw"}, "did you mean --text-shadow"},
      // ImageMagick's names
      {{"-annotate", "x"}, "-annotate: did you mean --text?"},
      {{"-pointsize", "12"}, "-pointsize: did you mean --text-size?"},
      {{"-font", "DejaVu Sans"}, "-font: did you mean --text-font?"},
      {{"--font", "DejaVu Sans"}, "--font: did you mean --text-font?"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert", "-f", "png", "-o", (dir.path() / "out").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(photo.string());
    const auto run = cli(args);
    EXPECT_EQ(run.code, 2) << c.args.front();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refused run leaves no output file.
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "photo.png")) << c.args.front();
  }
}

}  // namespace
}  // namespace pelmora

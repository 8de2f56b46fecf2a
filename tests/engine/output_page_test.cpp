// The page made for an output, and its encoding: one decoded page, encoded several times with
// different parameters, gives the files separate runs give.

#include "engine/output_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "decoders/image_input.h"
#include "engine/batch_run.h"
#include "engine/run_naming.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

std::vector<char> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Encoding {
  const char* name;
  OutputFormat format;
  int qualityChoice;  // the JPEG list position; -1 for none
};

TEST(OutputPage, OnePageEncodedSeveralTimesGivesTheFilesOfSeparateRuns) {
  test::TempDir dir;
  // Turned by its EXIF orientation and carrying a wide-gamut profile, with its metadata kept:
  // every step that depends on the source has something to do.
  const fs::path source = fs::path(PELMORA_FIXTURES) / "jpeg_adobergb_orient6.jpg";
  const Encoding encodings[] = {{"q50", OutputFormat::Jpeg, 8},
                                {"q90", OutputFormat::Jpeg, 16},
                                {"png", OutputFormat::Png, -1}};

  LoadOptions asStored;
  asStored.upright = false;
  ImageInfo info;
  const ImageBuffer loaded = ImageInput::load(source, 0, asStored, &info);
  for (const Encoding& e : encodings) {
    RunOptions o;
    o.settings.outputFormat = e.format;
    o.settings.keepMetadata = true;
    if (e.qualityChoice >= 0) o.settings.jpegQualityChoice = e.qualityChoice;
    o.outputFolder = dir.path() / e.name;
    fs::create_directories(o.outputFolder);
    const RunReport run = BatchRun::run({SourceRow(source, 0)}, o);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.written.size(), 1u);

    // The same decoded page each time; only the output's own choices differ.
    const RowOutput out = RunFormat(o.settings).of(SourceRow(source, 0));
    OutputPage page = makeOutputPage(loaded, info, source, out.type, o.settings);
    const fs::path again = dir.path() / (std::string(e.name) + out.ext);
    writeOutputPage(page, out.type, outputSaveParams(page, out.type, out.ext, false, o.settings),
                    again);
    // Encoded twice from one page: nothing the first encoding decided changes the second.
    const fs::path twice = dir.path() / (std::string(e.name) + "-twice" + out.ext);
    writeOutputPage(page, out.type, outputSaveParams(page, out.type, out.ext, false, o.settings),
                    twice);
    EXPECT_EQ(bytesOf(again), bytesOf(run.written[0])) << e.name;
    EXPECT_EQ(bytesOf(twice), bytesOf(run.written[0])) << e.name;
  }
  // The two JPEG qualities are told apart, so the comparison above saw the parameters.
  EXPECT_NE(bytesOf(dir.path() / "q50.jpg"), bytesOf(dir.path() / "q90.jpg"));
}

TEST(OutputPage, TurnsAsTheSettingsAskAndReportsTheSizeWritten) {
  const fs::path source = fs::path(PELMORA_FIXTURES) / "jpeg_adobergb_orient6.jpg";
  LoadOptions asStored;
  asStored.upright = false;
  ImageInfo info;
  const ImageBuffer loaded = ImageInput::load(source, 0, asStored, &info);
  ASSERT_EQ(loaded.width(), 32);
  ConvertSettings s;
  s.outputFormat = OutputFormat::Png;
  for (const bool upright : {true, false}) {
    s.autoRotate = upright;
    const OutputPage page = makeOutputPage(loaded, info, source, ftPNG, s);
    EXPECT_EQ(page.image.width(), upright ? 24 : 32);
    EXPECT_EQ(page.width, page.image.width());
    EXPECT_EQ(page.info.width, page.image.width());
  }
  // An icon is named for the icon size it is written at.
  s.outputFormat = OutputFormat::Icon;
  s.iconSizeChoice = 8;  // 16 x 16
  const OutputPage icon = makeOutputPage(loaded, info, source, ftICO, s, PageUse::IconEntry);
  EXPECT_EQ(icon.width, 16);
  EXPECT_EQ(icon.image.width(), 16);
  EXPECT_EQ(icon.image.height(), 16);
}

}  // namespace
}  // namespace pelmora

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codecs/image_io.h"
#include "engine/batch_run.h"
#include "image/error.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

TEST(MemoryLimit, SizesAsTyped) {
  const std::pair<const char*, int> good[] = {{"512M", 512}, {"512m", 512},  {"2G", 2048},
                                              {"2GB", 2048}, {"1536", 1536}, {"1T", 1 << 20}};
  for (const auto& [text, mb] : good) EXPECT_EQ(ParseMemorySize(text), mb) << text;
  for (const char* bad : {"", "0", "-1G", "2K", "G", "1.5G", "2 G", "2X", "2T", "99999999"})
    EXPECT_THROW(ParseMemorySize(bad), Error) << bad;
}

TEST(MemoryLimit, SettingOrAQuarterOfMemory) {
  ConvertSettings s;
  s.memoryLimitMb = 300;
  EXPECT_EQ(RunMemoryLimit(s), std::int64_t{300} << 20);
  s.memoryLimitMb = 0;
  EXPECT_GT(RunMemoryLimit(s), std::int64_t{16} << 20);
}

// Every page is larger than the limit: each is still converted, one at a time, in order.
TEST(MemoryLimit, PagesLargerThanTheLimitAreStillConverted) {
  test::TempDir dir;
  std::vector<SourceRow> rows;
  for (int i = 0; i < 4; ++i) {
    ImageBuffer page = test::makeRgb(700 + i, 600, [](int x, int y) {
      return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9};
    });
    const fs::path p = dir.path() / ("p" + std::to_string(i) + ".png");
    ImageIO io;
    io.attachedBitmap(&page);
    io.SaveFile(p);
    ASSERT_FALSE(io.Aborting);
    rows.push_back({p, 0});
  }
  for (const bool merged : {false, true}) {
    fs::create_directories(dir.path() / "out");
    RunOptions o;
    o.settings.outputFormat = merged ? OutputFormat::Tiff : OutputFormat::Bmp;
    o.settings.depthChoice = 7;
    o.settings.mergeIntoOne = merged;
    o.settings.memoryLimitMb = 1;  // MB: less than any one page
    o.outputFolder = dir.path() / "out";
    o.jobs = 3;
    const RunReport report = BatchRun::run(rows, o);
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(report.written.size(), merged ? 1u : 4u);
    EXPECT_EQ(report.peakPageBytes, std::int64_t{4} * 703 * 600);  // the largest, alone
    fs::remove_all(dir.path() / "out");
  }
}

// Pages of 16 MiB and more whose coding splits are converted one at a time with every worker's
// core on the one page: only one such page is ever counted in flight, and the files are byte
// for byte those of a run with one worker. A run that merges its pages keeps them side by side.
TEST(MemoryLimit, LargePagesGoOneAtATimeAndGiveTheSameFiles) {
  test::TempDir dir;
  std::vector<SourceRow> rows;
  constexpr int kSide = 2100;  // 4 bytes a pixel: 16.8 MiB
  for (int i = 0; i < 3; ++i) {
    ImageBuffer page = test::makeRgb(kSide, kSide - i, [i](int x, int y) {
      return Rgb{static_cast<std::uint8_t>(x * y >> 7), static_cast<std::uint8_t>(y + i),
                 static_cast<std::uint8_t>((x ^ y) & 0x3F)};
    });
    const fs::path p = dir.path() / ("p" + std::to_string(i) + ".bmp");
    ImageIO io;
    io.attachedBitmap(&page);
    io.SaveFile(p);
    ASSERT_FALSE(io.Aborting);
    rows.push_back({p, 0});
  }
  const auto readFile = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    OutputFormat format;
    int tiffCompression;
  } cases[] = {{OutputFormat::Tiff, 5}, {OutputFormat::Png, 0}};
  for (const Case& c : cases) {
    std::vector<std::string> files[2];
    for (const int jobs : {1, 2}) {
      const fs::path out = dir.path() / ("out" + std::to_string(jobs));
      fs::create_directories(out);
      RunOptions o;
      o.settings.outputFormat = c.format;
      o.settings.depthChoice = 7;
      o.settings.tiffCompressionChoice = c.tiffCompression;
      o.outputFolder = out;
      o.jobs = jobs;
      const RunReport report = BatchRun::run(rows, o);
      ASSERT_TRUE(report.ok());
      EXPECT_EQ(report.peakPageBytes, std::int64_t{4} * kSide * kSide) << jobs;
      for (const fs::path& written : report.written) files[jobs - 1].push_back(readFile(written));
      fs::remove_all(out);
    }
    ASSERT_EQ(files[0].size(), 3u);
    EXPECT_TRUE(files[0] == files[1]) << "format " << static_cast<int>(c.format);
  }
}

}  // namespace
}  // namespace pelmora

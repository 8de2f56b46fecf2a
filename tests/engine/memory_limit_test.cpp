#include <gtest/gtest.h>

#include <filesystem>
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
    fs::remove_all(dir.path() / "out");
  }
}

}  // namespace
}  // namespace pelmora

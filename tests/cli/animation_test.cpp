// Animated sources from the command line: a 5-frame GIF with its own delays and loop count
// stays an animation in GIF, WebP and PNG (APNG), frame by frame within a few levels of the
// source as Pillow reads both; a resize applies to every frame; --frames first gives a still;
// an animated WebP made by img2webp becomes an animated GIF.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>

#include "cli/cli_support.h"
#include "support/drawn_sources.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::cli;
using test::TempDir;

const std::string kFrames = "/usr/bin/python3 " + test::quoted(fs::path(PELMORA_FIXTURES) / ".." /
                                                               "support" / "animation_frames.py");

// An animation as Pillow reads it.
struct Animation {
  int frames = 0;
  int loop = -1;  // -1: the file states none
  int width = 0;
  int height = 0;
  std::vector<int> delays;
  std::vector<double> meanDifference;  // of each frame from the reference's
};

std::string commandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

Animation readAnimation(const fs::path& file, const fs::path& reference = {}) {
  std::string command = kFrames + " frames " + test::quoted(file);
  if (!reference.empty()) command += " " + test::quoted(reference);
  const std::string text = commandOutput(command);
  std::istringstream in(text);
  Animation a;
  in >> a.frames >> a.loop >> a.width >> a.height;
  EXPECT_TRUE(in) << text;
  for (int i = 0; i < a.frames; ++i) {
    int delay = 0;
    double mean = 0;
    in >> delay >> mean;
    a.delays.push_back(delay);
    a.meanDifference.push_back(mean);
  }
  return a;
}

class AnimatedSource : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::runQuietly("/usr/bin/python3 -c 'import PIL'"))
      GTEST_SKIP() << "Pillow (python3-pil) is needed to read animations independently";
    ASSERT_TRUE(test::runQuietly(kFrames + " make-gif " + test::quoted(gif_)));
    fs::create_directories(out_);
  }
  fs::path convert(const std::string& format, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"convert", "-q", "-o", out_.string(), "-f", format};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(gif_.string());
    const auto r = cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no library prints its own messages
    const fs::path written = out_ / ("anim." + format);
    EXPECT_TRUE(fs::exists(written)) << r.out;
    return written;
  }
  TempDir dir_;
  fs::path gif_ = dir_.path() / "anim.gif";
  fs::path out_ = dir_.path() / "out";
};

TEST_F(AnimatedSource, KeepsEveryFrameWithItsDelayAndTheLoopCount) {
  const Animation source = readAnimation(gif_);
  ASSERT_EQ(source.frames, 5);
  // info tells each frame's delay and the loop count as the GIF states them.
  const auto info = cli({"info", gif_.string()});
  EXPECT_NE(info.out.find("\t2\t80x60  2bit\t300\t300\t-\t-\t-\tdelay=200ms loop=4\n"),
            std::string::npos)
      << info.out;
  // GIF reduces to a palette, WebP is lossy at its default quality, APNG is exact.
  // GIF reduces to a palette; APNG and lossless WebP are exact. (Lossy WebP halves the colour
  // resolution: its frames differ by 3.5 levels at quality 95, as cwebp's do.) The GIF's loop
  // extension says 3 repeats after the first play, as browsers read it; WebP and APNG count plays,
  // so they say 4 (as gif2webp writes it).
  const struct {
    const char* format;
    std::vector<std::string> options;
    double tolerance;
    int loop;
  } cases[] = {{"gif", {}, 2.0, 3}, {"webp", {"--lossless"}, 0.01, 4}, {"png", {}, 0.01, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const Animation a = readAnimation(convert(c.format, c.options), gif_);
    EXPECT_EQ(a.frames, 5);
    EXPECT_EQ(a.loop, c.loop);
    EXPECT_EQ(a.width, 80);
    EXPECT_EQ(a.height, 60);
    EXPECT_EQ(a.delays, source.delays);
    for (int i = 0; i < a.frames; ++i)
      EXPECT_LE(a.meanDifference[static_cast<std::size_t>(i)], c.tolerance) << "frame " << i;
  }
}

// libwebp's own tool sees the animation as written: frames, their durations, the loop count.
TEST_F(AnimatedSource, WebpmuxReadsTheFramesDelaysAndLoopCount) {
  if (!test::haveTool("webpmux")) GTEST_SKIP() << "webpmux (webp) is needed";
  const std::string info = commandOutput("webpmux -info " + test::quoted(convert("webp")));
  EXPECT_NE(info.find("Loop Count : 4"), std::string::npos) << info;
  EXPECT_NE(info.find("Number of frames: 5"), std::string::npos) << info;
  std::istringstream lines(info);
  std::vector<int> durations;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    std::string number, alpha;
    int w = 0, h = 0, x = 0, y = 0, duration = 0;
    if (row >> number >> w >> h >> alpha >> x >> y >> duration && number.back() == ':')
      durations.push_back(duration);
  }
  EXPECT_EQ(durations, (std::vector<int>{100, 200, 300, 150, 250})) << info;
}

TEST_F(AnimatedSource, EveryFrameIsResizedAndFramesFirstGivesAStill) {
  const Animation half = readAnimation(convert("webp", {"--resize", "50%"}), gif_);
  EXPECT_EQ(half.frames, 5);
  EXPECT_EQ(half.width, 40);
  EXPECT_EQ(half.height, 30);
  for (int i = 0; i < half.frames; ++i)  // against Pillow's own Lanczos reduction
    EXPECT_LE(half.meanDifference[static_cast<std::size_t>(i)], 8.0) << "frame " << i;

  fs::remove_all(out_);
  fs::create_directories(out_);
  const Animation still = readAnimation(convert("webp", {"--frames", "first", "--lossless"}), gif_);
  EXPECT_EQ(still.frames, 1);
  EXPECT_LE(still.meanDifference[0], 0.01);
}

TEST_F(AnimatedSource, AnImg2webpAnimationBecomesAnAnimatedGif) {
  if (!test::haveTool("img2webp")) GTEST_SKIP() << "img2webp (webp) is needed";
  // Frames of the test animation as stills, then put together by libwebp's own tool.
  std::string command = "img2webp -lossless -loop 2";
  const int delays[] = {120, 40, 300};
  for (int i = 0; i < 3; ++i) {
    const fs::path frame = dir_.path() / ("f" + std::to_string(i) + ".png");
    test::writePng(frame, 50, 40, i);
    command += " -d " + std::to_string(delays[i]) + " " + test::quoted(frame);
  }
  const fs::path webp = dir_.path() / "made.webp";
  ASSERT_TRUE(test::runQuietly(command + " -o " + test::quoted(webp)));
  const auto r = cli({"convert", "-q", "-o", out_.string(), "-f", "gif", webp.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const Animation a = readAnimation(out_ / "made.gif", webp);
  EXPECT_EQ(a.frames, 3);
  EXPECT_EQ(a.loop, 1);  // 2 plays: 1 repeat in GIF's count
  EXPECT_EQ(a.delays, (std::vector<int>{120, 40, 300}));
  for (int i = 0; i < a.frames; ++i)
    EXPECT_LE(a.meanDifference[static_cast<std::size_t>(i)], 8.0) << "frame " << i;
}

}  // namespace
}  // namespace pelmora

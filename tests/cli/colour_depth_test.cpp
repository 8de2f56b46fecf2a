// Deep colour and "same kind as the source", checked from outside: the files a run writes are
// read back by ImageMagick and libtiff's tiffinfo, not by our own readers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::cli;
using test::TempDir;

// Standard output of a shell command; empty when it failed.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) out.clear();
  }
  return out;
}

bool haveTool(const std::string& name) {
  return !run("command -v " + name + " 2>/dev/null").empty();
}

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The samples of a picture as ImageMagick reads them, 16 bits each (map: "rgb" or "gray").
std::vector<std::uint16_t> samples16(const fs::path& file, const std::string& map) {
  const std::string raw =
      run("convert " + quoted(file) + " -depth 16 -endian LSB " + map + ":- 2>/dev/null");
  std::vector<std::uint16_t> v(raw.size() / 2);
  if (!v.empty()) std::memcpy(v.data(), raw.data(), v.size() * 2);
  return v;
}

int magickDepth(const fs::path& file) {
  const std::string d = run("identify -format '%z' " + quoted(file) + " 2>/dev/null");
  return d.empty() ? -1 : std::stoi(d);
}

class DeepColour : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTool("convert") || !haveTool("tiffinfo"))
      GTEST_SKIP() << "ImageMagick or tiffinfo is missing";
    fs::create_directories(out());
    // A smooth 16-bit colour gradient: 8 bits would band it.
    rgb16_ = dir_.path() / "rgb16.png";
    ASSERT_FALSE(run("convert -size 204x156 -define gradient:angle=35 "
                     "'gradient:#0a1b2c-#f3e2d1' -depth 16 PNG48:" +
                     quoted(rgb16_) + " && echo ok")
                     .empty());
    grey16_ = dir_.path() / "grey16.tif";
    fs::copy_file(fs::path(PELMORA_FIXTURES) / "tiff_grey16.tif", grey16_);
  }
  fs::path out() const { return dir_.path() / "out"; }
  test::CliResult convert(std::vector<std::string> args) {
    std::vector<std::string> all = {"convert", "-q", "--overwrite", "-o", out().string()};
    all.insert(all.end(), args.begin(), args.end());
    return cli(all);
  }

  TempDir dir_;
  fs::path rgb16_, grey16_;
};

// A 16-bit RGB PNG and a 16-bit grey TIFF come out of PNG and TIFF with every sample equal.
TEST_F(DeepColour, SixteenBitPagesAreWrittenWhole) {
  struct Case {
    fs::path source;
    const char* format;
    const char* map;
  };
  for (const Case& c : {Case{rgb16_, "png", "rgb"}, Case{rgb16_, "tif", "rgb"},
                        Case{grey16_, "png", "gray"}, Case{grey16_, "tif", "gray"}}) {
    const fs::path& source = c.source;
    const auto r = convert({"-f", c.format, source.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path written = out() / (source.stem().string() + "." + c.format);
    SCOPED_TRACE(written.string());
    EXPECT_EQ(magickDepth(written), 16);
    const auto want = samples16(source, c.map);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(samples16(written, c.map) == want);
  }
  // Switched off, the same pages are written with 8 bits.
  const auto r = convert({"-f", "png", "--set", "DeepColor=0", rgb16_.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(magickDepth(out() / "rgb16.png"), 8);
}

// Halved, a 16-bit page is still 16-bit and close to ImageMagick's 16-bit Lanczos result.
TEST_F(DeepColour, AHalvedPageStaysSixteenBit) {
  const auto r = convert({"-f", "png", "--resize", "50%", rgb16_.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path written = out() / "rgb16.png";
  EXPECT_EQ(magickDepth(written), 16);
  const fs::path reference = dir_.path() / "reference.png";
  ASSERT_FALSE(run("convert " + quoted(rgb16_) + " -filter Lanczos -resize 50% -depth 16 PNG48:" +
                   quoted(reference) + " && echo ok")
                   .empty());
  const auto got = samples16(written, "rgb");
  const auto want = samples16(reference, "rgb");
  ASSERT_EQ(got.size(), want.size());
  ASSERT_FALSE(got.empty());
  double sum = 0;
  std::vector<bool> seen(65536);
  int levels = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    sum += std::abs(static_cast<double>(got[i]) - want[i]);
    if (!seen[got[i]]) {
      seen[got[i]] = true;
      ++levels;
    }
  }
  EXPECT_LT(sum / static_cast<double>(got.size()), 0.01 * 65535);
  EXPECT_GT(levels, 256);  // more levels than 8 bits have
}

// "Same kind": a mixed folder to TIFF keeps bilevel, grey, palette, 16-bit and true colour.
TEST_F(DeepColour, SameKindKeepsEachSourcesDepthInTiff) {
  const fs::path folder = dir_.path() / "mixed";
  fs::create_directories(folder);
  const std::string make =
      "convert -size 64x48 pattern:checkerboard -monochrome -compress Group4 " +
      quoted(folder / "scan.tif") + " && convert -size 64x48 gradient:black-white -depth 8 " +
      quoted(folder / "grey.png") + " && convert -size 64x48 plasma:fractal -seed 3 -colors 200 " +
      quoted(folder / "palette.gif") + " && convert -size 64x48 plasma:fractal -seed 4 " +
      quoted(folder / "photo.jpg") + " && echo ok";
  ASSERT_FALSE(run(make).empty());
  fs::copy_file(grey16_, folder / "deep.tif");

  const auto r = convert({"-f", "tif", "--colors", "same", folder.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  struct Expect {
    const char* name;
    const char* bits;
    const char* samples;
    const char* photometric;
  } cases[] = {
      {"scan.tif", "Bits/Sample: 1", "Samples/Pixel: 1", "min-is-"},
      {"grey.tif", "Bits/Sample: 8", "Samples/Pixel: 1", "min-is-black"},
      {"palette.tif", "Bits/Sample: 8", "Samples/Pixel: 1", "palette"},
      {"deep.tif", "Bits/Sample: 16", "Samples/Pixel: 1", "min-is-black"},
      {"photo.tif", "Bits/Sample: 8", "Samples/Pixel: 3", "RGB"},
  };
  for (const auto& c : cases) {
    const std::string info = run("tiffinfo " + quoted(out() / c.name) + " 2>/dev/null");
    SCOPED_TRACE(std::string(c.name) + "\n" + info);
    EXPECT_NE(info.find(c.bits), std::string::npos);
    EXPECT_NE(info.find(c.samples), std::string::npos);
    EXPECT_NE(info.find(c.photometric), std::string::npos);
  }
  // The bilevel and grey pages are the sources' pixels, not a reduction of them.
  EXPECT_EQ(run("compare -metric AE " + quoted(folder / "scan.tif") + " " +
                quoted(out() / "scan.tif") + " null: 2>&1"),
            "0");
  EXPECT_EQ(run("compare -metric AE " + quoted(folder / "grey.png") + " " +
                quoted(out() / "grey.tif") + " null: 2>&1"),
            "0");
}

}  // namespace
}  // namespace pelmora

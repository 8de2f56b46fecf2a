// The resize filters of a conversion against the same kernels in libvips.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "image/resample.h"
#include "support/pnm_files.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

// A 64 x 64 test card: a flat grey frame 8 pixels wide (so that the two ways of treating the
// edge, ours renormalising and vips repeating the outer pixel, meet the same flat colour), and
// inside it gradients, a checkerboard of 3-pixel squares, thin lines and a disc.
ImageBuffer testCard() {
  return test::makeSamples(64, 64, pf24RGB, [](int x, int y, int c) {
    if (x < 8 || y < 8 || x >= 56 || y >= 56) return 128;
    if (y < 20) return (x * 4 + c * 30) % 256;
    if (y < 32) return ((x / 3 + y / 3) % 2) ? 230 : 25;
    if (y < 44) return (x % 4 == 0 || y % 5 == 0) ? 10 + c * 40 : 200;
    return (x - 32) * (x - 32) + (y - 50) * (y - 50) < 30 ? 250 - c * 100 : 60 + 3 * y;
  });
}

TEST(ResizeFilters, HalvingMatchesTheSameKernelInLibvips) {
  if (!test::haveTool("vips")) GTEST_SKIP() << "vips is not installed (libvips-tools)";
  test::TempDir dir;
  const ImageBuffer card = testCard();
  test::writePnm(dir.path() / "card.ppm", card);
  // At a factor of 2 vips (8.13 and later, gap 2) does the whole reduction with the kernel,
  // with no box shrink first.
  const struct {
    ResampleFilter filter;
    const char* kernel;
  } cases[] = {{rfNone, "nearest"},
               {rfLinear, "linear"},
               {rfCatmullRom, "cubic"},
               {rfMitchell, "mitchell"},
               {rfLanczos3, "lanczos3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kernel);
    const auto out = dir.path() / (std::string(c.kernel) + ".ppm");
    const std::string command = "vips resize '" + (dir.path() / "card.ppm").string() + "' '" +
                                out.string() + "' 0.5 --kernel " + c.kernel;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto expected = test::readPnm(out);
    ASSERT_TRUE(expected);
    const ImageBuffer ours = resample(card, 32, 32, c.filter);
    ASSERT_EQ(expected->width(), 32);
    EXPECT_LE(test::meanDifference(ours, *expected), 1.0);
  }
}

TEST(ResizeFilters, KernelsDifferWhereTheyShould) {
  // On the checkerboard the kernels give different results: a filter falling back to another
  // would show here.
  const ImageBuffer card = testCard();
  const ImageBuffer linear = resample(card, 32, 32, rfLinear);
  const ImageBuffer cubic = resample(card, 32, 32, rfCatmullRom);
  const ImageBuffer mitchell = resample(card, 32, 32, rfMitchell);
  const ImageBuffer lanczos = resample(card, 32, 32, rfLanczos3);
  EXPECT_GT(test::meanDifference(linear, cubic), 0.5);
  EXPECT_GT(test::meanDifference(cubic, mitchell), 0.5);
  EXPECT_GT(test::meanDifference(mitchell, lanczos), 0.5);
}

}  // namespace
}  // namespace pelmora

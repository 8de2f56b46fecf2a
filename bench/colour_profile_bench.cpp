// What keeping a photo's colours costs: one 12-megapixel page (4000 x 3000) converted from an
// Adobe-RGB-like profile to sRGB through lcms2. The profile is made here with lcms2, so the
// benchmark needs no file.

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <vector>

#include "image/image_buffer.h"
#include "photo/colour_profile.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

std::vector<std::uint8_t> saved(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<std::uint8_t> bytes(n);
  cmsSaveProfileToMem(p, bytes.data(), &n);
  cmsCloseProfile(p);
  return bytes;
}

// Adobe RGB (1998) primaries, D65 white, gamma 2.2.
std::vector<std::uint8_t> adobeLikeProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  auto bytes = saved(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return bytes;
}

pelmora::ImageBuffer page(pelmora::PixelFormat f) {
  pelmora::ImageBuffer image(kWidth, kHeight, f);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = image.scanLine(y);
    for (std::size_t i = 0; i < image.rowBytes(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + y);
  }
  return image;
}

void BM_AdobeRgbToSrgb(benchmark::State& state) {
  const auto icc = adobeLikeProfile();
  const pelmora::ImageBuffer source = page(pelmora::pf24RGB);
  for (auto _ : state) {
    state.PauseTiming();
    pelmora::ImageBuffer image = source;
    state.ResumeTiming();
    benchmark::DoNotOptimize(pelmora::convertToSrgb(image, icc));
  }
}
BENCHMARK(BM_AdobeRgbToSrgb)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

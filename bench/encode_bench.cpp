// Encoding speed of the JPEG and PNG writers on a 12-megapixel synthetic photo, with the
// settings a run uses (JPEG quality 90; PNG deflate level 5 with the Paeth filter).
//
//   encode_bench --write-ppm=PATH   also writes the picture as a binary PPM, so that other
//                                   programs can be timed on exactly the same pixels.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "codecs/jpeg_writer.h"
#include "codecs/png_writer.h"
#include "image/stream.h"

namespace pelmora {
namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth light falloff, a few soft shapes and fine grain: compresses roughly like a photo.
const ImageBuffer& syntheticPhoto() {
  static const ImageBuffer photo = [] {
    ImageBuffer b(kWidth, kHeight, pf24RGB);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* p = b.scanLine(y);
      for (int x = 0; x < kWidth; ++x, p += 3) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = static_cast<int>(seed >> 28) - 8;
        const double fx = x / static_cast<double>(kWidth), fy = y / static_cast<double>(kHeight);
        const double light = 0.55 + 0.45 * std::cos(3.0 * (fx - 0.4)) * std::cos(2.0 * (fy - 0.3));
        const double shape =
            0.5 + 0.5 * std::sin(11.0 * fx + 7.0 * fy) * std::sin(5.0 * fy - 3.0 * fx);
        auto channel = [&](double base) {
          const int v = static_cast<int>(255.0 * light * base) + grain;
          return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        p[0] = channel(0.35 + 0.5 * shape);  // blue
        p[1] = channel(0.55 + 0.3 * fy);     // green
        p[2] = channel(0.75 - 0.4 * shape);  // red
      }
    }
    return b;
  }();
  return photo;
}

void writePpm(const std::string& path) {
  const ImageBuffer& b = syntheticPhoto();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(kWidth) * 3);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* s = b.scanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      row[3 * x] = s[3 * x + 2];
      row[3 * x + 1] = s[3 * x + 1];
      row[3 * x + 2] = s[3 * x];
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

void BM_JpegQuality90(benchmark::State& state) {
  const ImageBuffer& photo = syntheticPhoto();
  IOParams params;
  params.JpegQuality = 90;
  std::size_t bytes = 0;
  for (auto _ : state) {
    MemoryStream out;
    out.bytes().reserve(8 << 20);
    ProgressRecord progress;
    WriteJpegStream(out, photo, params, progress);
    bytes = out.bytes().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["megapixels/s"] = benchmark::Counter(
      static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PngLevel5(benchmark::State& state) {
  const ImageBuffer& photo = syntheticPhoto();
  IOParams params;
  params.PngCompression = 5;
  params.PngFilter = 2;  // Paeth, as a run sets it
  std::size_t bytes = 0;
  for (auto _ : state) {
    MemoryStream out;
    out.bytes().reserve(40 << 20);
    ProgressRecord progress;
    WritePngStream(out, photo, nullptr, params, progress);
    bytes = out.bytes().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["megapixels/s"] = benchmark::Counter(
      static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_JpegQuality90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLevel5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelmora

int main(int argc, char** argv) {
  const std::string flag = "--write-ppm=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag.c_str(), flag.size()) == 0)
      pelmora::writePpm(argv[i] + flag.size());
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

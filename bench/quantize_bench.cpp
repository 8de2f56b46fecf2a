// Palette quantizing and GIF encoding of a 12-megapixel photo-like picture.
//   quantize_bench [benchmark flags]      runs the benchmarks
//   quantize_bench --write-ppm FILE       writes the same picture for the peer comparison
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/gif_writer.h"
#include "codecs/quantizer.h"

namespace pelmora {
namespace {

// 4000 x 3000, 12 megapixels.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth colour fields, a few soft discs and fine noise: many thousands of colours with the
// gradients of a photograph.
const ImageBuffer& photo() {
  // Built once on first use and shared by every benchmark and by writePpm, so all of them see the
  // same pixels.
  static const ImageBuffer image = [] {
    ImageBuffer b(kWidth, kHeight, pf24RGB);
    // A fixed seed makes the disc layout and the noise the same on every run.
    std::mt19937 rng(42);
    struct Disc {
      double x, y, r;
      int cr, cg, cb;
    };
    std::vector<Disc> discs;
    // Twelve discs with radius 150 to 749 pixels and random colour. The rng goes on to draw the
    // per-pixel noise, so the picture depends on this draw order.
    for (int i = 0; i < 12; ++i)
      discs.push_back({double(rng() % kWidth), double(rng() % kHeight), 150.0 + rng() % 600,
                       int(rng() % 256), int(rng() % 256), int(rng() % 256)});
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* p = b.scanLine(y);
      for (int x = 0; x < kWidth; ++x, p += 3) {
        double r = 128 + 100 * std::sin(x * 0.0015) * std::cos(y * 0.002);
        double g = 60 + 150.0 * y / kHeight;
        double bl = 200 - 120.0 * x / kWidth;
        for (const Disc& d : discs) {
          // dd is the distance from the disc centre in units of its radius; it is below 1 only
          // inside the disc.
          const double dd = std::hypot(x - d.x, y - d.y) / d.r;
          if (dd < 1) {
            // The weight falls from 1 at the centre to 0 at the rim. At dd = 0.5, w = 0.75, so
            // each channel moves three quarters of the way to the disc colour; later discs blend
            // over earlier ones.
            const double w = 1 - dd * dd;
            r += w * (d.cr - r);
            g += w * (d.cg - g);
            bl += w * (d.cb - bl);
          }
        }
        // Noise from -4 to +4, one draw per pixel in row order.
        const int noise = static_cast<int>(rng() % 9) - 4;
        // Bytes are stored blue, green, red; writePpm swaps them back to the red-first order PPM
        // needs.
        p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(bl) + noise, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(g) + noise, 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(r) + noise, 0, 255));
      }
    }
    return b;
  }();
  return image;
}

// Building the palette and mapping every pixel, as a colour reduction does.
void quantizeAndMap(benchmark::State& state, int colours) {
  const ImageBuffer& image = photo();
  // One row of palette indices, reused for every row; q.indexRow fills kWidth entries each time.
  std::vector<std::uint16_t> index(kWidth);
  for (auto _ : state) {
    // The palette is rebuilt inside the loop, so each timing covers both building and mapping all
    // 3000 rows.
    const Quantizer q(image, colours);
    for (int y = 0; y < kHeight; ++y) q.indexRow(image.scanLine(y), kWidth, index.data());
    benchmark::DoNotOptimize(index.data());
  }
}

// The two benchmarks differ only in the colour count passed to Quantizer.
void BM_NeuQuant256(benchmark::State& state) { quantizeAndMap(state, 256); }
void BM_BoxSplit16(benchmark::State& state) { quantizeAndMap(state, 16); }

void BM_GifWrite256(benchmark::State& state) {
  const ImageBuffer& image = photo();
  for (auto _ : state) {
    IOParams params;
    // The flag stays false, so the writer is never asked to stop.
    std::atomic<bool> aborting{false};
    ProgressRecord progress;
    progress.aborting = &aborting;
    MemoryStream out;
    WriteGifStream(out, image, params, progress);
    // Holds the size of the last iteration's output.
    state.counters["bytes"] = static_cast<double>(out.size());
  }
}

// Each repetition times a single run of 12 megapixels, and three repetitions give the spread.
BENCHMARK(BM_NeuQuant256)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_BoxSplit16)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GifWrite256)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

bool writePpm(const char* path) {
  const ImageBuffer& image = photo();
  std::FILE* f = std::fopen(path, "wb");
  // Returns false when the file can't be opened, and main turns that into exit code 1.
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::vector<std::uint8_t> row(3 * kWidth);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* p = image.scanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      row[3 * x] = p[3 * x + 2];
      row[3 * x + 1] = p[3 * x + 1];
      row[3 * x + 2] = p[3 * x];
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  // A failed close, for example a delayed write error, is reported as failure too.
  return std::fclose(f) == 0;
}

}  // namespace
}  // namespace pelmora

int main(int argc, char** argv) {
  // Only the exact form "--write-ppm FILE" writes the picture and exits without running
  // benchmarks; any other arguments go to the benchmark library.
  if (argc == 3 && std::strcmp(argv[1], "--write-ppm") == 0) return pelmora::writePpm(argv[2]) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

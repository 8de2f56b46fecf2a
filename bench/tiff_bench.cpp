// Encoding speed of the TIFF writer: LZW (with horizontal differencing) and Deflate of a
// 24-megapixel synthetic photo, and Group 4 of an A4 page scanned at 600 dpi (4960 x 7016,
// 1 bit), each whole file into a memory stream with automatic strips.
//
//   tiff_bench --write-inputs=DIR   also writes DIR/photo.tif and DIR/page.tif uncompressed
//                                   with our writer, so that tiffcp can be timed on exactly
//                                   the same pixels.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/tiff_writer.h"
#include "image/stream.h"

namespace pelmora {
namespace {

// The photo holds 6000 x 4000 = 24,000,000 pixels at three bytes each (72,000,000 bytes); a page
// row holds 4960 one-bit pixels (620 bytes), over 7016 rows.
constexpr int kPhotoWidth = 6000;
constexpr int kPhotoHeight = 4000;
constexpr int kPageWidth = 4960;
constexpr int kPageHeight = 7016;

// Smooth light falloff, soft shapes and fine grain: compresses roughly like a photo.
const ImageBuffer& syntheticPhoto() {
  // The static local is built once, on the first call, and then shared by the benchmarks and
  // writeInputs. Each benchmark calls this before run enters its timed loop, so building the image
  // is never timed.
  static const ImageBuffer photo = [] {
    ImageBuffer b(kPhotoWidth, kPhotoHeight, pf24RGB);
    // A fixed seed makes every run, and every file that --write-inputs writes, hold the same
    // pixels.
    std::uint32_t seed = 12345;
    for (int y = 0; y < kPhotoHeight; ++y) {
      std::uint8_t* p = b.scanLine(y);
      const double fy = y / static_cast<double>(kPhotoHeight);
      for (int x = 0; x < kPhotoWidth; ++x, p += 3) {
        seed = seed * 1664525u + 1013904223u;
        // The top three bits of the seed give 0..7, so grain runs from -4 to 3 and adds the same
        // offset to all three channels of a pixel.
        const int grain = static_cast<int>(seed >> 29) - 4;
        const double fx = x / static_cast<double>(kPhotoWidth);
        // Each cosine lies in -1..1, so light lies in 0.10..1.00 and shape in 0..1. Red's base
        // then spans 0.35..0.85, green's 0.55..0.85 and blue's 0.35..0.75.
        const double light = 0.55 + 0.45 * std::cos(3.0 * (fx - 0.4)) * std::cos(2.0 * (fy - 0.3));
        const double shape =
            0.5 + 0.5 * std::sin(11.0 * fx + 7.0 * fy) * std::sin(5.0 * fy - 3.0 * fx);
        auto channel = [&](double base) {
          const int v = static_cast<int>(255.0 * light * base) + grain;
          return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        p[0] = channel(0.35 + 0.5 * shape);
        p[1] = channel(0.55 + 0.3 * fy);
        p[2] = channel(0.75 - 0.4 * shape);
      }
    }
    return b;
  }();
  return photo;
}

// A text page: white with 2 cm margins, lines of word-sized black blocks made of glyph-like
// strokes, a ruled table and a few speckles of scanner noise.
const ImageBuffer& scannedPage() {
  static const ImageBuffer page = [] {
    ImageBuffer b(kPageWidth, kPageHeight, pf1g);
    // Every bit starts set, which is white here: black() clears bits, so the page starts blank.
    for (int y = 0; y < kPageHeight; ++y) std::memset(b.scanLine(y), 0xFF, b.rowBytes());
    auto black = [&](int x, int y) {
      // Pixel x lives in byte x / 8, most significant bit first: x = 10 clears mask 0x20 in byte
      // 1.
      b.scanLine(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
    };
    std::uint32_t seed = 777;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    const int margin = 472;  // 2 cm at 600 dpi
    // Text lines start every 100 rows from 472 while line + 60 stays under 6544, so the last one
    // starts at 6472, giving 61 lines of 56-row glyphs.
    for (int line = margin; line + 60 < kPageHeight - margin; line += 100) {
      // Lines starting from 4272 to 5172 (ten lines) also get a full-width rule 80 rows below
      // their top.
      const bool table = line > 4200 && line < 5200;
      int x = margin;
      // A word may start below x = 4288 and be up to 359 wide, so its glyphs can pass the right
      // margin at 4488 but end by 4668, inside the row.
      while (x < kPageWidth - margin - 200) {
        const int word = 60 + static_cast<int>(next() % 300);
        // Glyph cells are 30 pixels apart and 24 wide, and every glyph has a 5-pixel left stem.
        // Kind 1 adds a right stem, kind 2 adds bars in rows 0-4 and 28-32, and kind 3 adds a
        // bottom bar in rows 51-55.
        for (int gx = x; gx < x + word; gx += 30) {
          const int glyph = static_cast<int>(next() % 4);
          for (int y = line; y < line + 56; ++y)
            for (int sx = gx; sx < gx + 24; ++sx) {
              const bool stem = sx - gx < 5 || (glyph == 1 && sx - gx > 18);
              const bool bar = (glyph == 2 && (y - line) % 28 < 5) || (glyph == 3 && y - line > 50);
              if (stem || bar) black(sx, y);
            }
        }
        x += word + 40;
      }
      if (table)
        for (int rx = margin; rx < kPageWidth - margin; ++rx) black(rx, line + 80);
    }
    for (int i = 0; i < 4000; ++i)
      black(static_cast<int>(next() % kPageWidth), static_cast<int>(next() % kPageHeight));
    return b;
  }();
  return page;
}

std::size_t writeTiff(const ImageBuffer& image, int compression, int bits, int samples,
                      std::vector<std::uint8_t>* keep = nullptr) {
  IOParams params;
  params.TiffCompressionKind = static_cast<TiffCompression>(compression);
  params.BitsPerSample = bits;
  params.SamplesPerPixel = samples;
  MemoryStream out;
  // Reserving the image size plus 1 MiB keeps the buffer from growing during encoding unless the
  // file is larger, so reallocation stays out of the timing.
  out.bytes().reserve(image.byteSize() + (1 << 20));
  ProgressRecord progress;
  WriteTiffStream(out, image, params, progress);
  if (keep) *keep = std::move(out.bytes());
  return keep ? keep->size() : out.bytes().size();
}

void run(benchmark::State& state, const ImageBuffer& image, int compression, int bits,
         int samples) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = writeTiff(image, compression, bits, samples);
    benchmark::DoNotOptimize(bytes);
  }
  // MB_out is the last iteration's file size, while bytes processed counts uncompressed input, so
  // the reported rate is input throughput for each codec.
  state.counters["MB_out"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image.byteSize()));
}

void BM_TiffLzwPhoto24MP(benchmark::State& state) {
  run(state, syntheticPhoto(), 5, 8, 3);
}
void BM_TiffDeflatePhoto24MP(benchmark::State& state) {
  run(state, syntheticPhoto(), 10, 8, 3);
}
void BM_TiffG4PageA4At600Dpi(benchmark::State& state) {
  run(state, scannedPage(), 4, 1, 1);
}

// MeasureProcessCPUTime counts the CPU time of all the process's threads, so any threads the
// writer uses are included.
BENCHMARK(BM_TiffLzwPhoto24MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_TiffDeflatePhoto24MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_TiffG4PageA4At600Dpi)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void writeInputs(const std::filesystem::path& dir) {
  for (auto [name, image, bits, samples] : {std::tuple{"photo.tif", &syntheticPhoto(), 8, 3},
                                            std::tuple{"page.tif", &scannedPage(), 1, 1}}) {
    std::vector<std::uint8_t> bytes;
    writeTiff(*image, 0, bits, samples, &bytes);
    FileStream f(dir / name, FileStream::Mode::CreateNew);
    f.write(bytes.data(), bytes.size());
    f.close();
  }
}

}  // namespace
}  // namespace pelmora

// Each --write-inputs= argument writes both files into its directory and is dropped from argv
// before benchmark::Initialize sees it; the benchmarks still run afterwards.
int main(int argc, char** argv) {
  const std::string flag = "--write-inputs=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag.c_str(), flag.size()) == 0)
      pelmora::writeInputs(argv[i] + flag.size());
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

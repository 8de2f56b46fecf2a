// Decoding benchmarks: full and preview loads (desired 500 x 500, fast) of a 24-megapixel JPEG,
// a 24-megapixel PNG and a three-page TIFF, and header-only reads of 1000 JPEG files. The
// pictures are made here once, a smooth synthetic photo with fine grain, written with
// libjpeg, libpng and libtiff.
//
//   decode_bench [--write-samples=DIR] [benchmark flags]
// With --write-samples the three files are also written to DIR (for compare_decode.sh).

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoders/image_input.h"
#include "image/error.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The main picture is 6000 x 4000 = 24,000,000 pixels; each TIFF page is 4000 x 3000 = 12,000,000,
// and kPages of them go into one file.
constexpr int kWidth = 6000, kHeight = 4000;                      // 24 MP
constexpr int kPageWidth = 4000, kPageHeight = 3000, kPages = 3;  // TIFF pages, 12 MP each

// Red, green, blue rows of a smooth picture with soft shapes and +-3 grain.
std::vector<std::uint8_t> photo(int width, int height, int seed) {
  // The size is worked out in std::size_t, so width * height * 3 can't overflow int for any page
  // size passed in.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  // The seed is XORed into the start state, so each seed gives its own grain sequence; the TIFF
  // pages pass 1 to 3 and the main photo passes 0.
  std::uint32_t noise = 0x9E3779B9u ^ static_cast<std::uint32_t>(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      // The product of the two cosines lies in [-1, 1], so light runs from 0.10 to 1.00 across the
      // frame.
      const double light = 0.55 + 0.45 * std::cos(3.0 * (u - 0.4)) * std::cos(2.0 * (v - 0.3));
      const double shape = 0.5 + 0.5 * std::sin(9.0 * u + 5.0 * v + seed) * std::sin(7.0 * v);
      // Linear congruential step; unsigned arithmetic wraps modulo 2^32, and only the top bits are
      // used below.
      noise = noise * 1664525u + 1013904223u;
      // The top three bits give 0 to 7, so the grain runs from -3 to +4.
      const int grain = static_cast<int>(noise >> 29) - 3;
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      auto clamp = [](double c) {
        // The value is clamped to [0, 255] before the cast, so out-of-range sums saturate instead
        // of wrapping; fractions are truncated.
        return static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, c)));
      };
      // Byte 0 is red, then green and blue, matching JCS_RGB, PNG_COLOR_TYPE_RGB and
      // PHOTOMETRIC_RGB below.
      p[0] = clamp(255 * light * (0.6 + 0.4 * shape) + grain);
      p[1] = clamp(220 * light * (0.4 + 0.5 * u) + grain);
      p[2] = clamp(200 * light * (0.9 - 0.6 * shape * v) + grain);
    }
  return rgb;
}

Bytes encodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows out itself and sets size once compression finishes.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour fields must be set before this call.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  // Markers can only be written after jpeg_start_compress and before the first scanline.
  jpeg_start_compress(&c, TRUE);
  // A small EXIF block, as cameras write one.
  static const char kExif[] = "Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0";
  // sizeof counts the whole array, embedded nulls included; the - 1 drops only the terminator the
  // literal adds.
  jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(kExif), sizeof kExif - 1);
  while (c.next_scanline < c.image_height) {
    // libjpeg takes a non-const row pointer but only reads from it during compression.
    JSAMPROW row = const_cast<std::uint8_t*>(rgb.data()) +
                   static_cast<std::size_t>(c.next_scanline) * width * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied out before destroy and free, because out is owned by the caller once
  // jpeg_mem_dest has filled it.
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// libpng write callback: png_get_io_ptr returns the Bytes* that encodePng registered with
// png_set_write_fn, and each chunk is appended to it.
extern "C" void appendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing to flush, since the output is memory.
extern "C" void flushPng(png_structp) {}

Bytes encodePng(const std::vector<std::uint8_t>& rgb, int width, int height) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendPng, flushPng);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes encodeTiffPages(const fs::path& path) {
  // libtiff writes to a real path here, and the file is read back whole at the end, so pages.tif
  // stays in the sample directory.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw pelmora::Error("cannot write " + path.string());
  for (int page = 0; page < kPages; ++page) {
    const auto rgb = photo(kPageWidth, kPageHeight, page + 1);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kPageWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kPageHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // At 16 rows per strip, a 3000-row page is stored as 188 LZW strips, the last one holding 8
    // rows.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, kPages);
    for (int y = 0; y < kPageHeight; ++y)
      TIFFWriteScanline(tif,
                        const_cast<std::uint8_t*>(rgb.data()) + std::size_t{3} * kPageWidth * y,
                        static_cast<std::uint32_t>(y), 0);
    // Closes the current page's directory so the next TIFFSetField calls describe a new page.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Samples {
  fs::path dir;
  Bytes jpeg, png, tiff;
  // Every entry names a link to, or copy of, the same photo.jpg.
  std::vector<fs::path> jpegNames;  // 1000 names of the JPEG file
};

// Set by main from --write-samples before any benchmark runs; when empty, samples() falls back to
// the system temp directory.
fs::path gSampleDir;

const Samples& samples() {
  // A function-local static: the photos are drawn and encoded once, on the first call. Each
  // benchmark calls samples() before its timed loop, so this cost is never measured.
  static const Samples s = [] {
    Samples r;
    r.dir = gSampleDir.empty() ? fs::temp_directory_path() / "pelmora-decode-bench" : gSampleDir;
    fs::create_directories(r.dir);
    const auto rgb = photo(kWidth, kHeight, 0);
    r.jpeg = encodeJpeg(rgb, kWidth, kHeight);
    r.png = encodePng(rgb, kWidth, kHeight);
    // The TIFF pages are drawn inside encodeTiffPages at page size, not from rgb.
    r.tiff = encodeTiffPages(r.dir / "pages.tif");
    std::ofstream(r.dir / "photo.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.jpeg.data()),
               static_cast<std::streamsize>(r.jpeg.size()));
    std::ofstream(r.dir / "photo.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.png.data()),
               static_cast<std::streamsize>(r.png.size()));
    // 1000 files for the header reads: hard links to the 24-MP JPEG, so a reader that touched
    // the whole file would show.
    const fs::path many = r.dir / "many";
    fs::create_directories(many);
    for (int i = 0; i < 1000; ++i) {
      const fs::path name = many / ("photo" + std::to_string(i) + ".jpg");
      std::error_code ec;
      // A stale file from an earlier run is removed first, because create_hard_link fails if the
      // name already exists; a missing file only sets ec.
      fs::remove(name, ec);
      fs::create_hard_link(r.dir / "photo.jpg", name, ec);
      // Where hard links fail (for example on some file systems), a full copy stands in; copy_file
      // throws on failure.
      if (ec) fs::copy_file(r.dir / "photo.jpg", name, fs::copy_options::overwrite_existing);
      r.jpegNames.push_back(name);
    }
    return r;
  }();
  return s;
}

// Preview options: a desired size of 500 x 500 with fast set, passed to every load in the Preview
// benchmarks.
pelmora::LoadOptions preview() {
  pelmora::LoadOptions o;
  o.desiredWidth = o.desiredHeight = 500;
  o.fast = true;
  return o;
}

void loadAllPages(benchmark::State& state, const Bytes& bytes, const char* name,
                  const pelmora::LoadOptions& options) {
  // Counted once, outside the timed loop; the TIFF sample was written with kPages pages.
  const int pages = pelmora::ImageInput::pageCount(bytes, name);
  std::int64_t pixels = 0;
  for (auto _ : state) {
    for (int page = 0; page < pages; ++page) {
      auto image = pelmora::ImageInput::load(bytes, name, page, options, nullptr);
      // pixels adds up over all iterations and pages and is divided by the iteration count at the
      // end, giving decoded megapixels per pass. For example, a full three-page TIFF pass gives 3
      // x 12 = 36.
      pixels += std::int64_t{image.width()} * image.height();
      // Keeps the decode from being optimised away.
      benchmark::DoNotOptimize(image.data());
    }
  }
  state.counters["pages"] = pages;
  state.counters["decoded_MP"] = benchmark::Counter(static_cast<double>(pixels) / 1e6 /
                                                    static_cast<double>(state.iterations()));
}

void BM_JpegFull(benchmark::State& s) {
  // {} gives default LoadOptions, so the full image is decoded.
  loadAllPages(s, samples().jpeg, "photo.jpg", {});
}
void BM_JpegPreview(benchmark::State& s) {
  loadAllPages(s, samples().jpeg, "photo.jpg", preview());
}
void BM_PngFull(benchmark::State& s) {
  loadAllPages(s, samples().png, "photo.png", {});
}
void BM_PngPreview(benchmark::State& s) {
  loadAllPages(s, samples().png, "photo.png", preview());
}
void BM_TiffPagesFull(benchmark::State& s) {
  loadAllPages(s, samples().tiff, "pages.tif", {});
}
void BM_TiffPagesPreview(benchmark::State& s) {
  loadAllPages(s, samples().tiff, "pages.tif", preview());
}

void BM_JpegHeaders1000Files(benchmark::State& state) {
  const auto& names = samples().jpegNames;
  for (auto _ : state) {
    int exif = 0;
    // exifPresent is summed as 0 or 1; readInfo gets a path, so each of the 1000 files is opened
    // anew.
    for (const auto& name : names) exif += pelmora::ImageInput::readInfo(name, 0).exifPresent;
    // Each name links to the EXIF-bearing JPEG, so any shortfall means the header read missed the
    // APP1 block.
    if (exif != static_cast<int>(names.size())) state.SkipWithError("EXIF block not found");
  }
}

BENCHMARK(BM_JpegFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffPagesFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffPagesPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegHeaders1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // The flag is compared by prefix, and the rest of the argument is taken as the directory.
    constexpr std::string_view kFlag = "--write-samples=";
    if (std::string_view(argv[i]).starts_with(kFlag))
      gSampleDir = std::string(argv[i] + kFlag.size());
    else
      args.push_back(argv[i]);
  }
  // Only arguments without the flag reach benchmark::Initialize.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Builds the samples at once, so the files land in DIR even when a filter runs no benchmark that
  // would call samples().
  if (!gSampleDir.empty()) samples();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Merged PDF of many photos through the save front, the way a run with "all output in one file"
// writes it: each JPEG is decoded, added as a page, and dropped before the next one. Prints the
// wall time of the document and the peak resident memory of the process, so that the memory a
// document holds can be told apart from one page's pixels.
//
//   pdf_bench jpegs DIR COUNT          writes COUNT synthetic 12-megapixel photos DIR/page-NN.jpg
//   pdf_bench pdf DIR OUT jpeg|lzw     writes every DIR/*.jpg, in name order, as one PDF
//
// bench/pdf_bench.sh runs both and the peers on the same photos.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/image_io.h"
#include "decoders/image_input.h"
#include "image/error.h"

namespace {

using namespace pelmora;

constexpr int kWidth = 4000, kHeight = 3000;  // 12 megapixels

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// Smooth light and shade with some texture and hard edges, different on every page, so that the
// coders see something like a photograph rather than flat colour.
ImageBuffer syntheticPhoto(int page) {
  ImageBuffer image(kWidth, kHeight, pf24RGB);
  std::uint32_t noise = 2463534242u + static_cast<std::uint32_t>(page) * 7919u;
  const double cx = kWidth * (0.3 + 0.01 * page), cy = kHeight * 0.45;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = image.scanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const int grain = static_cast<int>(noise & 15) - 8;
      const double d = std::hypot(x - cx, y - cy) / kWidth;
      const double sky = 1.0 - static_cast<double>(y) / kHeight;
      int r = static_cast<int>(90 + 120 * sky + 40 * std::sin(x * 0.004 + page)) + grain;
      int g = static_cast<int>(110 + 90 * sky - 60 * d) + grain;
      int b = static_cast<int>(140 + 100 * sky * (1 - d)) + grain;
      if (((x / 400) + (y / 300) + page) % 7 == 0) {  // a few hard-edged objects
        r = 200 - r / 3;
        g = 60 + g / 4;
      }
      row[3 * x] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
      row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
    }
  }
  return image;
}

int writeJpegs(const std::filesystem::path& dir, int count) {
  std::filesystem::create_directories(dir);
  ImageIO io;
  io.Params().JpegQuality = 85;
  for (int page = 0; page < count; ++page) {
    ImageBuffer photo = syntheticPhoto(page);
    io.attachedBitmap(&photo);
    char name[32];
    std::snprintf(name, sizeof name, "page-%02d.jpg", page + 1);
    io.SaveFile(dir / name);
    if (io.Aborting) {
      std::fprintf(stderr, "%s\n", io.LastError().c_str());
      return 1;
    }
  }
  return 0;
}

int writePdf(const std::filesystem::path& dir, const std::filesystem::path& out,
             const std::string& mode) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".jpg") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no .jpg files in %s\n", dir.c_str());
    return 1;
  }

  ImageIO io;
  io.Params().PdfCompressionKind = mode == "lzw" ? PdfCompression::Lzw : PdfCompression::Jpeg;
  io.Params().JpegQuality = 85;
  const double baseline = peakRssMiB();
  const auto start = std::chrono::steady_clock::now();
  io.BeginPdfDocument(out);
  double largestPage = 0;
  for (const auto& file : files) {
    ImageBuffer page = ImageInput::load(file);
    largestPage = std::max(largestPage, page.byteSize() / 1048576.0);
    io.attachedBitmap(&page);
    io.AddPdfPage();
    io.attachedBitmap(nullptr);
    if (io.Aborting) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), io.LastError().c_str());
      return 1;
    }
  }
  io.EndPdfDocument();
  if (io.Aborting) {
    std::fprintf(stderr, "%s\n", io.LastError().c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "pages=%zu mode=%s seconds=%.2f peak_rss_mib=%.0f start_rss_mib=%.0f "
      "page_pixels_mib=%.0f file_mib=%.0f\n",
      files.size(), mode.c_str(), seconds, peakRssMiB(), baseline, largestPage,
      std::filesystem::file_size(out) / 1048576.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "jpegs" && argc == 4) return writeJpegs(argv[2], std::atoi(argv[3]));
    if (what == "pdf" && argc == 5) return writePdf(argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: pdf_bench jpegs DIR COUNT\n"
               "       pdf_bench pdf DIR OUT jpeg|lzw\n");
  return 2;
}

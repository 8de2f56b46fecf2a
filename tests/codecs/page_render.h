#pragma once
// Renders PDF and PostScript documents through the independent readers (poppler's pdftoppm,
// Ghostscript, qpdf) and reads their raster output back, for the document writers' tests.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codecs/document_writer.h"
#include "image/pixel_format.h"
#include "image/stream.h"
#include "support/pixels.h"

namespace pelmora::testing {

// A fresh folder removed again with everything in it.
class ScopedFolder {
 public:
  explicit ScopedFolder(const std::string& tag) {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("pelmora-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScopedFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline bool toolAvailable(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; returns its exit status and what it printed (both streams).
struct CommandResult {
  int status = -1;
  std::string output;
};
inline CommandResult runCommand(const std::string& command) {
  CommandResult r;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

inline std::string quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A binary PPM (P6) or PGM (P5) read back as RGB.
struct Raster {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// How far a rendered page lies from the picture it was written from (of the same size): the
// mean and the largest difference per sample. A pf1g picture counts as black and white, any
// other as pf24RGB.
struct RenderDifference {
  double mean = 0;
  int worst = 0;
};
inline RenderDifference differenceFrom(const Raster& r, const ImageBuffer& image) {
  double total = 0;
  int worst = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const Rgb got = r.at(x, y);
      Rgb want;
      if (image.pixelFormat() == pf1g) {
        const std::uint8_t v = test::whiteAt(image, x, y) ? 255 : 0;
        want = Rgb{v, v, v};
      } else {
        want = test::rgbAt(image, x, y);
      }
      for (const auto& [g, w] : std::initializer_list<std::pair<int, int>>{
               {got.r, want.r}, {got.g, want.g}, {got.b, want.b}}) {
        const int d = std::abs(g - w);
        total += d;
        worst = std::max(worst, d);
      }
    }
  return {total / (3.0 * r.width * r.height), worst};
}

inline Raster readPnm(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = readWholeFile(path);
  Raster r;
  std::size_t pos = 0;
  const auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      const char c = static_cast<char>(bytes[pos]);
      if (c == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  const std::string magic = token();
  r.width = std::stoi(token());
  r.height = std::stoi(token());
  const int maxValue = std::stoi(token());
  ++pos;  // the single white space before the samples
  if (maxValue != 255 || (magic != "P6" && magic != "P5")) return Raster{};
  const int channels = magic == "P6" ? 3 : 1;
  const std::size_t count = static_cast<std::size_t>(r.width) * r.height;
  if (bytes.size() < pos + count * channels) return Raster{};
  r.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &bytes[pos + i * channels];
    r.pixels[i] = channels == 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]};
  }
  return r;
}

// Page `page` (1-based) of a PDF with one raster pixel per point. poppler smooths pictures
// drawn at less than four times their size, so the page is rendered at `oversample` times the
// resolution and each point is read at the middle of its cell.
inline Raster renderPdfPage(const std::filesystem::path& pdf, int page = 1, int oversample = 1) {
  const std::filesystem::path prefix = pdf.parent_path() / (pdf.stem().string() + "-render");
  const CommandResult r =
      runCommand("pdftoppm -r " + std::to_string(72 * oversample) +
                 " -aa no -aaVector no -singlefile -f " + std::to_string(page) + " -l " +
                 std::to_string(page) + " " + quoted(pdf) + " " + quoted(prefix));
  EXPECT_EQ(r.status, 0) << r.output;
  const Raster full = readPnm(prefix.string() + ".ppm");
  if (oversample == 1) return full;
  Raster points;
  points.width = full.width / oversample;
  points.height = full.height / oversample;
  for (int y = 0; y < points.height; ++y)
    for (int x = 0; x < points.width; ++x)
      points.pixels.push_back(
          full.at(x * oversample + oversample / 2, y * oversample + oversample / 2));
  return points;
}

// Every page of a PostScript file at 72 dots per inch on paper of the given size in points.
inline std::vector<Raster> renderPs(const std::filesystem::path& ps, int paperWidth,
                                    int paperHeight) {
  const std::filesystem::path pattern = ps.parent_path() / (ps.stem().string() + "-%d.ppm");
  const CommandResult r = runCommand(
      "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=" +
      std::to_string(paperWidth) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(paperHeight) +
      " -sOutputFile=" + quoted(pattern) + " " + quoted(ps));
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<Raster> pages;
  for (int i = 1;; ++i) {
    const std::filesystem::path page =
        ps.parent_path() / (ps.stem().string() + "-" + std::to_string(i) + ".ppm");
    if (!std::filesystem::exists(page)) break;
    pages.push_back(readPnm(page));
  }
  return pages;
}

}  // namespace pelmora::testing

namespace pelmora::testing {

// Lends a stream the test keeps to a writer that wants to own one.
class LentStream : public Stream {
 public:
  explicit LentStream(Stream& s) : s_(s) {}
  void write(const void* data, std::size_t size) override { s_.write(data, size); }
  std::size_t read(void* data, std::size_t size) override { return s_.read(data, size); }
  void seek(std::uint64_t position) override { s_.seek(position); }
  std::uint64_t position() const override { return s_.position(); }
  std::uint64_t size() const override { return s_.size(); }
  void truncate(std::uint64_t size) override { s_.truncate(size); }

 private:
  Stream& s_;
};

inline std::string textOf(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Writes the pages as one document into memory through begin(stream), which starts a PDF or
// PostScript document, and gives back its text; plans, when given, receives each page's plan.
template <typename Begin>
std::string writeDocumentText(Begin&& begin, const std::vector<const ImageBuffer*>& pages,
                              const IOParams& params, std::vector<WritePlan>* plans = nullptr) {
  MemoryStream memory;
  auto document = begin(std::make_unique<LentStream>(memory));
  std::atomic<bool> aborting{false};
  ProgressRecord progress;
  progress.aborting = &aborting;
  for (const ImageBuffer* page : pages) {
    const WritePlan plan = document->addPage(*page, params, progress);
    if (plans) plans->push_back(plan);
    EXPECT_FALSE(aborting.load());
  }
  document->end(progress);
  return textOf(memory.bytes());
}

}  // namespace pelmora::testing

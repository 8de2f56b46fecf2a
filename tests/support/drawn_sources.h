#pragma once
// What the tests of drawn sources (PDF, SVG) share: the outside tools that make and render
// them (Ghostscript, qpdf, pdftoppm, rsvg-convert), a three-page PDF made from PostScript, a
// drawing in SVG, and the comparison of pixels.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "image/image_buffer.h"

namespace pelmora::test {

inline bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command with both its streams thrown away; true when it exits with 0.
inline bool runQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Three pages of vector shapes and text: US Letter (612 x 792 points), A4 (595 x 842) and A4
// lying (842 x 595), so that each page's size tells which page it is.
inline constexpr const char* kThreePagesPs = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
newpath 100 100 moveto 400 100 lineto 250 500 lineto closepath 1 0 0 setrgbcolor fill
/Helvetica findfont 36 scalefont setfont 72 650 moveto 0 0 1 setrgbcolor (Page one) show
showpage
<< /PageSize [595 842] >> setpagedevice
newpath 300 400 150 0 360 arc 0 0.6 0 setrgbcolor fill
/Times-Roman findfont 30 scalefont setfont 72 700 moveto 0 setgray (Second page) show
showpage
<< /PageSize [842 595] >> setpagedevice
0.5 setlinewidth 0 0 1 setrgbcolor 50 50 moveto 800 550 lineto stroke
/Courier findfont 24 scalefont setfont 100 300 moveto (Third, lying) show
showpage
)";

// The pixel sizes of the three pages at 150 and at 72 DPI, as pdftoppm gives them.
struct PageSize {
  int width, height;
};
inline constexpr PageSize kThreePagesAt150[] = {{1275, 1650}, {1240, 1755}, {1755, 1240}};
inline constexpr PageSize kThreePagesAt72[] = {{612, 792}, {595, 842}, {842, 595}};

// Writes the three-page PDF with Ghostscript; false when gs is missing or fails.
inline bool makeThreePagePdf(const std::filesystem::path& pdf) {
  const auto ps = pdf.parent_path() / (pdf.stem().string() + ".ps");
  std::ofstream(ps) << kThreePagesPs;
  return haveTool("gs") && runQuietly("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" +
                                      quoted(pdf) + " " + quoted(ps));
}

// A drawing with half-transparent fills, a stroke, text and a transparent background.
inline constexpr const char* kDrawingSvg = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a test drawing -->
<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120" viewBox="0 0 100 60">
  <rect x="5" y="5" width="60" height="40" rx="6" fill="#3070c0" fill-opacity="0.7"/>
  <circle cx="70" cy="35" r="20" fill="none" stroke="#d04020" stroke-width="3"/>
  <path d="M 10 55 Q 50 20 95 55" fill="none" stroke="green" stroke-opacity="0.5"/>
  <text x="10" y="56" font-family="sans-serif" font-size="9" fill="black">Pelmora</text>
</svg>
)";

// A binary PPM (P6) as pf24RGB; empty when the file is no such PPM.
inline ImageBuffer readPpm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  if (magic != "P6" || w <= 0 || h <= 0 || maxval != 255) return {};
  ImageBuffer image(w, h, pf24RGB);
  std::string row(static_cast<std::size_t>(w) * 3, '\0');
  for (int y = 0; y < h; ++y) {
    in.read(row.data(), static_cast<std::streamsize>(row.size()));
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        image.scanLine(y)[3 * x + c] = static_cast<std::uint8_t>(row[3 * x + 2 - c]);
  }
  return in ? std::move(image) : ImageBuffer();
}

// pf24RGB with its alpha plane (when it has one) laid over white.
inline ImageBuffer overWhite(ImageBuffer image) {
  if (image.hasAlphaChannel()) compositeOver(image, 0xFFFFFF);
  image.removeAlphaChannel();
  return image;
}

// The mean absolute difference of the bytes of two pictures of one size and format; a large
// number when they differ in size or format.
inline double meanDifference(const ImageBuffer& a, const ImageBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.pixelFormat() != b.pixelFormat() ||
      a.empty())
    return 1e9;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (std::size_t i = 0; i < a.rowBytes(); ++i)
      sum += std::abs(int(a.scanLine(y)[i]) - int(b.scanLine(y)[i]));
  return sum / (double(a.rowBytes()) * a.height());
}

}  // namespace pelmora::test

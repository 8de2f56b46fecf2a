#pragma once
// Reads back what our coders and the TIFF writer produce through libtiff, the independent
// reader. Files go through a temporary path because libtiff's own file layer is the one its
// users rely on.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelmora::testing {

inline std::filesystem::path tempTiffPath(const std::string& stem) {
  static std::atomic<int> counter{0};
  return std::filesystem::path(::testing::TempDir()) /
         (stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".tif");
}

inline void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct TiffCloser {
  void operator()(TIFF* t) const {
    if (t) TIFFClose(t);
  }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Wraps one coded strip into a TIFF with libtiff's writer, then decodes it with libtiff's
// reader. Returns the packed rows, or an empty vector when libtiff reports an error.
struct RawStrip {
  int width = 0;
  int height = 0;
  int bitsPerSample = 1;
  int samples = 1;
  int compression = COMPRESSION_NONE;
  int photometric = PHOTOMETRIC_MINISWHITE;
  int fillOrder = FILLORDER_MSB2LSB;
  int t4Options = -1;  // -1: tag not written
  int predictor = 1;
};

inline std::vector<std::uint8_t> decodeRawStrip(const RawStrip& s,
                                                const std::vector<std::uint8_t>& coded) {
  const auto path = tempTiffPath("strip");
  {
    TiffHandle t(TIFFOpen(path.c_str(), "w"));
    if (!t) return {};
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.width));
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.height));
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(s.height));
    TIFFSetField(t.get(), TIFFTAG_FILLORDER, s.fillOrder);
    if (s.t4Options >= 0) TIFFSetField(t.get(), TIFFTAG_GROUP3OPTIONS, s.t4Options);
    if (s.predictor != 1) TIFFSetField(t.get(), TIFFTAG_PREDICTOR, s.predictor);
    if (TIFFWriteRawStrip(t.get(), 0, const_cast<std::uint8_t*>(coded.data()),
                          static_cast<tmsize_t>(coded.size())) < 0)
      return {};
  }
  std::vector<std::uint8_t> rows;
  {
    TiffHandle t(TIFFOpen(path.c_str(), "r"));
    if (t) {
      const tmsize_t lineSize = TIFFScanlineSize(t.get());
      rows.resize(static_cast<std::size_t>(lineSize) * static_cast<std::size_t>(s.height));
      for (int y = 0; y < s.height; ++y)
        if (TIFFReadScanline(t.get(), rows.data() + static_cast<std::size_t>(y) * lineSize,
                             static_cast<std::uint32_t>(y)) < 0) {
          rows.clear();
          break;
        }
    }
  }
  std::filesystem::remove(path);
  return rows;
}

}  // namespace pelmora::testing

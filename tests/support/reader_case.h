#pragma once
// One page of a fixture as a library-backed reader must describe and load it, for the readers'
// parametrized tests; the case's own check then looks at the pixels.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "decoders/image_reader.h"
#include "image/image_buffer.h"
#include "support/fixtures.h"
#include "support/pixels.h"

namespace pelmora::test {

struct ReaderCase {
  const char* file;
  int page;
  int width, height, bits, samples;
  PixelFormat format;
  bool alpha;
  int dpi;
  std::function<void(const ImageBuffer&)> check;
};

inline void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.file << " page " << c.page;
}

// The header first, then the loaded page: size, depth, format, alpha and resolution, then
// c.check on the pixels.
inline void expectReadsPage(const ImageReader& reader, const ReaderCase& c) {
  const Bytes bytes = readFixture(c.file);
  ASSERT_TRUE(reader.canRead(bytes));
  const ImageInfo info = reader.readInfo(bytes, c.page);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.bitsPerSample, c.bits);
  EXPECT_EQ(info.samplesPerPixel, c.samples);
  EXPECT_EQ(info.pixelFormat, c.format);
  EXPECT_EQ(info.hasAlpha, c.alpha);
  EXPECT_EQ(info.dpiX, c.dpi);
  EXPECT_EQ(info.dpiY, c.dpi);

  const ImageBuffer image = reader.load(bytes, c.page, {}, nullptr);
  ASSERT_EQ(image.width(), c.width);
  ASSERT_EQ(image.height(), c.height);
  ASSERT_EQ(image.pixelFormat(), c.format);
  EXPECT_EQ(image.hasAlphaChannel(), c.alpha);
  c.check(image);
}

// A pf24RGB page of the busy picture, and its alpha channel.
inline void expectBusyPixels(const ImageBuffer& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      ASSERT_EQ(rgbAt(image, x, y), busy(x, y)) << x << "," << y;
}
inline void expectBusyAlpha(const ImageBuffer& image) {
  ASSERT_TRUE(image.hasAlphaChannel());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      ASSERT_EQ(image.alphaChannelOrNull()->scanLine(y)[x], busyAlpha(x, y)) << x << "," << y;
}

}  // namespace pelmora::test

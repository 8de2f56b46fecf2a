#pragma once
// Shared by the tests of our own readers (BMP, ICO, WBMP, PCX/DCX, TGA, PNM, PSD): the formula
// pictures that tests/fixtures/make_own_reader_fixtures.sh wrote, fixture loading, and a pixel
// probe that resolves every buffer format to a colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decoders/image_reader.h"
#include "image/error.h"
#include "image/image_buffer.h"
#include "support/fixtures.h"

namespace pelmora::testing {

using test::busy;
using test::busyAlpha;
using test::Bytes;
using test::readFixture;

// The formula pictures (13 x 7 unless said otherwise).
constexpr int kWidth = 13;
constexpr int kHeight = 7;
inline Rgb sixteen(int k) {
  return Rgb{static_cast<std::uint8_t>((k * 16) & 255),
             static_cast<std::uint8_t>((255 - k * 16) & 255),
             static_cast<std::uint8_t>((k * 67) & 255)};
}
inline int palIndex(int x, int y) {
  return (x + 3 * y) % 16;
}
inline Rgb pal(int x, int y) {
  return sixteen(palIndex(x, y));
}
inline bool isWhite(int x, int y) {
  return (x * y + x) % 3 == 0;
}
inline Rgb bw(int x, int y) {
  return isWhite(x, y) ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}
inline std::uint8_t greyLevelAt(int x, int y) {
  return static_cast<std::uint8_t>((x * 20 + y * 3) & 255);
}
inline Rgb grey(int x, int y) {
  const std::uint8_t v = greyLevelAt(x, y);
  return Rgb{v, v, v};
}
inline std::uint16_t grey16(int x, int y) {
  return static_cast<std::uint16_t>((x * 5000 + y * 300) & 65535);
}

using Picture = std::function<Rgb(int, int)>;

// A test name from a fixture file name ("bmp_pal4.bmp" -> "bmp_pal4_bmp").
inline std::string fixtureTestName(std::string file) {
  for (auto& c : file)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return file;
}

// The colour of a pixel of a pf1g, pf8p, pf8g, pf16g, pf24RGB or pfRGB48 buffer (16-bit
// samples reduced to their high byte).
inline Rgb colourAt(const ImageBuffer& image, int x, int y) {
  const std::uint8_t* row = image.scanLine(y);
  switch (image.pixelFormat()) {
    case pf1g:
      return ((row[x >> 3] >> (7 - (x & 7))) & 1) ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    case pf8p: {
      const std::size_t i = row[x];
      if (i >= image.palette().size()) ADD_FAILURE() << "index " << i << " is outside the palette";
      return i < image.palette().size() ? image.palette()[i] : Rgb{};
    }
    case pf8g:
      return Rgb{row[x], row[x], row[x]};
    case pf16g: {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      const auto b = static_cast<std::uint8_t>(v >> 8);
      return Rgb{b, b, b};
    }
    case pf24RGB:
      return Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    case pfRGB48: {
      std::uint16_t v[3];
      std::memcpy(v, row + 6 * x, 6);
      return Rgb{static_cast<std::uint8_t>(v[0] >> 8), static_cast<std::uint8_t>(v[1] >> 8),
                 static_cast<std::uint8_t>(v[2] >> 8)};
    }
    default:
      ADD_FAILURE() << "no colour probe for " << pixelFormatName(image.pixelFormat());
  }
  return Rgb{};
}

inline std::uint8_t alphaAt(const ImageBuffer& image, int x, int y) {
  const ImageBuffer* a = image.alphaChannelOrNull();
  return a ? a->scanLine(y)[x] : 255;
}

inline std::string describe(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Every pixel within tolerance of the picture; reports the first difference only.
inline ::testing::AssertionResult samePicture(const ImageBuffer& image, const Picture& expected,
                                              int tolerance = 0) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const Rgb got = colourAt(image, x, y);
      const Rgb want = expected(x, y);
      if (std::abs(got.r - want.r) > tolerance || std::abs(got.g - want.g) > tolerance ||
          std::abs(got.b - want.b) > tolerance)
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << describe(got)
                                             << ", expected " << describe(want);
    }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameAlpha(const ImageBuffer& image,
                                            const std::function<std::uint8_t(int, int)>& expected) {
  if (!image.hasAlphaChannel()) return ::testing::AssertionFailure() << "no alpha channel";
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (alphaAt(image, x, y) != expected(x, y))
        return ::testing::AssertionFailure()
               << "alpha at " << x << "," << y << " is " << int(alphaAt(image, x, y))
               << ", expected " << int(expected(x, y));
  return ::testing::AssertionSuccess();
}

// A single-page fixture of the formula picture at kWidth x kHeight and what its header holds.
struct ReaderFixture {
  const char* file;
  PixelFormat format;
  int bitsPerSample;
  int samplesPerPixel;
  std::optional<int> dpi;  // none: the format keeps no resolution
  Picture picture;
  bool alpha = false;  // the alpha channel then holds busyAlpha
  int tolerance = 0;   // per channel
};

// Reads the fixture's header and loads it; both must match the fixture.
inline void expectReadsFixture(const ImageReader& reader, FileTypeCode type,
                               const ReaderFixture& f) {
  const Bytes bytes = readFixture(f.file);
  ASSERT_TRUE(reader.canRead(bytes));
  EXPECT_EQ(reader.pageCount(bytes), 1);
  const ImageInfo info = reader.readInfo(bytes, 0);
  EXPECT_EQ(info.width, kWidth);
  EXPECT_EQ(info.height, kHeight);
  EXPECT_EQ(info.bitsPerSample, f.bitsPerSample);
  EXPECT_EQ(info.samplesPerPixel, f.samplesPerPixel);
  if (f.dpi) {
    EXPECT_EQ(info.dpiX, *f.dpi);
    EXPECT_EQ(info.dpiY, *f.dpi);
  }
  EXPECT_EQ(info.hasAlpha, f.alpha);
  EXPECT_EQ(info.fileType, type);

  ImageInfo loaded;
  const ImageBuffer image = reader.load(bytes, 0, {}, &loaded);
  ASSERT_EQ(image.width(), kWidth);
  ASSERT_EQ(image.height(), kHeight);
  EXPECT_EQ(image.pixelFormat(), f.format);
  EXPECT_EQ(loaded.pixelFormat, f.format);
  EXPECT_TRUE(samePicture(image, f.picture, f.tolerance));
  EXPECT_EQ(image.hasAlphaChannel(), f.alpha);
  if (f.alpha) {
    EXPECT_TRUE(sameAlpha(image, busyAlpha));
  }
}

// A damaged variant of a good file and the words its error must contain ("" = any reason).
struct Damage {
  std::string name;
  std::function<void(Bytes&)> apply;
};

inline Damage truncateTo(std::size_t size) {
  return {"truncated to " + std::to_string(size),
          [size](Bytes& b) { b.resize(std::min(size, b.size())); }};
}
inline Damage patch(std::string name, std::size_t at, Bytes bytes) {
  return {std::move(name), [at, bytes](Bytes& b) {
            if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
            std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
          }};
}
inline Bytes le16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
inline Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
inline Bytes be16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
inline Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Loads every damaged variant of good (the page given) and expects pelmora::Error each time,
// from the header-only read or from the load.
inline void expectDamageRefused(const ImageReader& reader, const Bytes& good,
                                const std::vector<Damage>& damages, int page = 0) {
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    Bytes bytes = good;
    damage.apply(bytes);
    EXPECT_THROW(
        {
          reader.pageCount(bytes);
          reader.readInfo(bytes, page);
          reader.load(bytes, page, {}, nullptr);
        },
        Error);
  }
}

}  // namespace pelmora::testing

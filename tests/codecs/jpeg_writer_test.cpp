/*
 * Tests WriteJpegStream by writing pictures into memory and decoding the result with the library
 * readback helper. The checks cover pixel accuracy, colour-space choice, chroma sampling factors,
 * density, progressive and Huffman settings, marker order and ICC chunking, metadata segments,
 * alpha blending, pixel-format conversion, progress reports, aborting and error paths. writeJpeg
 * wraps test::writeToMemory, which collects the bytes, the percents reported, the abort state and
 * the reason. Tolerances are small numbers of levels, because the format is lossy.
 */
#include "codecs/jpeg_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "codecs/library_readback.h"
#include "image/error.h"
#include "support/memory_write.h"
#include "support/pictures.h"

namespace pelmora {
namespace {

using testing::decodeJpeg;

using test::makeRgb;

// A gentle gradient keeps the lossy error small; the cast wraps modulo 256 once x or y goes past
// 63.
Rgb smooth(int x, int y) {
  return Rgb{static_cast<std::uint8_t>(4 * x), static_cast<std::uint8_t>(4 * y), 128};
}

using test::Written;

// onProgress gets each percent together with the abort flag, so a test can ask for a stop partway
// through the write.
Written writeJpeg(const ImageBuffer& image, IOParams& params,
                  std::function<void(int, std::atomic<bool>&)> onProgress = {}) {
  return test::writeToMemory(
      [&](Stream& out, ProgressRecord& progress) { WriteJpegStream(out, image, params, progress); },
      {}, onProgress);
}

// This returns the largest absolute channel difference. The decoded buffer is packed RGB indexed
// by (y * width + x) * 3, and each source pixel holds its channels in the reverse order, so g[0]
// is compared with e[2].
int maxDifference(const std::vector<std::uint8_t>& rgb, const ImageBuffer& expected) {
  int worst = 0;
  for (int y = 0; y < expected.height(); ++y)
    for (int x = 0; x < expected.width(); ++x) {
      const std::uint8_t* e = expected.scanLine(y) + 3 * x;
      const std::uint8_t* g = rgb.data() + (static_cast<std::size_t>(y) * expected.width() + x) * 3;
      worst =
          std::max({worst, std::abs(g[0] - e[2]), std::abs(g[1] - e[1]), std::abs(g[2] - e[0])});
    }
  return worst;
}

// Subsampling setting 2 keeps chroma at full resolution (factors 1x1, see the sampling test),
// which keeps the error within 6 at quality 95.
TEST(JpegWriter, PixelsComeBackCloseAtHighQuality) {
  const ImageBuffer image = makeRgb(40, 30, smooth);
  IOParams params;
  params.JpegQuality = 95;
  params.JpegChromaSubsampling = 2;
  const auto d = decodeJpeg(writeJpeg(image, params).bytes);
  EXPECT_EQ(d.width, 40);
  EXPECT_EQ(d.height, 30);
  EXPECT_LE(maxDifference(d.pixels, image), 6);
}

// Setting 0 stores RGB and setting 4 stores YCCK, and neither gets a JFIF header; settings 1 to 3
// do. The decoder output space is chosen from the component count.
TEST(JpegWriter, ColourSpaceChoosesComponentsAndFileColourSpace) {
  struct Case {
    std::uint8_t space;
    J_COLOR_SPACE file;
    int components;
    bool jfif;
  } cases[] = {{0, JCS_RGB, 3, false},
               {1, JCS_GRAYSCALE, 1, true},
               {2, JCS_YCbCr, 3, true},
               {3, JCS_CMYK, 4, true},
               {4, JCS_YCCK, 4, false}};
  const ImageBuffer image = makeRgb(16, 16, smooth);
  for (const Case& c : cases) {
    IOParams params;
    params.JpegColorSpace = c.space;
    params.JpegQuality = 95;
    const auto bytes = writeJpeg(image, params).bytes;
    const auto d = decodeJpeg(bytes, c.components == 1   ? JCS_GRAYSCALE
                                     : c.components == 4 ? JCS_CMYK
                                                         : JCS_RGB);
    EXPECT_EQ(d.colorSpace, c.file) << int{c.space};
    EXPECT_EQ(d.components, c.components) << int{c.space};
    EXPECT_EQ(d.jfif, c.jfif) << int{c.space};
    if (c.components == 3) {
      EXPECT_LE(maxDifference(d.pixels, image), 8) << int{c.space};
    }
    if (c.components == 4) {
      // Adobe CMYK is stored inverted: a stored value of 255 means no ink.
      int worst = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const std::uint8_t* s = d.pixels.data() + (y * 16 + x) * 4;
          const Rgb want = smooth(x, y);
          // Both stored values are inverted, so each colour is the channel value times the K value
          // over 255; for example s0 = 128 with s3 = 255 gives r = 128.
          const int r = s[0] * s[3] / 255, g = s[1] * s[3] / 255, b = s[2] * s[3] / 255;
          worst =
              std::max({worst, std::abs(r - want.r), std::abs(g - want.g), std::abs(b - want.b)});
        }
      EXPECT_LE(worst, 10) << int{c.space};
    }
  }
}

// At quality 100 with a grey file, each level x * 16 (0 to 240) must come back within 3.
TEST(JpegWriter, GreyOutputOfGreyPictureKeepsLevels) {
  const ImageBuffer image = makeRgb(16, 8, [](int x, int) {
    const auto v = static_cast<std::uint8_t>(x * 16);
    return Rgb{v, v, v};
  });
  IOParams params;
  params.JpegColorSpace = 1;
  params.JpegQuality = 100;
  const auto d = decodeJpeg(writeJpeg(image, params).bytes, JCS_GRAYSCALE);
  for (int x = 0; x < 16; ++x) EXPECT_NEAR(d.pixels[static_cast<std::size_t>(x)], x * 16, 3) << x;
}

// Setting 0 gives luma factors 2x1, setting 1 gives 2x2 and setting 2 gives 1x1; both chroma
// components always stay at 1x1.
TEST(JpegWriter, ChromaSubsamplingSetsFirstComponentFactors) {
  struct Case {
    std::uint8_t setting;
    std::pair<int, int> luma;
  } cases[] = {{0, {2, 1}}, {1, {2, 2}}, {2, {1, 1}}};
  const ImageBuffer image = makeRgb(16, 16, smooth);
  for (const Case& c : cases) {
    IOParams params;
    params.JpegChromaSubsampling = c.setting;
    const auto d = decodeJpeg(writeJpeg(image, params).bytes);
    ASSERT_EQ(d.sampling.size(), 3u);
    EXPECT_EQ(d.sampling[0], c.luma) << int{c.setting};
    EXPECT_EQ(d.sampling[1], std::make_pair(1, 1));
    EXPECT_EQ(d.sampling[2], std::make_pair(1, 1));
  }
}

// Unit 1 means dots per inch. A zero on one axis becomes 300 on that axis only, so {0, 96} is
// written as 300 x 96.
TEST(JpegWriter, DensityInDotsPerInchWithDefaultForZero) {
  struct Case {
    int dpiX, dpiY, wantX, wantY;
  } cases[] = {{150, 72, 150, 72}, {0, 96, 300, 96}, {600, 0, 600, 300}};
  const ImageBuffer image = makeRgb(8, 8, smooth);
  for (const Case& c : cases) {
    IOParams params;
    params.DpiX = c.dpiX;
    params.DpiY = c.dpiY;
    const auto d = decodeJpeg(writeJpeg(image, params).bytes);
    EXPECT_EQ(d.densityUnit, 1);
    EXPECT_EQ(d.xDensity, c.wantX) << c.dpiX;
    EXPECT_EQ(d.yDensity, c.wantY) << c.dpiY;
  }
}

// The busy pattern gives the optimised Huffman tables something to save. Each setting is reset
// before the next one, so every size is compared with the same baseline.
TEST(JpegWriter, ProgressiveAndHuffmanSettingsReachTheFile) {
  const ImageBuffer image = makeRgb(64, 64, [](int x, int y) {
    return Rgb{static_cast<std::uint8_t>((x * 37 + y * 11) & 255),
               static_cast<std::uint8_t>((x * 5 + y * 29) & 255), static_cast<std::uint8_t>(x * y)};
  });
  IOParams params;
  EXPECT_FALSE(decodeJpeg(writeJpeg(image, params).bytes).progressive);
  const std::size_t standardSize = writeJpeg(image, params).bytes.size();
  params.JpegOptimalHuffman = true;
  EXPECT_LT(writeJpeg(image, params).bytes.size(), standardSize);
  params.JpegOptimalHuffman = false;
  params.JpegProgressive = true;
  const auto d = decodeJpeg(writeJpeg(image, params).bytes);
  EXPECT_TRUE(d.progressive);
  EXPECT_EQ(d.height, 64);
  params.JpegProgressive = false;
  params.JpegQuality = 20;
  EXPECT_LT(writeJpeg(image, params).bytes.size(), standardSize);
}

// A 70000-byte profile split into chunks of at most 32000 bytes needs three APP2 segments. The
// listed APP2 is replaced by them, the APP14 entry is dropped, and the segments come out sorted by
// marker, with EXIF ahead of XMP among the APP1s.
TEST(JpegWriter, MarkersAreSortedWithExifFirstAndIccChunked) {
  IOParams params;
  auto bytesOf = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  params.JpegMarkers = {
      {0xFE, bytesOf("a comment")},
      {0xE1, bytesOf("http://ns.adobe.com/xap/1.0/\0<x/>")},
      {0xED, bytesOf("Photoshop 3.0")},
      {0xE2, bytesOf("old APP2 that the profile replaces")},
      {0xE1, bytesOf(std::string("Exif\0\0MM\0*", 10))},
      {0xEE, bytesOf("Adobe")},
  };
  params.IccProfile.resize(70000);
  for (std::size_t i = 0; i < params.IccProfile.size(); ++i)
    params.IccProfile[i] = static_cast<std::uint8_t>(i * 7);

  const auto d = decodeJpeg(writeJpeg(makeRgb(8, 8, smooth), params).bytes);
  std::vector<int> order;
  for (const auto& m : d.markers) order.push_back(m.marker);
  // The order is the library JFIF header, then EXIF, XMP, three ICC chunks, Photoshop and the
  // comment: 8 segments in all.
  EXPECT_EQ(order, (std::vector<int>{0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xE2, 0xED, 0xFE}));
  ASSERT_EQ(d.markers.size(), 8u);
  EXPECT_EQ(std::string(d.markers[1].data.begin(), d.markers[1].data.begin() + 4), "Exif");
  std::vector<std::uint8_t> profile;
  for (int chunk = 0; chunk < 3; ++chunk) {
    const auto& data = d.markers[static_cast<std::size_t>(3 + chunk)].data;
    ASSERT_GT(data.size(), 14u);
    // Each chunk starts with a 14-byte header: the 12-byte identifier, then its 1-based sequence
    // number, then the total count, 3.
    EXPECT_EQ(std::memcmp(data.data(), "ICC_PROFILE\0", 12), 0);
    EXPECT_EQ(data[12], chunk + 1);
    EXPECT_EQ(data[13], 3);
    EXPECT_LE(data.size() - 14, 32000u);
    profile.insert(profile.end(), data.begin() + 14, data.end());
  }
  EXPECT_EQ(profile, params.IccProfile);
  EXPECT_FALSE(d.adobe);  // our APP14 entry is never copied
}

TEST(JpegWriter, MetadataIsWrittenAsSegmentsWithExifRightAfterTheJfifHeader) {
  using Bytes = std::vector<std::uint8_t>;
  auto bytesOf = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  const Bytes exif = bytesOf(std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16));
  const Bytes oldExif = bytesOf(std::string("Exif\0\0OLD", 9));
  const std::string xmpNamespace("http://ns.adobe.com/xap/1.0/\0", 29);
  const std::string photoshop(
      "Photoshop 3.0\0"
      "8BIM\x04\x04\0\0\0\0\0\x03",
      26);
  struct Case {
    const char* name;
    std::function<void(IOParams&)> set;
    std::vector<std::pair<int, Bytes>> want;  // the segments after SOI, in file order
  } cases[] = {
      {"EXIF alone", [&](IOParams& p) { p.ExifPresent = true, p.Exif = exif; }, {{0xE1, exif}}},
      {"EXIF, XMP and IPTC (odd length padded)",
       [&](IOParams& p) {
         p.ExifPresent = true, p.Exif = exif;
         p.XmpText = "<x/>";
         p.IptcData = {0x1C, 2, 5};
       },
       {{0xE1, exif},
        {0xE1, bytesOf(xmpNamespace + "<x/>")},
        {0xED, bytesOf(photoshop + std::string("\x1C\x02\x05\0", 4))}}},
      {"a new EXIF replaces the one in the segment list",
       [&](IOParams& p) {
         p.JpegMarkers = {{0xE1, oldExif}, {0xFE, bytesOf("note")}};
         p.ExifPresent = true, p.Exif = exif;
       },
       {{0xE1, exif}, {0xFE, bytesOf("note")}}},
      {"largest block that fits one segment",
       [&](IOParams& p) { p.ExifPresent = true, p.Exif = Bytes(65533, 'E'); },
       {{0xE1, Bytes(65533, 'E')}}},
      {"one byte too many: left out, not cut",
       [&](IOParams& p) { p.ExifPresent = true, p.Exif = Bytes(65534, 'E'); },
       {}},
      {"far too large", [&](IOParams& p) { p.ExifPresent = true, p.Exif = Bytes(70000, 'E'); }, {}},
      {"block held but not present", [&](IOParams& p) { p.Exif = exif; }, {}},
      {"present but empty", [&](IOParams& p) { p.ExifPresent = true; }, {}},
  };
  for (const Case& c : cases) {
    IOParams params;
    c.set(params);
    const auto d = decodeJpeg(writeJpeg(makeRgb(16, 16, smooth), params).bytes);
    ASSERT_FALSE(d.markers.empty()) << c.name;
    EXPECT_EQ(d.markers[0].marker, 0xE0) << c.name;  // the library's JFIF header stays first
    ASSERT_EQ(d.markers.size(), c.want.size() + 1) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(d.markers[i + 1].marker, c.want[i].first) << c.name << " " << i;
      EXPECT_EQ(d.markers[i + 1].data, c.want[i].second) << c.name << " " << i;
    }
    EXPECT_EQ(d.width, 16) << c.name;
  }
}

// The left half is fully transparent and must come out white; the right half is opaque and keeps
// red 200. Afterwards both the pixels and the alpha of the source must be unchanged.
TEST(JpegWriter, AlphaIsBlendedOverWhiteOnACopy) {
  ImageBuffer image = makeRgb(16, 8, [](int, int) { return Rgb{200, 0, 0}; });
  ImageBuffer& alpha = image.alphaChannel();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) alpha.scanLine(y)[x] = x < 8 ? 0 : 255;
  const ImageBuffer before = image;
  IOParams params;
  params.JpegQuality = 100;
  params.JpegChromaSubsampling = 2;
  const auto d = decodeJpeg(writeJpeg(image, params).bytes);
  // These offsets pick the pixels (2, 4) and (13, 4), one inside each half.
  const std::uint8_t* left = d.pixels.data() + (4 * 16 + 2) * 3;
  const std::uint8_t* right = d.pixels.data() + (4 * 16 + 13) * 3;
  EXPECT_NEAR(left[0], 255, 4);
  EXPECT_NEAR(left[1], 255, 4);
  EXPECT_NEAR(right[0], 200, 4);
  EXPECT_NEAR(right[1], 0, 4);
  ASSERT_TRUE(image.hasAlphaChannel());
  EXPECT_EQ(std::memcmp(image.alphaChannelOrNull()->data(), before.alphaChannelOrNull()->data(),
                        before.alphaChannelOrNull()->byteSize()),
            0);
  EXPECT_EQ(std::memcmp(image.data(), before.data(), before.byteSize()), 0);
}

// The 8-bit grey source is converted to RGB before encoding; its green channel is checked, and the
// source keeps its format.
TEST(JpegWriter, OtherPixelFormatsAreConvertedFirst) {
  ImageBuffer grey(8, 4, pf8g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) grey.scanLine(y)[x] = static_cast<std::uint8_t>(x * 30);
  IOParams params;
  params.JpegQuality = 100;
  const auto d = decodeJpeg(writeJpeg(grey, params).bytes);
  for (int x = 0; x < 8; ++x) EXPECT_NEAR(d.pixels[static_cast<std::size_t>(x) * 3 + 1], x * 30, 4);
  EXPECT_EQ(grey.pixelFormat(), pf8g);
}

// 250 rows give many progress steps, and the percents must rise strictly and end at 100.
TEST(JpegWriter, ProgressRisesOnlyWhenThePercentChanges) {
  IOParams params;
  const auto w = writeJpeg(makeRgb(8, 250, smooth), params);
  ASSERT_FALSE(w.percents.empty());
  for (std::size_t i = 1; i < w.percents.size(); ++i) EXPECT_LT(w.percents[i - 1], w.percents[i]);
  EXPECT_EQ(w.percents.back(), 100);
}

// Setting the flag once progress reaches 30 must stop the write before the end-of-image marker is
// written.
TEST(JpegWriter, AbortStopsBeforeTheEnd) {
  IOParams params;
  const auto w = writeJpeg(makeRgb(64, 200, smooth), params, [](int p, std::atomic<bool>& stop) {
    if (p >= 30) stop = true;
  });
  EXPECT_TRUE(w.aborted);
  EXPECT_LT(w.percents.back(), 100);
  const bool endsWithEoi =
      w.bytes.size() >= 2 && w.bytes[w.bytes.size() - 2] == 0xFF && w.bytes.back() == 0xD9;
  EXPECT_FALSE(endsWithEoi);
}

TEST(JpegWriter, EmptyImageAbortsAndWritesNothing) {
  IOParams params;
  const auto w = writeJpeg(ImageBuffer(), params);
  EXPECT_TRUE(w.aborted);
  EXPECT_FALSE(w.reason.empty());
  EXPECT_TRUE(w.bytes.empty());
}

// Each limit is passed to the failing stream; for every one of the three the writer must throw
// Error instead of returning.
TEST(JpegWriter, StreamFailureBecomesError) {
  const ImageBuffer image = makeRgb(300, 300, [](int x, int y) {
    return Rgb{static_cast<std::uint8_t>(x * y), static_cast<std::uint8_t>(x ^ y), 7};
  });
  for (std::size_t limit : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
    testing::FailingStream out(limit);
    IOParams params;
    std::atomic<bool> aborting{false};
    ProgressRecord progress;
    progress.aborting = &aborting;
    EXPECT_THROW(WriteJpegStream(out, image, params, progress), Error) << limit;
  }
}

// 70000 is more than 65535, the largest width a JPEG frame header can hold in its 16-bit field.
TEST(JpegWriter, ImageTooWideForJpegIsAnError) {
  ImageBuffer wide(70000, 1, pf24RGB);
  IOParams params;
  MemoryStream out;
  std::atomic<bool> aborting{false};
  ProgressRecord progress;
  progress.aborting = &aborting;
  EXPECT_THROW(WriteJpegStream(out, wide, params, progress), Error);
}

}  // namespace
}  // namespace pelmora

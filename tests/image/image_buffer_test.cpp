#include "image/image_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "image/error.h"
#include "image/file_type.h"
#include "image/page_spare.h"

namespace pelmora {
namespace {

TEST(ImageBuffer, RowBytesPerFormat) {
  struct Case {
    PixelFormat pf;
    int width;
    std::size_t rowBytes;
  } cases[] = {{pf1g, 9, 2},     {pf8p, 5, 5},    {pf8g, 5, 5},      {pf16g, 5, 10},
               {pf24RGB, 5, 15}, {pf32f, 3, 12},  {pfCMYK, 3, 12},   {pfCIELab, 3, 9},
               {pfRGB48, 3, 18}, {pfRGBA32, 3, 12}};
  for (const auto& c : cases) {
    ImageBuffer b(c.width, 2, c.pf);
    EXPECT_EQ(b.rowBytes(), c.rowBytes) << pixelFormatName(c.pf);
    EXPECT_EQ(b.scanLine(1) - b.scanLine(0), static_cast<std::ptrdiff_t>(c.rowBytes));
  }
}

TEST(ImageBuffer, CopyIsDeepIncludingAlphaAndPalette) {
  ImageBuffer a(2, 2, pf8p);
  a.palette() = {{1, 2, 3}, {4, 5, 6}};
  a.alphaChannel().scanLine(0)[0] = 7;
  ImageBuffer b = a;
  b.scanLine(0)[0] = 1;
  b.palette()[0].r = 99;
  b.alphaChannel().scanLine(0)[0] = 8;
  EXPECT_EQ(a.scanLine(0)[0], 0);
  EXPECT_EQ(a.palette()[0].r, 1);
  EXPECT_EQ(a.alphaChannel().scanLine(0)[0], 7);
  EXPECT_EQ(a.alphaChannel().scanLine(0)[1], 255);
}

TEST(ImageBuffer, RefusesBadSizesBeforeAllocating) {
  EXPECT_THROW(ImageBuffer(0, 5, pf24RGB), Error);
  EXPECT_THROW(ImageBuffer(5, -1, pf24RGB), Error);
  EXPECT_THROW(ImageBuffer(100000, 100000, pf24RGB), Error);  // 10 gigapixels
  ImageBuffer::setPixelLimit(100);
  EXPECT_THROW(ImageBuffer(11, 10, pf8g), Error);
  EXPECT_NO_THROW(ImageBuffer(10, 10, pf8g));
  ImageBuffer::setPixelLimit(1'000'000'000);
}

TEST(ImageBuffer, CompositeOverUsesTheShiftFormula) {
  // g + (((c - g) * a * 1024) >> 18), arithmetic shift.
  struct Case {
    int c, a, g, expected;
  } cases[] = {{0, 128, 255, 127},   {0, 0, 255, 255},     {100, 255, 255, 100},
               {200, 255, 0, 199},   {200, 128, 0, 100},   {10, 1, 255, 254},
               {254, 64, 255, 254},  {0, 255, 255, 0}};
  for (const auto& c : cases) {
    ImageBuffer img(1, 1, pf24RGB);
    img.scanLine(0)[0] = img.scanLine(0)[1] = img.scanLine(0)[2] = static_cast<uint8_t>(c.c);
    img.alphaChannel().scanLine(0)[0] = static_cast<uint8_t>(c.a);
    img.removeAlphaChannel(true, colorOf(c.g, c.g, c.g));
    EXPECT_FALSE(img.hasAlphaChannel());
    EXPECT_EQ(img.scanLine(0)[0], c.expected) << c.c << " " << c.a << " " << c.g;
  }
}

// Grey and deep pages are flattened too: a deep page against the background widened to 16
// bits, rounded to nearest; grey pages against the background's grey level.
TEST(ImageBuffer, CompositeOverFlattensGreyAndDeepPages) {
  struct Case {
    PixelFormat pf;
    int sample, alpha, expected;  // alpha and samples at the page's own depth
  } cases[] = {{pf16g, 0, 0, 65535},         {pf16g, 1000, 65535, 1000},
               {pf16g, 0, 32768, 32767},     {pfRGB48, 40000, 1, 65535},
               {pfRGB48, 0, 65534, 1},       {pfRGB48, 12345, 65535, 12345},
               {pf8g, 0, 128, 127},          {pf8g, 0, 0, 255}};
  for (const auto& c : cases) {
    ImageBuffer img(1, 1, c.pf);
    const int samples = c.pf == pfRGB48 ? 3 : 1;
    const bool deep = isDeepColour(c.pf);
    auto put = [&](std::uint8_t* p, int v) {
      if (deep) {
        const auto s = static_cast<std::uint16_t>(v);
        std::memcpy(p, &s, 2);
      } else {
        *p = static_cast<std::uint8_t>(v);
      }
    };
    for (int i = 0; i < samples; ++i) put(img.scanLine(0) + i * (deep ? 2 : 1), c.sample);
    put(img.alphaChannel().scanLine(0), c.alpha);
    img.removeAlphaChannel(true, 0xFFFFFF);
    EXPECT_FALSE(img.hasAlphaChannel());
    for (int i = 0; i < samples; ++i) {
      int got = img.scanLine(0)[i];
      if (deep) {
        std::uint16_t s;
        std::memcpy(&s, img.scanLine(0) + 2 * i, 2);
        got = s;
      }
      EXPECT_EQ(got, c.expected) << pixelFormatName(c.pf) << " " << c.sample << " " << c.alpha;
    }
  }
}

TEST(FileType, ExtensionTable) {
  struct Case {
    const char* name;
    FileTypeCode code;
  } cases[] = {{"a.JPE", ftJPEG},   {"b.Tiff", ftTIFF}, {"c.webp", ftWEBP}, {"d", ftUnknown},
               {"e.xyz", ftUnknown}, {"f.psb", ftPSD},  {"dir.x/g.J2C", ftJ2K}, {"h.cur", ftCUR}};
  for (const auto& c : cases) EXPECT_EQ(fileTypeFromName(c.name), c.code) << c.name;
}

// A thread that keeps a spare gets the storage of its last page back for a page of about that
// size, zero-filled where a zeroed buffer is asked for; a small buffer does not take it.
TEST(ImageBuffer, PageStorageIsReusedOnlyWhereItFits) {
  std::thread([] {
    KeepPageSpare(true);
    ImageBuffer page = ImageBuffer::unfilled(400, 300, pf24RGB);
    std::fill(page.data(), page.data() + page.byteSize(), std::uint8_t{0xA7});
    const std::uint8_t* storage = page.data();
    page = ImageBuffer();  // done with the page: its storage becomes the spare

    const ImageBuffer small = ImageBuffer::unfilled(40, 30, pf24RGB);
    EXPECT_NE(small.data(), storage);
    ImageBuffer zeroed(390, 300, pf24RGB);
    EXPECT_EQ(zeroed.data(), storage);
    EXPECT_EQ(zeroed.byteSize(), std::size_t{390} * 300 * 3);
    EXPECT_TRUE(std::all_of(zeroed.data(), zeroed.data() + zeroed.byteSize(),
                            [](std::uint8_t v) { return v == 0; }));
    KeepPageSpare(false);
  }).join();
}
// The spares are shared by the threads that keep one: a page freed on one worker serves the
// next page of about its size on another, and a thread that keeps none takes nothing.
TEST(ImageBuffer, PageStorageFreedOnOneWorkerServesTheNextOnAnother) {
  std::thread([] {
    KeepPageSpare(true);
    const std::uint8_t* storage = nullptr;
    std::thread([&] {
      KeepPageSpare(true);
      ImageBuffer page = ImageBuffer::unfilled(400, 300, pf24RGB);
      storage = page.data();
      page = ImageBuffer();
      KeepPageSpare(false);  // another thread still keeps: the spare stays
    }).join();
    const std::uint8_t* seenElsewhere = nullptr;
    std::thread([&] { seenElsewhere = ImageBuffer::unfilled(400, 300, pf24RGB).data(); }).join();
    EXPECT_NE(seenElsewhere, storage);
    ImageBuffer next = ImageBuffer::unfilled(390, 300, pf24RGB);
    EXPECT_EQ(next.data(), storage);
    KeepPageSpare(false);
  }).join();
}
}  // namespace
}  // namespace pelmora

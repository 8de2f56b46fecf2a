// Saving through the front leaves the caller's picture and record as they were, gives the same
// bytes for the same page whatever was saved before, and stores each pixel format a writer
// claims to accept as it is, as an independent decoder sees it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "codecs/image_io.h"
#include "codecs/page_render.h"
#include "codecs/writer_registry.h"
#include "decoders/psd_reader.h"
#include "image/convert.h"
#include "support/pictures.h"
#include "support/pixels.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 16, kHeight = 8;

Rgb gradient(int x, int y) {
  return Rgb{static_cast<std::uint8_t>(x * 15), static_cast<std::uint8_t>(y * 30),
             static_cast<std::uint8_t>(200 - x * 5)};
}

// A small picture held in pixel format pf. The deep formats carry values an 8-bit picture
// cannot, so a writer that drops to 8 bits is caught by the depth it stores.
ImageBuffer pictureOf(PixelFormat pf) {
  if (pf == pf1g) return test::makeBits(kWidth, kHeight, [](int x, int y) { return (x + y) % 3; });
  const ImageBuffer rgb = test::makeRgb(kWidth, kHeight, gradient);
  if (pf == pf8p) return convertTo(rgb, pf8p);  // 128 colours: an exact palette
  ImageBuffer out = convertTo(rgb, pf);
  if (pf == pf16g || pf == pfRGB48) {
    const int samples = pf == pf16g ? 1 : 3;
    for (int y = 0; y < kHeight; ++y) {
      auto* p = reinterpret_cast<std::uint16_t*>(out.scanLine(y));
      for (int i = 0; i < kWidth * samples; ++i)
        p[i] = static_cast<std::uint16_t>(i * 3001 + y * 517 + 7);
    }
  }
  return out;
}

int bitsOf(PixelFormat pf) {
  return pf == pf1g ? 1 : pf == pf16g || pf == pfRGB48 ? 16 : 8;
}

// The record asking for the picture's own layout, and what each format needs to write it plain.
IOParams paramsFor(FileTypeCode code, PixelFormat pf) {
  IOParams p;
  p.BitsPerSample = bitsOf(pf);
  p.SamplesPerPixel = pf == pf1g || pf == pf8p || pf == pf8g || pf == pf16g ? 1
                      : pf == pfCMYK                                        ? 4
                                                                            : 3;
  p.IcoSizes[0] = {kWidth, kHeight};
  p.PdfPaperWidth = p.PdfPaperHeight = 0;  // a page of the picture's size
  p.PdfCompressionKind = PdfCompression::None;
  p.PsPaperWidth = kWidth;
  p.PsPaperHeight = kHeight;
  p.PsCompressionKind = PsCompression::RunLength;
  p.Jpeg2000Rate = 1;  // lossless
  p.TiffCompressionKind = code == ftTIFF ? TiffCompression::Lzw : TiffCompression::None;
  // The deep picture changes by about 35 levels from one pixel to the next in every channel and
  // wraps from white to black; 4:2:0 colour averages that away. AVIF is written lossless (4:4:4,
  // identity matrix), HEIC at a high quality.
  if (bitsOf(pf) == 16) {
    p.Avif.lossless = true;
    p.Heic.quality = 95;
  }
  return p;
}

bool lossy(FileTypeCode code) {
  return code == ftJPEG || code == ftJP2 || code == ftJ2K || code == ftWEBP || code == ftAVIF ||
         code == ftHEIF || code == ftJXL;
}

Bytes save(ImageIO& io, const std::filesystem::path& path, FileTypeCode code) {
  std::filesystem::remove(path);
  io.SaveFile(path, code);
  EXPECT_FALSE(io.Aborting) << path << ": " << io.LastError();
  return readWholeFile(path);
}

// The picture as an independent program decodes it, and the depth it reports (0 when the
// program has none to report).
struct Readback {
  testing::Raster raster;
  int depth = 0;
};

Readback readBack(const WritableType& row, PixelFormat pf, const std::filesystem::path& file) {
  const testing::ScopedFolder dir("readback");
  const auto ppm = dir / "out.ppm";
  Readback r;
  if (row.code == ftPDF) {
    r.raster = testing::renderPdfPage(file, 1, 4);
  } else if (row.code == ftPS) {
    auto pages = testing::renderPs(file, kWidth, kHeight);
    if (!pages.empty()) r.raster = pages.front();
  } else if (row.code == ftPSD && pf == pf8p) {
    // Neither ImageMagick nor GraphicsMagick reads an indexed Photoshop document; our own
    // reader stands in.
    const ImageBuffer decoded =
        convertTo(makePsdReader()->load(readWholeFile(file), 0, {}, nullptr), pf24RGB);
    r.raster.width = decoded.width();
    r.raster.height = decoded.height();
    for (int y = 0; y < decoded.height(); ++y)
      for (int x = 0; x < decoded.width(); ++x)
        r.raster.pixels.push_back(test::rgbAt(decoded, x, y));
  } else if ((row.code == ftAVIF || row.code == ftHEIF) && bitsOf(pf) == 16) {
    // ImageMagick 6 hands over the YCbCr samples of AVIF and HEIC pictures deeper than 8 bits
    // as they are; libheif's own tool turns them into RGB.
    const auto png = dir / "out.png";
    EXPECT_EQ(testing::runCommand("heif-convert " + testing::quoted(file) + " " +
                                  testing::quoted(png))
                  .status,
              0);
    testing::runCommand("convert " + testing::quoted(png) + " -depth 8 ppm:" + testing::quoted(ppm));
    r.raster = testing::readPnm(ppm);
    r.depth = std::atoi(testing::runCommand("identify -format %z " + testing::quoted(file)).output.c_str());
  } else if (row.code == ftJXL) {
    const auto png = dir / "out.png";
    EXPECT_EQ(
        testing::runCommand("djxl " + testing::quoted(file) + " " + testing::quoted(png)).status,
        0);
    testing::runCommand("convert " + testing::quoted(png) + " -depth 8 ppm:" + testing::quoted(ppm));
    r.raster = testing::readPnm(ppm);
    r.depth = std::atoi(testing::runCommand("identify -format %z " + testing::quoted(png)).output.c_str());
  } else {
    // ImageMagick reads neither 1-bit TGA nor 1-bit PCX the way the formats define them.
    const bool graphics = row.code == ftTGA || row.code == ftPCX || row.code == ftDCX ||
                          (row.code == ftPSD && pf == pf8p);
    const std::string tool = graphics ? "gm " : "";
    const std::string first = testing::quoted(file.string() + "[0]");
    const auto run =
        testing::runCommand(tool + "convert " + first + " -depth 8 ppm:" + testing::quoted(ppm));
    if (run.status != 0) {
      ADD_FAILURE() << "ImageMagick cannot read it: " << run.output;
      return r;
    }
    r.raster = testing::readPnm(ppm);
    r.depth = std::atoi(testing::runCommand(tool + "identify -format %z " + first).output.c_str());
  }
  return r;
}

std::string rowName(const WritableType& row, PixelFormat pf) {
  return row.name + " " + pixelFormatName(pf);
}

TEST(WriterRegistry, EveryAcceptedFormatIsStoredAsItIs) {
  for (const char* tool : {"convert", "identify", "gm", "pdftoppm", "gs", "djxl", "heif-convert"})
    if (!testing::toolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
  const testing::ScopedFolder dir("accepted");
  for (const WritableType& row : WriterRegistry::instance().types()) {
    for (const PixelFormat pf : row.capabilities.pixelFormats) {
      const std::string name = rowName(row, pf);
      SCOPED_TRACE(name);
      ImageBuffer picture = pictureOf(pf);
      ImageIO io;
      io.attachedBitmap(&picture);
      io.Params() = paramsFor(row.code, pf);
      const auto path = dir / ("page." + row.extensions.front());
      save(io, path, row.code);
      ASSERT_FALSE(io.Aborting) << io.LastError();
      EXPECT_EQ(io.LastPlan().handed, pf) << "the front converted a format the row accepts";
      // AVIF keeps 12 bits of a deep page, HEIC 10.
      const int storedBits = bitsOf(pf) != 16 ? bitsOf(pf)
                             : row.code == ftAVIF ? 12
                             : row.code == ftHEIF ? 10
                                                  : 16;
      EXPECT_EQ(io.LastPlan().bitsPerSample, storedBits);

      const Readback back = readBack(row, pf, path);
      ASSERT_EQ(back.raster.width, kWidth);
      ASSERT_EQ(back.raster.height, kHeight);
      if (back.depth && bitsOf(pf) == 16) {
        EXPECT_EQ(back.depth, storedBits);
      }
      const testing::RenderDifference d =
          testing::differenceFrom(back.raster, pf == pf1g ? picture : convertTo(picture, pf24RGB));
      // Colour spaces other than RGB go through each program's own conversion.
      const bool exact = !lossy(row.code) && pf != pfCMYK && pf != pfCIELab;
      // HEIC keeps 4:2:0 colour, which the wrapping deep picture defeats a little more.
      const double lossyMean = row.code == ftHEIF && pf == pfRGB48 ? 12.0 : 10.0;
      EXPECT_LE(d.mean, exact ? 1.0 : lossyMean) << "worst " << d.worst;
      if (exact) {
        EXPECT_LE(d.worst, 1);
      }
    }
  }
}

TEST(SaveFront, HandsEachPageInTheNearestAcceptedFormat) {
  const auto& registry = WriterRegistry::instance();
  struct Case {
    FileTypeCode code;
    PixelFormat source, handed;
  };
  const Case cases[] = {
      {ftPNG, pf16g, pf16g},       {ftPNG, pfRGB48, pfRGB48}, {ftPNG, pfRGBA32, pf24RGB},
      {ftPNG, pf1g, pf1g},         {ftAVIF, pf16g, pf16g},    {ftJXL, pf1g, pf8g},
      {ftPNG, pf32f, pf16g},       {ftJXL, pfRGB48, pfRGB48}, {ftHEIF, pf16g, pf16g},
      {ftJP2, pfRGB48, pfRGB48},   {ftJ2K, pf32f, pf16g},     {ftAVIF, pfCMYK, pf24RGB},
      {ftBMP, pfRGB48, pf24RGB},   {ftJPEG, pfRGB48, pf24RGB},
      {ftWEBP, pf8g, pf24RGB},     {ftWBMP, pf24RGB, pf1g},   {ftTIFF, pf16g, pf16g},
      {ftTIFF, pf8g, pf24RGB},     {ftTIFF, pf32f, pf16g},    {ftJPEG, pfCMYK, pf24RGB},
      {ftPSD, pfCIELab, pfCIELab}, {ftBMP, pf16g, pf8g},      {ftGIF, pf8p, pf8p},
  };
  for (const Case& c : cases) {
    const WritableType* row = registry.forType(c.code);
    ASSERT_TRUE(row);
    EXPECT_EQ(handedFormat(c.source, row->capabilities), c.handed)
        << rowName(*row, c.source) << " -> " << pixelFormatName(c.handed);
  }
  // Whatever a page comes in, it reaches the writer in a format the row lists.
  for (const WritableType& row : registry.types())
    for (int f = pf1g; f <= pfRGBA32; ++f) {
      const auto& accepted = row.capabilities.pixelFormats;
      const PixelFormat handed = handedFormat(static_cast<PixelFormat>(f), row.capabilities);
      EXPECT_NE(std::find(accepted.begin(), accepted.end(), handed), accepted.end())
          << rowName(row, static_cast<PixelFormat>(f));
    }
}

// The parts of a document that follow the clock and chance, blanked.
std::string stable(const Bytes& file) {
  std::string text(file.begin(), file.end());
  text = std::regex_replace(text, std::regex(R"(\(D:\d{14}\))"), "(D:)");
  text = std::regex_replace(text, std::regex(R"(/ID \[<[0-9A-F]+> <[0-9A-F]+>\])"), "/ID []");
  return std::regex_replace(text, std::regex(R"(%%CreationDate: [^\r\n]*)"), "%%CreationDate:");
}

// Page B differs from page A in size, pixel format and every layout choice of the record.
IOParams otherParams(FileTypeCode code) {
  IOParams p = paramsFor(code, pf1g);
  p.TiffCompressionKind = TiffCompression::Group4;
  p.TiffPhotometric = static_cast<int>(TiffPhotometric::WhiteIsZero);
  p.PdfCompressionKind = PdfCompression::Jpeg;
  p.PsCompressionKind = PsCompression::Jpeg;
  p.TgaCompressed = false;
  p.PsdLargeDocument = true;
  p.IcoSizes[1] = {4, 4};
  p.Palette = {Rgb{1, 2, 3}};
  return p;
}

TEST(SaveFront, EncodingIsPureForEveryWriter) {
  const testing::ScopedFolder dir("pure");
  for (const WritableType& row : WriterRegistry::instance().types()) {
    SCOPED_TRACE(row.name);
    const auto path = dir / ("out." + row.extensions.front());
    ImageBuffer a = pictureOf(pfRGBA32);
    a = convertTo(a, pf24RGB);  // colour with an alpha plane
    a.alphaChannel().scanLine(2)[3] = 40;
    const ImageBuffer aBefore = a;
    ImageBuffer b = convertTo(test::makeRgb(9, 5, gradient), pf8g);
    const IOParams paramsA = paramsFor(row.code, pf24RGB);
    const IOParams paramsB = otherParams(row.code);

    ImageIO alone;
    alone.attachedBitmap(&a);
    alone.Params() = paramsA;
    const std::string first = stable(save(alone, path, row.code));
    const WritePlan firstPlan = alone.LastPlan();
    EXPECT_TRUE(test::sameBuffer(a, aBefore)) << "the caller's picture changed";
    IOParams recorded = alone.Params();
    recorded.FileName = paramsA.FileName;
    recorded.FileType = paramsA.FileType;
    EXPECT_TRUE(recorded == paramsA) << "the record changed beyond the file's name and type";
    EXPECT_EQ(stable(save(alone, path, row.code)), first) << "the same page twice";

    ImageIO shared;
    shared.attachedBitmap(&a);
    shared.Params() = paramsA;
    save(shared, path, row.code);
    shared.attachedBitmap(&b);
    shared.Params() = paramsB;
    save(shared, path, row.code);
    shared.attachedBitmap(&a);
    shared.Params() = paramsA;
    EXPECT_EQ(stable(save(shared, path, row.code)), first) << "after another page";
    EXPECT_EQ(shared.LastPlan(), firstPlan);
    EXPECT_TRUE(test::sameBuffer(a, aBefore)) << "the caller's picture changed";
  }
}

// Merged files: pages inserted or added one by one through one front are planned alone, so a
// page planned after another with other choices is planned as it is on its own.
TEST(SaveFront, MergedPagesArePlannedAlone) {
  const testing::ScopedFolder dir("merged");
  for (const WritableType& row : WriterRegistry::instance().types()) {
    if (!row.capabilities.pages || row.code == ftICO) continue;
    SCOPED_TRACE(row.name);
    const auto path = dir / ("merged." + row.extensions.front());
    ImageBuffer a = pictureOf(pf24RGB);
    ImageBuffer b = pictureOf(pf1g);
    const IOParams paramsA = paramsFor(row.code, pf24RGB);
    const IOParams paramsB = otherParams(row.code);
    ImageIO io;
    std::vector<WritePlan> plans;
    const auto page = [&](ImageBuffer& picture, const IOParams& params, int index) {
      io.attachedBitmap(&picture);
      io.Params() = params;
      io.Params().ImageIndex = index;
      if (row.capabilities.pageByPage) {
        if (index == 0) io.BeginDocument(path, row.code);
        io.AddDocumentPage(row.code);
      } else if (index == 0) {
        io.SaveFile(path, row.code);
      } else {
        io.InsertPage(path, row.code);
      }
      ASSERT_FALSE(io.Aborting) << io.LastError();
      plans.push_back(io.LastPlan());
      EXPECT_EQ(io.Params().BitsPerSample, params.BitsPerSample);
      EXPECT_EQ(io.Params().TiffCompressionKind, params.TiffCompressionKind);
      EXPECT_EQ(io.Params().PdfCompressionKind, params.PdfCompressionKind);
    };
    page(a, paramsA, 0);
    page(b, paramsB, 1);
    page(a, paramsA, 2);
    if (row.capabilities.pageByPage) io.EndDocument(row.code);
    EXPECT_FALSE(io.Aborting) << io.LastError();
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[2], plans[0]);
    EXPECT_NE(plans[1], plans[0]);
  }
}

}  // namespace
}  // namespace pelmora

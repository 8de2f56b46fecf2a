/*
 * Tests SetSaveParams, which fills an IOParams from the source's ImageInfo, a file type code, a
 * same-as-source flag and the ConvertSettings. Each test builds settings with withFormat, picks
 * compression items by their text through comIndex so cases stay valid if the item lists are
 * reordered, calls SetSaveParams and checks the resulting fields. The cases cover the depth table,
 * resolution, quality and compression choices (some of which change with depth), paper and margin,
 * icon size, the newer lossy formats and when the EXIF block is carried.
 */
#include "engine/save_params.h"

#include <gtest/gtest.h>

#include "settings/format_rules.h"

namespace pelmora {
namespace {

// Sets the depth by its position in the full list (formats with the two-entry list are
// handled by the caller).
ConvertSettings withFormat(OutputFormat f, int colorIndex) {
  // Only format and depth are set; every other field keeps its default, which several tests rely
  // on (for example paper and margin).
  ConvertSettings s;
  s.outputFormat = f;
  s.depthChoice = colorIndex;
  return s;
}

// Linear search for the first item equal to text; when none matches it records a non-fatal failure
// and returns -1, so the test goes on with that index.
int comIndex(OutputFormat f, const std::string& text) {
  const auto& items = compressionItems(f);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) return static_cast<int>(i);
  ADD_FAILURE() << "no item " << text;
  return -1;
}

TEST(SaveParams, DepthTable) {
  // Indexed by depth position: only index 7 expects three samples per pixel, and only indices 2
  // and 6 expect BMP compression 1.
  const int bits[8] = {1, 8, 4, 5, 6, 7, 8, 8};
  for (int d = 0; d < 8; ++d) {
    IOParams p;
    ImageInfo src;
    SetSaveParams(p, src, ftBMP, false, withFormat(OutputFormat::Bmp, d));
    EXPECT_EQ(p.BitsPerSample, bits[d]) << d;
    EXPECT_EQ(p.SamplesPerPixel, d == 7 ? 3 : 1) << d;
    EXPECT_EQ(p.BmpCompression, (d == 2 || d == 6) ? 1 : 0) << d;
  }
}

TEST(SaveParams, ResolutionFromSourceOrSetting) {
  ImageInfo src;
  src.dpiX = 200;
  src.dpiY = 100;
  IOParams p;
  // Without setResolution each axis is copied from the source, so 200 and 100 stay distinct; with
  // it both axes take resolutionDpi.
  ConvertSettings s = withFormat(OutputFormat::Png, 7);
  SetSaveParams(p, src, ftPNG, false, s);
  EXPECT_EQ(p.DpiX, 200);
  EXPECT_EQ(p.DpiY, 100);
  s.setResolution = true;
  s.resolutionDpi = 150;
  // p is reused, so the second call must overwrite the DPI values set by the first.
  SetSaveParams(p, src, ftPNG, false, s);
  EXPECT_EQ(p.DpiX, 150);
  EXPECT_EQ(p.DpiY, 150);
}

TEST(SaveParams, QualityAndLevels) {
  ImageInfo src;
  IOParams p;
  ConvertSettings jpeg = withFormat(OutputFormat::Jpeg, 1);
  jpeg.jpegQualityChoice = comIndex(OutputFormat::Jpeg, "90");
  SetSaveParams(p, src, ftJPEG, false, jpeg);
  EXPECT_EQ(p.JpegQuality, 90);
  // With the same-as-source flag the chosen "90" is not used: JPEG gets 80, PNG compression 5 with
  // filter 2, and JPEG 2000 a rate of 0.07.
  ConvertSettings same = withFormat(OutputFormat::SameAsSource, 7);
  same.jpegQualityChoice = comIndex(OutputFormat::Jpeg, "90");
  SetSaveParams(p, src, ftJPEG, true, same);
  EXPECT_EQ(p.JpegQuality, 80);
  SetSaveParams(p, src, ftPNG, true, same);
  EXPECT_EQ(p.PngCompression, 5);
  EXPECT_EQ(p.PngFilter, 2);
  SetSaveParams(p, src, ftJP2, true, same);
  EXPECT_DOUBLE_EQ(p.Jpeg2000Rate, 0.07);
  ConvertSettings jp2 = withFormat(OutputFormat::Jp2, 1);
  jp2.jpeg2000RateChoice = comIndex(OutputFormat::Jp2, "100");
  // The Jp2 format's choice is applied to a J2K save too; the item "100" gives a rate of 1.0.
  SetSaveParams(p, src, ftJ2K, false, jp2);
  EXPECT_DOUBLE_EQ(p.Jpeg2000Rate, 1.0);
}

TEST(SaveParams, TiffCompressionByDepth) {
  struct Case {
    const char* text;
    int depth;
    TiffCompression expected;
  } cases[] = {{"TIFF_G4FAX(B/W)", 0, TiffCompression::Group4},
               {"TIFF_G4FAX(B/W)", 6, TiffCompression::Lzw},
               {"TIFF_JPEG", 7, TiffCompression::Jpeg},
               {"TIFF_JPEG", 1, TiffCompression::Jpeg},
               {"TIFF_JPEG", 0, TiffCompression::Lzw},
               {"TIFF_PACKBITS", 3, TiffCompression::PackBits},
               {"TIFF_DEFLATE", 0, TiffCompression::Deflate},
               {"TIFF_UNCOMPRESSED", 7, TiffCompression::None},
               {"TIFF_CCITT1D(B/W)", 0, TiffCompression::CcittHuffman}};
  // Group 4 applies at depth 0 but becomes LZW at depth 6, and JPEG becomes LZW at depth 0, so the
  // depth can override the choice.
  for (const auto& c : cases) {
    ConvertSettings s = withFormat(OutputFormat::Tiff, c.depth);
    s.tiffCompressionChoice = comIndex(OutputFormat::Tiff, c.text);
    IOParams p;
    SetSaveParams(p, ImageInfo{}, ftTIFF, false, s);
    EXPECT_EQ(p.TiffCompressionKind, c.expected) << c.text << " " << c.depth;
  }
  IOParams p;
  // Same as source picks by depth: JPEG at depth 7, LZW at depth 6.
  SetSaveParams(p, ImageInfo{}, ftTIFF, true, withFormat(OutputFormat::SameAsSource, 7));
  EXPECT_EQ(p.TiffCompressionKind, TiffCompression::Jpeg);
  SetSaveParams(p, ImageInfo{}, ftTIFF, true, withFormat(OutputFormat::SameAsSource, 6));
  EXPECT_EQ(p.TiffCompressionKind, TiffCompression::Lzw);
}

TEST(SaveParams, PdfAndPsCompressionPaperAndMargin) {
  struct Case {
    const char* text;
    int depth;
    PdfCompression expected;
  } pdf[] = {{"PDF_JPEG", 0, PdfCompression::Group4 /* record default kept */},
             {"PDF_JPEG", 7, PdfCompression::Jpeg},
             {"PDF_LZW", 0, PdfCompression::Lzw},
             {"PDF_RLE", 0, PdfCompression::RunLength},
             {"PDF_UNCOMPRESSED", 7, PdfCompression::None},
             {"PDF_LZW", 3, PdfCompression::Lzw},
             {"PDF_RLE", 7, PdfCompression::RunLength},
             {"PDF_G4FAX(B/W)", 7, PdfCompression::Jpeg},
             {"PDF_FLATE", 0, PdfCompression::Flate},
             {"PDF_FLATE", 3, PdfCompression::Flate},
             {"PDF_FLATE", 7, PdfCompression::Flate}};
  // PDF_JPEG at depth 0 leaves the record's Group4, and PDF_G4FAX at depth 7 gives JPEG; LZW, RLE
  // and Flate hold at every depth tried.
  for (const auto& c : pdf) {
    ConvertSettings s = withFormat(OutputFormat::Pdf, c.depth);
    s.pdfCompressionChoice = comIndex(OutputFormat::Pdf, c.text);
    // A 3 cm margin gives 85 and A3 gives 842 x 1190 in every case, whatever the compression.
    s.pageMarginCm = 3;
    s.paper = "A3";
    IOParams p;
    SetSaveParams(p, ImageInfo{}, ftPDF, false, s);
    EXPECT_EQ(p.PdfCompressionKind, c.expected) << c.text << " " << c.depth;
    EXPECT_EQ(p.PdfMargin, 85);
    EXPECT_EQ(p.PdfPaperWidth, 842);
    EXPECT_EQ(p.PdfPaperHeight, 1190);
  }
  // The values match cm × 72 / 2.54 rounded to the nearest: 2 cm is 56.69, giving 57, and 5 cm is
  // 141.73, giving 142.
  const int margins[6] = {0, 28, 57, 85, 113, 142};
  for (int cm = 0; cm <= 5; ++cm) {
    ConvertSettings s = withFormat(OutputFormat::Pdf, 7);
    s.pageMarginCm = cm;
    IOParams p;
    SetSaveParams(p, ImageInfo{}, ftPDF, false, s);
    EXPECT_EQ(p.PdfMargin, margins[cm]);
  }
  struct PsCase {
    const char* text;
    int depth;
    PsCompression expected;
  } ps[] = {{"PS_JPEG", 0, PsCompression::RunLength},
            {"PS_RLE", 0, PsCompression::RunLength},
            {"PS_G4FAX(B/W)", 0, PsCompression::Group4},
            {"PS_G3FAX2D(B/W)", 0, PsCompression::Group3TwoD},
            {"PS_G4FAX(B/W)", 7, PsCompression::Jpeg}};
  // PS_JPEG at depth 0 falls back to RunLength, while G4 at depth 7 turns into JPEG.
  for (const auto& c : ps) {
    ConvertSettings s = withFormat(OutputFormat::Ps, c.depth);
    s.psCompressionChoice = comIndex(OutputFormat::Ps, c.text);
    s.paper = "Auto";
    IOParams p;
    SetSaveParams(p, ImageInfo{}, ftPS, false, s);
    EXPECT_EQ(p.PsCompressionKind, c.expected) << c.text << " " << c.depth;
    // 595 here is the width IOParams starts with, since "Auto" does not write it.
    EXPECT_EQ(p.PsPaperWidth, 595);  // "Auto" leaves the page alone
  }
}

TEST(SaveParams, PaperSetsThePageOrLeavesItAlone) {
  struct Case {
    const char* paper;
    int width, height;  // PDF and PostScript after the call, starting from 1 x 2
  } cases[] = {{"A3", 842, 1190},
               {"US Ledger", 1224, 792},
               {"us letter", 612, 792},
               {"Auto", 1, 2},
               {"A7", 1, 2},
               {"", 1, 2}};
  // Paper names match regardless of case ("us letter"); an unknown name, "Auto" or an empty string
  // leaves both sides as they were.
  for (const Case& c : cases) {
    for (const auto& [format, type] :
         {std::pair{OutputFormat::Pdf, ftPDF}, std::pair{OutputFormat::Ps, ftPS}}) {
      ConvertSettings s = withFormat(format, 7);
      s.paper = c.paper;
      IOParams p;
      // Starting from 1 x 2 lets the test tell an untouched page from any real paper size.
      p.PsPaperWidth = p.PdfPaperWidth = 1;
      p.PsPaperHeight = p.PdfPaperHeight = 2;
      SetSaveParams(p, ImageInfo{}, type, false, s);
      const int width = type == ftPDF ? p.PdfPaperWidth : p.PsPaperWidth;
      const int height = type == ftPDF ? p.PdfPaperHeight : p.PsPaperHeight;
      EXPECT_EQ(width, c.width) << c.paper << " " << static_cast<int>(format);
      EXPECT_EQ(height, c.height) << c.paper << " " << static_cast<int>(format);
    }
  }
}

// At depth 7 a 16 x 16 icon is written as its first entry at 32 bits per pixel.
TEST(SaveParams, IconSize) {
  ConvertSettings s = withFormat(OutputFormat::Icon, 7);
  s.iconSizeChoice = comIndex(OutputFormat::Icon, "16 x 16");
  IOParams p;
  SetSaveParams(p, ImageInfo{}, ftICO, false, s);
  EXPECT_EQ(p.IcoBitCount[0], 32);
  EXPECT_EQ(p.IcoSizes[0], (std::pair<int, int>{16, 16}));
}

// quality and lossless are the values expected after the call, not inputs.
struct ModernCase {
  OutputFormat format;
  FileTypeCode type;
  const char* choice;  // the compression item chosen
  bool sameAsSource;
  int quality;
  bool lossless;
};

// The quality and lossless flag a save of the type ends up with.
std::pair<int, bool> modernQuality(const IOParams& p, FileTypeCode type) {
  // The default branch serves ftJXL and any other type, so a new type added to the cases reads the
  // JXL fields.
  switch (type) {
    case ftWEBP:
      return {p.Webp.quality, p.Webp.lossless};
    case ftAVIF:
      return {p.Avif.quality, p.Avif.lossless};
    case ftHEIF:
      return {p.Heic.quality, p.Heic.lossless};
    default:
      return {p.Jxl.quality, p.Jxl.lossless};
  }
}

class ModernSaveParams : public testing::TestWithParam<ModernCase> {};

TEST_P(ModernSaveParams, QualityOrLosslessFromTheChoice) {
  const ModernCase& c = GetParam();
  ConvertSettings s = withFormat(c.format, 1);
  // The pointer to member selects the format's own remembered compression field, so one test body
  // sets the choice for every format.
  s.*rememberedCompressionField(c.format) = comIndex(c.format, c.choice);
  IOParams p;
  SetSaveParams(p, ImageInfo{}, c.type, c.sameAsSource, s);
  EXPECT_EQ(modernQuality(p, c.type), (std::pair<int, bool>{c.quality, c.lossless}));
}

// Choosing "Lossless" reports quality 100; with the same-as-source flag the choice is ignored and
// each format gets its default lossy quality: 80, 60, 60 and 90.
INSTANTIATE_TEST_SUITE_P(
    Formats, ModernSaveParams,
    testing::Values(ModernCase{OutputFormat::Webp, ftWEBP, "35", false, 35, false},
                    ModernCase{OutputFormat::Webp, ftWEBP, "Lossless", false, 100, true},
                    ModernCase{OutputFormat::Avif, ftAVIF, "Lossless", false, 100, true},
                    ModernCase{OutputFormat::Heic, ftHEIF, "100", false, 100, false},
                    ModernCase{OutputFormat::Jxl, ftJXL, "10", false, 10, false},
                    // "same as source" takes each format's default choice
                    ModernCase{OutputFormat::Webp, ftWEBP, "Lossless", true, 80, false},
                    ModernCase{OutputFormat::Avif, ftAVIF, "10", true, 60, false},
                    ModernCase{OutputFormat::Heic, ftHEIF, "10", true, 60, false},
                    ModernCase{OutputFormat::Jxl, ftJXL, "Lossless", true, 90, false}));

TEST(SaveParams, WritersThatStoreExifCarryTheSourceExifOnlyWhenAsked) {
  ImageInfo source;
  source.exifPresent = true;
  // A short block whose bytes are compared as a whole after the call.
  source.exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  struct Case {
    OutputFormat format;
    FileTypeCode type;
    bool carries;
  };
  // A TIFF gets its block once written; BMP holds none.
  for (const Case& c :
       {Case{OutputFormat::Webp, ftWEBP, true}, Case{OutputFormat::Jxl, ftJXL, true},
        Case{OutputFormat::Jpeg, ftJPEG, true}, Case{OutputFormat::Png, ftPNG, true},
        Case{OutputFormat::Tiff, ftTIFF, false}, Case{OutputFormat::Bmp, ftBMP, false}}) {
    // Every writer is tried with keepMetadata off and on; the block is expected only when both the
    // flag and the case allow it.
    for (bool keep : {false, true}) {
      ConvertSettings s = withFormat(c.format, 1);
      s.keepMetadata = keep;
      IOParams p;
      SetSaveParams(p, source, c.type, false, s);
      const bool expected = keep && c.carries;
      EXPECT_EQ(p.ExifPresent, expected) << storedNumber(c.format);
      // When the block is not carried, Exif must be empty rather than left as a copy of the
      // source.
      EXPECT_EQ(p.Exif, expected ? source.exif : std::vector<std::uint8_t>{});
    }
  }
}

}  // namespace
}  // namespace pelmora

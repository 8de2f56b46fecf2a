// Photos through a whole run: turned upright from their EXIF orientation before every other
// step, or left as stored when AutoRotate is off.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codecs/image_io.h"
#include "decoders/image_input.h"
#include "engine/batch_run.h"
#include "image/convert.h"
#include "photo/colour_profile.h"
#include "settings/format_rules.h"
#include "support/pixels.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path fixture(const std::string& name) {
  return fs::path(PELMORA_FIXTURES) / name;
}

RunOptions photoOptions(OutputFormat f, const fs::path& out) {
  RunOptions o;
  o.settings.outputFormat = f;
  o.settings.depthChoice = (f == OutputFormat::Jpeg) ? 1 : 7;
  if (f == OutputFormat::Jpeg) o.settings.jpegQualityChoice = 18;     // quality 100
  if (f == OutputFormat::Tiff) o.settings.tiffCompressionChoice = 5;  // LZW, true colour
  o.settings.keepMetadata = true;
  o.outputFolder = out;
  o.jobs = 1;
  return o;
}

// The largest difference of any sample between two pictures of the same size.
int largestDifference(const ImageBuffer& a, const ImageBuffer& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const Rgb p = test::rgbAt(a, x, y), q = test::rgbAt(b, x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  return worst;
}

fs::path convertOne(const fs::path& source, const RunOptions& options) {
  const RunReport report = BatchRun::run({{source, 0}}, options);
  EXPECT_TRUE(report.ok()) << (report.failed.empty() ? "" : report.failed[0].reason);
  return report.written.empty() ? fs::path() : report.written[0];
}

struct Output {
  OutputFormat format;
  const char* name;
};

class Orientation : public testing::TestWithParam<std::tuple<int, Output>> {};

TEST_P(Orientation, EveryOutputShowsThePictureAsTheCameraSawIt) {
  const auto [orientation, output] = GetParam();
  TempDir dir;
  const std::string base = "jpeg_orient" + std::to_string(orientation);
  const fs::path written =
      convertOne(fixture(base + ".jpg"), photoOptions(output.format, dir.path()));
  ASSERT_FALSE(written.empty());
  const ImageBuffer oracle = ImageInput::load(fixture(base + "_upright.png"));
  LoadOptions asStored;
  asStored.upright = false;
  ImageInfo info;
  const ImageBuffer result = ImageInput::load(written, 0, asStored, &info);
  ASSERT_EQ(result.width(), oracle.width());
  ASSERT_EQ(result.height(), oracle.height());
  EXPECT_LE(largestDifference(result, oracle), 12);
  // A kept EXIF block must not turn the upright picture a second time.
  if (output.format == OutputFormat::Jpeg) {
    EXPECT_TRUE(info.exifPresent);
    EXPECT_EQ(info.orientation, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, Orientation,
                         testing::Combine(testing::Range(1, 9),
                                          testing::Values(Output{OutputFormat::Png, "png"},
                                                          Output{OutputFormat::Tiff, "tiff"},
                                                          Output{OutputFormat::Jpeg, "jpeg"})),
                         [](const auto& i) {
                           return std::string(std::get<1>(i.param).name) +
                                  std::to_string(std::get<0>(i.param));
                         });

TEST(Orientation, AutoRotateOffKeepsTheStoredPixelsAndTheTag) {
  TempDir dir;
  RunOptions options = photoOptions(OutputFormat::Jpeg, dir.path());
  options.settings.autoRotate = false;
  const fs::path written = convertOne(fixture("jpeg_orient6.jpg"), options);
  ASSERT_FALSE(written.empty());
  LoadOptions asStored;
  asStored.upright = false;
  ImageInfo info;
  const ImageBuffer result = ImageInput::load(written, 0, asStored, &info);
  const ImageBuffer stored = ImageInput::load(fixture("jpeg_orient6.jpg"), 0, asStored);
  ASSERT_EQ(result.width(), 24);
  ASSERT_EQ(result.height(), 16);
  EXPECT_LE(largestDifference(result, stored), 12);
  EXPECT_EQ(info.orientation, 6);
}

TEST(Orientation, HeaderReadGivesTheUprightSizeUnlessAskedForTheStoredOne) {
  for (int o = 1; o <= 8; ++o) {
    const fs::path src = fixture("jpeg_orient" + std::to_string(o) + ".jpg");
    const ImageInfo upright = ImageInput::readInfo(src);
    const ImageInfo stored = ImageInput::readInfo(src, 0, false);
    EXPECT_EQ(stored.orientation, o);
    EXPECT_EQ(stored.width, 24);
    EXPECT_EQ(upright.width, o >= 5 ? 16 : 24) << o;
    EXPECT_EQ(upright.height, o >= 5 ? 24 : 16) << o;
  }
}

TEST(KeepDate, OutputsGetTheirSourcesModificationTimeOnlyWhenAsked) {
  TempDir dir;
  const fs::path source = dir.path() / "old.jpg";
  fs::copy_file(fixture("jpeg_orient1.jpg"), source);
  const auto past = fs::last_write_time(source) - std::chrono::hours(24 * 400);
  fs::last_write_time(source, past);
  for (bool keep : {true, false}) {
    fs::create_directories(dir.path() / (keep ? "kept" : "new"));
    RunOptions options = photoOptions(OutputFormat::Png, dir.path() / (keep ? "kept" : "new"));
    options.settings.keepSourceDate = keep;
    const fs::path out = convertOne(source, options);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(fs::last_write_time(out) == past, keep);
  }
}

// ---- Metadata ----

// What exiftool (an independent reader) says about one tag of a file, without a line break.
std::string exiftool(const fs::path& file, const std::string& tag) {
  const std::string cmd =
      "exiftool -s3 -sep ', ' '-" + tag + "' '" + file.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool haveExiftool() {
  return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

class Metadata : public testing::TestWithParam<Output> {};

TEST_P(Metadata, ExifXmpAndIptcTravelIntoTheOutput) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
  TempDir dir;
  RunOptions options = photoOptions(GetParam().format, dir.path());
  options.settings.resize = true;
  options.settings.resizeByScale = true;
  options.settings.scalePercent = 50;
  const fs::path out = convertOne(fixture("jpeg_photo_meta.jpg"), options);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(exiftool(out, "EXIF:Make"), "PelmoraCam");
  EXPECT_EQ(exiftool(out, "EXIF:Model"), "Model 7");
  EXPECT_EQ(exiftool(out, "EXIF:DateTimeOriginal"), "2024:05:06 07:08:09");
  EXPECT_EQ(exiftool(out, "XMP-dc:Creator"), "Ada Lovelace");
  EXPECT_EQ(exiftool(out, "IPTC:Keywords"), "harbour, boats");
  // The stated size follows the resize.
  EXPECT_EQ(exiftool(out, "EXIF:ExifImageWidth"), "32");
  EXPECT_EQ(exiftool(out, "EXIF:ExifImageHeight"), "24");
}

TEST_P(Metadata, NothingIsCopiedWhenKeepingMetadataIsOff) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
  TempDir dir;
  RunOptions options = photoOptions(GetParam().format, dir.path());
  options.settings.keepMetadata = false;
  const fs::path out = convertOne(fixture("jpeg_photo_meta.jpg"), options);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(exiftool(out, "EXIF:Make"), "");
  EXPECT_EQ(exiftool(out, "XMP-dc:Creator"), "");
  EXPECT_EQ(exiftool(out, "IPTC:Keywords"), "");
}

INSTANTIATE_TEST_SUITE_P(Photos, Metadata,
                         testing::Values(Output{OutputFormat::Png, "png"},
                                         Output{OutputFormat::Tiff, "tiff"},
                                         Output{OutputFormat::Jpeg, "jpeg"}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- Colour profiles ----

// CIE 1976 colour difference of two sRGB colours.
double deltaE(Rgb a, Rgb b) {
  auto lab = [](Rgb c) {
    auto lin = [](int v) {
      const double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    const double r = lin(c.r), g = lin(c.g), bl = lin(c.b);
    const double xyz[3] = {(0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047,
                           0.2126 * r + 0.7152 * g + 0.0722 * bl,
                           (0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883};
    double f[3];
    for (int i = 0; i < 3; ++i)
      f[i] = xyz[i] > 0.008856 ? std::cbrt(xyz[i]) : 7.787 * xyz[i] + 16.0 / 116;
    return std::array<double, 3>{116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
  };
  const auto p = lab(a), q = lab(b);
  return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                   (p[2] - q[2]) * (p[2] - q[2]));
}

// The mean colour difference over the picture.
double meanDeltaE(const ImageBuffer& a, const ImageBuffer& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) sum += deltaE(test::rgbAt(a, x, y), test::rgbAt(b, x, y));
  return sum / (static_cast<double>(a.width()) * a.height());
}

// A written file read back as 24-bit colour, whatever its form (GIF reads as a palette).
ImageBuffer trueColour(const fs::path& file) {
  return convertTo(ImageInput::load(file), pf24RGB);
}

std::vector<std::uint8_t> profileOf(const fs::path& file) {
  return ImageInput::readInfo(file).iccProfile;
}

TEST_P(Metadata, KeptProfileTravelsByteForByteWithThePixelsUntouched) {
  TempDir dir;
  RunOptions options = photoOptions(GetParam().format, dir.path());
  options.settings.keepMetadata = false;
  const fs::path source = fixture("jpeg_adobergb.jpg");
  const fs::path out = convertOne(source, options);
  ASSERT_FALSE(out.empty());
  const auto icc = profileOf(source);
  ASSERT_FALSE(icc.empty());
  EXPECT_EQ(profileOf(out), icc);
  EXPECT_LE(largestDifference(ImageInput::load(out), ImageInput::load(source)), 12);
}

TEST(ColourProfile, PdfCarriesTheProfileAsAnIccBasedColourSpace) {
  TempDir dir;
  RunOptions options = photoOptions(OutputFormat::Pdf, dir.path());
  options.settings.pdfCompressionChoice = 0;  // uncompressed: the pixels stay as they were
  const fs::path out = convertOne(fixture("jpeg_adobergb.jpg"), options);
  ASSERT_FALSE(out.empty());
  std::ifstream in(out, std::ios::binary);
  const std::string pdf{std::istreambuf_iterator<char>(in), {}};
  const auto icc = profileOf(fixture("jpeg_adobergb.jpg"));
  EXPECT_NE(pdf.find("/ICCBased"), std::string::npos);
  EXPECT_NE(pdf.find(std::string(icc.begin(), icc.end())), std::string::npos);
  EXPECT_NE(pdf.find("/N 3"), std::string::npos);
}

// A JP2 file holds the profile (its colr box): a run that keeps profiles carries the Adobe RGB
// one byte for byte and leaves the pixels as they were, where it used to convert them to sRGB.
TEST(ColourProfile, Jp2KeepsTheProfileAndThePixels) {
  TempDir dir;
  RunOptions options = photoOptions(OutputFormat::Jp2, dir.path());
  options.settings.depthChoice = 1;          // true colour
  options.settings.jpeg2000RateChoice = 18;  // 100 %: lossless
  ASSERT_EQ(options.settings.colourProfile, ColourProfileMode::Keep);
  const fs::path out = convertOne(fixture("jpeg_adobergb.jpg"), options);
  ASSERT_FALSE(out.empty());
  const auto icc = profileOf(fixture("jpeg_adobergb.jpg"));
  ASSERT_FALSE(icc.empty());
  EXPECT_EQ(profileOf(out), icc);
  EXPECT_EQ(largestDifference(trueColour(out), trueColour(fixture("jpeg_adobergb.jpg"))), 0);
}

TEST(ColourProfile, FormatsWithoutProfilesGetTheColoursConvertedToSrgb) {
  const ImageBuffer oracle = trueColour(fixture("jpeg_adobergb_srgb.png"));
  const ImageBuffer unconverted = trueColour(fixture("jpeg_adobergb.jpg"));
  for (OutputFormat f : {OutputFormat::Bmp, OutputFormat::Gif}) {
    TempDir dir;
    RunOptions options = photoOptions(f, dir.path());
    if (f == OutputFormat::Gif) options.settings.depthChoice = 6;  // 256 colours
    const fs::path out = convertOne(fixture("jpeg_adobergb.jpg"), options);
    ASSERT_FALSE(out.empty());
    const ImageBuffer result = trueColour(out);
    ASSERT_EQ(result.width(), oracle.width());
    // BMP holds every colour. GIF adds its 256-colour reduction on top, so its error is
    // measured against the same reduction of the reference sRGB picture itself: the profile
    // conversion may add at most a small ΔE to what the palette costs anyway.
    if (f == OutputFormat::Bmp) {
      EXPECT_LT(meanDeltaE(result, oracle), 1.0);
    } else {
      TempDir refDir;
      RunOptions refOptions = photoOptions(f, refDir.path());
      refOptions.settings.depthChoice = options.settings.depthChoice;
      const fs::path reduced = convertOne(fixture("jpeg_adobergb_srgb.png"), refOptions);
      ASSERT_FALSE(reduced.empty());
      const double paletteCost = meanDeltaE(trueColour(reduced), oracle);
      EXPECT_LT(meanDeltaE(result, oracle), paletteCost + 1.0) << "palette alone: " << paletteCost;
      EXPECT_LT(meanDeltaE(result, oracle), meanDeltaE(result, unconverted));
    }
    EXPECT_GT(meanDeltaE(unconverted, oracle), 3.0);
    EXPECT_TRUE(profileOf(out).empty());
  }
}

TEST(ColourProfile, SrgbConvertsAndWritesNoProfileIgnoreKeepsThePixels) {
  const ImageBuffer oracle = trueColour(fixture("jpeg_adobergb_srgb.png"));
  const ImageBuffer stored = trueColour(fixture("jpeg_adobergb.jpg"));
  for (ColourProfileMode mode : {ColourProfileMode::ConvertToSrgb, ColourProfileMode::Ignore}) {
    TempDir dir;
    RunOptions options = photoOptions(OutputFormat::Png, dir.path());
    options.settings.colourProfile = mode;
    const fs::path out = convertOne(fixture("jpeg_adobergb.jpg"), options);
    ASSERT_FALSE(out.empty());
    const int number = static_cast<int>(mode);
    EXPECT_TRUE(profileOf(out).empty()) << number;
    EXPECT_LT(
        meanDeltaE(trueColour(out), mode == ColourProfileMode::ConvertToSrgb ? oracle : stored),
        1.0)
        << number;
  }
}

// JPEG XL pages made in Adobe RGB: the lossless one keeps its pixels and its profile, so the
// profile step must turn it into sRGB; the lossy one is turned into sRGB by libjxl itself.
// Either way the sRGB output matches lcms2's own conversion of the source.
TEST(ColourProfile, JpegXlInAdobeRgbEndsInTheColoursLcmsGives) {
  const ImageBuffer oracle = trueColour(fixture("jpeg_adobergb_srgb.png"));
  const ImageBuffer stored = trueColour(fixture("jpeg_adobergb.jpg"));
  const struct {
    const char* file;
    double largestMeanDeltaE;
  } cases[] = {{"jxl_adobergb_lossless.jxl", 1.0}, {"jxl_adobergb_lossy.jxl", 1.5}};
  for (const auto& c : cases) {
    TempDir dir;
    RunOptions options = photoOptions(OutputFormat::Png, dir.path());
    options.settings.colourProfile = ColourProfileMode::ConvertToSrgb;
    const fs::path out = convertOne(fixture(c.file), options);
    ASSERT_FALSE(out.empty()) << c.file;
    const ImageBuffer result = trueColour(out);
    ASSERT_EQ(result.width(), oracle.width()) << c.file;
    EXPECT_LT(meanDeltaE(result, oracle), c.largestMeanDeltaE) << c.file;
    EXPECT_GT(meanDeltaE(result, stored), 3.0) << c.file;
    EXPECT_TRUE(profileOf(out).empty()) << c.file;
  }
  // Kept (the default), the lossless page carries its Adobe RGB profile into PNG: its pixels
  // taken through that profile give lcms2's sRGB colours.
  TempDir dir;
  RunOptions options = photoOptions(OutputFormat::Png, dir.path());
  const fs::path out = convertOne(fixture("jxl_adobergb_lossless.jxl"), options);
  ASSERT_FALSE(out.empty());
  const auto icc = profileOf(out);
  ASSERT_EQ(profileSpace(icc), ProfileSpace::Rgb);
  ImageBuffer shown = trueColour(out);
  ASSERT_TRUE(convertToSrgb(shown, icc));
  EXPECT_LT(meanDeltaE(shown, oracle), 1.0);
}

// A profile lcms2 cannot open is ignored with a warning that names the file; the row is written.
TEST(ColourProfile, AnUnreadableProfileIsIgnoredWithAWarning) {
  TempDir dir;
  ImageBuffer picture = ImageInput::load(fixture("jpeg_adobergb.jpg"));
  std::vector<std::uint8_t> garbage(300, 0x5A);
  ImageIO io;
  io.attachedBitmap(&picture);
  io.Params().IccProfile = garbage;
  io.SaveFile(dir.path() / "odd.jpg");
  ASSERT_FALSE(io.Aborting) << io.LastError();
  ASSERT_EQ(profileOf(dir.path() / "odd.jpg"), garbage);
  for (const ColourProfileMode mode : {ColourProfileMode::Keep, ColourProfileMode::ConvertToSrgb}) {
    RunOptions o = photoOptions(OutputFormat::Png, dir.path() / "out");
    o.settings.colourProfile = mode;
    fs::create_directories(o.outputFolder);
    const RunReport report = BatchRun::run({{dir.path() / "odd.jpg", 0}}, o);
    EXPECT_TRUE(report.ok());
    ASSERT_EQ(report.written.size(), 1u);
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0].source, dir.path() / "odd.jpg");
    EXPECT_NE(report.warnings[0].message.find("colour profile"), std::string::npos);
    EXPECT_TRUE(profileOf(report.written[0]).empty());
  }
}

// lcms2's sRGB profile with its PCS illuminant changed to D65: lcms2 and other programs read
// it, libpng's checks refuse it ("PCS illuminant is not D50").
std::vector<std::uint8_t> srgbProfileWithD65Illuminant() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(srgb, nullptr, &size);
  std::vector<std::uint8_t> icc(size);
  cmsSaveProfileToMem(srgb, icc.data(), &size);
  cmsCloseProfile(srgb);
  // X, Y, Z of D65 as s15Fixed16 numbers, big-endian, at offset 68 of the header.
  const std::uint32_t d65[3] = {0x0000F351, 0x00010000, 0x000116CC};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b)
      icc[static_cast<std::size_t>(68 + 4 * i + b)] =
          static_cast<std::uint8_t>(d65[i] >> (24 - 8 * b));
  return icc;
}

TEST(ColourProfile, AProfileLibpngRefusesIsStillCarriedIntoPng) {
  TempDir dir;
  const std::vector<std::uint8_t> icc = srgbProfileWithD65Illuminant();
  cmsHPROFILE opened = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  ASSERT_NE(opened, nullptr);
  cmsCloseProfile(opened);
  ImageBuffer picture = ImageInput::load(fixture("jpeg_adobergb.jpg"));
  // A JPEG and a PNG carrying the profile, converted to PNG with the default choice (keep).
  for (const char* name : {"source.jpg", "source.png"}) {
    ImageIO io;
    io.attachedBitmap(&picture);
    io.Params().IccProfile = icc;
    io.SaveFile(dir.path() / name);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    ASSERT_EQ(ImageInput::readInfo(dir.path() / name).iccProfile, icc) << name;
    RunOptions o = photoOptions(OutputFormat::Png, dir.path() / "out");
    o.settings.keepMetadata = false;
    fs::create_directories(o.outputFolder);
    const fs::path written = convertOne(dir.path() / name, o);
    ASSERT_FALSE(written.empty()) << name;
    EXPECT_EQ(ImageInput::readInfo(written).iccProfile, icc) << name;
    EXPECT_EQ(largestDifference(ImageInput::load(written), ImageInput::load(dir.path() / name)), 0)
        << name;
  }
}

TEST(ColourProfile, CmykConvertsThroughItsProfileAsImageMagickDoes) {
  TempDir dir;
  const fs::path out =
      convertOne(fixture("jpeg_cmyk_profile.jpg"), photoOptions(OutputFormat::Png, dir.path()));
  ASSERT_FALSE(out.empty());
  const ImageBuffer oracle = trueColour(fixture("jpeg_cmyk_profile_srgb.png"));
  EXPECT_LT(meanDeltaE(trueColour(out), oracle), 2.0);
  EXPECT_TRUE(profileOf(out).empty());
}

}  // namespace
}  // namespace pelmora

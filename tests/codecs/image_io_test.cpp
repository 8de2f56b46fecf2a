/*
 * Tests ImageIO, which saves an attached ImageBuffer to a file or to memory. The encoder is chosen
 * from an explicit type code, then the file extension, then the record's FileType, and JPEG when
 * none of these decides. Each test gets a fresh temporary directory and a 24×16 RGB buffer
 * attached in SetUp. Results are read back through the Aborting flag, LastError and the Params
 * record, whose FileName and FileType the tests expect to change only on a successful save. Later
 * tests cover progress and finish callbacks, PNG alpha, PDF and PS document order, Exif in JPEG,
 * the icon list in MultiImageIO, and IOParams.
 */
#include "codecs/image_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "codecs/library_readback.h"
#include "codecs/multi_image_io.h"
#include "image/error.h"
#include "image/stream.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each byte of row y at offset x holds x*7 + y*3 cut to 8 bits, so byte 2 of row 1 is 17; the
// pattern is fixed, so any run writes the same pixels.
ImageBuffer makeRgb(int w, int h) {
  ImageBuffer b(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) b.scanLine(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 3);
  return b;
}

// True only when bytes is at least as long as magic and its first magic.size() bytes equal magic;
// a shorter file is a mismatch, not an out-of-range read.
bool startsWith(const Bytes& bytes, const Bytes& magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Leading bytes that the named format's output is checked against in the tests below.
const Bytes kJpegMagic = {0xFF, 0xD8, 0xFF};
const Bytes kPngMagic = {0x89, 'P', 'N', 'G'};
const Bytes kJp2Magic = {0, 0, 0, 0x0C, 'j', 'P'};
const Bytes kJ2kMagic = {0xFF, 0x4F, 0xFF, 0x51};

class ImageIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static counter gives each test in one process its own directory, and the pid in the name
    // keeps parallel test processes sharing TempDir apart.
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("imageio_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    // The buffer is attached by pointer, so every buffer a test attaches must outlive the saves
    // that use it.
    io_.attachedBitmap(&image_);
  }
  // Removes the directory with every file the test wrote.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ImageBuffer image_ = makeRgb(24, 16);
  ImageIO io_;
  std::filesystem::path dir_;
};

// Traces the order of choice: "photo.jfif" with record ftPNG writes JPEG because the extension
// wins over the record, "unknown.xyz" with record ftPNG falls back to PNG, "no_extension" with no
// record falls back to JPEG, and "named.png" with code ftJ2K writes J2K over both extension and
// record; ".JPE" and ".Jp2" show extensions match in any case.
TEST_F(ImageIOTest, EncoderComesFromCodeThenExtensionThenRecordThenJpeg) {
  struct Case {
    const char* name;
    FileTypeCode code;
    FileTypeCode recordType;
    Bytes magic;
    FileTypeCode written;
  } cases[] = {
      {"photo.JPE", ftUnknown, ftUnknown, kJpegMagic, ftJPEG},
      {"photo.jfif", ftUnknown, ftPNG, kJpegMagic, ftJPEG},
      {"picture.png", ftUnknown, ftUnknown, kPngMagic, ftPNG},
      {"picture.Jp2", ftUnknown, ftUnknown, kJp2Magic, ftJP2},
      {"picture.j2c", ftUnknown, ftUnknown, kJ2kMagic, ftJ2K},
      {"no_extension", ftUnknown, ftUnknown, kJpegMagic, ftJPEG},
      {"unknown.xyz", ftUnknown, ftPNG, kPngMagic, ftPNG},
      {"named.jpg", ftPNG, ftUnknown, kPngMagic, ftPNG},
      {"named.png", ftJ2K, ftJPEG, kJ2kMagic, ftJ2K},
  };
  for (const Case& c : cases) {
    // Set before every save because a successful save overwrites FileType with the type written,
    // which would otherwise carry into the next case.
    io_.Params().FileType = c.recordType;
    const auto path = dir_ / c.name;
    io_.SaveFile(path, c.code);
    EXPECT_FALSE(io_.Aborting) << c.name << ": " << io_.LastError();
    EXPECT_TRUE(io_.LastError().empty()) << c.name;
    EXPECT_TRUE(startsWith(readWholeFile(path), c.magic)) << c.name;
    EXPECT_EQ(io_.Params().FileType, c.written) << c.name;
    EXPECT_EQ(io_.Params().FileName, path.string()) << c.name;
  }
}

TEST_F(ImageIOTest, TiffExtensionReachesTheTiffWriter) {
  const auto path = dir_ / "scan.Tiff";
  io_.SaveFile(path);
  // Either outcome passes: a refusal must name TIFF and must not record ftTIFF; a write must start
  // with a TIFF byte-order header and record ftTIFF.
  if (io_.Aborting) {
    // Until the TIFF writer exists its placeholder refuses, and that must not pass for a save.
    EXPECT_NE(io_.LastError().find("TIFF"), std::string::npos) << io_.LastError();
    EXPECT_NE(io_.Params().FileType, ftTIFF);
  } else {
    const Bytes bytes = readWholeFile(path);
    EXPECT_TRUE(startsWith(bytes, {'I', 'I', 42, 0}) || startsWith(bytes, {'M', 'M', 0, 42}));
    EXPECT_EQ(io_.Params().FileType, ftTIFF);
  }
}

TEST_F(ImageIOTest, ReadOnlyFormatsWriteNothing) {
  // Names whose formats the saver cannot write; each save must abort with a reason and must not
  // even create the file.
  for (const char* name : {"icon.cur", "scan.dcm", "photo.CR2", "photo.wdp"}) {
    const auto path = dir_ / name;
    io_.SaveFile(path);
    EXPECT_TRUE(io_.Aborting) << name;
    EXPECT_FALSE(io_.LastError().empty()) << name;
    EXPECT_FALSE(std::filesystem::exists(path)) << name;
  }
  // The explicit code ftRAW is refused even though .jpg names a writable format, since the code is
  // looked at before the extension.
  io_.SaveFile(dir_ / "x.jpg", ftRAW);
  EXPECT_TRUE(io_.Aborting);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.jpg"));
}

// With no buffer attached, SaveFile, SaveTiffFile and AddPdfPage throw Error instead of setting
// Aborting, and the SaveFile message is checked word for word.
TEST_F(ImageIOTest, NoBufferIsAnError) {
  io_.attachedBitmap(nullptr);
  try {
    io_.SaveFile(dir_ / "a.jpg");
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no picture was given to save");
  }
  EXPECT_THROW(io_.SaveTiffFile(dir_ / "a.tif"), Error);
  EXPECT_THROW(io_.AddPdfPage(), Error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.jpg"));
}

// Three ways a save can fail: the device rejects writes, the parent folder is missing, or the
// writer refuses a zero-sized buffer; each must abort with a reason and leave FileName and
// FileType as they were.
TEST_F(ImageIOTest, FailuresAreReportedNeverAsSuccess) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool emptyImage;
  } cases[] = {
      {"disk full", "/dev/full", false},
      {"folder missing", dir_ / "missing" / "a.png", false},
      {"writer refuses an empty image", dir_ / "empty.jpg", true},
  };
  for (const Case& c : cases) {
    // The device exists only on some systems, so that case is skipped elsewhere.
    if (c.path == "/dev/full" && !std::filesystem::exists(c.path)) continue;
    // Declared inside the loop so it lives through the save that may attach it.
    ImageBuffer empty;
    io_.attachedBitmap(c.emptyImage ? &empty : &image_);
    io_.Params().FileName = "before";
    io_.Params().FileType = ftUnknown;
    // The device path has no extension, so the type is given explicitly.
    io_.SaveFile(c.path, c.path == "/dev/full" ? ftPNG : ftUnknown);
    EXPECT_TRUE(io_.Aborting) << c.name;
    EXPECT_FALSE(io_.LastError().empty()) << c.name;
    EXPECT_EQ(io_.Params().FileName, "before") << c.name;
    EXPECT_EQ(io_.Params().FileType, ftUnknown) << c.name;
  }
  // A failure does not stick to the next operation.
  io_.attachedBitmap(&image_);
  // A good save after the failures must clear both Aborting and LastError.
  io_.SaveFile(dir_ / "good.jpg");
  EXPECT_FALSE(io_.Aborting);
  EXPECT_TRUE(io_.LastError().empty());
}

// A save into memory gives the bytes a save to a file gives (the extension still telling JP2
// from J2K), and fails as a save to a file does, leaving the bytes empty.
TEST_F(ImageIOTest, MemoryHoldsTheBytesOfTheFile) {
  const std::pair<FileTypeCode, const char*> cases[] = {
      {ftJPEG, "jpg"}, {ftPNG, "png"}, {ftWEBP, "webp"}, {ftJP2, "jp2"}, {ftJ2K, "j2k"}};
  for (const auto& [type, ext] : cases) {
    const auto path = dir_ / (std::string("a.") + ext);
    io_.SaveFile(path, type);
    ASSERT_FALSE(io_.Aborting) << io_.LastError();
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Prefilled so the test shows the save replaces the vector's contents instead of appending to
    // them.
    Bytes memory{1, 2, 3};
    io_.SaveToMemory(memory, type, ext);
    EXPECT_FALSE(io_.Aborting) << ext;
    EXPECT_EQ(memory, file) << ext;
  }
  Bytes memory{1, 2, 3};
  ImageBuffer empty;
  // A zero-sized buffer makes the memory save fail, and the vector must come back empty instead of
  // keeping 1, 2, 3.
  io_.attachedBitmap(&empty);
  io_.SaveToMemory(memory, ftJPEG, "jpg");
  EXPECT_TRUE(io_.Aborting);
  EXPECT_FALSE(io_.LastError().empty());
  EXPECT_TRUE(memory.empty());
  // An unknown type together with an unrecognised extension must also abort.
  io_.SaveToMemory(memory, ftUnknown, "xyz");
  EXPECT_TRUE(io_.Aborting);
}

TEST_F(ImageIOTest, StoppingFromTheProgressCallbackIsAFailure) {
  // A tall image, so the writer reports several percentages; the callback stops the save once it
  // sees 40 or more.
  ImageBuffer tall = makeRgb(32, 400);
  io_.attachedBitmap(&tall);
  std::vector<int> percents;
  int finishes = 0;
  io_.setProgressCallback([&](int p) {
    percents.push_back(p);
    // Setting Aborting from inside the callback is how a caller stops a save in progress.
    if (p >= 40) io_.Aborting = true;
  });
  io_.setFinishCallback([&] { ++finishes; });
  io_.SaveFile(dir_ / "stopped.png");
  EXPECT_TRUE(io_.Aborting);
  EXPECT_FALSE(io_.LastError().empty());
  // Finish runs exactly once, even for a stopped save.
  EXPECT_EQ(finishes, 1);
  ASSERT_FALSE(percents.empty());
  EXPECT_LT(percents.back(), 100);

  percents.clear();
  // The second save must clear the Aborting left by the first, run finish again (count 2) and
  // report 100 last.
  io_.setProgressCallback([&](int p) { percents.push_back(p); });
  io_.SaveFile(dir_ / "whole.png");
  EXPECT_FALSE(io_.Aborting);
  EXPECT_EQ(finishes, 2);
  EXPECT_EQ(percents.back(), 100);
}

// Whether alpha lives in an attached plane or in the fourth byte of RGBA32, PNG output is RGB when
// every alpha is 255 and RGB_ALPHA when one pixel is translucent.
TEST_F(ImageIOTest, PngGetsTheAlphaChannelAsMask) {
  auto planeWith = [](std::uint8_t a) {
    ImageBuffer b = makeRgb(6, 4);
    // Alpha of pixel (3,2); the plane holds one byte per pixel.
    b.alphaChannel().scanLine(2)[3] = a;
    return b;
  };
  auto inPixelWith = [](std::uint8_t a) {
    ImageBuffer b(6, 4, pfRGBA32);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) b.scanLine(y)[4 * x + 3] = 255;
    b.scanLine(2)[4 * 3 + 3] = a;
    return b;
  };
  struct Case {
    const char* name;
    ImageBuffer image;
    int colorType;
  } cases[] = {{"plane all opaque", planeWith(255), PNG_COLOR_TYPE_RGB},
               {"plane with a translucent pixel", planeWith(10), PNG_COLOR_TYPE_RGB_ALPHA},
               {"in-pixel alpha all opaque", inPixelWith(255), PNG_COLOR_TYPE_RGB},
               {"in-pixel translucent pixel", inPixelWith(10), PNG_COLOR_TYPE_RGB_ALPHA}};
  for (Case& c : cases) {
    // Kept so that, after the save, the buffer's alpha plane and pixel format can be compared with
    // how they were before.
    const ImageBuffer before = c.image;
    io_.attachedBitmap(&c.image);
    io_.SaveFile(dir_ / "alpha.png");
    ASSERT_FALSE(io_.Aborting) << c.name << ": " << io_.LastError();
    const auto d = testing::decodePng(readWholeFile(dir_ / "alpha.png"));
    EXPECT_EQ(d.colorType, c.colorType) << c.name;
    if (c.colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
      // Decoded RGBA rows hold 4 bytes per pixel, so index 3*4+3 is the alpha of pixel 3 and 2*4+3
      // the alpha of its opaque neighbour.
      EXPECT_EQ(d.rows[2][3 * 4 + 3], 10) << c.name;
      EXPECT_EQ(d.rows[2][2 * 4 + 3], 255) << c.name;
    }
    EXPECT_EQ(c.image.hasAlphaChannel(), before.hasAlphaChannel()) << c.name;
    EXPECT_EQ(c.image.pixelFormat(), before.pixelFormat()) << c.name;
  }
}

// Add and End without a Begin abort, and a Begin into a missing folder aborts and leaves nothing
// begun, so the next Add still aborts.
TEST_F(ImageIOTest, DocumentsNeedABeginAndReportTheirFailures) {
  io_.AddPdfPage();
  EXPECT_TRUE(io_.Aborting);
  EXPECT_NE(io_.LastError().find("PDF"), std::string::npos);
  io_.EndPsDocument();
  EXPECT_TRUE(io_.Aborting);

  io_.BeginPdfDocument(dir_ / "missing" / "a.pdf");
  EXPECT_TRUE(io_.Aborting);
  io_.AddPdfPage();
  EXPECT_TRUE(io_.Aborting);  // nothing was begun

  // Whether the PDF writer exists yet or not, the three steps end in a file or in a reason.
  const auto path = dir_ / "doc.pdf";
  io_.BeginPdfDocument(path);
  // Each step runs only after the previous one succeeded; the test then expects either a file with
  // a PDF header and FileType ftPDF, or Aborting with a reason.
  if (!io_.Aborting) io_.AddPdfPage();
  if (!io_.Aborting) io_.EndPdfDocument();
  if (io_.Aborting) {
    EXPECT_FALSE(io_.LastError().empty());
  } else {
    EXPECT_TRUE(startsWith(readWholeFile(path), {'%', 'P', 'D', 'F'}));
    EXPECT_EQ(io_.Params().FileType, ftPDF);
  }
}

TEST_F(ImageIOTest, JpegCarriesTheExifOfItsParametersThroughTheFront) {
  // The Exif bytes are written only when ExifPresent is set.
  io_.Params().ExifPresent = true;
  io_.Params().Exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  io_.SaveFile(dir_ / "photo.jpg");
  ASSERT_FALSE(io_.Aborting) << io_.LastError();
  const auto d = testing::decodeJpeg(readWholeFile(dir_ / "photo.jpg"));
  ASSERT_GE(d.markers.size(), 2u);
  // The Exif must come right after the first marker: marker 0 is APP0 and marker 1 is APP1,
  // holding exactly the record's Exif bytes.
  EXPECT_EQ(d.markers[0].marker, 0xE0);
  EXPECT_EQ(d.markers[1].marker, 0xE1);
  EXPECT_EQ(d.markers[1].data, io_.Params().Exif);
}

// An empty list saves without aborting and writes no file, and a save limited by true with the
// second image deselected writes no file either.
TEST_F(ImageIOTest, IconListWritesNothingWhenEmpty) {
  MultiImageIO icons;
  icons.SaveIconFile(dir_ / "empty.ico");
  EXPECT_FALSE(icons.Aborting);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "empty.ico"));

  icons.append(makeRgb(16, 16));
  icons.append(makeRgb(32, 32), true);
  icons.setSelected(1, false);
  icons.SaveIconFile(dir_ / "none_selected.ico", true);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none_selected.ico"));

  // Two images end either in a file with the expected header bytes or in a refusal with a reason;
  // saving never changes the list's count.
  icons.SaveIconFile(dir_ / "two.ico");
  if (icons.Aborting) {
    EXPECT_FALSE(icons.LastError().empty());
  } else {
    EXPECT_TRUE(startsWith(readWholeFile(dir_ / "two.ico"), {0, 0, 1, 0, 2, 0}));
  }
  EXPECT_EQ(icons.count(), 2);
}

// ResetInfo clears what a load fills in (Exif, JPEG markers, ICC profile, PNG text, PS title) and
// keeps the user's settings for quality, DPI and compression.
TEST(IOParams, ResetInfoClearsWhatALoadLeftAndKeepsSettings) {
  IOParams p;
  p.ExifPresent = true;
  p.Exif = {1, 2, 3};
  p.JpegMarkers = {{0xFE, {1}}};
  p.IccProfile = {9};
  p.PngTextKeys = {"k"};
  p.PngTextValues = {"v"};
  p.PsTitle = "Title";
  p.JpegQuality = 55;
  p.DpiX = 123;
  p.PngCompression = 9;
  p.ResetInfo();
  EXPECT_FALSE(p.ExifPresent);
  EXPECT_TRUE(p.Exif.empty());
  EXPECT_TRUE(p.JpegMarkers.empty());
  EXPECT_TRUE(p.IccProfile.empty());
  EXPECT_TRUE(p.PngTextKeys.empty());
  EXPECT_TRUE(p.PngTextValues.empty());
  EXPECT_TRUE(p.PsTitle.empty());
  EXPECT_EQ(p.JpegQuality, 55);
  EXPECT_EQ(p.DpiX, 123);
  EXPECT_EQ(p.PngCompression, 9);
}

// Defaults are 300 DPI and quality 80; SetDpi sets both axes, while SetDpiY changes only the
// vertical one.
TEST(IOParams, DpiAndPageSetters) {
  IOParams p;
  EXPECT_EQ(p.DpiX, 300);
  EXPECT_EQ(p.JpegQuality, 80);
  p.SetDpi(150);
  EXPECT_EQ(p.DpiX, 150);
  EXPECT_EQ(p.DpiY, 150);
  p.SetDpiY(72);
  EXPECT_EQ(p.DpiX, 150);
  EXPECT_EQ(p.DpiY, 72);
  p.SetImageIndex(3);
  EXPECT_EQ(p.ImageIndex, 3);
}

}  // namespace
}  // namespace pelmora

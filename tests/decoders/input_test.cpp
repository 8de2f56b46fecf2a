/*
 * Exercises ImageInput, which picks a reader for a path or a byte span. File tests copy or write
 * fixtures into a per-test scratch folder under names whose extension may not match the content.
 * They check that type, size and page count follow the content, that a reduced load still reports
 * the stored size, and that unreadable paths raise an Error naming the reason. A registry of
 * scripted readers pins the order of choice: the extension's reader when it accepts and succeeds,
 * otherwise the first reader claiming the content. SizeText formatting is checked last.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoders/image_input.h"
#include "decoders/reader_registry.h"
#include "image/error.h"
#include "image/stream.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// PELMORA_FIXTURES is a compile-time definition naming the fixture folder.
fs::path fixturePath(const std::string& name) {
  return fs::path(PELMORA_FIXTURES) / name;
}

// A scratch folder removed at the end of each test.
class ImageInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name keep apart the folders of different tests and of repeated
    // runs.
    dir_ = fs::temp_directory_path() /
           ("pelmora-input-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Overwrites, so a name reused within one test gets the new fixture.
  fs::path copyAs(const std::string& fixture, const std::string& name) {
    fs::copy_file(fixturePath(fixture), dir_ / name, fs::copy_options::overwrite_existing);
    return dir_ / name;
  }
  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, so the file is closed and flushed before the path is returned.
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(ImageInputTest, ContentDecidesWhenTheExtensionLies) {
  struct Case {
    const char* fixture;
    const char* name;
    FileTypeCode type;
  };
  // Each name gives a misleading extension, no extension or upper case, and the content must still
  // decide the type.
  for (const auto& c : {Case{"png_rgb_96dpi.png", "really_png.jpg", ftPNG},
                        Case{"jpeg_rgb_72dpi.jpg", "really_jpeg.gif", ftJPEG},
                        Case{"gif_transparent.gif", "no_extension", ftGIF},
                        Case{"tiff_pages.tif", "PAGES.TIF", ftTIFF}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = copyAs(c.fixture, c.name);
    EXPECT_EQ(ImageInput::readInfo(path, 0).fileType, c.type);
    ImageInfo info;
    const ImageBuffer image = ImageInput::load(path, 0, {}, &info);
    EXPECT_EQ(info.fileType, c.type);
    // The width reported through info must equal the width of the image the same load returned.
    EXPECT_EQ(image.width(), info.width);
  }
  // A TIFF named .png still reports its three pages.
  EXPECT_EQ(ImageInput::pageCount(copyAs("tiff_pages.tif", "pages.png")), 3);
}

TEST_F(ImageInputTest, HeaderOfACameraRawFileMatchesItsFullLoad) {
  // A DNG is a valid TIFF as well; its header must come from the raw reader, whose size is
  // what the load produces, not from the small preview the TIFF reader sees first.
  const fs::path path = copyAs("raw_turned.dng", "shot.dng");
  const ImageInfo header = ImageInput::readInfo(path, 0);
  ImageInfo info;
  const ImageBuffer image = ImageInput::load(path, 0, {}, &info);
  EXPECT_EQ(header.fileType, ftRAW);
  EXPECT_EQ(header.width, image.width());
  EXPECT_EQ(header.height, image.height());
  // Under another extension the content decides, as for every file.
  EXPECT_EQ(ImageInput::readInfo(copyAs("raw_turned.dng", "shot.tif"), 0).fileType, ftTIFF);
}

TEST_F(ImageInputTest, UnreadableFilesGiveAnError) {
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {write("text.jpg", {'h', 'e', 'l', 'l', 'o'}), "unknown or unsupported image format"},
      {write("empty.png", {}), "unknown or unsupported image format"},
      {dir_ / "missing.png", "missing.png"},
      {dir_, "not a regular file"},
  };
  // Every operation on every path must throw. ADD_FAILURE runs only when the call returned
  // normally. The message must contain the expected reason, for example the file name for a path
  // that does not exist.
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.string());
    for (int op = 0; op < 3; ++op) {
      try {
        if (op == 0) ImageInput::pageCount(path);
        if (op == 1) ImageInput::readInfo(path, 0);
        if (op == 2) ImageInput::load(path, 0);
        ADD_FAILURE() << "no error from operation " << op;
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(ImageInputTest, AReducedLoadStillReportsTheStoredSize) {
  LoadOptions options;
  // A 10 x 10 box fitted to 48 x 32 needs about 10 x 7. The 1/8 scale gives 6 x 4, which is too
  // small, so the next scale is used.
  options.desiredWidth = options.desiredHeight = 10;
  options.fast = true;
  ImageInfo info;
  const ImageBuffer image = ImageInput::load(fixturePath("jpeg_rgb_72dpi.jpg"), 0, options, &info);
  EXPECT_EQ(image.width(), 12);  // 48 at 2/8
  EXPECT_EQ(image.height(), 8);
  EXPECT_EQ(info.width, 48);
  EXPECT_EQ(info.height, 32);
}

// Readers that accept everything, one of which fails on every load.
class ScriptedReader final : public ImageReader {
 public:
  // A width of 0 makes every call except canRead throw, which stands for a broken reader. Any
  // other width is what readInfo reports and what load uses for a one-row grey image.
  explicit ScriptedReader(int width) : width_(width) {}
  bool canRead(std::span<const std::uint8_t>) const override { return true; }
  int pageCount(std::span<const std::uint8_t>) const override {
    if (width_ == 0) throw Error("broken reader");
    return 1;
  }
  ImageInfo readInfo(std::span<const std::uint8_t>, int) const override {
    if (width_ == 0) throw Error("broken reader");
    ImageInfo info;
    info.width = width_;
    return info;
  }
  ImageBuffer load(std::span<const std::uint8_t>, int, const LoadOptions&,
                   ImageInfo*) const override {
    if (width_ == 0) throw Error("broken reader");
    return ImageBuffer(width_, 1, pf8g);
  }

 private:
  int width_;
};

TEST(ImageInputChoice, LoadPrefersTheExtensionAndFallsBackToContent) {
  ReaderRegistry r;
  // ScriptedReader accepts any bytes, so the order of add decides which reader content detection
  // finds.
  r.add(builtInType(ftTIFF, std::make_shared<ScriptedReader>(7)));  // first by content
  r.add(builtInType(ftPNG, std::make_shared<ScriptedReader>(0)));
  r.add(builtInType(ftJPEG, std::make_shared<ScriptedReader>(5)));
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  // By extension when its reader accepts the bytes, for a load and a header read alike; by
  // content when the extension names no reader.
  EXPECT_EQ(ImageInput::load(r, bytes, "a.jpg", 0, {}, nullptr).width(), 5);
  EXPECT_EQ(ImageInput::readInfo(r, bytes, "a.jpg", 0).width, 5);
  // No reader is registered for .bmp, so the content's choice answers.
  EXPECT_EQ(ImageInput::readInfo(r, bytes, "a.bmp", 0).width, 7);
  // The extension's reader fails on the header: the content's reader answers.
  EXPECT_EQ(ImageInput::readInfo(r, bytes, "a.png", 0).width, 7);
  // The extension's reader fails: the content's reader gets its turn.
  EXPECT_EQ(ImageInput::load(r, bytes, "a.png", 0, {}, nullptr).width(), 7);
  EXPECT_EQ(ImageInput::load(r, bytes, "a.bmp", 0, {}, nullptr).width(), 7);

  ReaderRegistry broken;
  broken.add(builtInType(ftPNG, std::make_shared<ScriptedReader>(0)));
  // The only reader fails and no other reader exists to fall back to, so the error reaches the
  // caller.
  EXPECT_THROW(ImageInput::load(broken, bytes, "a.png", 0, {}, nullptr), Error);
}

TEST(SizeText, WidthHeightAndBitsPerPixel) {
  struct Case {
    int width, height, bits, samples;
    const char* text;
  };
  // The bit count is bitsPerSample times samplesPerPixel, so 8 x 3 = 24 and 16 x 4 = 64, and two
  // spaces separate it from the size.
  for (const auto& c : {Case{1024, 768, 8, 3, "1024x768  24bit"}, Case{1, 1, 1, 1, "1x1  1bit"},
                        Case{640, 480, 16, 4, "640x480  64bit"}}) {
    ImageInfo info;
    info.width = c.width;
    info.height = c.height;
    info.bitsPerSample = c.bits;
    info.samplesPerPixel = c.samples;
    EXPECT_EQ(SizeText(info), c.text);
  }
}

}  // namespace
}  // namespace pelmora

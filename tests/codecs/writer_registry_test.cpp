/*
 * Checks the writer registry in three ways: its rows must agree with the file-type table, each
 * writer must produce a file that the readers load back, and writers without pages must refuse
 * page insertion. All three tests walk the single table returned by WriterRegistry::instance().
 * The second test saves the same small RGB picture once per row into a temporary directory. It
 * then reloads each file through ImageInput.
 */
#include "codecs/writer_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

#include "codecs/image_io.h"
#include "decoders/image_input.h"
#include "image/stream.h"

namespace pelmora {
namespace {

// Builds a 20x12 24-bit RGB picture in which every byte is x*11 + y*7 cut to 8 bits, so
// neighbouring samples differ; for example, byte 3 of row 1 holds 40.
ImageBuffer picture() {
  ImageBuffer b(20, 12, pf24RGB);
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < 3 * b.width(); ++x)
      b.scanLine(y)[x] = static_cast<std::uint8_t>(x * 11 + y * 7);
  return b;
}

// For every row: the code is unique, a writer and extensions exist, and the pixel-format list is
// non-empty and has no repeats. A row that takes pageByPage must also take pages. Each extension
// maps back to the same row both through fileTypeFromExtension and through forExtension with a
// leading dot.
TEST(WriterRegistry, RowsAgreeWithTheFileTypeTable) {
  const auto& registry = WriterRegistry::instance();
  std::set<FileTypeCode> codes;
  for (const auto& row : registry.types()) {
    EXPECT_TRUE(codes.insert(row.code).second) << row.name << " is listed twice";
    ASSERT_TRUE(row.writer) << row.name;
    ASSERT_FALSE(row.extensions.empty()) << row.name;
    const auto& formats = row.capabilities.pixelFormats;
    ASSERT_FALSE(formats.empty()) << row.name;
    for (const PixelFormat f : formats) {
      EXPECT_EQ(std::count(formats.begin(), formats.end(), f), 1) << row.name;
      // A writer handed pixels with alpha in them must be one that stores alpha.
      if (f == pfRGBA32) {
        EXPECT_TRUE(row.capabilities.alpha) << row.name;
      }
    }
    if (row.capabilities.pageByPage) {
      EXPECT_TRUE(row.capabilities.pages) << row.name;
    }
    for (const auto& ext : row.extensions) {
      // The name a file is given and the type the save front derives from it must agree.
      EXPECT_EQ(fileTypeFromExtension(ext), row.code) << row.name << " ." << ext;
      EXPECT_EQ(registry.forExtension("." + ext), &row) << ext;
    }
    EXPECT_EQ(registry.forType(row.code), &row);
  }
  // ftCUR has no writer row, and neither does the bare extension "PNM". An upper-case "JPG"
  // without a dot still finds the JPEG row.
  EXPECT_EQ(registry.forType(ftCUR), nullptr);
  EXPECT_EQ(registry.forExtension("PNM"), nullptr);
  EXPECT_EQ(registry.forExtension("JPG")->code, ftJPEG);
  EXPECT_FALSE(isWritable(ftRAW));
}

TEST(WriterRegistry, EveryWriterMakesAFileItsReaderTakesBack) {
  // The process id together with a per-process counter keeps directories apart across parallel
  // test processes and across repeated runs inside one process.
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("registry_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  for (const auto& row : WriterRegistry::instance().types()) {
    ImageBuffer image = picture();
    ImageIO io;
    io.attachedBitmap(&image);
    // Asks the ICO writer for a single 16x16 icon; this is why the ICO reload below expects width
    // 16 instead of 20.
    io.Params().IcoSizes[0] = {16, 16};
    const auto path = dir / ("out." + row.extensions.front());
    io.SaveFile(path, row.code);
    // SaveFile signals failure through Aborting instead of throwing, so the reason is read from
    // LastError.
    ASSERT_FALSE(io.Aborting) << row.name << ": " << io.LastError();
    // Documents are checked by their own tests: there is no reader for them here.
    if (row.code == ftPDF || row.code == ftPS) continue;
    ImageInfo info;
    const ImageBuffer back = ImageInput::load(path, 0, {}, &info);
    EXPECT_EQ(info.fileType, row.code) << row.name;
    EXPECT_EQ(back.width(), row.code == ftICO ? 16 : 20) << row.name;
  }
  std::filesystem::remove_all(dir);
}

// Writers of single-page formats must throw Error when asked to insert a page into a stream, and
// must return no document when one is begun.
TEST(WriterRegistry, OnlyFormatsWithPagesTakeAnInsertedPage) {
  for (const auto& row : WriterRegistry::instance().types()) {
    if (row.capabilities.pages) continue;
    ImageBuffer image = picture();
    IOParams params;
    ProgressRecord progress;
    MemoryStream s;
    EXPECT_THROW(row.writer->insertPage(s, image, params, progress), Error) << row.name;
    EXPECT_EQ(row.writer->beginDocument(std::make_unique<MemoryStream>(), params), nullptr)
        << row.name;
  }
}

}  // namespace
}  // namespace pelmora

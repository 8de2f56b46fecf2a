/*
 * Tests injectJpegExif, which rewrites JPEG bytes so that a given EXIF block becomes an APP1
 * segment, and the file-level InjectJpegExif, which applies it to a file on disk. The helpers
 * build segments as 0xFF, a marker and a big-endian length that counts its own two bytes, then
 * join them into small JPEGs. The cases cover where the new segment lands, which inputs are
 * refused, the payload size limit, a round trip through the writer and the decoder, and replacing
 * a file while keeping its mode and leaving no temporary file behind.
 */
#include "codecs/jpeg_exif.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "codecs/jpeg_writer.h"
#include "codecs/library_readback.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// The length field counts itself, so it is the payload size plus 2; the 14-byte JFIF payload of
// kApp0 gives 0x00 0x10.
Bytes seg(std::uint8_t marker, const Bytes& payload) {
  const std::size_t len = payload.size() + 2;
  return cat({{0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)},
              payload});
}
// The identifier is built with an explicit length of 6 so that its two NUL bytes are kept.
Bytes exifPayload(const std::string& tag) {
  return cat({text(std::string("Exif\0\0", 6)), text(tag)});
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kApp0 = seg(0xE0, text(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
// 65 bytes is one precision and id byte plus 64 entries, the size of a single 8-bit quantisation
// table.
const Bytes kDqt = seg(0xDB, Bytes(65, 1));
// One component with id 1 and table 0, spectral range 0 to 63, no successive approximation.
const Bytes kSos = seg(0xDA, {1, 1, 0, 0, 63, 0});
// Entropy-coded data with a stuffed 0xFF and a restart marker, which the walk copies as is.
const Bytes kScan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56};
const Bytes kEoi = {0xFF, 0xD9};
const Bytes kTrailer = {0xFF, 0x02, 0xAB};  // after the end of image: copied unchanged

IOParams withExif(const Bytes& exif) {
  IOParams p;
  p.ExifPresent = true;
  p.Exif = exif;
  return p;
}

TEST(InjectJpegExif, PlacesTheBlockAtTheFirstApp0OrApp1) {
  const Bytes newExif = exifPayload("NEW");
  const Bytes newSeg = seg(0xE1, newExif);
  const Bytes oldSeg = seg(0xE1, exifPayload("OLD"));
  const Bytes xmp = seg(0xE1, text("http://ns.adobe.com/xap/1.0/"));
  const Bytes icc = seg(0xE2, text("ICC_PROFILE"));
  struct Case {
    const char* name;
    Bytes in;
    Bytes want;
  } cases[] = {
      {"only an EXIF APP1: replaced in place", cat({kSoi, oldSeg, kDqt, kSos, kScan, kEoi}),
       cat({kSoi, newSeg, kDqt, kSos, kScan, kEoi})},
      {"APP0 then old EXIF: new after APP0, old dropped",
       cat({kSoi, kApp0, oldSeg, kDqt, kSos, kScan, kEoi}),
       cat({kSoi, kApp0, newSeg, kDqt, kSos, kScan, kEoi})},
      {"APP0 only: inserted after it", cat({kSoi, kApp0, kDqt, kSos, kScan, kEoi, kTrailer}),
       cat({kSoi, kApp0, newSeg, kDqt, kSos, kScan, kEoi, kTrailer})},
      {"XMP APP1 first is kept, a later EXIF dropped",
       cat({kSoi, icc, xmp, oldSeg, kDqt, kSos, kScan, kEoi}),
       cat({kSoi, icc, xmp, newSeg, kDqt, kSos, kScan, kEoi})},
      {"no end of image marker", cat({kSoi, kApp0, kDqt, kSos, kScan}),
       cat({kSoi, kApp0, newSeg, kDqt, kSos, kScan})},
  };
  const IOParams params = withExif(newExif);
  // Across the cases, the new segment follows the first APP0 or non-EXIF APP1, or takes the place
  // of an EXIF APP1 that comes first; every other EXIF APP1 is removed.
  for (const Case& c : cases) {
    const auto out = injectJpegExif(c.in, params);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

// The bytes 0xFF 0x02 are refused here, where they sit among the header segments, but kTrailer
// shows the same bytes copied unchanged after the end of image.
TEST(InjectJpegExif, RefusesWhatItCannotWalk) {
  const IOParams params = withExif(exifPayload("NEW"));
  struct Case {
    const char* name;
    Bytes in;
  } cases[] = {
      {"no APP0 or APP1", cat({kSoi, seg(0xE2, text("x")), kDqt, kSos, kScan, kEoi})},
      {"unknown marker", cat({kSoi, {0xFF, 0x02}, kApp0, kEoi})},
      {"fill byte 0xFF 0xFF", cat({kSoi, {0xFF, 0xFF}, kApp0, kEoi})},
      {"segment longer than the file", cat({kSoi, {0xFF, 0xE0, 0x10, 0x00, 'J'}})},
      {"segment length below 2", cat({kSoi, {0xFF, 0xE0, 0x00, 0x01}, kEoi})},
      {"cut inside a length", cat({kSoi, {0xFF, 0xE0, 0x00}})},
      {"ends on 0xFF", cat({kSoi, kApp0, {0xFF}})},
      {"empty", {}},
  };
  for (const Case& c : cases) EXPECT_FALSE(injectJpegExif(c.in, params).has_value()) << c.name;
}

// The payload limit is 65535, the largest length field, minus its own 2 bytes, which gives 65533;
// a block that is too large or missing is left out, not cut, but the old EXIF is still removed.
TEST(InjectJpegExif, BlockSizeLimitAndMissingBlock) {
  const Bytes in = cat({kSoi, kApp0, seg(0xE1, exifPayload("OLD")), kDqt, kEoi});
  const Bytes dropped = cat({kSoi, kApp0, kDqt, kEoi});
  struct Case {
    const char* name;
    IOParams params;
    bool written;
  } cases[] = {
      {"largest block that fits", withExif(Bytes(65533, 'E')), true},
      {"one byte too many", withExif(Bytes(65534, 'E')), false},
      {"far too large", withExif(Bytes(70000, 'E')), false},
      {"no EXIF present", IOParams{}, false},
      {"present but empty", withExif({}), false},
  };
  for (const Case& c : cases) {
    const auto out = injectJpegExif(in, c.params);
    ASSERT_TRUE(out.has_value()) << c.name;  // the old block is dropped either way
    if (c.written) {
      EXPECT_EQ(*out, cat({kSoi, kApp0, seg(0xE1, c.params.Exif), kDqt, kEoi})) << c.name;
    } else {
      EXPECT_EQ(*out, dropped) << c.name;
    }
  }
}

// The writer puts its JFIF APP0 first, so the injected APP1 must be the second marker the decoder
// reports.
TEST(InjectJpegExif, WrittenJpegStillDecodesWithTheNewBlock) {
  ImageBuffer image(16, 16, pf24RGB);
  IOParams saveParams;
  MemoryStream out;
  ProgressRecord progress;
  WriteJpegStream(out, image, saveParams, progress);
  const Bytes exif = exifPayload("MM\0*\0\0\0\x08\0\0");
  const auto result = injectJpegExif(out.bytes(), withExif(exif));
  ASSERT_TRUE(result.has_value());
  const auto d = testing::decodeJpeg(*result);
  ASSERT_GE(d.markers.size(), 2u);
  EXPECT_EQ(d.markers[0].marker, 0xE0);
  EXPECT_EQ(d.markers[1].marker, 0xE1);
  EXPECT_EQ(d.markers[1].data, exif);
  EXPECT_EQ(d.width, 16);
}

class InjectJpegExifFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a shared counter give each test its own directory, even when test
    // processes run side by side.
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("exif_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary ofstream is destroyed at the end of the statement, which flushes and closes the
  // file before the path is returned.
  std::filesystem::path put(const std::string& name, const Bytes& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // This counts the directory entries and is used to check that a replace leaves only the target
  // file.
  int fileCount() const {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_;
};

TEST_F(InjectJpegExifFile, ReplacesTheFileKeepingItsPermissions) {
  const Bytes newExif = exifPayload("NEW");
  const auto path = put("photo.jpg", cat({kSoi, kApp0, kDqt, kEoi}));
  ::chmod(path.c_str(), 0640);
  std::vector<int> percents;
  std::atomic<bool> aborting{false};
  ProgressRecord progress;
  progress.aborting = &aborting;
  progress.callback = [&](int p) { percents.push_back(p); };
  std::string reason;
  EXPECT_TRUE(InjectJpegExif(path, withExif(newExif), &progress, &reason)) << reason;
  EXPECT_EQ(readWholeFile(path), cat({kSoi, kApp0, seg(0xE1, newExif), kDqt, kEoi}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(fileCount(), 1);  // no temporary file left behind
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
}

// The only APP segment is an APP2, so there is no APP0 or APP1 to place the block at; the call
// fails, gives a reason, and leaves the file and the directory as they were.
TEST_F(InjectJpegExifFile, FailureLeavesTheFileUntouched) {
  const Bytes original = cat({kSoi, seg(0xE2, text("x")), kDqt, kEoi});
  const auto path = put("photo.jpg", original);
  std::string reason;
  EXPECT_FALSE(InjectJpegExif(path, withExif(exifPayload("NEW")), nullptr, &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(readWholeFile(path), original);
  EXPECT_EQ(fileCount(), 1);

  reason.clear();
  EXPECT_FALSE(
      InjectJpegExif(dir_ / "missing.jpg", withExif(exifPayload("NEW")), nullptr, &reason));
  // For a path that cannot be read, the reason must name the file.
  EXPECT_NE(reason.find("missing.jpg"), std::string::npos) << reason;
}

}  // namespace
}  // namespace pelmora

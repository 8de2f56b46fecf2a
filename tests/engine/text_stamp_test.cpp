// The text stamp in the engine: its fields filled from the source (EXIF tags, the date taken
// or the file's time, the name, the row, the written size), the mistakes a pattern can hold,
// and the step in makeOutputPage: deep pages stay deep, the preview draws it at its scale.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "decoders/mapped_file.h"
#include "engine/output_page.h"
#include "engine/text_fields.h"
#include "engine/text_step.h"
#include "image/error.h"
#include "photo/metadata.h"
#include "support/changed_box.h"
#include "support/exif_photo.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::changedBox;
using test::TempDir;

class TextFields : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = dir_.path() / "holiday photo.jpg";
    test::writeJpegWithExif(photo_, 16, 16,
                            {{"Exif.Image.Artist", "Ada Lovelace"},
                             {"Exif.Image.Model", "Pelmora Cam"},
                             {"Exif.Photo.DateTimeOriginal", "2021:03:04 05:06:07"},
                             {"Exif.Photo.FNumber", "28/10"}});
    MappedFile file(photo_);
    values_.source = photo_;
    values_.exif = readPhotoMetadata(file.bytes()).exif;
    values_.number = 7;
    values_.width = 640;
    values_.height = 480;
  }
  TempDir dir_;
  fs::path photo_;
  TextFieldValues values_;
};

TEST_F(TextFields, FillInFromTheSource) {
  ASSERT_FALSE(values_.exif.empty());
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"\u00A9 {exif:Artist}", "\u00A9 Ada Lovelace"},
      {"{exif:artist}", "Ada Lovelace"},  // tag names in any case
      {"{exif:Exif.Image.Model}", "Pelmora Cam"},
      {"{exif:FNumber}", "F2.8"},    // as people read it
      {"[{exif:Copyright}]", "[]"},  // a tag the source lacks
      {"{date}", "2021-03-04"},
      {"{date:%d.%m.%Y %H:%M}", "04.03.2021 05:06"},
      {"{date:%A}", "Thursday"},
      {"{name}", "holiday photo"},
      {"#{n} #{n:3}", "#7 #007"},
      {"{w}x{h}", "640x480"},
      {"a{nothing}b{nothing:at all}c", "abc"},  // unknown fields give nothing
      {"{{literal}} {{n}}", "{literal} {n}"},
      {"one{br}two", "one\ntwo"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextPattern(c.pattern).expand(values_), c.text) << c.pattern;
}

TEST_F(TextFields, NoExifGivesEmptyTagsAndTheFileTimeForTheDate) {
  const fs::path plain = dir_.path() / "plain.jpg";
  test::writeJpegWithExif(plain, 8, 8, {});
  // 2019-11-12 13:14:15 local time as the file's modification time.
  std::tm when{};
  when.tm_year = 119;
  when.tm_mon = 10;
  when.tm_mday = 12;
  when.tm_hour = 13;
  when.tm_min = 14;
  when.tm_sec = 15;
  when.tm_isdst = -1;
  const auto since = std::chrono::system_clock::from_time_t(std::mktime(&when));
  fs::last_write_time(plain, std::chrono::file_clock::from_sys(since));
  TextFieldValues v;
  v.source = plain;
  EXPECT_EQ(TextPattern("{exif:Artist}|{date:%Y-%m-%d %H:%M:%S}").expand(v),
            "|2019-11-12 13:14:15");
  // A damaged block reads as one without tags.
  v.exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 200, 0, 0, 0};
  EXPECT_EQ(TextPattern("<{exif:Artist}>").expand(v), "<>");
}

TEST(TextPattern, MistakesAreRefusedWhenRead) {
  for (const char* bad :
       {"{", "a}b", "{exif}", "{exif:}", "{date:}", "{w:2}", "{br:x}", "{n:x}", "{n:12}", "{{{"}) {
    EXPECT_THROW(TextPattern{bad}, Error) << bad;
  }
}

TEST(TextPattern, AFieldIsCutToItsLongestText) {
  // A UTF-8 name of 200 two-byte letters: cut at a letter's start.
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\u00E9";
  TextFieldValues v;
  v.source = "/photos/" + name + ".jpg";
  const std::string text = TextPattern("{name}").expand(v);
  EXPECT_EQ(text.size(), kMaxFieldBytes);
  EXPECT_EQ(text, name.substr(0, kMaxFieldBytes));
}

ConvertSettings pngSettings(const std::string& pattern) {
  ConvertSettings s;
  s.outputFormat = OutputFormat::Png;
  s.depthChoice = 7;  // true colour
  s.textStamp.pattern = pattern;
  return s;
}

// A deep page keeps its 16 bits with the stamp on it, colour or grey, alpha included.
TEST(TextStampStep, DeepPagesStayDeep) {
  for (PixelFormat pf : {pfRGB48, pf16g}) {
    ImageBuffer page(200, 120, pf);
    for (std::size_t i = 0; i < page.byteSize(); ++i)
      page.data()[i] = static_cast<std::uint8_t>(i * 13);
    page.setAlphaChannel(ImageBuffer(200, 120, pf16g));  // transparent everywhere
    ImageInfo info;
    info.width = 200;
    info.height = 120;
    const ConvertSettings off = pngSettings("");
    const ConvertSettings on = pngSettings("Deep {w}x{h}");
    const OutputPage plain = makeOutputPage(page, info, "deep.png", ftPNG, off);
    const OutputPage stamped = makeOutputPage(page, info, "deep.png", ftPNG, on);
    EXPECT_EQ(stamped.image.pixelFormat(), pf) << pixelFormatName(pf);
    ASSERT_TRUE(stamped.image.hasAlphaChannel());
    EXPECT_EQ(stamped.image.alphaChannelOrNull()->pixelFormat(), pf16g);
    const TextStampPlan plan = planTextStamp(200, 120, on.textStamp, "Deep 200x120", 1.0);
    const WatermarkRect changed = changedBox(plain.image, stamped.image);
    ASSERT_GT(changed.width, 0);
    EXPECT_TRUE(test::boxWithin(changed, plan.box));
    EXPECT_EQ(plan.box.x + plan.box.width, 200 - 10);  // the default margin, bottom right
    EXPECT_EQ(plan.box.y + plan.box.height, 120 - 10);
  }
}

// The converted preview draws the stamp as the file has it, at the preview's scale: the size
// follows the short side, the margin in pixels the factor.
TEST(TextStampStep, PreviewShowsTheStampAtItsScale) {
  ImageBuffer page(1000, 600, pf24RGB);
  for (std::size_t i = 0; i < page.byteSize(); ++i)
    page.data()[i] = static_cast<std::uint8_t>(i % 97);
  ImageInfo info;
  info.width = 1000;
  info.height = 600;
  ConvertSettings on = pngSettings("Preview");
  on.textStamp.margin = 40;
  const ConvertSettings off = pngSettings("");
  WatermarkRect boxes[2];
  int i = 0;
  for (PageUse use : {PageUse::File, PageUse::Preview}) {
    const OutputPage plain = makeOutputPage(page, info, "p.png", ftPNG, off, use);
    const OutputPage stamped = makeOutputPage(page, info, "p.png", ftPNG, on, use);
    boxes[i++] = changedBox(plain.image, stamped.image);
  }
  const WatermarkRect file = boxes[0], preview = boxes[1];
  ASSERT_GT(file.width, 0);
  ASSERT_GT(preview.width, 0);
  // The preview is 500 x 300: half of everything, within the rounding of a smaller font.
  EXPECT_NEAR(preview.x + preview.width, (file.x + file.width) / 2.0, 2);
  EXPECT_NEAR(preview.y + preview.height, (file.y + file.height) / 2.0, 2);
  EXPECT_NEAR(preview.width, file.width / 2.0, 3);
  EXPECT_NEAR(preview.height, file.height / 2.0, 3);
}

}  // namespace
}  // namespace pelmora

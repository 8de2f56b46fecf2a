/*
 * Checks the rules that map each OutputFormat to the controls and lists it offers. formatOptions
 * takes a format and ConvertSettings and returns the visible panels, the depth list kind and the
 * compression list with its selected index. A table with one row per format pins all of these.
 * changeCompression stores a list index in the one ConvertSettings field that belongs to the
 * format; JP2 and J2K share that field. changeOutputFormat returns the new options, remaps
 * depthChoice and clears resize for icons. jpeg2000Rate, qualityChoice and iconSize turn the
 * stored indices into values, with a fallback for indices outside the list.
 */
#include "settings/format_rules.h"

#include <gtest/gtest.h>

#include "image/error.h"

namespace pelmora {
namespace {

using F = OutputFormat;
using D = DepthListKind;
using L = CompressionLabel;
using RA = RemoveAlphaPlace;

// One row per format: the expected visibility flags, depth list, compression label, EXIF
// visibility, and the size, first, last and default-selected text of its compression list. An
// items count of 0 means the format has no list.
struct FormatRow {
  F format;
  D depthList;
  bool resize, merge, removeAlpha;
  RA removeAlphaPlace;
  bool paper, margin, icon;
  L label;
  bool exif;
  std::size_t items;
  const char* first;
  const char* last;
  const char* selected;  // the default remembered choice
};

// clang-format off
const FormatRow kFormatRows[] = {
  // format          depths      resize merge  alpha  place                   paper  margin icon   label           exif  n   first                 last             selected
  {F::SameAsSource, D::Full,     true,  false, true,  RA::MergeRow,           false, false, false, L::None,        true,  0, "",                   "",              ""},
  {F::Bmp,          D::Full,     true,  false, false, RA::MergeRow,           false, false, false, L::None,        false, 0, "",                   "",              ""},
  {F::Jpeg,         D::GreyTrue, true,  false, false, RA::MergeRow,           false, false, false, L::Quality,     true, 19, "10",                 "100",           "90"},
  {F::Png,          D::Full,     true,  false, true,  RA::MergeRow,           false, false, false, L::Compression, false,10, "0",                  "9",             "5"},
  {F::Gif,          D::Full,     true,  false, true,  RA::MergeRow,           false, false, false, L::None,        false, 0, "",                   "",              ""},
  {F::Tiff,         D::Full,     true,  true,  true,  RA::IconTransparencyRow,false, false, false, L::Compression, false,10, "TIFF_UNCOMPRESSED",  "TIFF_DEFLATE",  "TIFF_CCITT1D(B/W)"},
  {F::Pcx,          D::Full,     true,  false, false, RA::MergeRow,           false, false, false, L::None,        false, 0, "",                   "",              ""},
  {F::Tga,          D::Full,     true,  false, true,  RA::MergeRow,           false, false, false, L::None,        false, 0, "",                   "",              ""},
  {F::Psd,          D::Full,     true,  false, true,  RA::MergeRow,           false, false, false, L::None,        false, 0, "",                   "",              ""},
  {F::Jp2,          D::GreyTrue, true,  false, false, RA::MergeRow,           false, false, false, L::Compression, false,19, "1",                  "100",           "7"},
  {F::J2k,          D::GreyTrue, true,  false, false, RA::MergeRow,           false, false, false, L::Compression, false,19, "1",                  "100",           "7"},
  {F::Dcx,          D::Full,     true,  true,  false, RA::MergeRow,           false, false, false, L::None,        false, 0, "",                   "",              ""},
  {F::Wbmp,         D::Full,     true,  false, false, RA::MergeRow,           false, false, false, L::None,        false, 0, "",                   "",              ""},
  {F::Pdf,          D::Full,     true,  true,  false, RA::MergeRow,           true,  true,  false, L::Compression, false, 7, "PDF_UNCOMPRESSED",   "PDF_FLATE",     "PDF_LZW"},
  {F::Ps,           D::Full,     true,  true,  false, RA::MergeRow,           true,  false, false, L::Compression, false, 4, "PS_RLE",             "PS_JPEG",       "PS_JPEG"},
  {F::Icon,         D::Full,     false, true,  false, RA::MergeRow,           false, false, true,  L::MaxSize,     false, 9, "512 x 512",          "16 x 16",       "512 x 512"},
  {F::Webp,         D::GreyTrue, true,  false, true,  RA::MergeRow,           false, false, false, L::Quality,     true, 20, "10",                 "Lossless",      "80"},
  {F::Avif,         D::GreyTrue, true,  false, true,  RA::MergeRow,           false, false, false, L::Quality,     true, 20, "10",                 "Lossless",      "60"},
  {F::Heic,         D::GreyTrue, true,  false, true,  RA::MergeRow,           false, false, false, L::Quality,     true, 19, "10",                 "100",           "60"},
  {F::Jxl,          D::GreyTrue, true,  false, true,  RA::MergeRow,           false, false, false, L::Quality,     true, 20, "10",                 "Lossless",      "90"},
};
// clang-format on

class FormatRules : public testing::TestWithParam<FormatRow> {};

TEST_P(FormatRules, OfferTheFormatsOptions) {
  const FormatRow& row = GetParam();
  SCOPED_TRACE(std::string(outputFormatText(row.format)));
  const FormatOptions o = formatOptions(row.format, ConvertSettings{});
  EXPECT_EQ(o.depthList, row.depthList);
  EXPECT_EQ(o.resizeVisible, row.resize);
  EXPECT_EQ(o.mergeVisible, row.merge);
  EXPECT_EQ(o.removeAlphaVisible, row.removeAlpha);
  // The remove-alpha place is compared only when that option is shown.
  if (row.removeAlpha) {
    EXPECT_EQ(o.removeAlphaPlace, row.removeAlphaPlace);
  }
  EXPECT_EQ(o.paperVisible, row.paper);
  EXPECT_EQ(o.marginVisible, row.margin);
  EXPECT_EQ(o.iconOptionsVisible, row.icon);
  EXPECT_EQ(o.compressionLabel, row.label);
  // The compression control is shown exactly when the format has a label for it.
  EXPECT_EQ(o.compressionVisible, row.label != L::None);
  EXPECT_EQ(o.exifVisible, row.exif);
  if (row.exif) {
    // Among the rows with EXIF shown, only SameAsSource has no list, so its EXIF box sits on the
    // compression row; all the others put it below the compression list.
    EXPECT_EQ(o.exifPlace, row.items ? ExifPlace::BelowCompression : ExifPlace::CompressionRow);
  }
  ASSERT_EQ(o.compressionItems.size(), row.items);
  // An empty list selects nothing, reported as index -1.
  if (row.items == 0) {
    EXPECT_EQ(o.compressionIndex, -1);
    return;
  }
  EXPECT_EQ(o.compressionItems.front(), row.first);
  EXPECT_EQ(o.compressionItems.back(), row.last);
  ASSERT_GE(o.compressionIndex, 0);
  // The default index must point at the expected text, and compressionText on default settings
  // must return that same text.
  EXPECT_EQ(o.compressionItems[static_cast<std::size_t>(o.compressionIndex)], row.selected);
  EXPECT_EQ(compressionText(ConvertSettings{}, row.format), row.selected);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatRules, testing::ValuesIn(kFormatRows));

TEST(FormatRulesTable, CoversEveryFormatOnceInListOrder) {
  // The table needs one row per format, and row i must be format i. A format added to the enum
  // without a row fails here instead of silently going untested.
  ASSERT_EQ(std::size(kFormatRows), static_cast<std::size_t>(kOutputFormatCount));
  for (int i = 0; i < kOutputFormatCount; ++i) {
    EXPECT_EQ(static_cast<int>(kFormatRows[i].format), i);
  }
}

TEST(CompressionLists, MiddleItemsFollowTheirSteps) {
  // The JPEG list runs from 10 to 100 in steps of 5, which is 19 items: index 1 is 15 and index 16
  // is 10 + 16 × 5 = 90.
  const auto& jpeg = compressionItems(F::Jpeg);
  EXPECT_EQ(jpeg[1], "15");
  EXPECT_EQ(jpeg[16], "90");
  // The JPEG 2000 list counts 1 to 9 in ones at indices 0 to 8, then 10 to 100 in tens at indices
  // 9 to 18.
  const auto& jp2 = compressionItems(F::Jp2);
  EXPECT_EQ(jp2[8], "9");
  EXPECT_EQ(jp2[9], "10");
  EXPECT_EQ(jp2[10], "20");
  const auto& icon = compressionItems(F::Icon);
  EXPECT_EQ(icon[3], "72 x 72");
  EXPECT_EQ(icon[5], "48 x 48");
}

// ---------------------------------------------------------------------------------------------

struct ComChoice {
  // The format whose list is chosen from, the index chosen, a member pointer to the field that
  // must receive it, and whether changeCompression reports that the preview needs refreshing.
  F format;
  int index;
  int ConvertSettings::*field;
  bool refreshesPreview;
};

class RememberedCompression : public testing::TestWithParam<ComChoice> {};

TEST_P(RememberedCompression, StoresTheChoiceOfItsFormatOnly) {
  const ComChoice& c = GetParam();
  ConvertSettings s;
  const ConvertSettings before = s;
  // The return value is the refresh flag; among these cases only the icon size asks for a refresh.
  EXPECT_EQ(changeCompression(s, c.format, c.index), c.refreshesPreview);
  EXPECT_EQ(s.*c.field, c.index);
  // Every other remembered field must keep its default, so a choice never leaks into another
  // format's memory.
  for (auto field : {&ConvertSettings::jpegQualityChoice, &ConvertSettings::pngLevelChoice,
                     &ConvertSettings::tiffCompressionChoice, &ConvertSettings::jpeg2000RateChoice,
                     &ConvertSettings::pdfCompressionChoice, &ConvertSettings::psCompressionChoice,
                     &ConvertSettings::iconSizeChoice, &ConvertSettings::webpQualityChoice,
                     &ConvertSettings::avifQualityChoice, &ConvertSettings::heicQualityChoice,
                     &ConvertSettings::jxlQualityChoice}) {
    if (field != c.field) {
      EXPECT_EQ(s.*field, before.*field);
    }
  }
  // formatOptions reads the stored index back as the selection.
  EXPECT_EQ(formatOptions(c.format, s).compressionIndex, c.index);
}

INSTANTIATE_TEST_SUITE_P(
    EachList, RememberedCompression,
    testing::Values(ComChoice{F::Jpeg, 3, &ConvertSettings::jpegQualityChoice, false},
                    ComChoice{F::Png, 9, &ConvertSettings::pngLevelChoice, false},
                    ComChoice{F::Tiff, 8, &ConvertSettings::tiffCompressionChoice, false},
                    ComChoice{F::Jp2, 10, &ConvertSettings::jpeg2000RateChoice, false},
                    ComChoice{F::J2k, 0, &ConvertSettings::jpeg2000RateChoice, false},
                    ComChoice{F::Pdf, 0, &ConvertSettings::pdfCompressionChoice, false},
                    ComChoice{F::Ps, 1, &ConvertSettings::psCompressionChoice, false},
                    ComChoice{F::Icon, 5, &ConvertSettings::iconSizeChoice, true},
                    ComChoice{F::Webp, 19, &ConvertSettings::webpQualityChoice, false},
                    ComChoice{F::Avif, 0, &ConvertSettings::avifQualityChoice, false},
                    ComChoice{F::Heic, 18, &ConvertSettings::heicQualityChoice, false},
                    ComChoice{F::Jxl, 7, &ConvertSettings::jxlQualityChoice, false}));

TEST(RememberedCompression, Jp2AndJ2kShareOneChoice) {
  ConvertSettings s;
  changeOutputFormat(s, F::Jp2);
  changeCompression(s, F::Jp2, 10);  // "20"
  const auto j2k = changeOutputFormat(s, F::J2k);
  // J2K reads the index stored while JP2 was chosen; index 10 is "20" in their shared list.
  EXPECT_EQ(j2k.compressionItems[static_cast<std::size_t>(j2k.compressionIndex)], "20");
}

TEST(RememberedCompression, SwitchingFormatsBackRestoresEachChoice) {
  ConvertSettings s;
  changeOutputFormat(s, F::Jpeg);
  changeCompression(s, F::Jpeg, 3);
  changeOutputFormat(s, F::Png);
  changeCompression(s, F::Png, 2);
  changeOutputFormat(s, F::Bmp);
  // Passing through BMP, which has no list, clears neither remembered choice.
  EXPECT_EQ(changeOutputFormat(s, F::Jpeg).compressionIndex, 3);
  EXPECT_EQ(changeOutputFormat(s, F::Png).compressionIndex, 2);
}

TEST(RememberedCompression, ChoicesOutsideTheListAreRefused) {
  ConvertSettings s;
  // 19 is one past JPEG's last index 18, -1 is negative, and BMP has no list, so every index is
  // refused for it.
  EXPECT_THROW(changeCompression(s, F::Jpeg, 19), Error);
  EXPECT_THROW(changeCompression(s, F::Ps, -1), Error);
  EXPECT_THROW(changeCompression(s, F::Bmp, 0), Error);
  // The refusals changed nothing: 16 is the "90" default and 3 is "PS_JPEG", the last of the four
  // PostScript items.
  EXPECT_EQ(s.jpegQualityChoice, 16);
  EXPECT_EQ(s.psCompressionChoice, 3);
}

TEST(RememberedCompression, AStoredIndexOutsideTheListSelectsNothing) {
  ConvertSettings s;
  s.pdfCompressionChoice = 7;  // the list ends at 6, Flate
  // A stored index outside the list selects nothing, and compressionText returns nullopt instead
  // of throwing.
  EXPECT_EQ(formatOptions(F::Pdf, s).compressionIndex, -1);
  EXPECT_FALSE(compressionText(s, F::Pdf).has_value());
}

struct RateCase {
  F format;
  int choice;
  double rate;
};

class Jpeg2000Rate : public testing::TestWithParam<RateCase> {};

// The rate is the chosen item read as a percentage: index 6 is "7", giving 0.07, and index 9 is
// "10", giving 0.10. Indices 19 and -3 fall outside the list and get 0.07. A format other than JP2
// or J2K also gets 0.07, even with a valid index.
TEST_P(Jpeg2000Rate, IsTheChosenPercentageOrTheFallback) {
  ConvertSettings s;
  s.outputFormat = GetParam().format;
  s.jpeg2000RateChoice = GetParam().choice;
  EXPECT_DOUBLE_EQ(jpeg2000Rate(s), GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(Cases, Jpeg2000Rate,
                         testing::Values(RateCase{F::Jp2, 6, 0.07}, RateCase{F::J2k, 0, 0.01},
                                         RateCase{F::Jp2, 9, 0.10}, RateCase{F::J2k, 18, 1.0},
                                         RateCase{F::Jp2, 19, 0.07}, RateCase{F::Jp2, -3, 0.07},
                                         RateCase{F::SameAsSource, 18, 0.07}));

struct QualityCase {
  F format;
  int choice;
  std::optional<QualityChoice> quality;
};

class ModernQuality : public testing::TestWithParam<QualityCase> {};

TEST_P(ModernQuality, IsTheChosenQualityOrLossless) {
  ConvertSettings s;
  // rememberedCompressionField returns a member pointer to the format's own choice field, so each
  // case writes where that format reads.
  s.*rememberedCompressionField(GetParam().format) = GetParam().choice;
  EXPECT_EQ(qualityChoice(s, GetParam().format), GetParam().quality);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModernQuality,
    testing::Values(QualityCase{F::Webp, 14, QualityChoice{80, false}},
                    QualityCase{F::Webp, 19, QualityChoice{100, true}},
                    QualityCase{F::Avif, 0, QualityChoice{10, false}},
                    QualityCase{F::Avif, 19, QualityChoice{100, true}},
                    QualityCase{F::Heic, 18, QualityChoice{100, false}},
                    QualityCase{F::Heic, 19, std::nullopt},  // HEIC has no lossless item
                    QualityCase{F::Jxl, 16, QualityChoice{90, false}},
                    QualityCase{F::Jxl, 20, std::nullopt}, QualityCase{F::Jpeg, 16, std::nullopt}));

TEST(IconSize, IsTheNumberOfTheChosenSizeOr48) {
  // Index 9 is past the nine icon sizes, so it falls back to 48.
  const std::pair<int, int> cases[] = {{0, 512}, {1, 256}, {3, 72}, {5, 48}, {8, 16}, {9, 48}};
  for (const auto& [choice, size] : cases) {
    ConvertSettings s;
    s.iconSizeChoice = choice;
    EXPECT_EQ(iconSize(s), size) << "choice " << choice;
  }
}

// ---------------------------------------------------------------------------------------------

struct DepthCase {
  // The format and depth index before the switch, the format switched to, and the index and depth
  // expected afterwards.
  F from;
  int color;
  F to;
  int expectedColor;
  std::optional<ColorDepth> expectedDepth;
};

class DepthSurvival : public testing::TestWithParam<DepthCase> {};

// depthChoice indexes the depth list of the current format. When the list changes, the index is
// moved to the same depth if the new list offers it; otherwise it moves to true colour. In the
// full list grey is 1, 256 colours is 6 and true colour is 7; in the grey/true list grey is 0 and
// true colour is 1.
TEST_P(DepthSurvival, KeepsTheDepthWhenTheNewListOffersIt) {
  const DepthCase& c = GetParam();
  ConvertSettings s;
  s.outputFormat = c.from;
  s.depthChoice = c.color;
  changeOutputFormat(s, c.to);
  // storedNumber is the number written to the settings file, which here equals the enum value.
  EXPECT_EQ(storedNumber(s.outputFormat), static_cast<int>(c.to));
  EXPECT_EQ(s.depthChoice, c.expectedColor);
  EXPECT_EQ(selectedDepth(s), c.expectedDepth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DepthSurvival,
    testing::Values(
        DepthCase{F::Bmp, 0, F::Jpeg, 1, ColorDepth::TrueColor},  // black and white: not offered
        DepthCase{F::Jpeg, 0, F::Png, 1, ColorDepth::Grey},
        DepthCase{F::Png, 6, F::Gif, 6, ColorDepth::Colors256},  // same list: left alone
        DepthCase{F::Bmp, 1, F::Jp2, 0, ColorDepth::Grey},
        DepthCase{F::Tiff, 7, F::J2k, 1, ColorDepth::TrueColor},
        DepthCase{F::Jpeg, 1, F::Pdf, 7, ColorDepth::TrueColor},
        DepthCase{F::Jp2, 0, F::J2k, 0, ColorDepth::Grey},
        DepthCase{F::Icon, 3, F::Jpeg, 1, ColorDepth::TrueColor},
        DepthCase{F::SameAsSource, 9, F::Jpeg, 1, ColorDepth::TrueColor},  // named no item
        DepthCase{F::Jpeg, 5, F::Bmp, 7, ColorDepth::TrueColor},
        DepthCase{F::Png, 1, F::Webp, 0, ColorDepth::Grey},
        DepthCase{F::Webp, 0, F::Jxl, 0, ColorDepth::Grey},
        DepthCase{F::Gif, 6, F::Avif, 1, ColorDepth::TrueColor},  // 256 colours: not offered
        DepthCase{F::Heic, 1, F::Tiff, 7, ColorDepth::TrueColor}));

// The index must name the same depth whichever language's names fill the list. DepthOf maps a
// shown name back to its ColorDepth number. The default index 1, grey in the full list, becomes 0
// in JPEG's two-item list.
TEST(DepthSurvival, AChoiceReadsTheSameDepthInEveryLanguage) {
  ConvertSettings s;  // first start: same format as the source, grey scale
  changeOutputFormat(s, F::Jpeg);
  ASSERT_EQ(s.depthChoice, 0);
  for (const DepthNameList* names : {&chineseDepthNames(), &englishDepthNames()}) {
    const auto shown = depthListTexts(depthListKind(F::Jpeg), *names);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(DepthOf(shown[static_cast<std::size_t>(s.depthChoice)], *names),
              static_cast<int>(ColorDepth::Grey));
  }
}

TEST(IconFormat, UnticksAndHidesResizeThenShowsItAgainUnticked) {
  ConvertSettings s;
  s.resize = true;
  // Choosing Icon hides the resize box and clears the tick. Leaving Icon shows the box again but
  // does not restore the tick.
  EXPECT_FALSE(changeOutputFormat(s, F::Icon).resizeVisible);
  EXPECT_FALSE(s.resize);
  EXPECT_TRUE(changeOutputFormat(s, F::Png).resizeVisible);
  EXPECT_FALSE(s.resize);
}

TEST(IconFormat, OtherFormatsLeaveResizeAsItWas) {
  ConvertSettings s;
  s.resize = true;
  changeOutputFormat(s, F::Pdf);
  EXPECT_TRUE(s.resize);
}

// ---------------------------------------------------------------------------------------------

TEST(OptionControls, FollowTheirBoxesAndChoices) {
  ConvertSettings s;
  // With default settings every dependent control is hidden or disabled.
  OptionControls c = optionControls(s);
  EXPECT_FALSE(c.dpiValueEnabled);
  EXPECT_FALSE(c.rotationVisible);
  EXPECT_FALSE(c.resizePanelVisible);
  EXPECT_FALSE(c.fillVisible);
  EXPECT_FALSE(c.brightValueVisible);
  EXPECT_FALSE(c.contrastValueVisible);

  s.setResolution = s.rotate = s.resize = true;
  s.resizeByScale = false;
  s.resizeMode = ResizeMode::Fit;
  s.brightness = Adjustment::Raise;
  s.contrast = Adjustment::Lower;
  c = optionControls(s);
  EXPECT_TRUE(c.dpiValueEnabled);
  EXPECT_TRUE(c.rotationVisible);
  EXPECT_TRUE(c.resizePanelVisible);
  // Page 1 is the width-and-height page, chosen because resizeByScale is false.
  EXPECT_EQ(c.resizePage, 1);
  EXPECT_TRUE(c.fillVisible);
  EXPECT_TRUE(c.brightValueVisible);
  EXPECT_TRUE(c.contrastValueVisible);

  s.resizeMode = ResizeMode::Cover;
  s.brightness = Adjustment::Keep;
  // Fill is shown for Fit but not for Cover, and a brightness of Keep hides its value.
  EXPECT_FALSE(optionControls(s).fillVisible);
  EXPECT_FALSE(optionControls(s).brightValueVisible);
}

}  // namespace
}  // namespace pelmora

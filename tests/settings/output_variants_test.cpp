/*
 * Checks the output-variant texts. parseByteSize reads a size budget in units of a thousand, and
 * byteSizeText shows a byte count rounded down. parseVariant reads one variant from
 * comma-separated KEY=VALUE pairs. variantSuffix gives the name part the variant adds to its file,
 * and variantText writes the variant back. parseVariantList splits a list on semicolons and
 * refuses two variants that would share a name. The Variants and MaxSize settings keys take their
 * values through applySetting.
 */
#include "settings/output_variants.h"

#include <gtest/gtest.h>

#include <string>

#include "image/error.h"
#include "settings/settings_file.h"

namespace pelmora {
namespace {

TEST(ByteSize, UnitsOfAThousand) {
  // K, KB, M and MB count thousands and millions, in either case, and B or no unit counts bytes.
  // Spaces around the whole text are trimmed but not between the number and the unit. "0.0015K" is
  // 1.5 bytes and reads as 1. 2000M is the largest budget accepted, so "2001M" is refused.
  const std::pair<const char*, std::int64_t> good[] = {
      {"500K", 500'000},  {"500k", 500'000},       {"64KB", 64'000}, {"1.5M", 1'500'000},
      {"2mb", 2'000'000}, {"800000", 800'000},     {"120B", 120},    {" 7K ", 7'000},
      {"0.0015K", 1},     {"2000M", 2'000'000'000}};
  for (const auto& [text, bytes] : good) EXPECT_EQ(parseByteSize(text), bytes) << text;
  for (const char* bad :
       {"", "0", "-5K", "K", "5X", "5 K", "0.5", "2001M", "1e3", "5KK", "5BB", "nan", "5G"})
    EXPECT_THROW(parseByteSize(bad), Error) << bad;
}

TEST(ByteSize, ShownAsUsersReadIt) {
  EXPECT_EQ(byteSizeText(612), "612 bytes");
  EXPECT_EQ(byteSizeText(500'000), "500 KB");
  // 612,345 bytes is 612.345 KB, shown with one decimal as "612.3 KB"; 500,099 drops to 500.0 and
  // is written without the decimal.
  EXPECT_EQ(byteSizeText(612'345), "612.3 KB");
  EXPECT_EQ(byteSizeText(1'500'000), "1.5 MB");
  // Rounded down, so a size over the budget never reads as the budget.
  EXPECT_EQ(byteSizeText(500'099), "500 KB");
  EXPECT_EQ(byteSizeText(500'100), "500.1 KB");
}

TEST(Variants, KeysAndTheirSuffixes) {
  // The text, the expected fields (width, height, format, quality, byte budget, suffix) and the
  // resulting file suffix. Width or height decides the suffix ahead of format, and format ahead of
  // budget. An explicit suffix always wins, even an empty one, which differs from an absent
  // suffix.
  struct Case {
    const char* text;
    OutputVariant expected;
    const char* suffix;
  };
  const Case cases[] = {
      {"w=320,f=webp,q=75", {320, 0, OutputFormat::Webp, 75, 0, {}}, "-320w"},
      {" h = 640 ", {0, 640, {}, 0, 0, {}}, "-h640"},
      {"w=320,h=200", {320, 200, {}, 0, 0, {}}, "-320x200"},
      {"f=JPEG", {0, 0, OutputFormat::Jpeg, 0, 0, {}}, "-jpg"},
      {"f=tiff,suffix=_big", {0, 0, OutputFormat::Tiff, 0, 0, "_big"}, "_big"},
      {"q=40", {0, 0, {}, 40, 0, {}}, "-q40"},
      {"max-size=200K,f=avif", {0, 0, OutputFormat::Avif, 0, 200'000, {}}, "-avif"},
      {"max-size=1.5M", {0, 0, {}, 0, 1'500'000, {}}, "-1.5MB"},
      {"w=1280,suffix=", {1280, 0, {}, 0, 0, ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const OutputVariant v = parseVariant(c.text);
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(variantSuffix(v), c.suffix);
    // The stored text reads back to the same variant.
    EXPECT_EQ(parseVariant(variantText(v)), v);
  }
}

TEST(Variants, MistakesAreNamed) {
  // Each bad text with a piece its message must contain; every message must also say "variant".
  // Same-as-source and icon formats are refused as variant formats.
  const std::pair<const char*, const char*> bad[] = {
      {"w=320,size=3", "unknown key \"size\""},
      {"w=abc", "w=abc is not a width from 1 to 30000"},
      {"w=0", "w=0 is not a width"},
      {"h=30001", "h=30001 is not a height"},
      {"q=101", "q=101 is not a quality from 1 to 100"},
      {"f=bmpx", "f=bmpx is not an output format"},
      {"f=same", "f=same is not an output format"},
      {"f=ico", "icons"},
      {"w=3,w=4", "the key \"w\" is given twice"},
      {"suffix=a/b", "not a plain part of a file name"},
      {"suffix=..", "not a plain part of a file name"},
      {"max-size=0", "is not a size"},
      {"w320", "\"w320\" is not KEY=VALUE"},
      {" , ", "no key given"},
  };
  for (const auto& [text, message] : bad) {
    try {
      parseVariant(text);
      ADD_FAILURE() << text << " was taken";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("variant"), std::string::npos) << e.what();
    }
  }
}

TEST(Variants, AListRefusesTwoVariantsOfTheSameName) {
  // Empty entries and spaces around entries are skipped. "w=320" and "w=320,q=50" both take the
  // suffix "-320w" and the same format, so the list is refused.
  EXPECT_EQ(parseVariantList("w=320,f=webp; w=1280 ;;").size(), 2u);
  EXPECT_THROW(parseVariantList("w=320;w=320,q=50"), Error);
  // The same suffix in two formats gives two files.
  EXPECT_EQ(parseVariantList("w=320,f=webp;w=320,f=jpg").size(), 2u);
  EXPECT_TRUE(parseVariantList("").empty());
}

// The Variants key holds the list as text; a bad list is refused with the reason and leaves
// the settings as they were.
TEST(Variants, StoredUnderTheVariantsKey) {
  StoredSettings s;
  const SettingKey* key = findSettingKey("Variants");
  ASSERT_NE(key, nullptr);
  // applySetting returns an empty optional when it takes the list.
  EXPECT_FALSE(applySetting(s, *key, std::string("w=320,f=webp;h=100,q=60")));
  ASSERT_EQ(s.convert.variants.size(), 2u);
  EXPECT_EQ(s.convert.variants[1].height, 100);
  EXPECT_EQ(settingText(s, *key), "w=320,f=webp;h=100,q=60");
  const auto refused = applySetting(s, *key, std::string("w=320,zoom=2"));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("zoom"), std::string::npos);
  EXPECT_EQ(s.convert.variants.size(), 2u);

  const SettingKey* budget = findSettingKey("MaxSize");
  ASSERT_NE(budget, nullptr);
  EXPECT_FALSE(applySetting(s, *budget, std::string("200000")));
  EXPECT_EQ(s.convert.maxOutputBytes, 200'000);
  // A negative budget is refused and returns a message.
  EXPECT_TRUE(applySetting(s, *budget, std::string("-1")));
}

}  // namespace
}  // namespace pelmora

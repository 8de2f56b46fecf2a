/*
 * Checks the text forms of the crop, pad and sharpen edit steps. Each parse function turns a
 * stored string into a typed request, and the matching text function writes it back. The tests
 * parse, check the fields, write, then parse the written text again and expect an equal request.
 * Bad texts must throw Error with a message that quotes the text and says what was expected. The
 * last test goes through applySetting: a refused crop text returns a message and keeps the stored
 * crop, while integer keys clamp or fall back instead of refusing.
 */
#include "settings/edit_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "image/error.h"
#include "settings/settings_file.h"

namespace pelmora {
namespace {

TEST(EditTexts, CropTextsReadAndWriteBack) {
  using K = CropRequest::Kind;
  // Each case gives the input, the fields expected after parsing and the text cropText writes. The
  // written text differs where parsing normalises: "4:3@Bottom-Right" is written in lower case,
  // and "3:2@centre" loses its anchor because centre is what an aspect without "@" reads as.
  struct Case {
    std::string text;
    K kind;
    PixelBox box;
    AspectRatio aspect;
    Anchor anchor;
    std::string written;  // as stored again
  } cases[] = {
      {"", K::None, {}, {}, Anchor::Centre, ""},
      {"10,20,300,200", K::Box, {10, 20, 300, 200}, {}, Anchor::Centre, "10,20,300,200"},
      {"16:9", K::Aspect, {}, {16, 9}, Anchor::Centre, "16:9"},
      {"1:1@top-left", K::Aspect, {}, {1, 1}, Anchor::TopLeft, "1:1@top-left"},
      {"4:3@Bottom-Right", K::Aspect, {}, {4, 3}, Anchor::BottomRight, "4:3@bottom-right"},
      {"3:2@centre", K::Aspect, {}, {3, 2}, Anchor::Centre, "3:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CropRequest crop = parseCropText(c.text);
    EXPECT_EQ(crop.kind, c.kind);
    // Box and aspect fields are compared only for the kind that uses them, since the unused fields
    // of a request are not pinned by these cases.
    if (c.kind == K::Box) {
      EXPECT_EQ(crop.box, c.box);
    }
    if (c.kind == K::Aspect) {
      EXPECT_EQ(crop.aspect, c.aspect);
      EXPECT_EQ(crop.anchor, c.anchor);
    }
    EXPECT_EQ(cropText(crop), c.written);
    // Parsing the written text must give a request equal to the first one, so normalising the text
    // loses nothing.
    EXPECT_EQ(parseCropText(cropText(crop)), crop);
  }
}

TEST(EditTexts, PadAndSharpenTextsReadAndWriteBack) {
  // "WxH@anchor" gives a Size request, and the same text comes back when written.
  const PadRequest size = parsePadText("1200x800@right");
  EXPECT_EQ(size.kind, PadRequest::Kind::Size);
  EXPECT_EQ(size.width, 1200);
  EXPECT_EQ(size.height, 800);
  EXPECT_EQ(size.anchor, Anchor::Right);
  EXPECT_EQ(padText(size), "1200x800@right");
  const PadRequest aspect = parsePadText("1:1");
  EXPECT_EQ(aspect.kind, PadRequest::Kind::Aspect);
  EXPECT_EQ(aspect.aspect, (AspectRatio{1, 1}));
  EXPECT_EQ(padText(aspect), "1:1");
  EXPECT_EQ(parsePadText("").kind, PadRequest::Kind::None);

  const auto mask = parseSharpenText("0.8,80,2");
  ASSERT_TRUE(mask);
  EXPECT_EQ(*mask, (UnsharpMask{0.8, 80, 2}));
  EXPECT_EQ(sharpenText(mask), "0.8,80,2");
  // The default mask writes the same text as the parsed "0.8,80,2", so it holds those three
  // values.
  EXPECT_EQ(sharpenText(kDefaultSharpen), "0.8,80,2");
  // Empty text means no sharpening: it parses to an empty optional, and an empty optional writes
  // "".
  EXPECT_FALSE(parseSharpenText(""));
  EXPECT_EQ(sharpenText(std::nullopt), "");
}

TEST(EditTexts, BadTextsAreRefusedWithTheFormsAccepted) {
  // Wrapping each parser in its writer gives every captureless lambda the same signature, so all
  // of them fit one function-pointer field and one loop covers the three parsers.
  const struct {
    const char* text;
    std::string (*read)(std::string_view);
  } cases[] = {
      {"abc", [](std::string_view t) { return cropText(parseCropText(t)); }},
      {"1,2,3", [](std::string_view t) { return cropText(parseCropText(t)); }},
      {"1,2,0,5", [](std::string_view t) { return cropText(parseCropText(t)); }},  // no width
      {"-1,2,3,4", [](std::string_view t) { return cropText(parseCropText(t)); }},
      {"16:0", [](std::string_view t) { return cropText(parseCropText(t)); }},
      {"16:9@middle", [](std::string_view t) { return cropText(parseCropText(t)); }},
      {"16:9:1", [](std::string_view t) { return cropText(parseCropText(t)); }},
      {"800", [](std::string_view t) { return padText(parsePadText(t)); }},
      {"0x600", [](std::string_view t) { return padText(parsePadText(t)); }},
      {"800x600@", [](std::string_view t) { return padText(parsePadText(t)); }},
      {"200000x10", [](std::string_view t) { return padText(parsePadText(t)); }},
      {"1,2", [](std::string_view t) { return sharpenText(parseSharpenText(t)); }},
      {"0,80,2", [](std::string_view t) { return sharpenText(parseSharpenText(t)); }},
      {"1,80,300", [](std::string_view t) { return sharpenText(parseSharpenText(t)); }},
      {"nan,80,2", [](std::string_view t) { return sharpenText(parseSharpenText(t)); }},
      {"1,80,2,", [](std::string_view t) { return sharpenText(parseSharpenText(t)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      c.read(c.text);
      // Reached only when the parser returned instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      const std::string why = e.what();
      // For "16:0" the message must contain "\"16:0\" is not" and, somewhere, "expected".
      EXPECT_NE(why.find(std::string("\"") + c.text + "\" is not"), std::string::npos) << why;
      EXPECT_NE(why.find("expected"), std::string::npos) << why;
    }
  }
}

TEST(EditTexts, TheSettingsRefuseABadTextAndKeepTheValue) {
  StoredSettings s;
  const SettingKey* crop = findSettingKey("Crop");
  ASSERT_NE(crop, nullptr);
  // applySetting returns nullopt when it takes the value and a message when it refuses it.
  EXPECT_EQ(applySetting(s, *crop, std::string("1:1@top")), std::nullopt);
  const auto refused = applySetting(s, *crop, std::string("1:1@nowhere"));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("is not a crop"), std::string::npos) << *refused;
  // The refused text left the earlier accepted crop in place.
  EXPECT_EQ(cropText(s.convert.crop), "1:1@top");
  // Integers keep their rules: a trim above 255 is 255, a tone beyond the list the default.
  applySetting(s, *findSettingKey("Trim"), std::string("900"));
  EXPECT_EQ(s.convert.trimTolerance, 255);
  applySetting(s, *findSettingKey("Tone"), std::string("7"));
  EXPECT_EQ(s.convert.tone, ColourTone::Natural);
}

}  // namespace
}  // namespace pelmora

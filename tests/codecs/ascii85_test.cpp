#include "codecs/ascii85.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmora {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) {
  return {s.begin(), s.end()};
}

// Reference texts of the published scheme (the last is its own worked example).
TEST(Ascii85, EncodesGroupsShortGroupsAndZeroGroups) {
  struct Case {
    std::string data;
    std::string text;
  };
  const Case cases[] = {
      {"", "~>\r\n"},
      {"a", "@/~>\r\n"},
      {"Man ", "9jqo^~>\r\n"},
      {std::string("\0\0\0\0", 4), "z~>\r\n"},
      {std::string("\0\0\0", 3), "!!!!~>\r\n"},  // a short group is never 'z'
      {"\xff\xff\xff\xff", "s8W-!~>\r\n"},
      {std::string("\0\0\0\0Man", 7), "z9jqo~>\r\n"},
      {"Man is distinguished", "9jqo^BlbD-BleB1DJ+*+F(f,q~>\r\n"},
  };
  for (const Case& c : cases) {
    const auto data = bytesOf(c.data);
    EXPECT_EQ(Ascii85Segment(data.data(), data.size()), c.text) << c.data;
  }
}

TEST(Ascii85, PiecesOfAnySizeGiveTheSameText) {
  std::vector<std::uint8_t> data(203);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 37 % 11 == 0 ? 0 : i * 13);
  const std::string whole = Ascii85Segment(data.data(), data.size());
  for (const std::size_t piece : {1u, 2u, 3u, 5u, 7u, 64u}) {
    std::string text;
    Ascii85Encoder encoder(text);
    for (std::size_t i = 0; i < data.size(); i += piece)
      encoder.put(data.data() + i, std::min(piece, data.size() - i));
    encoder.finish();
    EXPECT_EQ(text, whole) << piece;
  }
}

TEST(Ascii85, BreaksLinesOnceTheyPass74CharactersAndCountsOnlyData) {
  // 100 bytes of 0x41: 25 groups of five characters, so lines of 75 (15 groups), then 50.
  const std::vector<std::uint8_t> data(100, 0x41);
  std::string text;
  Ascii85Encoder encoder(text);
  encoder.put(data.data(), data.size());
  encoder.finish();
  const std::size_t firstBreak = text.find("\r\n");
  EXPECT_EQ(firstBreak, 75u);
  std::string tenGroups;
  for (int i = 0; i < 10; ++i) tenGroups += "5s[e&";  // 0x41414141
  EXPECT_EQ(text.substr(0, 5), "5s[e&");
  EXPECT_EQ(text.substr(firstBreak + 2), tenGroups + "~>\r\n");
  EXPECT_EQ(encoder.dataCount(), 125u);

  // A second segment starts a fresh line count and adds to the data count.
  encoder.put(data.data(), 4);
  encoder.finish();
  EXPECT_EQ(encoder.dataCount(), 130u);
  EXPECT_EQ(text.substr(text.size() - 9), "5s[e&~>\r\n");

  // Lines made of 'z' groups are broken by the same rule.
  const std::vector<std::uint8_t> zeros(4 * 80, 0);
  const std::string z = Ascii85Segment(zeros.data(), zeros.size(), "\n");
  EXPECT_EQ(z, std::string(75, 'z') + "\n" + std::string(5, 'z') + "~>\n");
}

}  // namespace
}  // namespace pelmora

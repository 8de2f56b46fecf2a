/*
 * Runs a table test of `parseInteger`, pairing each text with the value it should give, or
 * `nullopt` where parsing must fail. The cases cover signs, surrounding blanks, `$` and `0x` hex
 * prefixes, values past 32 bits, and empty, partial, mixed, fractional and overflowing text.
 */
#include "image/text_number.h"

#include <gtest/gtest.h>

#include <optional>

namespace pelmora {
namespace {

TEST(ParseInteger, Table) {
  struct Case {
    const char* text;
    std::optional<long long> expected;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {" 12\t", 12},  // spaces and tabs around the number are ignored
      {"$1F", 31},
      {"0x10", 16},
      {"-0X10", -16},
      {"16777215", 16777215},
      {"9999999999", 9999999999LL},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"1 2", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // The text is printed in quotes so that blank cases are visible in failure messages.
  for (const auto& c : cases) EXPECT_EQ(parseInteger(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace pelmora

/*
 * Trims spaces and tabs, takes one sign, switches to base 16 after a "$" or "0x" prefix, and hands
 * the rest to std::from_chars, accepting only a parse that consumes every remaining character.
 */
#include "image/text_number.h"

#include <charconv>

namespace pelmora {

std::optional<long long> parseInteger(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The sign comes before the prefix: "-$1F" gives -31, while "$-1F" is rejected below.
  if (text.starts_with('$')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  // A second sign ("+-5") is not a number.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  long long value = 0;
  const auto* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, base);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  // The magnitude is parsed as positive, so the most negative long long overflows in from_chars
  // and gives none.
  return negative ? -value : value;
}

}  // namespace pelmora

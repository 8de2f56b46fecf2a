/*
 * Splits a pattern into literal and field pieces in one left-to-right pass, and zero-pads numbers
 * for the {n} field.
 */
#include "engine/pattern_fields.h"

#include <cstdio>
#include <utility>

#include "image/error.h"

namespace pelmora {

std::vector<PatternPiece> splitPattern(std::string_view pattern, std::string_view what) {
  std::vector<PatternPiece> pieces;
  std::string text;
  auto flushText = [&] {
    // std::exchange leaves text empty for the next run of literal characters; an empty run makes
    // no piece, so two fields in a row have nothing between them.
    if (!text.empty()) pieces.push_back({false, std::exchange(text, {}), false, {}});
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A doubled brace becomes one literal brace, so "{{x}}" yields the text "{x}".
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      text += c;
      ++i;
      continue;
    }
    if (c == '}') throw Error(std::string(what) + " has a \"}\" without its \"{\" (write \"}}\")");
    if (c != '{') {
      text += c;
      continue;
    }
    // The field ends at the first "}" after its "{", so an argument cannot hold a "}".
    const auto close = pattern.find('}', i);
    if (close == std::string_view::npos)
      throw Error(std::string(what) + " leaves a \"{\" open (write \"{{\" for a brace)");
    const std::string_view inside = pattern.substr(i + 1, close - i - 1);
    PatternPiece piece;
    piece.field = true;
    const auto colon = inside.find(':');
    piece.text = std::string(inside.substr(0, colon));
    if (colon != std::string_view::npos) {
      piece.hasArgument = true;
      piece.argument = std::string(inside.substr(colon + 1));
    }
    flushText();
    pieces.push_back(std::move(piece));
    i = close;
  }
  flushText();
  return pieces;
}

std::string paddedNumber(int n, int digits) {
  char number[32];
  // "%0*d" pads to width digits, e.g. paddedNumber(7, 3) gives "007"; with digits 0 the number is
  // written as it is.
  std::snprintf(number, sizeof number, "%0*d", digits, n);
  return number;
}

}  // namespace pelmora

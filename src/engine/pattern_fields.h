#pragma once
// The one reading of patterns of literal text and fields, shared by output name patterns
// ("{name}-{w}x{h}") and the text stamp ("© {exif:Artist}, {date:%Y}"): "{{" and "}}" stand for
// single braces, a field is {name} or {name:argument} (the argument runs to the closing brace
// and may hold colons: {date:%H:%M}).

#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

struct PatternPiece {
  bool field = false;
  std::string text;  // the literal text, or the field's name
  bool hasArgument = false;
  std::string argument;  // after the first ":" of a field
};

// The pieces of pattern in order; neighbouring literal text is one piece. Throws Error for a
// "}" without its "{" and for a "{" left open, what naming the pattern ("the name pattern").
std::vector<PatternPiece> splitPattern(std::string_view pattern, std::string_view what);

// n in decimal, zero-padded to digits (0: as it is): the {n} and {n:W} of both patterns.
std::string paddedNumber(int n, int digits);

}  // namespace pelmora

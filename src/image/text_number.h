#pragma once
// The one reading of an integer written as text, shared by the settings files, the option
// lists and the command line.

#include <optional>
#include <string_view>

namespace pelmora {

// A whole integer filling the text: spaces and tabs around it are ignored; an optional sign,
// then decimal digits, or "$" or "0x" and hexadecimal digits. None for anything else,
// including a number beyond the range of long long.
std::optional<long long> parseInteger(std::string_view text);

}  // namespace pelmora

#pragma once
// The spelling of options, checked before CLI11 reads them. Habits of other image tools meet
// options here that look alike but mean something else: "-quality 80" would be read as the
// flags -q -u -a ... and "-q 80" as --quiet with a source named "80". Each such form is
// refused with the option that was meant, so no option is ever split into letters.
//
// Rules: a long option takes two dashes ("-resize" is refused: did you mean --resize?); a
// short option is one letter after one dash, and short options are never grouped ("-rq" is
// refused: write -r -q); a short option that takes a value may have it attached ("-fpng").

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace pelmora::cli {

// Throws UsageError naming the mistaken argument and the option meant. args are the arguments
// after the program name; the command's options are looked up in app's subcommand that the
// first word names (nothing is checked when there is no such command: CLI11 answers that).
void checkOptionSpelling(const CLI::App& app, const std::vector<std::string>& args);

// The nearest long option name of the command ("quality" for "qualty"), or empty when none is
// near enough to suggest.
std::string nearestLongName(const CLI::App& command, const std::string& word);

}  // namespace pelmora::cli

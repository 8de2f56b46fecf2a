/*
 * Catches option spellings that CLI11 would misread, and throws UsageError naming the option that
 * was meant. checkOptionSpelling looks at the words before the subcommand, refusing long names
 * written with one dash. It then passes the words after the command's name to
 * checkCommandArguments. That function walks each argument and steps over option values, so a
 * value is never checked as an option. Lookups use only the subcommand's own options, by long name
 * or by one-letter short name. nearestLongName supplies suggestions within two edits. Nothing
 * after "--" is examined.
 */
#include "cli/cli_spelling.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <utility>

#include "cli/cli_options.h"

namespace pelmora::cli {

namespace {

// "-20", "+5", "0.5", "-1.5": a value, never an option.
bool isNumber(std::string_view text) {
  // The sign is stripped first because from_chars for double does not accept '+'. A lone "-" is
  // left empty and is not a number.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

const CLI::Option* longOption(const CLI::App& command, std::string_view name) {
  for (const CLI::Option* o : command.get_options())
    for (const auto& l : o->get_lnames())
      if (l == name) return o;
  return nullptr;
}

const CLI::Option* shortOption(const CLI::App& command, char letter) {
  for (const CLI::Option* o : command.get_options())
    for (const auto& s : o->get_snames())
      if (s.size() == 1 && s[0] == letter) return o;
  return nullptr;
}

// A null option, meaning an unknown letter or name, counts as taking no value.
bool takesValue(const CLI::Option* o) {
  return o && o->get_items_expected_min() > 0;
}

// Levenshtein distance kept in one row, where diagonal holds the previous row's value at j-1;
// "qualty" to "quality" is 1.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

[[noreturn]] void refuse(const std::string& argument, const std::string& hint) {
  throw UsageError(argument + ": " + hint);
}

// Other tools' names of the text stamp's options, which spelling distance alone would take
// for another option ("-font" is two letters from "--format").
std::string textStampOptionFor(std::string_view word) {
  // These words are checked before the edit distance is.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"annotate", "text"}, {"pointsize", "text-size"}, {"font", "text-font"}};
  for (const auto& [theirs, ours] : kNames)
    if (word == theirs) return std::string(ours);
  return {};
}

// Refuses argument with the text stamp's option meant by word, when the command has it.
void refuseTextStampSpelling(const CLI::App& command, const std::string& argument,
                             std::string_view word) {
  const std::string ours = textStampOptionFor(word);
  if (!ours.empty() && longOption(command, ours)) refuse(argument, "did you mean --" + ours + "?");
}

// "-q 80" or "-q80": the quality meant, when the command has one.
void refuseQualityAsQuiet(const CLI::App& command, const std::string& argument,
                          const std::string& number) {
  if (longOption(command, "quality"))
    refuse(argument, "did you mean --quality " + number + "? (-q is --quiet)");
}

// A single-dash word of more than one letter.
void checkSingleDashWord(const CLI::App& command, const std::string& argument) {
  // The word runs from after the dash up to "=", or to the end when there is none: "-quality=80"
  // gives "quality".
  const std::string word = argument.substr(1, argument.find('=') - 1);
  if (longOption(command, word)) refuse(argument, "did you mean --" + word + "?");
  refuseTextStampSpelling(command, argument, word);
  // When the first letter is a short option that takes a value, the rest of the word is that
  // value, and nothing more is refused.
  const CLI::Option* first = shortOption(command, argument[1]);
  if (takesValue(first)) return;  // "-fpng": the value attached to -f
  // "-q80": q followed by a number is taken as a quality that was meant.
  if (argument[1] == 'q' && isNumber(argument.substr(2)))
    refuseQualityAsQuiet(command, argument, argument.substr(2));
  const std::string nearest = nearestLongName(command, word);
  if (!nearest.empty()) refuse(argument, "did you mean --" + nearest + "?");
  // When every letter is a known flag, the word is grouped flags, and the message spells them out
  // apart: "-rq" becomes "-r -q".
  const bool allFlags = std::all_of(argument.begin() + 1, argument.end(), [&](char c) {
    const CLI::Option* o = shortOption(command, c);
    return o && !takesValue(o);
  });
  if (allFlags) {
    std::string separate;
    for (std::size_t i = 1; i < argument.size(); ++i)
      separate += (separate.empty() ? "-" : " -") + std::string(1, argument[i]);
    refuse(argument, "short options are not grouped; write " + separate);
  }
  refuse(argument, "unknown option (long options take two dashes; see --help)");
}

// The options whose value, when given, follows "=" ("--trim=10"): a value standing apart would
// be read as a file.
void checkOptionalValue(const std::string& name, const std::string& next) {
  // Only --trim and --sharpen are affected.
  if (name != "trim" && name != "sharpen") return;
  // The next word is only a suspect when it looks like a value, a number or a list with a comma; a
  // file by that name is a real source and is left alone.
  if (!isNumber(next) && next.find(',') == std::string::npos) return;
  std::error_code ec;
  if (std::filesystem::exists(next, ec)) return;
  refuse("--" + name + " " + next, "write --" + name + "=" + next + " (the value follows \"=\")");
}

void checkCommandArguments(const CLI::App& command, const std::vector<std::string>& args,
                           std::size_t from) {
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return;
    // A lone "-", single-character words and negative numbers are values, not options.
    if (a.size() < 2 || a[0] != '-' || isNumber(a)) continue;
    if (a[1] == '-') {
      const std::string name =
          a.substr(2, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 2);
      const CLI::Option* o = longOption(command, name);
      if (!o) {
        refuseTextStampSpelling(command, a, name);
        const std::string nearest = nearestLongName(command, name);
        if (!nearest.empty()) refuse(a, "unknown option; did you mean --" + nearest + "?");
        // An unknown name with no near match is left for CLI11 to report.
        continue;  // CLI11 names it
      }
      // A value that stands apart is skipped, so a value such as "-5" is not checked as an option.
      if (takesValue(o) && a.find('=') == std::string::npos) ++i;
      if (a.find('=') == std::string::npos && i + 1 < args.size())
        checkOptionalValue(name, args[i + 1]);
      continue;
    }
    if (a.size() > 2) {
      checkSingleDashWord(command, a);
      continue;
    }
    const CLI::Option* o = shortOption(command, a[1]);
    if (takesValue(o)) {
      ++i;
      continue;
    }
    // "-q 80" is refused unless a file named 80 exists, since it would be read as --quiet followed
    // by a source.
    if (a[1] == 'q' && i + 1 < args.size() && isNumber(args[i + 1])) {
      std::error_code ec;
      if (!std::filesystem::exists(args[i + 1], ec))
        refuseQualityAsQuiet(command, a + " " + args[i + 1], args[i + 1]);
    }
  }
}

}  // namespace

std::string nearestLongName(const CLI::App& command, const std::string& word) {
  // Words of fewer than three letters get no suggestion.
  if (word.size() < 3) return {};
  std::string best;
  std::size_t bestDistance = 3;  // at most two letters off
  for (const CLI::Option* o : command.get_options())
    for (const auto& l : o->get_lnames()) {
      const std::size_t d = editDistance(word, l);
      // The distance must also be under half the candidate's length: "qualty" (1 edit) is near
      // "quality", but any edit at all rules out a three-letter name.
      if (d < bestDistance && d < l.size() / 2) {
        bestDistance = d;
        best = l;
      }
    }
  return best;
}

void checkOptionSpelling(const CLI::App& app, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return;
    if (a.starts_with("-")) {
      // Before the command word, only a one-dash spelling of a known long name is refused.
      if (a.size() > 2 && a[1] != '-' && longOption(app, a.substr(1)))
        refuse(a, "did you mean --" + a.substr(1) + "?");
      continue;
    }
    const CLI::App* command = nullptr;
    try {
      // The first word without a dash names the command; an unknown name ends the check and leaves
      // CLI11 to report it.
      command = app.get_subcommand(a);
    } catch (const CLI::OptionNotFound&) {
      return;
    }
    // Only the first command word is followed; the walk ends there either way.
    if (command) checkCommandArguments(*command, args, i + 1);
    return;
  }
}

}  // namespace pelmora::cli

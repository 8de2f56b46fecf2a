/*
 * Keeps the first message a library gives on the calling thread. Each LibraryMessages becomes that
 * thread's collector while it lives and restores the one it replaced when destroyed, so collectors
 * can nest. add() stores a message, folded to one line, in the innermost collector, and explain()
 * appends it to a failure reason.
 */
#include "decoders/library_messages.h"

namespace pelmora {

namespace {

thread_local LibraryMessages* tCurrent = nullptr;

}  // namespace

std::string LibraryMessages::oneLine(std::string_view message) {
  std::string line;
  for (char c : message) {
    const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    // Collapses each run of whitespace to one space and skips any at the start; e.g. "\n a\tb\n"
    // becomes "a b ", then trimmed to "a b".
    if (space && (line.empty() || line.back() == ' ')) continue;
    line += space ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  constexpr std::size_t kLongest = 200;
  if (line.size() > kLongest) line = line.substr(0, kLongest) + "...";
  return line;
}

LibraryMessages::LibraryMessages() : outer_(tCurrent) {
  tCurrent = this;
}

LibraryMessages::~LibraryMessages() {
  tCurrent = outer_;
}

std::string LibraryMessages::explain(const std::string& reason, std::string_view library) const {
  if (first_.empty()) return reason;
  return reason + " (" + std::string(library) + ": " + first_ + ")";
}

bool LibraryMessages::add(std::string_view message) {
  LibraryMessages* current = tCurrent;
  if (!current) return false;
  // Later messages still return true but never replace the first.
  if (current->first_.empty()) current->first_ = oneLine(message);
  return true;
}

}  // namespace pelmora

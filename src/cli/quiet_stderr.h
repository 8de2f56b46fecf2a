#pragma once
// Some libraries print to standard error with no hook to stop them: libjxl's decoder reports
// every damaged file there ("./lib/jxl/decode.cc:2143: missing input"). Such lines would come
// between the command's own, which give one line per failed file. While a QuietLibraryOutput
// lives, file descriptor 2 is a pipe whose content is dropped, and std::cerr writes to the
// real standard error, kept on a descriptor of its own. Sanitizer reports still reach it.

#include <memory>

namespace pelmora::cli {

class QuietLibraryOutput {
 public:
  QuietLibraryOutput();
  ~QuietLibraryOutput();  // puts standard error back
  QuietLibraryOutput(const QuietLibraryOutput&) = delete;
  QuietLibraryOutput& operator=(const QuietLibraryOutput&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the command's real standard error is a terminal.
bool standardErrorIsTerminal();

}  // namespace pelmora::cli

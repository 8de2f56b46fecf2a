#pragma once
// The progress of a convert run on standard error. On a terminal one line is redrawn in place:
// a bar, rows done of the total, pages a second, time elapsed and time left. Elsewhere (a log
// file, a cluster job's output) one plain line is written per finished row.

#include <chrono>
#include <iosfwd>
#include <string>

namespace pelmora::cli {

class ProgressLine {
 public:
  enum class Style { Off, Redrawn, Lines };
  ProgressLine(std::ostream& err, Style style, int rows);

  // row: index of the row in this run; part 0..200 within it (as the batch run reports).
  void update(int row, int part);
  // Clears the redrawn line, so what follows starts on a clean line.
  void finish();
  // Clears the redrawn line for a line of other text (a file written) on the same terminal;
  // the next update draws it again.
  void clearForLine();

  // The text of the line for done of total rows (fractions count) after elapsed seconds.
  static std::string text(double done, int total, double elapsedSeconds, int barWidth = 24);

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  Style style_;
  int rows_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
  int lastRowDone_ = -1;
  bool drawn_ = false;
};

}  // namespace pelmora::cli

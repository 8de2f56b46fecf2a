/*
 * Shows progress over a known number of rows on an error stream. update takes a row index and a
 * part of that row from 0 to 200, and each call either prints, redraws or is skipped depending on
 * the style. Lines prints one line each time a row finishes. Redrawn rewrites a single terminal
 * line with a carriage return and an erase-to-end escape, at most ten times a second plus once per
 * finished row. finish erases a redrawn line, and clearForLine also resets the state so the next
 * update draws at once.
 */
#include "cli/cli_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace pelmora::cli {

namespace {

// Rounds to whole seconds and clamps negatives to 0: 75.4 gives "1:15", and 3725 gives "1:02:05".
std::string duration(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& err, Style style, int rows)
    : err_(err), style_(rows > 0 ? style : Style::Off), rows_(rows) {}

std::string ProgressLine::text(double done, int total, double elapsed, int barWidth) {
  // With no total the bar is drawn full. Example: done 2.5 of 10 with width 20 gives fraction
  // 0.25, 5 "#" and 15 ".".
  const double fraction = total > 0 ? std::clamp(done / total, 0.0, 1.0) : 1.0;
  const int filled = static_cast<int>(fraction * barWidth);
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(barWidth - filled), '.') + "] ";
  char numbers[128];
  const int whole = static_cast<int>(done);
  // The rate counts finished rows only, so a partly done row adds nothing.
  const double rate = elapsed > 0 ? whole / elapsed : 0.0;
  std::snprintf(numbers, sizeof numbers, "%d/%d rows  %.1f pages/s  elapsed %s  left ", whole,
                total, rate, duration(elapsed).c_str());
  line += numbers;
  // The time left scales elapsed by the work remaining: 50 s for 2.5 of 10 rows gives 50 * 7.5 /
  // 2.5 = 150 s, "2:30". Before any progress it shows "--:--".
  line += done > 0 ? duration(elapsed * (total - done) / done) : std::string("--:--");
  return line;
}

void ProgressLine::update(int row, int part) {
  if (style_ == Style::Off) return;
  // part is out of 200, so part 100 of row 3 is 3.5 rows done; part 200 counts the row as
  // finished.
  const double done = row + part / 200.0;
  const int rowsDone = part >= 200 ? row + 1 : row;
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (style_ == Style::Lines) {
    // Prints only when a row has just finished and that finished count was not printed already.
    if (rowsDone == lastRowDone_ || part < 200) return;
    lastRowDone_ = rowsDone;
    err_ << text(done, rows_, elapsed) << '\n' << std::flush;
    return;
  }
  // A terminal is redrawn at most ten times a second, and whenever a row finishes.
  if (rowsDone == lastRowDone_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastRowDone_ = rowsDone;
  lastDraw_ = now;
  drawn_ = true;
  // The erase escape clears what is left of a longer line drawn earlier.
  err_ << '\r' << text(done, rows_, elapsed) << "\033[K" << std::flush;
}

void ProgressLine::finish() {
  // Erases only in Redrawn style and only after something was drawn, so Lines output and an empty
  // terminal are left alone.
  if (style_ == Style::Redrawn && drawn_) err_ << "\r\033[K" << std::flush;
}

void ProgressLine::clearForLine() {
  finish();
  // lastRowDone_ = -1 makes the next update draw at once, without waiting for a new row or for the
  // 100 ms throttle.
  drawn_ = false;
  lastRowDone_ = -1;
}

}  // namespace pelmora::cli

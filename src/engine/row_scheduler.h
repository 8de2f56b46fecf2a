#pragma once
// The workers of a batch run: they prepare rows (load, process, encode) ahead of the one
// thread that writes them in list order, under the run's memory limit. The scheduler knows
// nothing of pages or files; the run tells it what a row costs and what preparing it means,
// and keeps the results itself (slot r is written by the worker that prepared row r and read
// by the writer only after waitReady(r)).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora {

// What preparing one row may hold at once, and whether its work splits across threads.
struct PageCost {
  // The page as loaded and, when it is resized, the result beside it. 0 when the header cannot
  // be read (the load then fails by itself).
  std::int64_t bytes = 0;
  // Resampled on every core, or written by a coder that codes its pieces side by side.
  bool splits = false;
};

struct SchedulerOptions {
  int rows = 0;
  int jobs = 1;  // workers (at least 1); 1 works strictly one row at a time
  std::int64_t memoryLimit = 0;
  // The pages of a merged file stay in memory until the writer has added them; other pages are
  // gone once prepared (their pixels are encoded into their file).
  bool holdUntilWritten = false;
  std::function<PageCost(int row)> cost;
  // Runs on a worker; PageThreads() tells it how many threads its coders may use.
  std::function<void(int row)> prepare;
};

class RowScheduler {
 public:
  explicit RowScheduler(SchedulerOptions options);
  // Stops the workers (rows not yet started are never prepared) and joins them.
  ~RowScheduler();
  RowScheduler(const RowScheduler&) = delete;
  RowScheduler& operator=(const RowScheduler&) = delete;

  // Blocks until row r is prepared.
  void waitReady(int r);
  // Row r has been written: its held bytes are released and workers may run further ahead.
  void rowWritten(int r);
  // Stops the workers after the rows they are on; joins them.
  void stop();
  // The most bytes of pages in flight at once.
  std::int64_t peakBytes() const;

 private:
  void work();
  // Waits until row r (costing cost) may be prepared; false when the run stops meanwhile.
  bool admit(int r, const PageCost& cost, bool alone);

  SchedulerOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable slots_;
  std::vector<char> done_;
  int next_ = 0;
  int written_ = 0;
  bool stop_ = false;
  std::int64_t inFlightBytes_ = 0;
  std::int64_t peakBytes_ = 0;
  bool alonePage_ = false;                 // a page converted alone is in flight
  std::map<int, std::int64_t> heldBytes_;  // prepared rows whose pages stay until written
  std::vector<std::thread> workers_;
};

}  // namespace pelmora

#include "engine/row_scheduler.h"

#include <algorithm>
#include <utility>

#include "image/page_spare.h"
#include "image/page_threads.h"

namespace pelmora {

namespace {

// A page of at least this many bytes in flight is converted alone when its work splits, its
// coders using every worker's core: two 12-megapixel pages at once would hold twice the memory
// for no gain in speed. Smaller pages are converted side by side.
constexpr std::int64_t kAlonePageBytes = std::int64_t{16} << 20;

}  // namespace

RowScheduler::RowScheduler(SchedulerOptions options) : options_(std::move(options)) {
  options_.jobs = std::max(1, options_.jobs);
  done_.assign(static_cast<std::size_t>(std::max(0, options_.rows)), 0);
  for (int i = 0; i < options_.jobs; ++i) workers_.emplace_back([this] { work(); });
}

RowScheduler::~RowScheduler() {
  stop();
}

void RowScheduler::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  slots_.notify_all();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

void RowScheduler::waitReady(int r) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return done_[static_cast<std::size_t>(r)] != 0; });
}

void RowScheduler::rowWritten(int r) {
  {
    std::lock_guard lock(mutex_);
    written_ = r + 1;
    if (auto it = heldBytes_.find(r); it != heldBytes_.end()) {
      inFlightBytes_ -= it->second;
      heldBytes_.erase(it);
    }
  }
  slots_.notify_all();
}

std::int64_t RowScheduler::peakBytes() const {
  std::lock_guard lock(mutex_);
  return peakBytes_;
}

bool RowScheduler::admit(int r, const PageCost& cost, bool alone) {
  // Held back while the pages in flight would pass the limit; the row to be written next
  // always goes on, so a page larger than the limit is converted (alone once the later rows
  // drain) and the list order cannot stall. A page converted alone waits for the one before
  // it: its holder waits for nothing, so that ends.
  std::unique_lock lock(mutex_);
  const auto fits = [&] {
    if (stop_) return true;
    if (alone && alonePage_) return false;
    return r == written_ || inFlightBytes_ + cost.bytes <= options_.memoryLimit;
  };
  // Spares held while waiting for memory would not be counted against the limit.
  if (!fits() && !(alone && alonePage_)) ReleasePageSpare();
  slots_.wait(lock, fits);
  if (stop_) return false;
  inFlightBytes_ += cost.bytes;
  peakBytes_ = std::max(peakBytes_, inFlightBytes_);
  if (alone) alonePage_ = true;
  return true;
}

void RowScheduler::work() {
  // Each worker reuses the storage of its last page for the next one.
  struct SpareKept {
    SpareKept() { KeepPageSpare(true); }
    ~SpareKept() { KeepPageSpare(false); }
  } spareKept;
  const int jobs = options_.jobs;
  for (;;) {
    int r;
    {
      std::unique_lock lock(mutex_);
      // At most jobs pages wait or are being prepared besides the one being written; a single
      // job works strictly one row at a time.
      const int lookahead = jobs == 1 ? 0 : jobs;
      slots_.wait(
          lock, [&] { return stop_ || (next_ < options_.rows && next_ <= written_ + lookahead); });
      if (stop_ || next_ >= options_.rows) return;
      r = next_++;
    }
    const PageCost cost = options_.cost ? options_.cost(r) : PageCost{};
    const bool alone =
        jobs > 1 && !options_.holdUntilWritten && cost.splits && cost.bytes >= kAlonePageBytes;
    if (!admit(r, cost, alone)) return;
    {
      const PageThreadsScope threads(alone ? jobs : 1);
      options_.prepare(r);
    }
    {
      std::lock_guard lock(mutex_);
      done_[static_cast<std::size_t>(r)] = 1;
      if (options_.holdUntilWritten)
        heldBytes_[r] = cost.bytes;
      else
        inFlightBytes_ -= cost.bytes;
      if (alone) alonePage_ = false;
    }
    ready_.notify_all();
    slots_.notify_all();
  }
}

}  // namespace pelmora

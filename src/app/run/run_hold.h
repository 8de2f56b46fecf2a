#pragma once
// Holds a batch run between rows: while anyone holds it, the writing thread waits before its
// next row (the question "cancel?" is open meanwhile). Rows already being written complete.

#include <condition_variable>
#include <mutex>

namespace pelmora {

class RunHold {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    ++holds_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      if (holds_ > 0) --holds_;
    }
    changed_.notify_all();
  }
  void releaseAll() {
    {
      std::lock_guard lock(mutex_);
      holds_ = 0;
    }
    changed_.notify_all();
  }
  // On the writing thread: returns once nobody holds the run.
  void waitWhileHeld() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return holds_ == 0; });
    --waiting_;
  }
  // True while the writing thread waits here.
  bool isWaiting() const {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int holds_ = 0;
  int waiting_ = 0;
};

}  // namespace pelmora

#pragma once
// The work of one page split across threads. A batch run that holds only one large page at a
// time (to hold one page's memory instead of one per worker) lets that page's coders use every
// core: independent pieces of the page (deflate pieces, TIFF strips) are coded on threads of
// their own and written in their order, so the bytes are those of coding them one by one.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <utility>

namespace pelmora {

// The threads the coders of a page may use on this thread, the calling one included: 1 on
// every thread at first.
int PageThreads();

// Sets PageThreads() on this thread for its lifetime (at least 1), then restores it.
class PageThreadsScope {
 public:
  explicit PageThreadsScope(int threads);
  ~PageThreadsScope();
  PageThreadsScope(const PageThreadsScope&) = delete;
  PageThreadsScope& operator=(const PageThreadsScope&) = delete;

 private:
  int previous_;
};

// Runs tasks, up to depth of them at once on threads of their own, and hands their results
// to emit in the order the tasks were given. With depth 1 each task runs at once on the
// calling thread. A task's exception comes out of the submit or finish that collects it;
// tasks still running when the object goes are waited for, their results dropped.
template <class Result>
class OrderedTasks {
 public:
  using Emit = std::function<void(Result&)>;

  OrderedTasks(int depth, Emit emit)
      : depth_(static_cast<std::size_t>(std::max(1, depth))), emit_(std::move(emit)) {}
  ~OrderedTasks() {
    for (auto& f : running_)
      if (f.valid()) f.wait();
  }
  OrderedTasks(const OrderedTasks&) = delete;
  OrderedTasks& operator=(const OrderedTasks&) = delete;

  // task: a callable (it may be move-only) returning a Result.
  template <class Task>
  void submit(Task&& task) {
    if (depth_ == 1) {
      Result r = task();
      emit_(r);
      return;
    }
    while (running_.size() >= depth_) collectOldest();
    running_.push_back(std::async(std::launch::async, std::forward<Task>(task)));
  }

  // Waits for every task and hands out the results still due.
  void finish() {
    while (!running_.empty()) collectOldest();
  }

 private:
  void collectOldest() {
    std::future<Result> f = std::move(running_.front());
    running_.pop_front();
    Result r = f.get();
    emit_(r);
  }

  std::size_t depth_;
  Emit emit_;
  std::deque<std::future<Result>> running_;
};

}  // namespace pelmora

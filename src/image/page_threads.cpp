/*
 * A thread-local count, which each PageThreadsScope overrides and then restores when it ends.
 */
#include "image/page_threads.h"

namespace pelmora {

namespace {
thread_local int tPageThreads = 1;
}  // namespace

int PageThreads() {
  return tPageThreads;
}

PageThreadsScope::PageThreadsScope(int threads) : previous_(tPageThreads) {
  // Zero or negative counts become 1.
  tPageThreads = std::max(1, threads);
}

PageThreadsScope::~PageThreadsScope() {
  tPageThreads = previous_;
}

}  // namespace pelmora

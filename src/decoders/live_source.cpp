#include "decoders/live_source.h"

#include <algorithm>
#include <exception>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace pelmora {

namespace {

// The bound: at most kMaxIdle sources are kept between loads, holding at most kIdleBytes
// together; past either, the least recently used idle ones are freed (also the one just used,
// when it alone is over the budget: its next page then starts afresh, as every page did before).
// A source in use by a load is never freed under it, so while loads run the cache holds at most
// kMaxIdle sources plus one per loading thread, each of those no larger than what the load would
// hold anyway. A batch converts its files one after another, so a handful of sources covers the
// files whose pages are in flight at once.
constexpr std::size_t kMaxIdle = 4;
constexpr std::size_t kIdleBytes = std::size_t{256} << 20;

struct Key {
  FileIdentity file;
  SourceKind kind;
  bool operator==(const Key&) const = default;
};

struct Entry {
  explicit Entry(const Key& k) : key(k) {}
  const Key key;
  // Held by the load using source, for its whole use.
  std::mutex mutex;
  std::unique_ptr<LiveSource> source;
  // Guarded by the cache's mutex: loads that entered and did not leave yet, and what the source
  // held when the last of them left.
  int users = 0;
  bool holds = false;
  std::size_t bytes = 0;
};

class Cache {
 public:
  std::shared_ptr<Entry> enter(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const std::shared_ptr<Entry>& e) { return e->key == key; });
    std::shared_ptr<Entry> entry;
    if (it == entries_.end()) {
      entry = std::make_shared<Entry>(key);
    } else {
      entry = *it;
      entries_.erase(it);
    }
    entries_.push_front(entry);
    ++entry->users;
    return entry;
  }

  // Returns the entries removed; the caller lets them go after the lock is released, since
  // freeing a source may wait for its library.
  std::vector<std::shared_ptr<Entry>> leave(const std::shared_ptr<Entry>& entry, bool holds,
                                            std::size_t bytes) {
    std::lock_guard lock(mutex_);
    --entry->users;
    entry->holds = holds;
    entry->bytes = bytes;
    return trim(kMaxIdle, kIdleBytes);
  }

  std::vector<std::shared_ptr<Entry>> clear() {
    std::lock_guard lock(mutex_);
    return trim(0, 0);
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::vector<std::shared_ptr<Entry>> trim(std::size_t maxIdle, std::size_t maxBytes) {
    std::vector<std::shared_ptr<Entry>> removed;
    std::size_t idle = 0, bytes = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      Entry& e = **it;
      if (e.users == 0 && !e.holds) {
        removed.push_back(std::move(*it));
        it = entries_.erase(it);
        continue;
      }
      if (e.users == 0) ++idle, bytes += e.bytes;
      ++it;
    }
    for (auto it = entries_.end();
         it != entries_.begin() && (idle > maxIdle || bytes > maxBytes);) {
      --it;
      if ((*it)->users != 0) continue;
      --idle;
      bytes -= (*it)->bytes;
      removed.push_back(std::move(*it));
      it = entries_.erase(it);
    }
    return removed;
  }

  std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> entries_;  // the most recently entered first
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

void withLiveSource(const MappedFile& file, SourceKind kind,
                    const std::function<void(std::unique_ptr<LiveSource>& slot)>& use) {
  const std::shared_ptr<Entry> entry = cache().enter(Key{file.identity(), kind});
  std::exception_ptr failure;
  bool holds = false;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(entry->mutex);
    try {
      use(entry->source);
    } catch (...) {
      failure = std::current_exception();
      entry->source.reset();
    }
    if (entry->source && !entry->source->useful()) entry->source.reset();
    holds = entry->source != nullptr;
    bytes = holds ? entry->source->bytes() : 0;
  }
  cache().leave(entry, holds, bytes);
  if (failure) std::rethrow_exception(failure);
}

bool bytesOfFile(const std::shared_ptr<const MappedFile>& file,
                 std::span<const std::uint8_t> data) {
  return file && !data.empty() && file->bytes().data() == data.data() &&
         file->bytes().size() == data.size();
}

std::size_t liveSourcesForTests() {
  return cache().size();
}

void dropLiveSourcesForTests() {
  cache().clear();
}

}  // namespace pelmora

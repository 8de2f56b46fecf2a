#pragma once
// Runs a stream writer into memory and keeps what the writer tests look at.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/io_params.h"
#include "image/error.h"
#include "image/stream.h"

namespace pelmora::test {

// What a writer left behind: the bytes, the percentages it reported, whether it gave up (was
// stopped by the cancel request or threw Error) and why.
struct Written {
  std::vector<std::uint8_t> bytes;
  std::vector<int> percents;
  bool aborted = false;
  std::string reason;
};

// Calls write(stream, progress) on a memory stream that starts out holding existing.
// onProgress sees every reported percentage together with the abort flag, which it may set;
// abortFirst sets that flag before the writer starts.
template <typename Write>
Written writeToMemory(Write&& write, std::vector<std::uint8_t> existing = {},
                      const std::function<void(int, std::atomic<bool>&)>& onProgress = {},
                      bool abortFirst = false) {
  MemoryStream out(std::move(existing));
  std::atomic<bool> aborting{abortFirst};
  Written w;
  ProgressRecord progress;
  progress.aborting = &aborting;
  progress.callback = [&](int percent) {
    w.percents.push_back(percent);
    if (onProgress) onProgress(percent, aborting);
  };
  try {
    write(static_cast<Stream&>(out), progress);
  } catch (const Error& e) {
    w.aborted = true;
    w.reason = e.what();
  }
  w.bytes = out.bytes();
  w.aborted = w.aborted || aborting.load();
  return w;
}

}  // namespace pelmora::test

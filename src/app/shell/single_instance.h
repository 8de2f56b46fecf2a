#pragma once
// One running copy per user session: an exclusive lock on a file named after the program in
// the runtime folder. The lock goes with the process, so a crashed copy never blocks the next.

#include <filesystem>

namespace pelmora {

inline constexpr const char* kInstanceName = "Quorvan_Pelmora";

class SingleInstanceGuard {
 public:
  // folder: where the lock file lives; empty means $XDG_RUNTIME_DIR, else the temp folder.
  explicit SingleInstanceGuard(std::filesystem::path folder = {});
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  // True when this is the only running copy (the lock is held until destruction).
  bool acquire();

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

}  // namespace pelmora

#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace pelmora {

SingleInstanceGuard::SingleInstanceGuard(std::filesystem::path folder) {
  if (folder.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    folder = runtime && *runtime ? std::filesystem::path(runtime)
                                 : std::filesystem::temp_directory_path();
  }
  file_ = folder / (std::string(kInstanceName) + ".lock");
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

bool SingleInstanceGuard::acquire() {
  if (fd_ >= 0) return true;
  // O_NOFOLLOW: a link planted under our name is never followed.
  const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;  // no lock possible: do not keep the user from working
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

}  // namespace pelmora

#include "engine/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/naming.h"
#include "image/error.h"
#include "image/file_helpers.h"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTempPrefix = ".pelmora-";
constexpr int kRandomLength = 6;
constexpr int kNameAttempts = 1000;

std::atomic<bool> gUnnamedAllowed{true};

std::string systemError(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// ".pelmora-PID-RANDOM.ext": the process id lets other runs tell a dead run's leftover from a
// file still being written.
fs::path hiddenName(const fs::path& folder, const std::string& extension) {
  return folder /
         (kTempPrefix + std::to_string(::getpid()) + "-" + RandomString(kRandomLength) + extension);
}

// The pid in a hidden temporary name, or 0 when the name is not one of ours.
pid_t pidOfTempName(const std::string& name) {
  const std::string prefix = kTempPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  long pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || end == first || end == last || *end != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

bool isAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Earlier versions named their temporary files ".pelmora-" + six letters or digits (mkstemps)
// + the output's extension, with no process id and no lock. The current names never match:
// after the prefix they hold a "-" within the first seven characters.
bool isPidlessTempName(std::string_view name) {
  constexpr std::size_t kRandom = 6;
  constexpr std::size_t kMaxExtension = 8;
  if (!name.starts_with(kTempPrefix)) return false;
  name.remove_prefix(std::string_view(kTempPrefix).size());
  if (name.size() < kRandom || !std::all_of(name.begin(), name.begin() + kRandom, isAsciiAlnum))
    return false;
  name.remove_prefix(kRandom);
  if (name.empty()) return true;
  return name.front() == '.' && name.size() >= 2 && name.size() <= kMaxExtension + 1 &&
         std::all_of(name.begin() + 1, name.end(), isAsciiAlnum);
}

// The later of the content's and the entry's last change: copying or unpacking may set an old
// modification time, never an old change time.
std::time_t lastChange(const struct stat& st) {
  return std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
}

// Removes path when it is still the regular file just opened, nobody holds its lock, and (with
// changedBefore) it was last changed before that time.
// Removes the leftover at path when nobody holds it (and it is unchanged since changedBefore);
// with remove off, only tells whether it would.
bool removeLeftover(const fs::path& path, std::optional<std::time_t> changedBefore,
                    bool remove = true) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat held {
  }, named{};
  const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
                       ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                       held.st_dev == named.st_dev && S_ISREG(named.st_mode) &&
                       (!changedBefore || lastChange(held) < *changedBefore) &&
                       (!remove || ::unlink(path.c_str()) == 0);
  ::close(fd);
  return removed;
}

bool processAlive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// O_TMPFILE is refused with one of these where the file system (or the kernel) has no unnamed
// files.
bool noUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

bool renameNoReplace(const fs::path& from, const fs::path& to, int* error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  *error = errno;
  return false;
}

}  // namespace

void SetUnnamedOutputFilesAllowed(bool allowed) {
  gUnnamedAllowed = allowed;
}

OutputFile::OutputFile(const fs::path& folder, const std::string& extension) {
  if (gUnnamedAllowed.load()) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      writePath_ = "/proc/self/fd/" + std::to_string(fd_);
      // Without /proc the file could not be linked to a name later.
      if (::access(writePath_.c_str(), F_OK) == 0) return;
      ::close(fd_);
      fd_ = -1;
    } else if (!noUnnamedFiles(errno)) {
      throw Error(systemError("cannot create a file in", folder));
    }
  }
  for (int i = 0; i < kNameAttempts; ++i) {
    const fs::path candidate = hiddenName(folder, extension);
    fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
      if (errno == EEXIST) continue;
      throw Error(systemError("cannot create a file in", folder));
    }
    // Held until the file is named or removed: a run cleaning up leftovers skips locked files.
    ::flock(fd_, LOCK_EX);
    tempPath_ = candidate;
    writePath_ = candidate;
    return;
  }
  throw Error("cannot create a file in " + folder.string() + ": every name tried was taken");
}

OutputFile::~OutputFile() {
  release();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      tempPath_(std::exchange(other.tempPath_, {})),
      writePath_(std::exchange(other.writePath_, {})) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    tempPath_ = std::exchange(other.tempPath_, {});
    writePath_ = std::exchange(other.writePath_, {});
  }
  return *this;
}

void OutputFile::release() {
  if (fd_ < 0) return;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  ::close(fd_);
  fd_ = -1;
  tempPath_.clear();
  writePath_.clear();
}

std::vector<std::uint8_t> OutputFile::readAll() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) throw Error(systemError("cannot read", writePath_));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(systemError("cannot read", writePath_));
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

void OutputFile::replaceContent(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) throw Error(systemError("cannot write", writePath_));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(systemError("cannot write", writePath_));
    done += static_cast<std::size_t>(n);
  }
}

// Links (or renames) the file to name unless name exists. True when the name is now ours,
// false when it was taken; throws for any other failure.
bool OutputFile::tryClaim(const fs::path& name) {
  if (unnamed()) {
    if (::linkat(AT_FDCWD, writePath_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno == EEXIST) return false;
    throw Error(systemError("cannot give the output its name", name));
  }
  int error = 0;
  if (renameNoReplace(tempPath_, name, &error)) return true;
  if (error == EEXIST) return false;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
    errno = error;
    throw Error(systemError("cannot give the output its name", name));
  }
  // No no-replace rename here: a hard link claims the name just as atomically.
  if (::link(tempPath_.c_str(), name.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw Error(systemError("cannot give the output its name", name));
  }
  ::unlink(tempPath_.c_str());
  return true;
}

// Puts the file in place of whatever has the name. An unnamed file first gets a hidden name of
// its own, as rename() needs one.
void OutputFile::replaceWith(const fs::path& name) {
  fs::path from = tempPath_;
  if (unnamed()) {
    const fs::path folder = name.parent_path();
    for (int i = 0; i < kNameAttempts && from.empty(); ++i) {
      const fs::path candidate = hiddenName(folder, name.extension().string());
      if (::linkat(AT_FDCWD, writePath_.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
          0)
        from = candidate;
      else if (errno != EEXIST)
        throw Error(systemError("cannot give the output its name", name));
    }
    if (from.empty()) throw Error("cannot give the output its name " + name.string());
  }
  if (::rename(from.c_str(), name.c_str()) != 0) {
    const int error = errno;
    if (unnamed()) ::unlink(from.c_str());
    errno = error;
    throw Error(systemError("cannot move the output into place", name));
  }
}

fs::path OutputFile::claim(const fs::path& folder, const std::string& base,
                           const std::string& extension, bool renameOnClash) {
  if (fd_ < 0) throw Error("no output file to name");
  fs::path name;
  if (renameOnClash) {
    // The clash walk stops at the first name the claim gets: a name is "taken" exactly when
    // the link to it fails because it exists.
    name = BuildOutputName(folder, base, extension, true,
                           [this](const fs::path& candidate) { return !tryClaim(candidate); });
  } else {
    name = folder / (base + extension);
    replaceWith(name);
  }
  named();
  return name;
}

bool OutputFile::claimIfFree(const fs::path& name) {
  if (fd_ < 0) throw Error("no output file to name");
  if (!tryClaim(name)) return false;
  named();
  return true;
}

void OutputFile::named() {
  // The name is the file's now; closing it drops the lock and, for a temporary, nothing is
  // left to remove.
  tempPath_.clear();
  release();
}

int RemoveDeadLeftovers(const fs::path& folder, std::chrono::system_clock::time_point now,
                        std::vector<fs::path>* listInstead) {
  // Nothing writes one output for a day: a name without a process id unchanged that long
  // cannot belong to a run still going, whichever version made it.
  const std::time_t pidlessBefore = std::chrono::system_clock::to_time_t(now - kPidlessLeftoverAge);
  int removed = 0;
  std::vector<fs::path>* const list = listInstead;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    const pid_t pid = pidOfTempName(name);
    if (pid != 0) {
      // A process of that number may live in another pid namespace (a container sharing the
      // folder): its lock still tells.
      if (pid == ::getpid() || processAlive(pid) || !removeLeftover(path, std::nullopt, !list))
        continue;
    } else if (!isPidlessTempName(name) || !removeLeftover(path, pidlessBefore, !list)) {
      continue;
    }
    ++removed;
    if (list) list->push_back(path);
  }
  return removed;
}

}  // namespace pelmora

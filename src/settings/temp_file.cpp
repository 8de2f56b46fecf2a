/*
 * Creates, fills and disposes of temporary files that no other file can stand in for. create tries
 * random names in a folder until an O_EXCL open succeeds, and gives the path and descriptor to a
 * TempFile. write and close then use that descriptor. release and replace end ownership by
 * clearing path_, so discard, which the destructor and move assignment call, removes nothing. A
 * moved-from object holds an empty path and fd -1.
 */
#include "settings/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "image/error.h"

namespace pelmora {

namespace {

std::string randomName(std::size_t length) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // There is one generator per thread, seeded once, so concurrent calls to create share no state
  // and need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name(length, 'x');
  for (char& c : name) c = kAlphabet[pick(generator)];
  return name;
}

}  // namespace

std::filesystem::path systemTempFolder() {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  // If the environment names no usable folder, /tmp is used instead of throwing.
  return ec ? std::filesystem::path("/tmp") : folder;
}

TempFile TempFile::create(const std::filesystem::path& folder, std::string_view extension) {
  const auto base = folder.empty() ? systemTempFolder() : folder;
  // A clash of 36^8 names is rare; a few retries cover it without looping on a folder that
  // refuses every name.
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto candidate = base / (randomName(8) + std::string(extension));
    // With O_EXCL, open fails with EEXIST rather than opening an existing file or following a link
    // at that name.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(candidate), fd);
    // Only a name clash is retried; any other error would recur for every name, so it is reported
    // at once.
    if (errno != EEXIST) {
      throw Error("Cannot create a temporary file in \"" + base.string() +
                  "\": " + std::strerror(errno));
    }
  }
  throw Error("Cannot create a temporary file in \"" + base.string() +
              "\": every name tried was taken");
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file this object already owns is closed and removed before it takes over other's.
    discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

TempFile::~TempFile() {
  discard();
}

void TempFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    path_.clear();
  }
}

void TempFile::write(const void* data, std::size_t size) {
  if (fd_ < 0) throw Error("Temporary file \"" + path_.string() + "\" is already closed");
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0) {
      // An interrupted write is retried; a short write advances bytes and loops for the rest.
      if (errno == EINTR) continue;
      throw Error("Cannot write the temporary file \"" + path_.string() +
                  "\": " + std::strerror(errno));
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void TempFile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // fd_ is reset first so that discard never closes a descriptor that is already gone, even when
  // close fails.
  fd_ = -1;
  if (::close(fd) != 0) {
    throw Error("Cannot write the temporary file \"" + path_.string() +
                "\": " + std::strerror(errno));
  }
}

std::filesystem::path TempFile::release() {
  close();
  auto path = std::move(path_);
  path_.clear();
  return path;
}

void TempFile::replace(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  close();
  std::error_code ec;
  const auto existing = fs::status(target, ec);
  // A missing or unreadable target yields rw-r--r-- instead of the creation mode 0600.
  const auto perms = fs::exists(existing) ? existing.permissions()
                                          : fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read;
  fs::permissions(path_, perms, ec);
  fs::rename(path_, target, ec);
  if (ec) {
    discard();
    throw Error("Cannot write \"" + target.string() + "\": " + ec.message());
  }
  // After the rename the file lives at target, so dropping the path keeps discard from deleting
  // it.
  path_.clear();
}

}  // namespace pelmora

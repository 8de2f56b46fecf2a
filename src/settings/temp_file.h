#pragma once
// Temporary files that cannot be hijacked: each is created exclusively (O_CREAT | O_EXCL,
// mode 0600) under a fresh random name, so an existing file or a planted link is never
// opened, and it is removed when its owner goes away unless the owner keeps it.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace pelmora {

// The system temporary folder ($TMPDIR, else /tmp).
std::filesystem::path systemTempFolder();

class TempFile {
 public:
  // Creates folder / (random 8 letters and digits) + extension; an empty folder means
  // systemTempFolder(). extension includes its dot, or is empty. Throws Error.
  static TempFile create(const std::filesystem::path& folder, std::string_view extension);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();  // closes and removes the file unless it was released

  const std::filesystem::path& path() const { return path_; }
  // Appends bytes; throws Error when the disk refuses them.
  void write(const void* data, std::size_t size);
  void write(std::string_view text) { write(text.data(), text.size()); }
  // Closes the descriptor, reporting a failed close (a lost delayed write) as Error.
  void close();
  // Closes the file and hands it over: it is no longer removed by this object.
  std::filesystem::path release();
  // Closes the file and moves it over target in one step (target in the same file system), so
  // target is either the old or the whole new file. The new file gets target's permissions, or
  // rw-r--r-- when target is new. Throws Error; the temporary file is removed on failure.
  void replace(const std::filesystem::path& target);

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void discard() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace pelmora

#pragma once
// A whole file mapped read-only into memory for the readers. Mapping avoids copying large
// files and lets a header read touch only the pages it needs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace pelmora {

// Which file on which device, and which version of it: a file replaced or rewritten since
// differs in its inode, size or modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a file of the stat mode is when it is not a regular file ("a named pipe (FIFO), not a
// regular file"); empty for a regular file. The reason a source of that kind is refused with.
std::string nonRegularKind(unsigned mode);

class MappedFile {
 public:
  // Maps the file; throws Error naming the file when it cannot be opened or is not a file.
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;

  // The file's bytes; empty for an empty file.
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // The file as it was when mapped.
  const FileIdentity& identity() const { return identity_; }

 private:
  void release() noexcept;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  FileIdentity identity_;
};

}  // namespace pelmora

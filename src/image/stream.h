#pragma once
// Byte streams for the writers (and readers that want them). Writers never touch the file
// system: they get a Stream, so tests run them on a MemoryStream and compare bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pelmora {

class Stream {
 public:
  virtual ~Stream() = default;
  virtual void write(const void* data, std::size_t size) = 0;
  // Reads up to size bytes; returns how many were read.
  virtual std::size_t read(void* data, std::size_t size) = 0;
  virtual void seek(std::uint64_t position) = 0;
  virtual std::uint64_t position() const = 0;
  virtual std::uint64_t size() const = 0;
  virtual void flush() {}
  // Cuts the stream to size bytes, for writers that rewrite a whole file in place; the base
  // refuses with Error.
  virtual void truncate(std::uint64_t size);

  // Little helpers; multi-byte values in the named byte order.
  void writeByte(std::uint8_t v) { write(&v, 1); }
  void writeLE16(std::uint16_t v);
  void writeLE32(std::uint32_t v);
  void writeBE16(std::uint16_t v);
  void writeBE32(std::uint32_t v);
  void writeBE64(std::uint64_t v);
  void writeText(const std::string& s) { write(s.data(), s.size()); }
  void write(std::span<const std::uint8_t> bytes) { write(bytes.data(), bytes.size()); }
  // Reads exactly size bytes or throws Error.
  void readExact(void* data, std::size_t size);
};

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void write(const void* data, std::size_t size) override;
  std::size_t read(void* data, std::size_t size) override;
  void seek(std::uint64_t position) override { pos_ = position; }
  std::uint64_t position() const override { return pos_; }
  std::uint64_t size() const override { return bytes_.size(); }
  void truncate(std::uint64_t size) override {
    if (size < bytes_.size()) bytes_.resize(size);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

// A buffered file stream. Errors (disk full, locked file) throw Error naming the file.
class FileStream : public Stream {
 public:
  enum class Mode { CreateNew, ReadWrite, ReadOnly };
  FileStream(const std::filesystem::path& path, Mode mode);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  void write(const void* data, std::size_t size) override;
  std::size_t read(void* data, std::size_t size) override;
  void seek(std::uint64_t position) override;
  std::uint64_t position() const override;
  std::uint64_t size() const override;
  void flush() override;
  void truncate(std::uint64_t size) override;
  // Flushes and closes; throws Error when the data could not be written.
  void close();

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

// Reads a whole file; throws Error naming the file.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path);

}  // namespace pelmora

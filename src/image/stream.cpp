/*
 * Implements the byte-order helpers shared by every stream and two streams. One is a growable
 * in-memory buffer with its own cursor. The other is a stdio file stream that turns a failed open,
 * write, seek, truncate, flush or close into an Error carrying the path and the errno text. The
 * helpers build each value in a small byte array and pass it to the virtual write, so they work on
 * either stream. readWholeFile stands apart: it finds the length by seeking an ifstream to its end
 * and reads everything in one call.
 */
#include "image/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include "image/error.h"

namespace pelmora {

// Low byte first: 0x1234 goes out as 34 12.
void Stream::writeLE16(std::uint16_t v) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  write(b, 2);
}
void Stream::writeLE32(std::uint32_t v) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  write(b, 4);
}
// High byte first: 0x1234 goes out as 12 34.
void Stream::writeBE16(std::uint16_t v) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  write(b, 2);
}
void Stream::writeBE32(std::uint32_t v) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  write(b, 4);
}
// The high word goes first, so all eight bytes come out most significant first.
void Stream::writeBE64(std::uint64_t v) {
  writeBE32(static_cast<std::uint32_t>(v >> 32));
  writeBE32(static_cast<std::uint32_t>(v));
}
void Stream::truncate(std::uint64_t) { throw Error("this stream cannot be shortened"); }
// A short read still throws, even though some bytes may already be copied into data and the
// position advanced.
void Stream::readExact(void* data, std::size_t size) {
  if (read(data, size) != size) throw Error("unexpected end of data");
}

void MemoryStream::write(const void* data, std::size_t size) {
  if (size == 0) return;
  // A write past the end grows the vector; after a seek beyond the end, resize fills the gap with
  // zero bytes.
  if (pos_ + size > bytes_.size()) bytes_.resize(pos_ + size);
  std::memcpy(bytes_.data() + pos_, data, size);
  pos_ += size;
}

std::size_t MemoryStream::read(void* data, std::size_t size) {
  // A position at or past the end (possible after seek) returns 0 before the subtraction below
  // could wrap.
  if (pos_ >= bytes_.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(size, bytes_.size() - pos_);
  std::memcpy(data, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

namespace {
std::string describe(const std::filesystem::path& path, const char* what) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}
}  // namespace

FileStream::FileStream(const std::filesystem::path& path, Mode mode) : path_(path) {
  // CreateNew creates or empties the file, ReadWrite needs it to exist, and ReadOnly opens it for
  // reading only.
  const char* m = mode == Mode::CreateNew ? "w+b" : mode == Mode::ReadWrite ? "r+b" : "rb";
  file_ = std::fopen(path.c_str(), m);
  if (!file_) throw Error(describe(path, "cannot open"));
}

FileStream::~FileStream() {
  if (file_) std::fclose(file_);
}

void FileStream::write(const void* data, std::size_t size) {
  if (size && std::fwrite(data, 1, size, file_) != size) throw Error(describe(path_, "cannot write"));
}

// Returns a short count at end of file and on error alike; readExact is the form that throws.
std::size_t FileStream::read(void* data, std::size_t size) { return std::fread(data, 1, size, file_); }

void FileStream::seek(std::uint64_t position) {
  if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0)
    throw Error(describe(path_, "cannot seek in"));
}

std::uint64_t FileStream::position() const { return static_cast<std::uint64_t>(ftello(file_)); }

// Seeks to the end and back to the saved offset, so the caller's position is the same afterwards.
std::uint64_t FileStream::size() const {
  off_t here = ftello(file_);
  fseeko(file_, 0, SEEK_END);
  off_t end = ftello(file_);
  fseeko(file_, here, SEEK_SET);
  return static_cast<std::uint64_t>(end);
}

void FileStream::truncate(std::uint64_t size) {
  // Buffered bytes must reach the file before ftruncate cuts the descriptor; otherwise a later
  // flush could write them back past the new end.
  flush();
  if (ftruncate(fileno(file_), static_cast<off_t>(size)) != 0)
    throw Error(describe(path_, "cannot write"));
}

void FileStream::flush() {
  if (std::fflush(file_) != 0) throw Error(describe(path_, "cannot write"));
}

void FileStream::close() {
  if (!file_) return;
  std::FILE* f = file_;
  // file_ is cleared before anything can throw, so the destructor never closes the same handle
  // again.
  file_ = nullptr;
  // Even when the flush fails, the handle is closed before the Error is thrown.
  if (std::fflush(f) != 0) {
    std::fclose(f);
    throw Error(describe(path_, "cannot write"));
  }
  if (std::fclose(f) != 0) throw Error(describe(path_, "cannot write"));
}

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot open " + path.string());
  in.seekg(0, std::ios::end);
  std::streamoff n = in.tellg();
  // A negative tellg means the length could not be found.
  if (n < 0) throw Error("cannot read " + path.string());
  in.seekg(0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  // An empty file skips the read and yields an empty vector.
  if (n > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), n))
    throw Error("cannot read " + path.string());
  return bytes;
}

}  // namespace pelmora

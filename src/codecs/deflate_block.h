#pragma once
// Deflate of whole blocks held in memory through libdeflate, which is several times faster
// than zlib's streaming deflate at an equal or smaller output. Writers use it where the whole
// stream can be held at once (a PNG picture, a TIFF strip) and keep zlib's streaming deflate
// for blocks larger than DeflateBlockLimit().

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pelmora {

// Bytes whose storage is not zero-filled on creation: a block is always written whole.
class ByteBlock {
 public:
  ByteBlock() = default;
  explicit ByteBlock(std::size_t size) : data_(new std::uint8_t[size]), size_(size) {}
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  // Keeps the first size bytes (never grows).
  void shrink(std::size_t size) {
    if (size < size_) size_ = size;
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// What the bytes to compress are: PNG rows after their filters, or pixels as they are (a TIFF
// strip without a predictor). libdeflate and zlib compare differently on the two.
enum class DeflateData { Filtered, Plain };

// The libdeflate level whose output is no larger than zlib's at zlibLevel (0 to 9; -1 is
// zlib's default, 6) on photographs, screenshots and scanned pages, the fastest one that
// does; -1 where none is faster than zlib itself (the caller keeps zlib then).
int BlockDeflateLevel(int zlibLevel, DeflateData data);

// The largest block compressed whole (bytes of input); larger ones stream through zlib. A
// process-wide setting, so that tests can send small pictures down the streaming path.
std::size_t& DeflateBlockLimit();

// Compresses size bytes into one zlib stream (header, deflate data, Adler-32) at libdeflate's
// level (from BlockDeflateLevel). Throws pelmora::Error when the compressor cannot be made.
ByteBlock ZlibCompressBlock(const std::uint8_t* data, std::size_t size, int level);

}  // namespace pelmora

#pragma once
// Deflate of whole blocks held in memory through libdeflate, which is several times faster
// than zlib's streaming deflate at an equal or smaller output. Writers use it where the whole
// stream can be held at once (a PNG picture, a TIFF strip) and keep zlib's streaming deflate
// for blocks larger than DeflateBlockLimit().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

// The largest piece a DeflatePieces stream compresses at once (bytes of input), unless
// DeflateBlockLimit() is smaller.
inline constexpr std::size_t kDeflatePieceBytes = std::size_t{1} << 20;

// One zlib stream built from pieces that libdeflate compresses one at a time, so that a
// picture of any size is compressed at libdeflate's speed while only a few pieces and their
// compressed forms are held. Every piece but the last is closed the way zlib's sync flush
// closes its output (an empty stored block), which costs five bytes and the matches that
// would have reached back into the previous piece. Pieces are independent of one another, so
// with more than one thread they are compressed side by side into the same bytes.
class DeflatePieces {
 public:
  using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;

  // level: libdeflate's (from BlockDeflateLevel); pieceBytes: the input held before a piece is
  // compressed (at least 1); sink receives the stream's bytes in order, always on the calling
  // thread; threads: how many pieces may be compressed at once (PageThreads()). Throws
  // pelmora::Error when the compressor cannot be made.
  DeflatePieces(int level, std::size_t pieceBytes, Sink sink, int threads = 1);
  ~DeflatePieces();
  DeflatePieces(const DeflatePieces&) = delete;
  DeflatePieces& operator=(const DeflatePieces&) = delete;

  // Room for the next size input bytes, to be filled by the caller before the next call;
  // hands the piece held so far to the compressor first when they would not fit in it.
  std::uint8_t* next(std::size_t size);
  // Copies size input bytes in.
  void add(const std::uint8_t* data, std::size_t size);
  // Compresses what is held as the last piece and ends the stream with its checksum.
  void finish();

  // One piece on its way through a compressor, with the storage kept for the next ones.
  struct Piece;

 private:
  void submit(bool last);
  std::unique_ptr<Piece> takeFree();

  int level_;
  std::size_t pieceBytes_;
  Sink sink_;
  struct Queue;

  std::unique_ptr<Piece> filling_;            // the piece the caller fills
  std::vector<std::unique_ptr<Piece>> free_;  // pieces whose output was handed on
  std::unique_ptr<Queue> queue_;              // pieces being compressed, in order
  std::uint32_t adler_ = 1;
  bool started_ = false;
};

// Where a raw deflate stream's last block starts (the bit holding its final flag) and the
// bit just past its end-of-block code, counted from the first bit of data[0], least
// significant bit first. Throws pelmora::Error when the bytes are not a complete deflate
// stream.
struct DeflateEnd {
  std::uint64_t lastBlockBit = 0;
  std::uint64_t endBit = 0;
};
DeflateEnd FindDeflateEnd(const std::uint8_t* data, std::size_t size);

// Compresses size bytes into one zlib stream (header, deflate data, Adler-32) at libdeflate's
// level (from BlockDeflateLevel). Throws pelmora::Error when the compressor cannot be made.
ByteBlock ZlibCompressBlock(const std::uint8_t* data, std::size_t size, int level);

}  // namespace pelmora

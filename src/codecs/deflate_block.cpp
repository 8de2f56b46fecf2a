#include "codecs/deflate_block.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "image/error.h"
#include "image/image_buffer.h"
#include "image/page_threads.h"

namespace pelmora {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

constexpr const char* kNotDeflate = "the compressed data is not a complete deflate stream";

// Reads a deflate stream's bits least significant first; past the end it reads zeros, and
// overrun() tells when more bits were taken than there are.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // At least 57 bits from the current one on.
  std::uint64_t peek() const {
    const std::size_t at = static_cast<std::size_t>(pos_ >> 3);
    std::uint64_t v = 0;
    if (at + 8 <= size_) {
      std::memcpy(&v, data_ + at, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    } else {
      for (std::size_t i = 0; at + i < size_ && i < 8; ++i)
        v |= std::uint64_t{data_[at + i]} << (8 * i);
    }
    return v >> (pos_ & 7);
  }
  std::uint32_t take(int n) {
    const auto v = static_cast<std::uint32_t>(peek() & ((std::uint64_t{1} << n) - 1));
    pos_ += static_cast<std::uint64_t>(n);
    return v;
  }
  void skip(std::uint64_t n) { pos_ += n; }
  void alignToByte() { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
  std::uint64_t position() const { return pos_; }
  bool overrun() const { return pos_ > std::uint64_t{size_} * 8; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t pos_ = 0;
};

// A canonical Huffman code looked up by as many bits as its longest code: each entry holds the
// symbol and its code length (symbol << 4 | length), 0 where no code starts.
class HuffmanTable {
 public:
  void build(const std::uint8_t* lengths, int count) {
    std::array<int, 16> perLength{};
    int longest = 0;
    for (int s = 0; s < count; ++s) {
      ++perLength[lengths[s]];
      longest = std::max<int>(longest, lengths[s]);
    }
    bits_ = longest;
    entries_.assign(std::size_t{1} << longest, 0);
    std::array<std::uint32_t, 16> nextCode{};
    std::uint32_t code = 0;
    perLength[0] = 0;
    for (int len = 1; len <= 15; ++len) {
      code = (code + static_cast<std::uint32_t>(perLength[len - 1])) << 1;
      nextCode[len] = code;
    }
    for (int s = 0; s < count; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t c = nextCode[len]++;
      if (c >= (1u << len)) throw Error(kNotDeflate);  // more codes than the lengths allow
      std::uint32_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
      const auto entry = static_cast<std::uint16_t>(s << 4 | len);
      for (std::size_t i = reversed; i < entries_.size(); i += std::size_t{1} << len)
        entries_[i] = entry;
    }
  }

  int decode(BitReader& in) const {
    const std::uint16_t e = entries_[in.peek() & ((std::uint64_t{1} << bits_) - 1)];
    if (e == 0) throw Error(kNotDeflate);
    in.skip(e & 15u);
    return e >> 4;
  }

 private:
  std::vector<std::uint16_t> entries_;
  int bits_ = 0;
};

void fixedTables(HuffmanTable& literals, HuffmanTable& distances) {
  std::array<std::uint8_t, 288> l{};
  std::fill(l.begin(), l.begin() + 144, 8);
  std::fill(l.begin() + 144, l.begin() + 256, 9);
  std::fill(l.begin() + 256, l.begin() + 280, 7);
  std::fill(l.begin() + 280, l.end(), 8);
  literals.build(l.data(), 288);
  std::array<std::uint8_t, 30> d{};
  d.fill(5);
  distances.build(d.data(), 30);
}

void dynamicTables(BitReader& in, HuffmanTable& literals, HuffmanTable& distances) {
  static constexpr std::array<int, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
  const int nLiterals = static_cast<int>(in.take(5)) + 257;
  const int nDistances = static_cast<int>(in.take(5)) + 1;
  const int nLengthCodes = static_cast<int>(in.take(4)) + 4;
  std::array<std::uint8_t, 19> codeLengths{};
  for (int i = 0; i < nLengthCodes; ++i)
    codeLengths[static_cast<std::size_t>(kOrder[static_cast<std::size_t>(i)])] =
        static_cast<std::uint8_t>(in.take(3));
  HuffmanTable lengthCode;
  lengthCode.build(codeLengths.data(), 19);
  std::array<std::uint8_t, 320> lengths{};
  const int total = nLiterals + nDistances;
  for (int n = 0; n < total;) {
    const int sym = lengthCode.decode(in);
    if (sym < 16) {
      lengths[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    if (sym == 16) {
      if (n == 0) throw Error(kNotDeflate);
      value = lengths[static_cast<std::size_t>(n - 1)];
      repeat = 3 + static_cast<int>(in.take(2));
    } else {
      repeat = sym == 17 ? 3 + static_cast<int>(in.take(3)) : 11 + static_cast<int>(in.take(7));
    }
    if (n + repeat > total || in.overrun()) throw Error(kNotDeflate);
    std::fill_n(lengths.begin() + n, repeat, value);
    n += repeat;
  }
  literals.build(lengths.data(), nLiterals);
  distances.build(lengths.data() + nLiterals, nDistances);
}

// Walks the codes of one compressed block up to its end-of-block code.
void walkCodes(BitReader& in, const HuffmanTable& literals, const HuffmanTable& distances) {
  static constexpr std::array<std::uint8_t, 29> kLengthExtra = {
      0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  for (;;) {
    const int sym = literals.decode(in);
    if (in.overrun()) throw Error(kNotDeflate);
    if (sym < 256) continue;
    if (sym == 256) return;
    if (sym > 285) throw Error(kNotDeflate);
    in.skip(kLengthExtra[static_cast<std::size_t>(sym - 257)]);
    const int d = distances.decode(in);
    if (d > 29) throw Error(kNotDeflate);
    in.skip(d < 4 ? 0u : static_cast<unsigned>(d / 2 - 1));
  }
}

// zlib's two header bytes for a deflate stream with a 32 KiB window; the level hint follows
// libdeflate's levels.
std::array<std::uint8_t, 2> zlibHeader(int level) {
  const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = 0x78;
  unsigned flg = hint << 6;
  if (const unsigned rest = (cmf * 256 + flg) % 31; rest != 0) flg += 31 - rest;
  return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

}  // namespace

int BlockDeflateLevel(int zlibLevel, DeflateData data) {
  // Measured on 3-megapixel pictures: a smooth photo, a noisy photo, a screenshot with text
  // and a scanned page. Each entry is the lowest libdeflate level whose output is no larger
  // than zlib's at that level on every one of them. On filtered rows libdeflate compresses
  // harder than zlib at every level. On unfiltered flat screenshots zlib from level 4 on
  // finds longer matches than libdeflate up to its level 9 (3.5 % smaller at level 6), and
  // libdeflate's levels 10 to 12 take several times zlib's time, so zlib keeps those levels.
  static constexpr std::array<int, 10> kFiltered = {0, 2, 2, 2, 3, 3, 4, 5, 7, 9};
  static constexpr std::array<int, 10> kPlain = {0, 1, 2, 4, -1, -1, -1, -1, -1, -1};
  const auto i = static_cast<std::size_t>(zlibLevel < 0 ? 6 : std::min(zlibLevel, 9));
  return data == DeflateData::Filtered ? kFiltered[i] : kPlain[i];
}

std::size_t& DeflateBlockLimit() {
  static std::size_t limit = std::size_t{512} << 20;
  return limit;
}

DeflateEnd FindDeflateEnd(const std::uint8_t* data, std::size_t size) {
  BitReader in(data, size);
  HuffmanTable literals, distances;
  for (;;) {
    DeflateEnd end;
    end.lastBlockBit = in.position();
    const bool last = in.take(1) != 0;
    const std::uint32_t type = in.take(2);
    if (type == 0) {
      in.alignToByte();
      const std::uint32_t len = in.take(16);
      if ((in.take(16) ^ 0xFFFFu) != len) throw Error(kNotDeflate);
      in.skip(std::uint64_t{len} * 8);
    } else if (type == 3) {
      throw Error(kNotDeflate);
    } else {
      if (type == 1)
        fixedTables(literals, distances);
      else
        dynamicTables(in, literals, distances);
      walkCodes(in, literals, distances);
    }
    if (in.overrun()) throw Error(kNotDeflate);
    if (last) {
      end.endBit = in.position();
      return end;
    }
  }
}

struct DeflatePieces::Piece {
  CompressorPtr compressor;
  std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>> input;  // written before read
  std::size_t held = 0;
  std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>> packed;
  std::size_t packedSize = 0;
};

namespace {

using PiecePtr = std::unique_ptr<DeflatePieces::Piece>;

// Compresses a piece into its packed bytes; every piece but the last is closed so that the
// next one follows it in the same stream. Touches nothing but the piece.
void packPiece(DeflatePieces::Piece& piece, bool last) {
  libdeflate_compressor* c = piece.compressor.get();
  const std::size_t bound = libdeflate_deflate_compress_bound(c, piece.held);
  if (piece.packed.size() < bound + 8) piece.packed.resize(bound + 8);
  std::uint8_t* p = piece.packed.data();
  std::size_t n = libdeflate_deflate_compress(c, piece.input.data(), piece.held, p, bound);
  if (n == 0) throw Error("the Deflate compressor failed");
  if (!last) {
    // The piece's last block is made not last, and an empty stored block follows it: its
    // three header bits are zero, then come the lengths 0 and ~0 from the next byte boundary.
    std::memset(p + n, 0, 8);
    const DeflateEnd end = FindDeflateEnd(p, n);
    p[end.lastBlockBit >> 3] &= static_cast<std::uint8_t>(~(1u << (end.lastBlockBit & 7)));
    p[end.endBit >> 3] &= static_cast<std::uint8_t>((1u << (end.endBit & 7)) - 1);
    n = static_cast<std::size_t>((end.endBit + 3 + 7) / 8);
    const std::uint8_t flush[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(p + n, flush, 4);
    n += 4;
  }
  piece.packedSize = n;
}

}  // namespace

struct DeflatePieces::Queue {
  Queue(int threads, OrderedTasks<PiecePtr>::Emit emit) : tasks(threads, std::move(emit)) {}
  OrderedTasks<PiecePtr> tasks;
};

DeflatePieces::DeflatePieces(int level, std::size_t pieceBytes, Sink sink, int threads)
    : level_(level), pieceBytes_(std::max<std::size_t>(pieceBytes, 1)), sink_(std::move(sink)) {
  filling_ = takeFree();
  queue_ = std::make_unique<Queue>(threads, [this](PiecePtr& piece) {
    sink_(piece->packed.data(), piece->packedSize);
    free_.push_back(std::move(piece));
  });
}

DeflatePieces::~DeflatePieces() = default;

std::unique_ptr<DeflatePieces::Piece> DeflatePieces::takeFree() {
  PiecePtr piece;
  if (!free_.empty()) {
    piece = std::move(free_.back());
    free_.pop_back();
  } else {
    piece = std::make_unique<Piece>();
    piece->compressor.reset(libdeflate_alloc_compressor(level_));
    if (!piece->compressor) throw Error("cannot start the Deflate compressor");
  }
  piece->held = 0;
  return piece;
}

std::uint8_t* DeflatePieces::next(std::size_t size) {
  if (filling_->held > 0 && filling_->held + size > pieceBytes_) submit(false);
  Piece& piece = *filling_;
  if (piece.input.size() < piece.held + size)
    piece.input.resize(std::max(piece.held + size, pieceBytes_));
  std::uint8_t* at = piece.input.data() + piece.held;
  piece.held += size;
  return at;
}

void DeflatePieces::add(const std::uint8_t* data, std::size_t size) {
  if (size > 0) std::memcpy(next(size), data, size);
}

void DeflatePieces::finish() {
  submit(true);
  queue_->tasks.finish();
  const std::uint8_t check[4] = {
      static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
      static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
  sink_(check, 4);
}

void DeflatePieces::submit(bool last) {
  if (!started_) {
    const auto header = zlibHeader(level_);
    sink_(header.data(), header.size());
    started_ = true;
  }
  PiecePtr piece = std::move(filling_);
  adler_ = libdeflate_adler32(adler_, piece->input.data(), piece->held);
  queue_->tasks.submit([piece = std::move(piece), last]() mutable {
    packPiece(*piece, last);
    return std::move(piece);
  });
  if (!last) filling_ = takeFree();
}

ByteBlock ZlibCompressBlock(const std::uint8_t* data, std::size_t size, int level) {
  const CompressorPtr compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw Error("cannot start the Deflate compressor");
  ByteBlock out(libdeflate_zlib_compress_bound(compressor.get(), size));
  const std::size_t written =
      libdeflate_zlib_compress(compressor.get(), data, size, out.data(), out.size());
  if (written == 0) throw Error("the Deflate compressor failed");
  out.shrink(written);
  return out;
}

}  // namespace pelmora

#include "codecs/deflate_block.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/error.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Data of the kinds that give libdeflate's three block types: noise (stored blocks), a few
// bytes (fixed codes) and repeating text or filtered picture rows (dynamic codes).
Bytes sample(const std::string& kind, std::size_t size) {
  Bytes b(size);
  std::mt19937 rng(7);
  if (kind == "noise") {
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  } else if (kind == "text") {
    const std::string line = "row 17 of the report, total 4096 KB, Ready\n";
    for (std::size_t i = 0; i < size; ++i)
      b[i] = static_cast<std::uint8_t>(line[(i * 7 / 5) % line.size()] + (rng() % 50 == 0));
  } else if (kind == "rows") {
    // Paeth-like residues: mostly small values around zero with a filter byte per row.
    std::normal_distribution<double> grain(0.0, 3.0);
    for (std::size_t i = 0; i < size; ++i)
      b[i] = i % 601 == 0 ? 4 : static_cast<std::uint8_t>(static_cast<int>(grain(rng)));
  } else {
    b.assign(size, 0);
  }
  return b;
}

Bytes inflateZlib(const Bytes& z, std::size_t expected) {
  Bytes out(expected + 1);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, z.data(), static_cast<uLong>(z.size())), Z_OK);
  out.resize(size);
  return out;
}

// Feeds data through next() and add() in uneven slices, as rows of different widths come.
Bytes joined(const Bytes& data, int level, std::size_t pieceBytes, int threads = 1) {
  Bytes z;
  DeflatePieces pieces(
      level, pieceBytes,
      [&z](const std::uint8_t* p, std::size_t n) { z.insert(z.end(), p, p + n); }, threads);
  std::size_t at = 0;
  for (std::size_t slice = 1; at < data.size(); slice = slice * 3 % 997 + 1) {
    const std::size_t n = std::min(slice, data.size() - at);
    if (slice % 2)
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, pieces.next(n));
    else
      pieces.add(data.data() + at, n);
    at += n;
  }
  pieces.finish();
  return z;
}

// The joined pieces are one zlib stream (header, blocks, Adler-32) that zlib inflates to the
// input, whatever the kind of data, the level and the piece size (down to one byte a piece).
TEST(DeflatePieces, JoinedPiecesInflateToTheInput) {
  for (const std::string kind : {"noise", "text", "rows", "zeros"})
    for (int level : {0, 1, 3, 6, 9, 12})
      for (std::size_t piece :
           {std::size_t{1}, std::size_t{700}, std::size_t{40000}, std::size_t{1} << 20}) {
        if (piece == 1 && level > 3) continue;  // one-byte pieces are slow at high levels
        const Bytes data = sample(kind, piece == 1 ? 3000 : 300000);
        const Bytes z = joined(data, level, piece);
        ASSERT_GE(z.size(), 6u);
        EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0) << kind;
        EXPECT_EQ(inflateZlib(z, data.size()), data)
            << kind << " level " << level << " piece " << piece;
      }
}

// Pieces compressed side by side on several threads come out in their order as the very bytes
// of compressing them one after another, whatever the data, level and piece size (with more
// pieces than threads, so that the storage of finished pieces is used again).
TEST(DeflatePieces, PiecesCompressedSideBySideGiveTheSerialBytes) {
  for (const std::string kind : {"noise", "text", "rows"})
    for (int level : {1, 3, 9})
      for (std::size_t piece : {std::size_t{1000}, std::size_t{40000}}) {
        const Bytes data = sample(kind, 400000);
        const Bytes serial = joined(data, level, piece);
        for (int threads : {2, 3, 8})
          EXPECT_EQ(joined(data, level, piece, threads), serial)
              << kind << " level " << level << " piece " << piece << " threads " << threads;
      }
}

TEST(DeflatePieces, EmptyInputIsAValidStream) {
  Bytes z;
  DeflatePieces pieces(3, 100,
                       [&z](const std::uint8_t* p, std::size_t n) { z.insert(z.end(), p, p + n); });
  pieces.finish();
  EXPECT_TRUE(inflateZlib(z, 0).empty());
}

// Pieces of a megabyte lose only the matches at their starts: on picture rows the stream
// stays within 1 % of one block's.
TEST(DeflatePieces, MegabytePiecesStayWithinOnePercentOfOneBlock) {
  const Bytes data = sample("rows", std::size_t{6} << 20);
  for (int level : {2, 3, 5}) {
    const ByteBlock whole = ZlibCompressBlock(data.data(), data.size(), level);
    const Bytes pieces = joined(data, level, kDeflatePieceBytes);
    EXPECT_LE(static_cast<double>(pieces.size()), 1.01 * static_cast<double>(whole.size()))
        << level;
  }
}

Bytes rawDeflate(const Bytes& data, int level, bool fullFlushHalfway) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const std::size_t half = fullFlushHalfway ? data.size() / 2 : data.size();
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(half);
  if (fullFlushHalfway) {
    EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
  }
  zs.avail_in = static_cast<uInt>(data.size() - half);
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The end found is the stream's last bit, and the last block's first bit is its final flag,
// for streams of one block and of several (a full flush ends a block with a stored one).
TEST(FindDeflateEnd, FindsTheLastBlockAndItsEnd) {
  for (const std::string kind : {"noise", "text", "rows", "zeros"}) {
    for (int level : {0, 1, 6, 9}) {
      for (bool flush : {false, true}) {
        const Bytes z = rawDeflate(sample(kind, 200000), level, flush);
        const DeflateEnd end = FindDeflateEnd(z.data(), z.size());
        EXPECT_EQ((end.endBit + 7) / 8, z.size()) << kind << " " << level;
        EXPECT_TRUE(z[end.lastBlockBit / 8] >> (end.lastBlockBit % 8) & 1) << kind;
        // Cleared, the final flag is seen nowhere: the walk runs off the end.
        Bytes open = z;
        open[end.lastBlockBit / 8] &= static_cast<std::uint8_t>(~(1u << (end.lastBlockBit % 8)));
        EXPECT_THROW(FindDeflateEnd(open.data(), open.size()), Error) << kind;
      }
    }
  }
}

TEST(FindDeflateEnd, RefusesWhatIsNotACompleteStream) {
  const Bytes z = rawDeflate(sample("text", 50000), 6, false);
  const std::vector<Bytes> bad = {
      Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2)),  // cut short
      Bytes{0x07, 0x00},                                                        // block type 3
      Bytes{0x01, 0x05, 0x00, 0x00, 0x00},            // stored lengths that disagree
      Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'},  // stored block past the end
      Bytes{}};
  for (const Bytes& b : bad) EXPECT_THROW(FindDeflateEnd(b.data(), b.size()), Error) << b.size();
}

}  // namespace
}  // namespace pelmora

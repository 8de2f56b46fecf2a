/*
 * Writes PNG chunks straight to a Stream and prepares what goes in them: whole chunks with their
 * CRC, image data split into chunks of bounded size (each one optionally led by a sequence
 * number), the iCCP payload and rows filtered into a DeflatePieces compressor. PngDataChunks keeps
 * bytes in held_ until a chunk is full or flush() is called, and flush() writes through
 * writePngChunk. The caller must call flush() after the last add(), so that a partly filled chunk
 * is written.
 */
#include "codecs/png_chunks.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cstring>

#include "codecs/png_filter.h"
#include "image/error.h"

namespace pelmora {

void writePngChunk(Stream& out, const char* name, const std::uint8_t* data, std::size_t size) {
  // Bytes 0 to 3 hold the data length, big-endian, and bytes 4 to 7 the name; the CRC covers the
  // name and the data but not the length.
  std::uint8_t head[8] = {static_cast<std::uint8_t>(size >> 24),
                          static_cast<std::uint8_t>(size >> 16),
                          static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  std::memcpy(head + 4, name, 4);
  std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  // The size guards let a chunk with no data, such as IEND, pass a null pointer.
  if (size > 0) crc = libdeflate_crc32(crc, data, size);
  const std::uint8_t tail[4] = {
      static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
      static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
  out.write(head, 8);
  if (size > 0) out.write(data, size);
  out.write(tail, 4);
}

PngDataChunks::PngDataChunks(Stream& out, const char* name, std::uint32_t* sequence)
    : out_(out), name_(name), sequence_(sequence) {
  held_.reserve(kChunk + 4);
}

void PngDataChunks::add(const std::uint8_t* data, std::size_t size) {
  const std::size_t head = sequence_ ? 4 : 0;
  while (size > 0) {
    // With a sequence counter, each new chunk starts with four placeholder bytes that flush()
    // fills in.
    if (held_.empty() && sequence_) held_.resize(4);
    // take fills held_ up to exactly one full chunk; with a sequence that is 262148 bytes, 262144
    // of them data.
    const std::size_t take = std::min(size, kChunk + head - held_.size());
    held_.insert(held_.end(), data, data + take);
    data += take;
    size -= take;
    if (held_.size() == kChunk + head) flush();
  }
}

void PngDataChunks::flush() {
  // When only the placeholder is held, nothing is written and no sequence number is used, so a
  // second flush() in a row writes nothing.
  if (held_.size() <= (sequence_ ? 4u : 0u)) return;
  if (sequence_) {
    const std::uint32_t n = (*sequence_)++;
    held_[0] = static_cast<std::uint8_t>(n >> 24);
    held_[1] = static_cast<std::uint8_t>(n >> 16);
    held_[2] = static_cast<std::uint8_t>(n >> 8);
    held_[3] = static_cast<std::uint8_t>(n);
  }
  writePngChunk(out_, name_, held_.data(), held_.size());
  held_.clear();
}

// The iCCP chunk's data as the format defines it: the profile's name, a zero, the compression
// method (0, zlib) and the zlib stream of the profile.
std::vector<std::uint8_t> pngIccpChunk(const std::vector<std::uint8_t>& icc) {
  static constexpr char kName[] = "ICC profile";
  std::vector<std::uint8_t> chunk(kName, kName + sizeof kName);  // with its terminating zero
  chunk.push_back(0);
  libdeflate_compressor* z = libdeflate_alloc_compressor(9);
  if (!z) throw Error("out of memory while compressing the colour profile");
  const std::size_t bound = libdeflate_zlib_compress_bound(z, icc.size());
  const std::size_t head = chunk.size();
  chunk.resize(head + bound);
  // The buffer has libdeflate's bound, so 0 means failure; the compressor is freed before the
  // check, so the throw leaks nothing.
  const std::size_t size =
      libdeflate_zlib_compress(z, icc.data(), icc.size(), chunk.data() + head, bound);
  libdeflate_free_compressor(z);
  if (size == 0) throw Error("the colour profile could not be compressed");
  chunk.resize(head + size);
  return chunk;
}

// The record numbers filters differently from PNG's type bytes: 2 is Paeth and 3 is up here, and
// any value above 5 gives none.
int pngFilterFlags(std::uint8_t pngFilter) {
  switch (pngFilter) {
    case 1:
      return PNG_FILTER_SUB;
    case 2:
      return PNG_FILTER_PAETH;
    case 3:
      return PNG_FILTER_UP;
    case 4:
      return PNG_FILTER_AVG;
    case 5:
      return PNG_ALL_FILTERS;
    default:
      return PNG_FILTER_NONE;
  }
}

bool deflatePngRows(int width, int height, std::size_t rowBytes, int bytesPerPixel, int filterFlags,
                    const std::function<void(int y, std::uint8_t* row)>& fillRow,
                    const std::function<bool(int y)>& step, DeflatePieces& z) {
  PngRowFilter filter(filterFlags, width, height, bytesPerPixel);
  std::vector<std::uint8_t> row(rowBytes), prev(rowBytes);
  for (int y = 0; y < height; ++y) {
    // After the swap, prev holds the last row unfiltered and fillRow overwrites the older buffer.
    if (y > 0) row.swap(prev);
    fillRow(y, row.data());
    // z.next gives room for the filter type byte plus the row, and filter() writes into it
    // directly.
    filter.filter(row.data(), y > 0 ? prev.data() : nullptr, rowBytes, z.next(rowBytes + 1));
    if (!step(y)) return false;
  }
  z.finish();
  return true;
}

}  // namespace pelmora

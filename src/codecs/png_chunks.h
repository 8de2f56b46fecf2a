#pragma once
// What the still and the animated PNG writers share: chunks written straight to the stream,
// the image data gathered into chunks (IDAT, or APNG's numbered fdAT), libpng's filter flags
// of the record's filter choice and the filtered, compressed rows of a picture.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "codecs/deflate_block.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {

// Writes one chunk (length, name, data, CRC-32 of name and data) to the stream.
void writePngChunk(Stream& out, const char* name, const std::uint8_t* data, std::size_t size);

// Gathers compressed image data into chunks of up to 256 KiB. With a sequence counter each
// chunk's data starts with the next sequence number (APNG's fdAT), and the counter goes on.
class PngDataChunks {
 public:
  explicit PngDataChunks(Stream& out, const char* name = "IDAT", std::uint32_t* sequence = nullptr);
  void add(const std::uint8_t* data, std::size_t size);
  void flush();

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 18;
  Stream& out_;
  const char* name_;
  std::uint32_t* sequence_;
  std::vector<std::uint8_t> held_;
};

// The iCCP chunk's data: the profile's name, a zero, the compression method (0, zlib) and the
// zlib stream of the profile. Throws Error when it cannot be compressed.
std::vector<std::uint8_t> pngIccpChunk(const std::vector<std::uint8_t>& icc);

// libpng's PNG_FILTER_* flags for the record's filter choice (0 none, 1 sub, 2 Paeth, 3 up,
// 4 average, 5 each row's best).
int pngFilterFlags(std::uint8_t pngFilter);

// Fills (fillRow(y, row)) and filters the height rows of rowBytes bytes of a picture that is
// not interlaced, as libpng would, into the compressor; step(y) is called after each row and
// stops the rows by returning false (then false is returned). Ends the compressed stream.
bool deflatePngRows(int width, int height, std::size_t rowBytes, int bytesPerPixel, int filterFlags,
                    const std::function<void(int y, std::uint8_t* row)>& fillRow,
                    const std::function<bool(int y)>& step, DeflatePieces& z);

}  // namespace pelmora

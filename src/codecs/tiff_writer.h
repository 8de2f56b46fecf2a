#pragma once
// One page of a little-endian TIFF file: either a new file holding it (create) or one more
// page appended to an existing file and linked into its page chain at params.ImageIndex
// (insert). The page format follows params (BitsPerSample, SamplesPerPixel, TiffPhotometric,
// TiffCompressionKind), adjusted to what the image allows; the adjusted values are returned in
// the write plan.
// Failures throw Error; the cancel request of the progress record stops between rows.

#include <cstdint>
#include <functional>
#include <vector>

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {

// ---------------------------------------------------------------------------------------------
// The page plan: how one page is laid out in the file, decided before a byte is written.

// What the writer is asked for: the picture's pixel form and the record's page format.
struct TiffPageRequest {
  PixelFormat source = pf24RGB;  // after pictures the strips cannot take became pf24RGB
  bool sourceHasAlpha = false;
  int bitsPerSample = 8;
  int samplesPerPixel = 3;
  TiffPhotometric photometric = TiffPhotometric::Rgb;
  TiffCompression compression = TiffCompression::None;
  int jpegColourSpace = 2;  // IOParams::TiffJpegColorSpace
  int fillOrder = 1;
  bool lzwAvailable = true;
};

// The two questions only the picture can answer; each is asked at most once, and only when
// the answer matters.
struct TiffPictureQuestions {
  // Whether the picture in the stored form, reduced to at most colours colours, is all grey.
  std::function<bool(PixelFormat stored, int colours)> paletteIsGrey;
  // Whether the picture in the stored form has a pixel that is not opaque.
  std::function<bool(PixelFormat stored)> anyTransparent;
};

struct TiffPagePlan {
  // The adjusted page format, in the record's terms (handed back in the write plan).
  int bitsPerSample = 8;
  int samplesPerPixel = 3;
  TiffPhotometric recordPhotometric = TiffPhotometric::Rgb;
  TiffCompression recordCompression = TiffCompression::None;

  PixelFormat stored = pf24RGB;  // the pixel form the rows are taken from
  bool reduced = false;          // rows are indices into a reduced palette or grey ramp
  int reducedColours = 0;        // the size of that palette
  bool invert = false;           // bilevel rows are inverted (fax codes store white as 0)

  std::uint16_t compressionTag = 1;
  std::uint16_t photometricTag = 2;
  int samples = 3;          // colour samples per stored pixel
  bool extraAlpha = false;  // one more, unassociated alpha sample
  int sampleBits = 8;       // bits of each colour sample
  int predictor = 1;        // 2: horizontal differences
  int fillOrder = 1;        // of fax codes
  bool group3TwoD = false;
  int jpegColourSpace = 2;  // handed to the JPEG encoder of a JPEG page
  int storedSamples() const { return samples + (extraAlpha ? 1 : 0); }
};

// The plan of a page: pure, from the request and the answers to the picture questions.
TiffPagePlan planTiffPage(const TiffPageRequest& request, const TiffPictureQuestions& ask);

// A new TIFF holding the image as its only page.
WritePlan WriteTiffStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                          ProgressRecord& progress);
// Inserts the image as page params.ImageIndex into the TIFF open for reading and writing.
WritePlan InsertTiffStream(Stream& io, const ImageBuffer& image, const IOParams& params,
                           ProgressRecord& progress);

// Whether a page saved with params is coded in pieces side by side when PageThreads() is more
// than 1 (strips, or Deflate pieces): colour pages, uncompressed or with LZW, PackBits or a
// Deflate level libdeflate codes. A page the writer turns into palette indexes is coded
// serially all the same.
bool TiffCodesPiecesApart(const IOParams& params);

// One page written: its plan, and 1 in create mode, the new page count in insert mode, 0 when
// the save was stopped.
struct TiffPageWritten {
  int pages = 0;
  WritePlan plan;
};
// Writes one page; insert selects the mode.
TiffPageWritten WriteTiff(Stream& stream, bool insert, const ImageBuffer& image,
                          ProgressRecord& progress, const IOParams& params);

// The directory builder: entries collect in any order, value data that does not fit an entry
// goes to the stream at once (at an even offset), and the directory is written sorted by tag.
class TiffIfdWriter {
 public:
  enum Type : std::uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kUndefined = 7
  };
  struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;  // the value itself or the offset of its data
  };

  explicit TiffIfdWriter(Stream& stream) : stream_(stream) {}

  void addShort(std::uint16_t tag, std::uint16_t v);
  void addLong(std::uint16_t tag, std::uint32_t v);
  void addShortArray(std::uint16_t tag, const std::vector<std::uint16_t>& values);
  void addLongArray(std::uint16_t tag, const std::vector<std::uint32_t>& values);
  void addRational(std::uint16_t tag, double x);
  void addAscii(std::uint16_t tag, const std::string& text);
  // count 0 means one per byte (BYTE, UNDEFINED); LONG data passes its own count.
  void addBytes(std::uint16_t tag, Type type, const std::vector<std::uint8_t>& bytes,
                std::uint32_t count = 0);

  // Entries sorted by tag, as the directory holds them.
  std::vector<Entry> sortedEntries() const;
  // Writes the entry count, the sorted entries and the next-directory link.
  void writeDirectory(std::uint32_t nextLink);

 private:
  std::uint32_t alignedPosition();
  Stream& stream_;
  std::vector<Entry> entries_;
};

// Numerator and denominator for x: x / 1 for whole numbers, otherwise the continued-fraction
// convergents until one lies within 5e-9 of x or the next would need more than 31 bits.
std::pair<std::uint32_t, std::uint32_t> tiffRational(double x);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> tiffWriter();

}  // namespace pelmora

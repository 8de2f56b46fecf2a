/*
 * Builds PDF documents with one image per page. PdfBuilder numbers indirect objects from 1 in the
 * order it adds them (catalog, resources and information first) and parks each page's coded
 * picture data in an unnamed temporary file. addPage assembles a page's objects aside and joins
 * them to the document only when the page is complete. end fills in the information and adds the
 * page tree, then writes the header, every object (copying stream data back from the temporary
 * file), the cross-reference table and the trailer to the output; no page may follow it. The
 * helpers around it place a picture on paper, run-length code data and turn values into PDF text.
 */
#include "codecs/pdf_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>

#include <png.h>

#include "codecs/ccitt_encoder.h"
#include "codecs/deflate_block.h"
#include "codecs/jpeg_writer.h"
#include "codecs/lzw_encoder.h"
#include "codecs/png_filter.h"
#include "image/convert.h"
#include "image/error.h"
#include "image/page_threads.h"

namespace pelmora {

// The local time of the call; tm_year counts from 1900 and tm_mon from 0, so both are shifted to
// calendar numbers.
LocalDateTime localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  LocalDateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.weekday = local.tm_wday;
  return t;
}

// ---------------------------------------------------------------------------------------------
// Placement

PdfPlacement pdfPlacement(int imageWidth, int imageHeight, int paperWidth, int paperHeight,
                          int margin) {
  if (imageWidth <= 0 || imageHeight <= 0)
    throw Error("An empty picture cannot be placed on a page");
  const std::int64_t m = margin;
  std::int64_t w = paperWidth, h = paperHeight;
  // Without a paper size the page is the picture plus the margins, so the scale comes out as 1.
  if (w < 1 || h < 1) {
    w = imageWidth + 2 * m;
    h = imageHeight + 2 * m;
  }
  const double boxW = static_cast<double>(w - 2 * m);
  const double boxH = static_cast<double>(h - 2 * m);
  // The largest scale that fits both sides into the box inside the margins. Worked: 1000 x 500 on
  // 612 x 792 with margin 50 gives a box of 512 x 692 and s = min(0.512, 1.384) = 0.512, so the
  // picture is drawn 512 x 256 with left 50 and top 742.
  const double s = std::min(boxW / imageWidth, boxH / imageHeight);
  // Halves go to the even neighbour (the default rounding mode).
  const auto scaled = [&](int size) {
    // Each drawn side is at least one unit, however small the scale.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::nearbyint(size * s)));
  };
  PdfPlacement p;
  p.pageWidth = w;
  p.pageHeight = h;
  p.drawnWidth = scaled(imageWidth);
  p.drawnHeight = scaled(imageHeight);
  p.left = m;
  // top is the upper edge of the box, in PDF coordinates that count up from the bottom.
  p.top = h - m;
  return p;
}

// ---------------------------------------------------------------------------------------------
// Run-length coding

namespace {
constexpr std::size_t kMaxGroup = 128;
constexpr std::size_t kLookahead = kMaxGroup + 1;  // a literal group looks one byte past itself
constexpr std::size_t kPendingChunk = 64 * 1024;
}  // namespace

// Codes groups from the front of pending_. Unless final, it stops once fewer than kLookahead bytes
// remain, so no group is cut at a chunk's end and chunked coding gives the same bytes as coding
// all at once. Runs of two or more become (257 - run, byte): A A A B C gives (254, A) and (1, B,
// C).
void RunLengthEncoder::codeGroups(bool final) {
  const std::uint8_t* p = pending_.data();
  const std::size_t n = pending_.size();
  std::size_t i = 0;
  while (i < n && (final || n - i >= kLookahead)) {
    std::size_t run = 1;
    while (run < kMaxGroup && i + run < n && p[i + run] == p[i]) ++run;
    if (run >= 2) {
      out_.push_back(static_cast<std::uint8_t>(257 - run));
      out_.push_back(p[i]);
      i += run;
      continue;
    }
    // A literal group ends at the first byte equal to the one after it, at the end of the
    // data, or at its greatest length.
    std::size_t length = 1;
    while (length < kMaxGroup && i + length < n && p[i + length - 1] != p[i + length]) ++length;
    out_.push_back(static_cast<std::uint8_t>(length - 1));
    out_.insert(out_.end(), p + i, p + i + length);
    i += length;
  }
  // Coded bytes leave the buffer; the rest wait for more data or for finish.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Coded bytes appear in the vector given at construction only once 64 KiB are pending, so a caller
// emptying it after each put often finds nothing yet.
void RunLengthEncoder::put(const std::uint8_t* data, std::size_t size) {
  pending_.insert(pending_.end(), data, data + size);
  if (pending_.size() >= kPendingChunk) codeGroups(false);
}

void RunLengthEncoder::finish() {
  codeGroups(true);
  // 128 is RunLengthDecode's end-of-data mark.
  out_.push_back(128);
}

// ---------------------------------------------------------------------------------------------
// Object texts

std::string pdfFixed2(double value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string text(buffer, r.ptr);
  // Small negatives such as -0.004 round to "-0.00", which is written as zero instead.
  if (text == "-0.00") text = "0.00";
  return text;
}

std::string pdfReal(double value) {
  // Whole values are written as integers, so 2.0 becomes "2"; the 9e15 bound keeps them among the
  // integers a double holds exactly. Others get two decimals, so 0.5 becomes "0.50".
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
    return std::to_string(static_cast<std::int64_t>(value));
  return pdfFixed2(value);
}

std::string pdfString(const std::string& text) {
  // A literal string: parentheses, the backslash and five control characters are escaped, and
  // every other byte, non-ASCII included, goes in as it is.
  std::string out = "(";
  for (const char c : text) {
    switch (c) {
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      default:
        out += c;
    }
  }
  out += ')';
  return out;
}

std::string pdfName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // Besides the unprintable bytes, '#' and the delimiters would end or change the name.
    if (c < 33 || c > 126 || std::strchr("#()<>[]{}/%", c) != nullptr) {
      // Worked: "a b" becomes /a#20b.
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

PdfValue PdfValue::integer(std::int64_t v) {
  PdfValue x;
  x.kind_ = Kind::Integer;
  x.integer_ = v;
  return x;
}
PdfValue PdfValue::real(double v) {
  PdfValue x;
  x.kind_ = Kind::Real;
  x.real_ = v;
  return x;
}
PdfValue PdfValue::boolean(bool v) {
  PdfValue x;
  x.kind_ = Kind::Boolean;
  // A boolean is held in integer_ as 1 or 0.
  x.integer_ = v ? 1 : 0;
  return x;
}
PdfValue PdfValue::string(std::string text) {
  PdfValue x;
  x.kind_ = Kind::String;
  x.text_ = std::move(text);
  return x;
}
PdfValue PdfValue::name(std::string name) {
  PdfValue x;
  x.kind_ = Kind::Name;
  x.text_ = std::move(name);
  return x;
}
PdfValue PdfValue::reference(int objectNumber) {
  PdfValue x;
  x.kind_ = Kind::Reference;
  // Only the object number is kept; writeTo always gives generation 0.
  x.integer_ = objectNumber;
  return x;
}
PdfValue PdfValue::array(std::vector<PdfValue> items) {
  PdfValue x;
  x.kind_ = Kind::Array;
  x.items_ = std::move(items);
  return x;
}
PdfValue PdfValue::dictionary() {
  PdfValue x;
  x.kind_ = Kind::Dictionary;
  return x;
}

// An existing key is replaced where it stands, else the entry is appended. Entries are written in
// this order, so the first set of a key fixes its place.
PdfValue& PdfValue::set(const std::string& key, PdfValue value) {
  if (PdfValue* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries_.emplace_back(key, std::move(value));
  return entries_.back().second;
}

PdfValue* PdfValue::find(const std::string& key) {
  for (auto& entry : entries_)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

void PdfValue::insert(std::size_t position, const std::string& key, PdfValue value) {
  // position is clamped to the end, and unlike set this adds the entry without looking for the
  // key.
  position = std::min(position, entries_.size());
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position),
                  {key, std::move(value)});
}

void PdfValue::push(PdfValue value) {
  items_.push_back(std::move(value));
}

void PdfValue::writeTo(std::string& out) const {
  switch (kind_) {
    case Kind::Integer:
      out += std::to_string(integer_);
      break;
    case Kind::Real:
      out += pdfReal(real_);
      break;
    case Kind::Boolean:
      out += integer_ ? "true" : "false";
      break;
    case Kind::String:
      out += pdfString(text_);
      break;
    case Kind::Name:
      out += pdfName(text_);
      break;
    case Kind::Reference:
      out += std::to_string(integer_);
      out += " 0 R";
      break;
    // Every item and entry is followed by a separator, so a MediaBox reads [0 0 612 792 ] and each
    // dictionary entry takes its own line.
    case Kind::Array:
      out += '[';
      for (const PdfValue& item : items_) {
        item.writeTo(out);
        out += ' ';
      }
      out += ']';
      break;
    case Kind::Dictionary:
      out += "<< ";
      for (const auto& [key, value] : entries_) {
        out += pdfName(key);
        out += ' ';
        value.writeTo(out);
        out += '\n';
      }
      out += ">>";
      break;
  }
}

std::string PdfValue::text() const {
  std::string out;
  writeTo(out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The document

namespace {

std::string systemReason() {
  // Reads errno, so it must run before any call that may change it, as the constructor does before
  // closing the descriptor.
  return std::strerror(errno);
}

// An unnamed file in the system's temporary folder, readable by the owner only. It never has a
// name in the folder (or loses it the moment it is made), so nothing is left behind however
// the program ends: the system reclaims it when the descriptor closes.
class TempDataFile : public Stream {
 public:
  TempDataFile() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
      throw Error("Could not find the system's temporary folder for the PDF document: " +
                  ec.message());
    // O_TMPFILE makes a file with no name in dir; where the filesystem cannot do that, open fails
    // and the named fallback is used.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Filesystems without unnamed files: create exclusively, then drop the name at once.
      std::string pattern = (dir / "pelmora-pdf-XXXXXX").string();
      fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      // The name goes at once, so from then on the file is as unnamed as with O_TMPFILE.
      if (fd >= 0) ::unlink(pattern.c_str());
    }
    if (fd < 0)
      throw Error("Could not create a temporary file in " + dir.string() +
                  " for the PDF document: " + systemReason());
    // From here the FILE owns the descriptor; the destructor's fclose closes both.
    file_ = ::fdopen(fd, "w+b");
    if (!file_) {
      const std::string why = systemReason();
      ::close(fd);
      throw Error("Could not open a temporary file for the PDF document: " + why);
    }
  }
  ~TempDataFile() override { std::fclose(file_); }
  TempDataFile(const TempDataFile&) = delete;
  TempDataFile& operator=(const TempDataFile&) = delete;

  void write(const void* data, std::size_t size) override {
    if (size > 0 && std::fwrite(data, 1, size, file_) != size)
      throw Error("Could not write the temporary file of the PDF document: " + systemReason());
  }
  // A short count, not an exception, reports the end or an error.
  std::size_t read(void* data, std::size_t size) override {
    return std::fread(data, 1, size, file_);
  }
  void seek(std::uint64_t position) override {
    if (::fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0)
      throw Error("Could not seek in the temporary file of the PDF document: " + systemReason());
  }
  std::uint64_t position() const override {
    const off_t at = ::ftello(file_);
    if (at < 0) throw Error("Could not read the temporary file's position: " + systemReason());
    return static_cast<std::uint64_t>(at);
  }
  std::uint64_t size() const override {
    // Buffered writes are flushed first so the size includes them; a failed fstat reports 0.
    std::fflush(file_);
    struct stat st {};
    if (::fstat(::fileno(file_), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Copies length bytes from offset to out.
  void copyTo(std::uint64_t offset, std::uint64_t length, Stream& out,
              std::vector<std::uint8_t>& buffer) {
    // This moves the file position, so whoever writes next must seek first; a read that falls
    // short of what was written throws.
    seek(offset);
    while (length > 0) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
      const std::size_t got = std::fread(buffer.data(), 1, want, file_);
      if (got != want)
        throw Error(
            "Could not read back the temporary file of the PDF document: " +
            (std::ferror(file_) ? systemReason() : std::string("it is shorter than written")));
      out.write(buffer.data(), got);
      length -= got;
    }
  }

 private:
  std::FILE* file_ = nullptr;
};

std::array<std::uint8_t, 16> randomFileId() {
  std::random_device device;
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); i += 4) {
    // Four draws of 32 bits each, stored low byte first.
    const std::uint32_t v = device();
    for (std::size_t b = 0; b < 4; ++b) id[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return id;
}

std::string twoDigits(int v) {
  // 7 becomes "07".
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// A /FlateDecode stream built row by row: one zlib stream that libdeflate compresses a piece at
// a time. Rows of whole bytes per sample (colour pages, soft masks) are filtered the way PNG
// filters them, each row's filter chosen as libpng chooses it, and the stream's /DecodeParms
// says so (/Predictor 15: every row begins with its filter type), which any PDF reader undoes
// like a PNG reader; it makes photographs and gradients markedly smaller. Bilevel rows go in
// as they are.
class FlateRows {
 public:
  // bytesPerPixel: 0 for rows taken as they are (bilevel), else the bytes of one pixel.
  FlateRows(Stream& out, int width, int height, std::size_t rowBytes, int bytesPerPixel)
      : rowBytes_(rowBytes),
        bytesPerPixel_(bytesPerPixel),
        filter_(PNG_ALL_FILTERS, width, height, std::max(bytesPerPixel, 1)),
        pieces_(kLevel, std::min(kDeflatePieceBytes, DeflateBlockLimit()),
                [&out](const std::uint8_t* data, std::size_t size) { out.write(data, size); },
                PageThreads()) {
    // Only filtered rows need the previous row, which the PNG filters work against.
    if (bytesPerPixel_ > 0) previous_.resize(rowBytes);
  }

  void add(const std::uint8_t* row) {
    if (bytesPerPixel_ == 0) {
      pieces_.add(row, rowBytes_);
      return;
    }
    // The filter writes the filter type byte and the filtered row into rowBytes_ + 1 bytes
    // reserved in pieces_, with null as the row above for the first row. The raw row is then kept
    // as the next row's row above.
    filter_.filter(row, started_ ? previous_.data() : nullptr, rowBytes_,
                   pieces_.next(rowBytes_ + 1));
    std::memcpy(previous_.data(), row, rowBytes_);
    started_ = true;
  }
  void finish() { pieces_.finish(); }

  // Names the filter in dict, with the predictor's parameters for filtered rows.
  void describe(PdfValue& dict, int width) const {
    dict.set("Filter", PdfValue::name("FlateDecode"));
    if (bytesPerPixel_ == 0) return;
    PdfValue parms = PdfValue::dictionary();
    parms.set("Predictor", PdfValue::integer(15));
    // Colors is the bytes per pixel at 8 bits each: 3 for RGB pictures and 1 for soft masks.
    parms.set("Colors", PdfValue::integer(bytesPerPixel_));
    parms.set("BitsPerComponent", PdfValue::integer(8));
    parms.set("Columns", PdfValue::integer(width));
    dict.set("DecodeParms", std::move(parms));
  }

 private:
  static constexpr int kLevel = 6;  // libdeflate's default level
  std::size_t rowBytes_;
  int bytesPerPixel_;
  PngRowFilter filter_;
  DeflatePieces pieces_;
  std::vector<std::uint8_t> previous_;
  bool started_ = false;
};

// A numbered object: a direct value, or a stream whose data lies in memory or in the
// temporary file.
struct IndirectObject {
  PdfValue value;
  bool isStream = false;
  std::string data;  // in-memory stream data
  // With inTemp the stream's bytes are the tempLength bytes at tempOffset in the temporary file;
  // without it they are data.
  bool inTemp = false;
  std::uint64_t tempOffset = 0;
  std::uint64_t tempLength = 0;
};

// The constructor adds these three first, which fixes their numbers.
constexpr int kCatalog = 1, kResources = 2, kInfo = 3;
constexpr std::uint64_t kMaxXrefOffset = 9999999999ULL;  // ten digits

class PdfBuilder : public DocumentWriter {
 public:
  PdfBuilder(std::unique_ptr<Stream> out, const IOParams& params, PdfDocumentHooks hooks)
      : out_(std::move(out)),
        hooks_(std::move(hooks)),
        temp_(std::make_unique<TempDataFile>()),
        texts_{{{"Title", params.PdfTitle},
                {"Author", params.PdfAuthor},
                {"Subject", params.PdfSubject},
                {"Keywords", params.PdfKeywords},
                {"Creator", params.PdfCreator},
                {"Producer", params.PdfProducer}}} {
    // Missing hooks fall back to the local clock and a random file identifier.
    if (!hooks_.clock) hooks_.clock = localNow;
    if (!hooks_.fileId) hooks_.fileId = randomFileId;
    PdfValue catalog = PdfValue::dictionary();
    catalog.set("Type", PdfValue::name("Catalog"));
    add(catalog);
    PdfValue resources = PdfValue::dictionary();
    resources.set("ProcSet", PdfValue::array({PdfValue::name("PDF"), PdfValue::name("ImageB")}));
    resources.set("XObject", PdfValue::dictionary());
    resources.set("Font", PdfValue::dictionary());
    resources.set("ExtGState", PdfValue::dictionary());
    add(resources);
    add(PdfValue::dictionary());  // information, filled at the end
  }

  WritePlan addPage(const ImageBuffer& image, const IOParams& params,
                    ProgressRecord& progress) override;
  void end(ProgressRecord& progress) override;

 private:
  // Returns the new object's number; object n sits at index n - 1, as object() assumes.
  int add(PdfValue value) {
    IndirectObject o;
    o.value = std::move(value);
    objects_.push_back(std::move(o));
    return static_cast<int>(objects_.size());
  }
  PdfValue& object(int number) { return objects_[static_cast<std::size_t>(number - 1)].value; }

  // Writes the picture's coded data to the temporary file at its current position and
  // describes it in dict. Returns false when the save was stopped.
  bool writeColour(const ImageBuffer& work, PdfCompression compression, const IOParams& params,
                   ProgressRecord& progress, PdfValue& dict);
  bool writeBilevel(const ImageBuffer& work, PdfCompression compression, const IOParams& params,
                    ProgressRecord& progress, PdfValue& dict);
  bool rows(const ImageBuffer& work, ProgressRecord& progress,
            const std::function<void(int y)>& perRow);

  std::unique_ptr<Stream> out_;
  PdfDocumentHooks hooks_;
  std::unique_ptr<TempDataFile> temp_;
  // The document information entries, as the record held them when the document began.
  std::array<std::pair<const char*, std::string>, 6> texts_;
  std::uint64_t tempEnd_ = 0;  // the temporary file's bytes that belong to added pages
  std::vector<IndirectObject> objects_;
  std::vector<int> pages_;
  int xobjectCount_ = 0;
  std::array<bool, 256> fillStates_{};  // opacity states already in the resources
  bool ended_ = false;
};

bool PdfBuilder::rows(const ImageBuffer& work, ProgressRecord& progress,
                      const std::function<void(int y)>& perRow) {
  const int height = work.height();
  progress.perRow = 100.0 / height;
  int lastPercent = -1;
  for (int y = 0; y < height; ++y) {
    // A stop is checked before each row, and a percentage goes out only when it changes. Worked
    // for 300 rows: the first two rows give 0 and the third gives 1.
    if (progress.aborted()) return false;
    perRow(y);
    const int percent = static_cast<int>(static_cast<std::int64_t>(y + 1) * 100 / height);
    if (percent != lastPercent) {
      lastPercent = percent;
      progress.report(percent);
    }
  }
  return true;
}

// The coding a page's picture gets: a bilevel page asked for JPEG takes Group 3, a colour
// page takes JPEG, LZW, run-length and Flate coding and otherwise goes plain.
PdfCompression storedCompression(PdfCompression asked, bool bilevel) {
  if (bilevel) return asked == PdfCompression::Jpeg ? PdfCompression::Group3TwoD : asked;
  return asked == PdfCompression::Jpeg || asked == PdfCompression::Lzw ||
                 asked == PdfCompression::RunLength || asked == PdfCompression::Flate
             ? asked
             : PdfCompression::None;
}

TiffLzwEncoderHook lzwHook(const IOParams& params) {
  // The record's hook wins, then the process-wide default, then the built-in coder when the
  // default was set to null.
  if (params.TiffLzwEncoder) return params.TiffLzwEncoder;
  if (defaultTiffLzwEncoder()) return defaultTiffLzwEncoder();
  return TiffLzwEncode;
}

bool PdfBuilder::writeColour(const ImageBuffer& work, PdfCompression compression,
                             const IOParams& params, ProgressRecord& progress, PdfValue& dict) {
  const int width = work.width();
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  // The picture's rows hold three bytes per pixel, blue first, while DeviceRGB wants red first.
  const auto toRgb = [&](int y) {
    const std::uint8_t* src = work.scanLine(y);
    for (int x = 0; x < width; ++x) {
      rgb[3 * x] = src[3 * x + 2];
      rgb[3 * x + 1] = src[3 * x + 1];
      rgb[3 * x + 2] = src[3 * x];
    }
  };
  bool done = true;
  switch (compression) {
    case PdfCompression::RunLength: {
      std::vector<std::uint8_t> coded;
      RunLengthEncoder rle(coded);
      done = rows(work, progress, [&](int y) {
        toRgb(y);
        rle.put(rgb.data(), rgb.size());
        // Whatever the coder has produced so far goes to the temporary file and the vector is
        // emptied; bytes still pending inside the coder come out in finish.
        temp_->write(coded.data(), coded.size());
        coded.clear();
      });
      if (!done) return false;
      rle.finish();
      temp_->write(coded.data(), coded.size());
      dict.set("Filter", PdfValue::array({PdfValue::name("RunLengthDecode")}));
      dict.set("ColorSpace", PdfValue::name("DeviceRGB"));
      break;
    }
    case PdfCompression::Lzw: {
      const TiffLzwEncoderHook lzw = lzwHook(params);
      LzwStatePtr state;
      done = rows(work, progress, [&](int y) {
        toRgb(y);
        lzw(rgb.data(), rgb.size(), *temp_, state);
      });
      if (!done) return false;
      // A null row ends the LZW stream and releases its state.
      lzw(nullptr, 0, *temp_, state);
      dict.set("Filter", PdfValue::name("LZWDecode"));
      dict.set("ColorSpace", PdfValue::name("DeviceRGB"));
      break;
    }
    case PdfCompression::Flate: {
      FlateRows flate(*temp_, width, work.height(), rgb.size(), 3);
      done = rows(work, progress, [&](int y) {
        toRgb(y);
        flate.add(rgb.data());
      });
      if (!done) return false;
      flate.finish();
      flate.describe(dict, width);
      dict.set("ColorSpace", PdfValue::name("DeviceRGB"));
      break;
    }
    case PdfCompression::Jpeg: {
      // The soft mask carries the alpha plane, so the colours go in as they are: blending them
      // over white as well would lighten every partly transparent pixel twice.
      const ImageBuffer* pixels = &work;
      // Alpha is stripped from a copy, so work stays untouched.
      ImageBuffer opaque;
      if (work.hasAlphaChannel()) {
        opaque = work;
        opaque.removeAlphaChannel(false);
        pixels = &opaque;
      }
      // The JPEG writer codes straight into the temporary file at its current position.
      WriteJpegStream(*temp_, *pixels, params, progress);
      if (progress.aborted()) return false;
      dict.set("Filter", PdfValue::name("DCTDecode"));
      // JpegColorSpace 1 maps to DeviceGray, 3 and 4 map to DeviceCMYK with an inverting Decode,
      // and anything else maps to DeviceRGB.
      if (params.JpegColorSpace == 1) {
        dict.set("ColorSpace", PdfValue::name("DeviceGray"));
      } else if (params.JpegColorSpace == 3 || params.JpegColorSpace == 4) {
        // Four-component data is ink, stored the Adobe way (0 = full ink).
        dict.set("ColorSpace", PdfValue::name("DeviceCMYK"));
        std::vector<PdfValue> decode;
        for (int i = 0; i < 4; ++i) {
          decode.push_back(PdfValue::integer(1));
          decode.push_back(PdfValue::integer(0));
        }
        // [1 0 1 0 1 0 1 0 ] maps each stored 0 to full ink.
        dict.set("Decode", PdfValue::array(std::move(decode)));
      } else {
        dict.set("ColorSpace", PdfValue::name("DeviceRGB"));
      }
      break;
    }
    default:
      done = rows(work, progress, [&](int y) {
        toRgb(y);
        temp_->write(rgb.data(), rgb.size());
      });
      if (!done) return false;
      dict.set("ColorSpace", PdfValue::name("DeviceRGB"));
      break;
  }
  dict.set("BitsPerComponent", PdfValue::integer(8));
  return true;
}

bool PdfBuilder::writeBilevel(const ImageBuffer& work, PdfCompression compression,
                              const IOParams& params, ProgressRecord& progress, PdfValue& dict) {
  const int width = work.width();
  const int height = work.height();
  // Worked: width 1001 gives 126 bytes per row.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
  // K is -1 for pure two-dimensional Group 4 and 1 for Group 3 mixing one- and two-dimensional
  // rows; the data is declared without end-of-line codes or byte alignment.
  const auto faxParams = [&](int k) {
    PdfValue p = PdfValue::dictionary();
    p.set("K", PdfValue::integer(k));
    p.set("BlackIs1", PdfValue::boolean(true));
    p.set("Columns", PdfValue::integer(width));
    p.set("Rows", PdfValue::integer(height));
    p.set("EndOfLine", PdfValue::boolean(false));
    p.set("Uncompressed", PdfValue::boolean(true));
    p.set("EncodedByteAlign", PdfValue::boolean(false));
    p.set("EndOfBlock", PdfValue::boolean(false));
    return p;
  };
  switch (compression) {
    case PdfCompression::RunLength: {
      std::vector<std::uint8_t> coded;
      RunLengthEncoder rle(coded);
      if (!rows(work, progress, [&](int y) {
            rle.put(work.scanLine(y), rowBytes);
            temp_->write(coded.data(), coded.size());
            coded.clear();
          }))
        return false;
      rle.finish();
      temp_->write(coded.data(), coded.size());
      dict.set("Filter", PdfValue::array({PdfValue::name("RunLengthDecode")}));
      break;
    }
    case PdfCompression::Group4:
    case PdfCompression::Group3TwoD: {
      // Rows go in as stored (1 = white) and are declared /BlackIs1: the same picture.
      const bool g4 = compression == PdfCompression::Group4;
      CcittState state;
      const auto code = [&](const std::uint8_t* row) {
        if (g4)
          CcittG4Row(row, width, *temp_, kFillMsbFirst, state);
        else
          CcittG3TwoDRow(row, width, *temp_, kFillMsbFirst, state);
      };
      if (!rows(work, progress, [&](int y) { code(work.scanLine(y)); })) return false;
      // A null row ends the fax stream.
      code(nullptr);
      dict.set("Filter", PdfValue::name("CCITTFaxDecode"));
      dict.set("DecodeParms", faxParams(g4 ? -1 : 1));
      break;
    }
    case PdfCompression::Lzw: {
      const TiffLzwEncoderHook lzw = lzwHook(params);
      LzwStatePtr state;
      if (!rows(work, progress, [&](int y) { lzw(work.scanLine(y), rowBytes, *temp_, state); }))
        return false;
      lzw(nullptr, 0, *temp_, state);
      dict.set("Filter", PdfValue::name("LZWDecode"));
      break;
    }
    case PdfCompression::Flate: {
      FlateRows flate(*temp_, width, height, rowBytes, 0);
      if (!rows(work, progress, [&](int y) { flate.add(work.scanLine(y)); })) return false;
      flate.finish();
      flate.describe(dict, width);
      break;
    }
    default:
      if (!rows(work, progress, [&](int y) { temp_->write(work.scanLine(y), rowBytes); }))
        return false;
      break;
  }
  // Every bilevel coding is declared as one-bit DeviceGray.
  dict.set("ColorSpace", PdfValue::name("DeviceGray"));
  dict.set("BitsPerComponent", PdfValue::integer(1));
  return true;
}

WritePlan PdfBuilder::addPage(const ImageBuffer& image, const IOParams& params,
                              ProgressRecord& progress) {
  if (ended_) throw Error("The PDF document is already finished; no page can be added");
  if (image.empty()) throw Error("An empty picture cannot become a PDF page");

  WritePlan plan;
  plan.handed = image.pixelFormat();
  ImageBuffer converted;
  // documentPageImage returns the picture itself or a converted copy held in converted, and
  // records its choices in plan.
  const ImageBuffer* work = &documentPageImage(image, converted, plan);
  const bool bilevel = work->pixelFormat() == pf1g;
  plan.pdfCompression = storedCompression(params.PdfCompressionKind, bilevel);

  const PdfPlacement place = pdfPlacement(work->width(), work->height(), params.PdfPaperWidth,
                                          params.PdfPaperHeight, params.PdfMargin);

  // Everything below is built aside and joins the document only when the page is complete, so
  // a stopped or failed page leaves the document as it was.
  int next = static_cast<int>(objects_.size()) + 1;
  int nextXObject = xobjectCount_;
  // Numbers are handed out in the order objects_ will receive them: content, page, then the mask
  // when there is alpha, the picture, and the profile when there is one. Object n lives at index n
  // - 1, so the pushes at the end must keep this order.
  const int contentNumber = next++;
  const int pageNumber = next++;
  std::vector<IndirectObject> added;

  // Writing starts at the end of the last joined page, so bytes that a stopped or failed page left
  // behind are written over.
  temp_->seek(tempEnd_);
  IndirectObject mask;
  int maskNumber = 0;
  // Bilevel pictures get no soft mask.
  const ImageBuffer* alpha = bilevel ? nullptr : work->alphaChannelOrNull();
  if (alpha) {
    maskNumber = next++;
    ++nextXObject;
    mask.isStream = mask.inTemp = true;
    mask.value = PdfValue::dictionary();
    // Length is a placeholder kept first in the dictionary; end writes the real length.
    mask.value.set("Length", PdfValue::integer(0));
    mask.value.set("Type", PdfValue::name("XObject"));
    mask.value.set("Subtype", PdfValue::name("Image"));
    mask.value.set("ColorSpace", PdfValue::name("DeviceGray"));
    mask.value.set("BitsPerComponent", PdfValue::integer(8));
    mask.value.set("Width", PdfValue::integer(alpha->width()));
    mask.value.set("Height", PdfValue::integer(alpha->height()));
    mask.tempOffset = temp_->position();
    // One byte per alpha sample, matching the 8-bit DeviceGray mask.
    const std::size_t bytes = static_cast<std::size_t>(alpha->width());
    // The Flate choice is lossless and compresses the soft mask as well; the other choices
    // keep it plain.
    std::optional<FlateRows> flate;
    if (*plan.pdfCompression == PdfCompression::Flate)
      flate.emplace(*temp_, alpha->width(), alpha->height(), bytes, 1);
    for (int y = 0; y < alpha->height(); ++y) {
      // A stop returns before anything joins the document; the mask bytes lie past tempEnd_.
      if (progress.aborted()) return plan;
      if (flate)
        flate->add(alpha->scanLine(y));
      else
        temp_->write(alpha->scanLine(y), bytes);
    }
    if (flate) {
      flate->finish();
      flate->describe(mask.value, alpha->width());
    }
    mask.tempLength = temp_->position() - mask.tempOffset;
  }

  IndirectObject picture;
  picture.isStream = picture.inTemp = true;
  picture.value = PdfValue::dictionary();
  picture.value.set("Length", PdfValue::integer(0));
  picture.tempOffset = temp_->position();
  const bool done = bilevel
                        ? writeBilevel(*work, *plan.pdfCompression, params, progress, picture.value)
                        : writeColour(*work, *plan.pdfCompression, params, progress, picture.value);
  // A stop inside the JPEG writer is caught here too.
  if (!done || progress.aborted()) return plan;
  picture.tempLength = temp_->position() - picture.tempOffset;
  // Type and Subtype go ahead of Length and the filter entries.
  picture.value.insert(0, "Type", PdfValue::name("XObject"));
  picture.value.insert(1, "Subtype", PdfValue::name("Image"));
  picture.value.set("Width", PdfValue::integer(work->width()));
  picture.value.set("Height", PdfValue::integer(work->height()));
  if (maskNumber) picture.value.set("SMask", PdfValue::reference(maskNumber));
  const int pictureNumber = next++;

  // RGB pixels described by a colour profile: an ICCBased colour space carries it.
  IndirectObject profile;
  int profileNumber = 0;
  const PdfValue* space = picture.value.find("ColorSpace");
  // Only pictures whose colour space is the plain name DeviceRGB get the profile, so grey and CMYK
  // JPEG pages do not; the profile's bytes are stored as they are.
  if (!params.IccProfile.empty() && space && space->text() == PdfValue::name("DeviceRGB").text()) {
    profileNumber = next++;
    profile.isStream = profile.inTemp = true;
    profile.value = PdfValue::dictionary();
    profile.value.set("Length", PdfValue::integer(0));
    profile.value.set("N", PdfValue::integer(3));
    profile.value.set("Alternate", PdfValue::name("DeviceRGB"));
    profile.tempOffset = temp_->position();
    temp_->write(params.IccProfile.data(), params.IccProfile.size());
    profile.tempLength = temp_->position() - profile.tempOffset;
    picture.value.set("ColorSpace", PdfValue::array({PdfValue::name("ICCBased"),
                                                     PdfValue::reference(profileNumber)}));
  }
  // Names run lm0, lm1 and so on, and a mask uses up a number too: the first page of a document,
  // when it has alpha, is named lm1 and the next page starts from 2.
  const std::string pictureName = "lm" + std::to_string(nextXObject++);

  // The opacity state of the picture: full opacity, entered once per document.
  const int opacity = 255;
  // Gives GSF255.
  const std::string stateName = "GSF" + std::to_string(opacity);

  IndirectObject content;
  content.isStream = true;
  content.value = PdfValue::dictionary();
  content.value.set("Length", PdfValue::integer(0));
  const double x = place.left;
  const double y = place.top;
  const double w = static_cast<double>(place.drawnWidth);
  const double h = static_cast<double>(place.drawnHeight);
  // The three transforms map the image's unit square onto the drawn box: move to the box's centre,
  // scale to w by h, then shift back half a unit. Worked with left 50, top 742, w 512 and h 256:
  // the centre is 306, 614, and the picture covers x 50 to 562 and y 486 to 742.
  content.data = "\nq";
  content.data += "\n1. 0. 0. 1. " + pdfFixed2(x + w / 2) + " " + pdfFixed2(y - h / 2) + " cm";
  content.data += "\n" + pdfFixed2(w) + " 0. 0. " + pdfFixed2(h) + " 0. 0. cm";
  content.data += "\n1. 0. 0. 1. " + pdfFixed2(-0.5) + " " + pdfFixed2(-0.5) + " cm";
  content.data += "\n/" + stateName + " gs";
  content.data += "\n/" + pictureName + " Do";
  content.data += "\nQ";

  IndirectObject page;
  page.value = PdfValue::dictionary();
  page.value.set("Type", PdfValue::name("Page"));
  // Every page shares the resources object.
  page.value.set("Resources", PdfValue::reference(kResources));
  page.value.set("MediaBox", PdfValue::array({PdfValue::integer(0), PdfValue::integer(0),
                                              PdfValue::integer(place.pageWidth),
                                              PdfValue::integer(place.pageHeight)}));
  page.value.set("Contents", PdfValue::reference(contentNumber));

  // The page is complete: it joins the document.
  objects_.push_back(std::move(content));
  objects_.push_back(std::move(page));
  if (maskNumber) objects_.push_back(std::move(mask));
  objects_.push_back(std::move(picture));
  if (profileNumber) objects_.push_back(std::move(profile));
  pages_.push_back(pageNumber);
  xobjectCount_ = nextXObject;
  // The page's temporary bytes now belong to the document.
  tempEnd_ = temp_->position();
  PdfValue& resources = object(kResources);
  // The soft mask is reached through SMask, so only the picture is named in the resources.
  resources.find("XObject")->set(pictureName, PdfValue::reference(pictureNumber));
  // The opacity state enters the shared resources once; pdfReal writes its ca as 1.
  if (!fillStates_[opacity]) {
    fillStates_[opacity] = true;
    PdfValue state = PdfValue::dictionary();
    state.set("ca", PdfValue::real(opacity / 255.0));
    resources.find("ExtGState")->set(stateName, std::move(state));
  }
  return plan;
}

void PdfBuilder::end(ProgressRecord& progress) {
  if (ended_) throw Error("The PDF document is already finished");
  // Set before anything else, so a second end or a later addPage throws even after a failure
  // below.
  ended_ = true;

  PdfValue& info = object(kInfo);
  for (const auto& [key, text] : texts_)
    if (!text.empty()) info.set(key, PdfValue::string(text));
  const LocalDateTime now = hooks_.clock();
  // Written as D: followed by the year and two digits each for month, day, hour, minute and
  // second, with no time zone.
  info.set("CreationDate", PdfValue::string("D:" + std::to_string(now.year) + twoDigits(now.month) +
                                            twoDigits(now.day) + twoDigits(now.hour) +
                                            twoDigits(now.minute) + twoDigits(now.second)));

  // The page tree takes the number after all existing objects, and each page gets its Parent
  // before the tree is added.
  const int pagesNumber = static_cast<int>(objects_.size()) + 1;
  PdfValue kids = PdfValue::array();
  for (const int page : pages_) {
    kids.push(PdfValue::reference(page));
    object(page).set("Parent", PdfValue::reference(pagesNumber));
  }
  PdfValue pages = PdfValue::dictionary();
  pages.set("Type", PdfValue::name("Pages"));
  pages.set("Kids", std::move(kids));
  pages.set("Count", PdfValue::integer(static_cast<std::int64_t>(pages_.size())));
  add(std::move(pages));
  object(kCatalog).set("Pages", PdfValue::reference(pagesNumber));

  Stream& out = *out_;
  // Offsets count from the stream's start, so bytes already on the stream are counted too.
  std::uint64_t at = out.position();
  const auto put = [&](const std::string& text) {
    out.write(text.data(), text.size());
    at += text.size();
  };
  put("%PDF-1.4\n");
  // A comment line of bytes above 127, which marks the file as binary to readers.
  put(std::string("%\xC8\xD2\xF0\xFE\n"));

  std::vector<std::uint64_t> offsets;
  offsets.reserve(objects_.size());
  std::vector<std::uint8_t> buffer(1 << 20);
  std::string text;
  int lastPercent = -1;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    IndirectObject& o = objects_[i];
    offsets.push_back(at);
    text = std::to_string(i + 1) + " 0 obj\n";
    if (o.isStream) {
      const std::uint64_t length = o.inTemp ? o.tempLength : o.data.size();
      // The placeholder Length becomes the real length of the data.
      o.value.set("Length", PdfValue::integer(static_cast<std::int64_t>(length)));
      o.value.writeTo(text);
      text += "\nstream\n";
      if (o.inTemp) {
        // Temporary data bypasses put, so at is advanced by hand; the dictionary text goes out
        // first and the string is reused.
        put(text);
        temp_->copyTo(o.tempOffset, o.tempLength, out, buffer);
        at += o.tempLength;
        text.clear();
      } else {
        text += o.data;
      }
      text += "\nendstream";
    } else {
      o.value.writeTo(text);
    }
    text += "\nendobj\n";
    put(text);
    const int percent = static_cast<int>((i + 1) * 100 / objects_.size());
    if (percent != lastPercent) {
      lastPercent = percent;
      progress.report(percent);
    }
  }
  // Checked once all objects are out: every offset is at most at, so all of them fit in ten
  // digits.
  if (at > kMaxXrefOffset)
    throw Error("The PDF document would be larger than its cross-reference table can address");

  const std::uint64_t xref = at;
  const std::string count = std::to_string(objects_.size() + 1);
  // Entry 0 is the free head with generation 65535. Each object then gets a 20-byte line in number
  // order, and the count includes entry 0.
  text = "xref\n0 " + count + "\n0000000000 65535 f \n";
  char entry[32];
  for (const std::uint64_t offset : offsets) {
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(offset));
    text += entry;
  }
  // Both halves of /ID are the same 32 hex digits.
  const std::array<std::uint8_t, 16> id = hooks_.fileId();
  std::string idText = "<";
  static const char kHex[] = "0123456789ABCDEF";
  for (const std::uint8_t b : id) {
    idText += kHex[b >> 4];
    idText += kHex[b & 15];
  }
  idText += ">";
  text += "trailer\n<< /Size " + count + "\n/Root 1 0 R\n/Info " + std::to_string(kInfo) +
          " 0 R\n/ID [" + idText + " " + idText + "]>>\nstartxref\n" + std::to_string(xref) +
          "\n%%EOF\n";
  put(text);
  out.flush();
  temp_.reset();  // the parked data is no longer needed
}

}  // namespace

std::unique_ptr<DocumentWriter> BeginPdfDocumentStream(std::unique_ptr<Stream> out,
                                                       const IOParams& params,
                                                       PdfDocumentHooks hooks) {
  // Creating the builder makes the temporary file, which may throw Error.
  return std::make_unique<PdfBuilder>(std::move(out), params, std::move(hooks));
}

std::unique_ptr<DocumentWriter> BeginPdfDocumentStream(std::unique_ptr<Stream> out,
                                                       const IOParams& params) {
  // Default hooks: the local clock and a random identifier.
  return BeginPdfDocumentStream(std::move(out), params, PdfDocumentHooks{});
}

namespace {

// The registry's PDF writer; each document starts through BeginPdfDocumentStream.
class PdfWriter : public DocumentImageWriter {
 public:
  std::unique_ptr<DocumentWriter> beginDocument(std::unique_ptr<Stream> out,
                                                const IOParams& params) const override {
    return BeginPdfDocumentStream(std::move(out), params);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> pdfWriter() {
  return std::make_shared<const PdfWriter>();
}

}  // namespace pelmora

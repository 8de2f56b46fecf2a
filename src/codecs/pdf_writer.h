#pragma once
// PDF 1.4 output, one page per picture, built as a tree of numbered objects and written in one
// pass when the document ends. Pixel data never stays in memory: each image stream goes to a
// temporary file as soon as it is coded and is copied into the document at the end.
//
// Page layout: the paper (PdfPaperWidth x PdfPaperHeight points; either below 1 gives a page of
// the picture's size plus the margins) keeps a margin of PdfMargin on every side, and the
// picture is scaled, up or down with its aspect ratio kept, into the top-left corner of what
// is left. PdfCompressionKind: none, run-length, CCITT Group 4 and CCITT Group 3
// two-dimensional (bilevel only; colour pages go plain), JPEG (colour; bilevel pages take Group
// 3), LZW, Flate (every page kind, lossless; colour rows with PNG predictors, and the soft mask
// compressed too). The compression a page got is in its write plan. An alpha plane becomes a
// soft mask.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/document_writer.h"
#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {

// A local calendar date and time, as documents stamp it.
struct LocalDateTime {
  int year = 2000, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int weekday = 6;  // 0 = Sunday
};
LocalDateTime localNow();

// What a document takes from the world outside; tests replace both.
struct PdfDocumentHooks {
  std::function<LocalDateTime()> clock;                  // default: localNow
  std::function<std::array<std::uint8_t, 16>()> fileId;  // default: 16 random bytes
};

// The document information entries (PdfTitle ...) are taken from params as the document begins.
std::unique_ptr<DocumentWriter> BeginPdfDocumentStream(std::unique_ptr<Stream> out,
                                                       const IOParams& params,
                                                       PdfDocumentHooks hooks);

// Where a page's picture lands, in points, with the page's own size.
struct PdfPlacement {
  std::int64_t pageWidth = 0, pageHeight = 0;
  std::int64_t drawnWidth = 0, drawnHeight = 0;
  std::int64_t left = 0,
               top = 0;  // the picture's top-left corner, measured from the page's bottom-left
};
PdfPlacement pdfPlacement(int imageWidth, int imageHeight, int paperWidth, int paperHeight,
                          int margin);

// The run-length scheme of PDF's /RunLengthDecode (also used by the PostScript writer): runs of
// 2 to 128 equal bytes become (257 - run, byte); any other stretch becomes literal groups of at
// most 128 bytes, (length - 1, bytes...), each ending at the first byte that equals its
// successor. Bytes may be handed over in pieces; finish() codes what is left and writes the
// end byte 128. Coded bytes are appended to the vector given.
class RunLengthEncoder {
 public:
  explicit RunLengthEncoder(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(const std::uint8_t* data, std::size_t size);
  void finish();

 private:
  // Codes groups from pending_ while enough bytes follow to decide each one.
  void codeGroups(bool final);

  std::vector<std::uint8_t>& out_;
  std::vector<std::uint8_t> pending_;
};

// The text forms of PDF objects. Reals: an integer when there is no fraction, otherwise two
// decimals with a point, whatever the locale.
std::string pdfReal(double value);
// Two decimals with a point, always (the content stream's numbers).
std::string pdfFixed2(double value);
std::string pdfString(const std::string& text);
std::string pdfName(const std::string& name);

// A direct PDF object: integer, real, boolean, string, name, array, dictionary or reference.
class PdfValue {
 public:
  enum class Kind { Integer, Real, Boolean, String, Name, Array, Dictionary, Reference };

  static PdfValue integer(std::int64_t v);
  static PdfValue real(double v);
  static PdfValue boolean(bool v);
  static PdfValue string(std::string text);
  static PdfValue name(std::string name);
  static PdfValue reference(int objectNumber);
  static PdfValue array(std::vector<PdfValue> items = {});
  static PdfValue dictionary();

  Kind kind() const { return kind_; }
  // Dictionaries: replaces the value of an existing key in place, otherwise appends the entry.
  PdfValue& set(const std::string& key, PdfValue value);
  PdfValue* find(const std::string& key);
  // Dictionaries: puts an entry at the given position (0 = first).
  void insert(std::size_t position, const std::string& key, PdfValue value);
  // Arrays.
  void push(PdfValue value);

  void writeTo(std::string& out) const;
  std::string text() const;

 private:
  Kind kind_ = Kind::Integer;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
  std::vector<PdfValue> items_;
  std::vector<std::pair<std::string, PdfValue>> entries_;
};

// The writer of the format registry.
std::shared_ptr<const ImageWriter> pdfWriter();

}  // namespace pelmora

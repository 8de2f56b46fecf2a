/*
 * Writes a multi-page Level 2 PostScript document to a stream. The PsDocument constructor writes
 * the header and remembers where its page-count comment sits. Each addPage builds the whole page
 * in memory, writes it after the last complete page, then rewrites the fixed-width count in place.
 * end writes the trailer at that same mark and cuts off anything beyond it. RowProgress turns
 * finished rows into percentages and passes on cancellation, and PsWriter reaches the document
 * through BeginPsDocumentStream, which stamps the local time.
 */
#include "codecs/ps_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "codecs/ascii85.h"
#include "codecs/ccitt_encoder.h"
#include "codecs/jpeg_writer.h"
#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

// The weekday and month are clamped into the tables rather than indexing past them: weekday 0 is
// Sunday and month 1 is January. Day, hour, minute and second are padded to two digits, but the
// year is not.
std::string psCreationDate(const LocalDateTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Pads only one-character results: 7 becomes "07", while 12 or -5 stay as they are.
  const auto two = [](int v) {
    const std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
  };
  const std::string day = kDays[std::clamp(t.weekday, 0, 6)];
  const std::string month = kMonths[std::clamp(t.month, 1, 12) - 1];
  return day + " " + month + " " + two(t.day) + " " + two(t.hour) + ":" + two(t.minute) + ":" +
         two(t.second) + " " + std::to_string(t.year);
}

namespace {

// Every header and page line ends with CR LF, and the ASCII85 encoder takes the same ending for
// its own line breaks.
constexpr const char* kEol = "\r\n";
// The page count always has this width, so each rewrite covers the earlier one exactly and never
// shifts the bytes after it.
constexpr int kPageCountField = 6;
constexpr int kMaxPages = 999999;  // what the six-character field can hold

// Right-pads with spaces, so 12 becomes "12" followed by four spaces; a longer number is not cut.
std::string padded(int n) {
  std::string s = std::to_string(n);
  s.resize(std::max<std::size_t>(s.size(), kPageCountField), ' ');
  return s;
}

// A title goes into a comment line: a line break inside it would end the comment and put the
// rest of the title into the program.
std::string commentSafe(std::string text) {
  // Bytes below 32 and DEL become spaces, while bytes from 128 upward are kept.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return text;
}

class PsDocument : public DocumentWriter {
 public:
  PsDocument(std::unique_ptr<Stream> out, const IOParams& params, const LocalDateTime& now)
      : out_(std::move(out)) {
    std::string header;
    const auto line = [&](const std::string& text) { header += text + kEol; };
    line("%!PS-Adobe-3.0");
    line("%%Creator: Pelmora");
    line("%%Title: " + commentSafe(params.PsTitle));
    line("%%CreationDate: " + psCreationDate(now));
    line("%%DocumentData: Clean7Bit");
    line("%%LanguageLevel: 2");
    // The offset counts from the stream's current position, not from zero, so the document may
    // begin partway into a stream.
    const std::uint64_t start = out_->position();
    // The header string at this point holds exactly the bytes that come before the %%Pages line.
    pageCountAt_ = start + header.size();
    line("%%Pages: " + padded(0));
    line("%%BoundingBox: 0 0 " + std::to_string(std::int64_t{params.PsPaperWidth} - 1) + " " +
         std::to_string(std::int64_t{params.PsPaperHeight} - 1));
    line("%%EndComments");
    out_->write(header.data(), header.size());
    // Marks where the first page, or the trailer of a document with no pages, will be written.
    endOfLastPage_ = start + header.size();
  }

  WritePlan addPage(const ImageBuffer& image, const IOParams& params,
                    ProgressRecord& progress) override;
  void end(ProgressRecord& progress) override;

 private:
  std::unique_ptr<Stream> out_;
  // The offset of the %%Pages line, which addPage overwrites after each page.
  std::uint64_t pageCountAt_ = 0;
  // The offset just after the last complete page; both the next page and the trailer start here.
  std::uint64_t endOfLastPage_ = 0;
  int pages_ = 0;
  bool ended_ = false;
};

// Reports progress per row and tells whether the save goes on.
class RowProgress {
 public:
  RowProgress(ProgressRecord& progress, int rows) : progress_(progress), rows_(rows) {
    // The share of the whole that one row stands for, e.g. 0.5 for 200 rows.
    progress_.perRow = 100.0 / rows;
  }
  bool stopped() const { return progress_.aborted(); }
  void done(int y) {
    // The product is taken in 64 bits so that tall pictures cannot overflow. With 200 rows, y = 49
    // gives 25. A percentage is reported only when it changes.
    const int percent = static_cast<int>(static_cast<std::int64_t>(y + 1) * 100 / rows_);
    if (percent != last_) {
      last_ = percent;
      progress_.report(percent);
    }
  }

 private:
  ProgressRecord& progress_;
  int rows_;
  int last_ = -1;
};

WritePlan PsDocument::addPage(const ImageBuffer& image, const IOParams& params,
                              ProgressRecord& progress) {
  if (ended_) throw Error("The PostScript document is already finished; no page can be added");
  if (image.empty()) throw Error("An empty picture cannot become a PostScript page");
  if (pages_ >= kMaxPages)
    throw Error("A PostScript document holds at most " + std::to_string(kMaxPages) + " pages");

  WritePlan plan;
  plan.handed = image.pixelFormat();
  ImageBuffer converted;
  // work points either at the caller's picture or at converted, whichever documentPageImage
  // returns; plan records what was handed in.
  const ImageBuffer* work = &documentPageImage(image, converted, plan);
  const bool bilevel = work->pixelFormat() == pf1g;

  const int iw = work->width();
  const int ih = work->height();
  const double paperW = params.PsPaperWidth;
  const double paperH = params.PsPaperHeight;
  // The picture is fitted to the paper with its aspect ratio kept. For example, 600 x 400 on 612 x
  // 792 points gives s = min(1.02, 1.98) = 1.02, so the page is 612 x 408.
  const double s = std::min(paperW / iw, paperH / ih);
  const auto scaled = [&](int size) {
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::nearbyint(size * s)));
  };
  const std::int64_t w = scaled(iw);
  const std::int64_t h = scaled(ih);
  const std::string iwText = std::to_string(iw);
  const std::string ihText = std::to_string(ih);

  // The page's data, built aside: a stopped page never reaches the file.
  std::string data;
  Ascii85Encoder ascii(data, kEol);
  std::vector<std::string> lines;  // the lines between the matrix and the data-size line
  std::string operatorLine;
  RowProgress rows(progress, ih);
  // The bytes in a packed 1-bit row, e.g. 2 for a width of 10.
  const std::size_t rowBytes = (static_cast<std::size_t>(iw) + 7) / 8;

  if (bilevel) {
    const auto compression = params.PsCompressionKind;
    if (compression == PsCompression::RunLength) {
      std::vector<std::uint8_t> coded;
      RunLengthEncoder rle(coded);
      for (int y = 0; y < ih; ++y) {
        // An early return leaves the file and pages_ untouched, since nothing has been written
        // yet.
        if (rows.stopped()) return plan;
        rle.put(work->scanLine(y), rowBytes);
        rows.done(y);
      }
      rle.finish();
      ascii.put(coded.data(), coded.size());
      ascii.finish();
      lines.push_back("currentfile /ASCII85Decode filter /RunLengthDecode filter");
    } else {
      // Rows as stored (1 = white), declared /BlackIs1: the same picture. JPEG has no bilevel
      // form, so a bilevel page asked for it takes Group 3.
      const bool g4 = compression == PsCompression::Group4;
      MemoryStream coded;
      CcittState state;
      for (int y = 0; y < ih; ++y) {
        if (rows.stopped()) return plan;
        if (g4)
          CcittG4Row(work->scanLine(y), iw, coded, kFillMsbFirst, state);
        else
          CcittG3TwoDRow(work->scanLine(y), iw, coded, kFillMsbFirst, state);
        rows.done(y);
      }
      // The call with a null row comes after the last picture row, and only after it is the coded
      // data taken.
      if (g4)
        CcittG4Row(nullptr, iw, coded, kFillMsbFirst, state);
      else
        CcittG3TwoDRow(nullptr, iw, coded, kFillMsbFirst, state);
      ascii.put(coded.bytes().data(), coded.bytes().size());
      ascii.finish();
      // In CCITTFaxDecode, /K -1 selects Group 4 and /K 1 selects Group 3 with two-dimensional
      // coding.
      lines.push_back(std::string("currentfile /ASCII85Decode filter << /K ") + (g4 ? "-1" : "1") +
                      " /BlackIs1 true /Columns " + iwText + " /Rows " + ihText +
                      " /EndOfLine false /Uncompressed true /EncodedByteAlign false "
                      "/EndOfBlock false >> /CCITTFaxDecode filter");
    }
    operatorLine = "image";
  } else if (params.PsCompressionKind == PsCompression::Jpeg) {
    // colorimage reads as many components as the data holds: grey JPEG data is one; ink
    // (CMYK) data has no faithful form here and is coded as YCbCr instead.
    IOParams jpegParams = params;
    // The component count goes into the "false N" line, where false means a single data source.
    int components = 3;
    if (params.JpegColorSpace == 1)
      components = 1;
    else if (params.JpegColorSpace == 3 || params.JpegColorSpace == 4)
      jpegParams.JpegColorSpace = 2;
    MemoryStream coded;
    WriteJpegStream(coded, *work, jpegParams, progress);
    // The JPEG writer reports its own progress; if it was stopped, the page is dropped unwritten.
    if (progress.aborted()) return plan;
    ascii.put(coded.bytes().data(), coded.bytes().size());
    ascii.finish();
    lines.push_back("currentfile /ASCII85Decode filter << >> /DCTDecode filter");
    lines.push_back("false " + std::to_string(components));
    operatorLine = "colorimage";
  } else {
    // Each procedure reads one row of one channel into a string that is exactly iw bytes long;
    // "true 3" declares three separate sources.
    for (const char* channel : {"rstr", "gstr", "bstr"})
      lines.push_back(std::string("/") + channel + " " + iwText + " string def");
    for (const char* channel : {"rstr", "gstr", "bstr"})
      lines.push_back(std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") +
                      channel + " readstring pop}");
    lines.push_back("true 3");
    operatorLine = "colorimage";
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(iw));
    std::vector<std::uint8_t> coded;
    for (int y = 0; y < ih; ++y) {
      if (rows.stopped()) return plan;
      const std::uint8_t* src = work->scanLine(y);
      for (const int channel : {2, 1, 0}) {  // red, green, blue of blue-green-red pixels
        for (int x = 0; x < iw; ++x) plane[static_cast<std::size_t>(x)] = src[3 * x + channel];
        coded.clear();
        RunLengthEncoder rle(coded);
        rle.put(plane.data(), plane.size());
        rle.finish();
        ascii.put(coded.data(), coded.size());
        // Each procedure opens fresh filters on currentfile, so every row's red, green and blue
        // are finished as separate run-length and ASCII85 segments, in the order the procedures
        // are called.
        ascii.finish();
      }
      rows.done(y);
    }
  }

  const int page = pages_ + 1;
  std::string text;
  const auto line = [&](const std::string& t) { text += t + kEol; };
  line("%%Page: " + std::to_string(page) + " " + std::to_string(page));
  // Moving the origin to the paper's top edge and scaling by a negative height draws the picture
  // from the top-left downward.
  line("0 " + std::to_string(params.PsPaperHeight) + " translate");
  line(std::to_string(w) + " -" + std::to_string(h) + " scale");
  line(iwText + " " + ihText + " " + (bilevel ? "1" : "8"));
  line("[ " + iwText + " 0 0 " + ihText + " 0 0 ]");
  for (const std::string& l : lines) line(l);
  // The byte count is the length of the ASCII85 text that the encoder produced.
  line("%%BeginData:      " + std::to_string(ascii.dataCount()) + " ASCII Bytes");
  line(operatorLine);
  std::string tail;
  tail += "%%EndData";
  tail += kEol;
  tail += "showpage";
  tail += kEol;

  Stream& out = *out_;
  // Writing starts at the end of the last complete page, so bytes left by a page that failed while
  // being written get overwritten.
  out.seek(endOfLastPage_);
  out.write(text.data(), text.size());
  out.write(data.data(), data.size());
  out.write(tail.data(), tail.size());
  // Computed from the sizes rather than read back from the stream, because the stream is about to
  // seek away.
  const std::uint64_t pageEnd = endOfLastPage_ + text.size() + data.size() + tail.size();
  // The count follows the page, so it never claims a page that is not all there.
  const std::string count = "%%Pages: " + padded(page);
  out.seek(pageCountAt_);
  out.write(count.data(), count.size());
  // Returns to the page end so that the stream is left positioned after the last page.
  out.seek(pageEnd);
  endOfLastPage_ = pageEnd;
  pages_ = page;
  return plan;
}

void PsDocument::end(ProgressRecord& progress) {
  // A second end throws. After end, addPage also refuses any new page.
  if (ended_) throw Error("The PostScript document is already finished");
  ended_ = true;
  Stream& out = *out_;
  out.seek(endOfLastPage_);
  const std::string trailer = std::string("%%Trailer") + kEol + "%%EOF" + kEol;
  out.write(trailer.data(), trailer.size());
  // The new end of the document; anything past it is left over from a failed page.
  const std::uint64_t end = endOfLastPage_ + trailer.size();
  // A page that failed half-way may have left bytes past the new end.
  if (out.size() > end) {
    try {
      out.truncate(end);
    } catch (const Error&) {
      // A stream that cannot be shortened keeps them after the end-of-file comment.
    }
  }
  out.flush();
  // The document reports 100 percent only once the trailer is written and flushed.
  progress.report(100);
}

}  // namespace

std::unique_ptr<DocumentWriter> BeginPsDocumentStream(std::unique_ptr<Stream> out,
                                                      const IOParams& params,
                                                      const LocalDateTime& now) {
  // The stream is owned by the document from here on.
  return std::make_unique<PsDocument>(std::move(out), params, now);
}

std::unique_ptr<DocumentWriter> BeginPsDocumentStream(std::unique_ptr<Stream> out,
                                                      const IOParams& params) {
  // Stamps the document with the current local time.
  return BeginPsDocumentStream(std::move(out), params, localNow());
}

namespace {

class PsWriter : public DocumentImageWriter {
 public:
  std::unique_ptr<DocumentWriter> beginDocument(std::unique_ptr<Stream> out,
                                                const IOParams& params) const override {
    return BeginPsDocumentStream(std::move(out), params);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> psWriter() {
  // Each call returns a new writer; PsWriter holds no state.
  return std::make_shared<const PsWriter>();
}

}  // namespace pelmora

#pragma once
// Level 2 PostScript output with document structuring comments, one page per picture. The
// document streams: the header is written when it is begun, each page when it is added (the
// page-count comment in the header is rewritten in place), the trailer when it ends.
//
// Each page draws its picture scaled, up or down with the aspect ratio kept, into the paper
// (PsPaperWidth x PsPaperHeight points) from the top-left corner. Image data is ASCII85 text
// over PsCompressionKind: 0 run-length, 1 CCITT Group 4 (bilevel), 2 CCITT Group 3
// two-dimensional (bilevel), 3 JPEG (colour). Colour pages with 0, 1 or 2 are run-length coded
// row by row, one segment per colour; a bilevel page asked for JPEG is coded as Group 3.

#include <memory>
#include <string>

#include "codecs/document_writer.h"
#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "codecs/pdf_writer.h"  // LocalDateTime
#include "image/stream.h"

namespace pelmora {

// The document stamped with the given creation time (tests pass a fixed one).
std::unique_ptr<DocumentWriter> BeginPsDocumentStream(std::unique_ptr<Stream> out,
                                                      const IOParams& params,
                                                      const LocalDateTime& now);

// "ddd mmm dd hh:nn:ss yyyy" with English day and month abbreviations, whatever the locale.
std::string psCreationDate(const LocalDateTime& t);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> psWriter();

}  // namespace pelmora

#pragma once
// Multi-page documents (PDF, PostScript): begun on a stream, pages added in call order,
// finished by end(). A document that is dropped without end() releases everything it holds.

#include <memory>

#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {

class DocumentWriter {
 public:
  virtual ~DocumentWriter() = default;
  virtual void addPage(const ImageBuffer& image, IOParams& params, ProgressRecord& progress) = 0;
  virtual void end(IOParams& params, ProgressRecord& progress) = 0;
};

// The picture a document page is made of: bilevel pages stay 1-bit, every other format becomes
// 24-bit RGB (into converted). Sets the bits per sample and samples per pixel of params to match.
const ImageBuffer& documentPageImage(const ImageBuffer& image, ImageBuffer& converted,
                                     IOParams& params);

std::unique_ptr<DocumentWriter> BeginPdfDocumentStream(std::unique_ptr<Stream> out,
                                                       IOParams& params);
std::unique_ptr<DocumentWriter> BeginPsDocumentStream(std::unique_ptr<Stream> out,
                                                      IOParams& params);

}  // namespace pelmora

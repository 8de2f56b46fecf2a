#pragma once
// Multi-page documents (PDF, PostScript): begun on a stream, pages added in call order,
// finished by end(). A document keeps what it needs of the record in itself; the record is only
// read. A document that is dropped without end() releases everything it holds.

#include <memory>

#include "codecs/io_params.h"
#include "codecs/write_plan.h"
#include "image/stream.h"

namespace pelmora {

class DocumentWriter {
 public:
  virtual ~DocumentWriter() = default;
  virtual WritePlan addPage(const ImageBuffer& image, const IOParams& params,
                            ProgressRecord& progress) = 0;
  virtual void end(ProgressRecord& progress) = 0;
};

// The picture a document page is made of: bilevel pages stay 1-bit, every other format becomes
// 24-bit RGB (into converted). plan receives the bits per sample and samples per pixel stored.
const ImageBuffer& documentPageImage(const ImageBuffer& image, ImageBuffer& converted,
                                     WritePlan& plan);

std::unique_ptr<DocumentWriter> BeginPdfDocumentStream(std::unique_ptr<Stream> out,
                                                       const IOParams& params);
std::unique_ptr<DocumentWriter> BeginPsDocumentStream(std::unique_ptr<Stream> out,
                                                      const IOParams& params);

}  // namespace pelmora

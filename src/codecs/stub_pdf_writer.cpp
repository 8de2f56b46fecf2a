// Placeholder until the PDF writer lands; deleted with its arrival.
#include "codecs/document_writer.h"
#include "image/error.h"

namespace pelmora {
std::unique_ptr<DocumentWriter> BeginPdfDocumentStream(std::unique_ptr<Stream>, IOParams&) {
  throw Error("PDF output is not available yet");
}
}  // namespace pelmora

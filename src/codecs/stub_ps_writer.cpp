// Placeholder until the PostScript writer lands; deleted with its arrival.
#include "codecs/document_writer.h"
#include "image/error.h"

namespace pelmora {
std::unique_ptr<DocumentWriter> BeginPsDocumentStream(std::unique_ptr<Stream>, IOParams&) {
  throw Error("PostScript output is not available yet");
}
}  // namespace pelmora

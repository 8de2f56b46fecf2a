// Placeholder until the PCX and DCX writers land; deleted with their arrival.
#include "codecs/pcx_writer.h"

namespace pelmora {
void WritePcxStream(Stream&, const ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("PCX output is not available yet");
}
void WriteDcxStream(Stream&, const ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("DCX output is not available yet");
}
void InsertDcxStream(Stream&, const ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("DCX output is not available yet");
}
}  // namespace pelmora

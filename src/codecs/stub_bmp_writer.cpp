// Placeholder until the BMP and WBMP writers land; deleted with their arrival.
#include "codecs/bmp_writer.h"

namespace pelmora {
void WriteBmpStream(Stream&, const ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("BMP output is not available yet");
}
void WriteWbmpStream(Stream&, const ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("WBMP output is not available yet");
}
}  // namespace pelmora

// Placeholder until the TIFF writer lands; deleted with its arrival.
#include "codecs/tiff_writer.h"

namespace pelmora {
void WriteTiffStream(Stream&, const ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("TIFF output is not available yet");
}
int InsertTiffStream(Stream&, const ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("TIFF output is not available yet");
  return -1;
}
}  // namespace pelmora

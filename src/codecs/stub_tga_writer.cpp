// Placeholder until the TGA writer lands; deleted with its arrival.
#include "codecs/tga_writer.h"

namespace pelmora {
void WriteTgaStream(Stream&, ImageBuffer&, const ImageBuffer*, IOParams&, ProgressRecord& progress) {
  progress.abort("TGA output is not available yet");
}
}  // namespace pelmora

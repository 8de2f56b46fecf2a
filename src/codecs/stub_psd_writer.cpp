// Placeholder until the PSD writer lands; deleted with its arrival.
#include "codecs/psd_writer.h"

namespace pelmora {
void WritePsdStream(Stream&, const ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("PSD output is not available yet");
}
}  // namespace pelmora

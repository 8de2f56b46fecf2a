// Placeholder until the ICO writer lands; deleted with its arrival.
#include "codecs/ico_writer.h"

namespace pelmora {
void WriteIcoStream(Stream&, ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("ICO output is not available yet");
}
void WriteIconFileStream(Stream&, const std::vector<const ImageBuffer*>&, IOParams&,
                         ProgressRecord& progress) {
  progress.abort("ICO output is not available yet");
}
}  // namespace pelmora

// Placeholder until the GIF writer lands; deleted with its arrival.
#include "codecs/gif_writer.h"

namespace pelmora {
void WriteGifStream(Stream&, const ImageBuffer&, IOParams&, ProgressRecord& progress) {
  progress.abort("GIF output is not available yet");
}
}  // namespace pelmora

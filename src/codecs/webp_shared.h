#pragma once
// What the still and the animated WebP writers share: the encoder's settings from the options
// and the metadata chunks added through libwebpmux.

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <vector>

#include "codecs/modern_options.h"

namespace pelmora {

struct MuxDeleter {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// Quality or lossless preset (exact colours under transparent pixels) and method, validated.
// Throws Error when libwebp refuses them.
WebPConfig webpConfigFor(const WebpOptions& options);

// Adds the ICC profile (an RGB one only), EXIF and XMP chunks the metadata holds to the mux
// and assembles the file. Throws Error when libwebpmux fails.
std::vector<std::uint8_t> assembleWithMetadata(WebPMux* mux, const EmbeddedMetadata& m);

}  // namespace pelmora

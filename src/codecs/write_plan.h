#pragma once
// What a writer decided for one page: the layout it stored, worked out from the picture and the
// record. Writers hand it back instead of changing the record, so one page's decisions never
// reach the next page, and encoding the same page twice gives the same file.

#include <optional>
#include <vector>

#include "codecs/io_params.h"
#include "image/pixel_format.h"

namespace pelmora {

struct WritePlan {
  PixelFormat handed = pfNone;  // the pixel format the writer was given
  int bitsPerSample = 0;        // of each stored colour sample; 0 when nothing was stored
  int samplesPerPixel = 0;      // colour samples per stored pixel, an alpha sample not counted
  std::vector<Rgb> palette;     // the colour table written; empty for none

  // Decisions only some formats take; empty for the others.
  std::optional<TiffPhotometric> tiffPhotometric;
  std::optional<TiffCompression> tiffCompression;
  std::optional<PdfCompression> pdfCompression;
  std::optional<bool> runLength;      // TGA rows run-length coded
  std::optional<bool> largeDocument;  // the .psb form of a Photoshop document

  friend bool operator==(const WritePlan&, const WritePlan&) = default;
};

}  // namespace pelmora

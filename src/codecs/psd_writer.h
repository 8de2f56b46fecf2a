#pragma once
// Flat Photoshop documents: header, colour mode data, image resources (resolution, version
// information, the indexed-colour resource and whatever metadata the record carries), an empty
// layer and mask section and the composite image as PackBits rows. With PsdLargeDocument set the
// large-document form (PSB) is written: version 2, an 8-byte layer and mask length and 4-byte
// row byte counts. All numbers are big-endian.

#include <optional>

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "image/stream.h"

namespace pelmora {

// Writes the document at the stream's position, which must allow seeking back (the section
// length and the row byte counts are filled in after their data). The alpha plane is not
// written; a pfRGBA32 buffer keeps its in-pixel alpha as a fourth channel. pf32f buffers and
// pictures past the format's size (30000 pixels a side, 300000 for PSB) throw Error
// before anything is written. largeDocument chooses the PSB form; without it
// params.PsdLargeDocument does.
WritePlan WritePsdStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& progress,
                         std::optional<bool> largeDocument = std::nullopt);

// The writer of the format registry.
std::shared_ptr<const ImageWriter> psdWriter();

}  // namespace pelmora

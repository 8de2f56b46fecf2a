#pragma once
// The save parameters of one output page, derived from the settings, the output type and what
// the load of the source reported.

#include "codecs/io_params.h"
#include "decoders/image_reader.h"
#include "settings/convert_settings.h"

namespace pelmora {

// Sets depth, resolution and the per-type parameters of save in the documented order.
// sameAsSource is true for the "keep each source's format" choice. page is the pixel format of
// the page as made (pfNone when not known yet): with colourKindOfSource the depth follows it,
// and a deep page (pf16g, pfRGB48) is recorded as 16 bits per sample. Values it does not set
// for this type keep what save held before.
void SetSaveParams(IOParams& save, const ImageInfo& source, FileTypeCode outputType,
                   bool sameAsSource, const ConvertSettings& settings, PixelFormat page = pfNone);

}  // namespace pelmora

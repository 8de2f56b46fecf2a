#pragma once
// PDF through poppler's C++ interface, which draws with Splash as pdftoppm does. Every page of
// the document is a page; each is rendered on white at LoadOptions::density dots per inch
// (kDefaultPdfDensity when 0), its size the crop box's turned as the page's /Rotate asks,
// each side rounded up as pdftoppm rounds it. A document that needs a password, or that
// poppler cannot open, is refused with a one-line reason holding poppler's own message.

#include <chrono>
#include <memory>

#include "decoders/image_reader.h"

namespace pelmora {

inline constexpr int kDefaultPdfDensity = 150;
// The most pages a document may have; a larger one is refused as a whole.
inline constexpr int kMaxPdfPages = 10000;

std::shared_ptr<const ImageReader> makePdfReader();

// The time the rendering of one page may take (default two minutes, as ImageMagick's). poppler
// gives no way to stop a page's drawing, so it is checked between the bands a large page is
// drawn in: a page of one band is never stopped.
void setPdfTimeLimit(std::chrono::milliseconds limit);

}  // namespace pelmora

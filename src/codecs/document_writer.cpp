/*
 * Returns 1-bit and 24-bit RGB images as given and converts any other format to 24-bit RGB in
 * converted; plan gets one 1-bit sample or three 8-bit samples per pixel.
 */
#include "codecs/document_writer.h"

#include "image/convert.h"

namespace pelmora {

const ImageBuffer& documentPageImage(const ImageBuffer& image, ImageBuffer& converted,
                                     WritePlan& plan) {
  const ImageBuffer* work = &image;
  if (image.pixelFormat() != pf1g && image.pixelFormat() != pf24RGB) {
    converted = convertTo(image, pf24RGB);
    work = &converted;
  }
  const bool bilevel = work->pixelFormat() == pf1g;
  plan.bitsPerSample = bilevel ? 1 : 8;
  plan.samplesPerPixel = bilevel ? 1 : 3;
  return *work;
}

}  // namespace pelmora

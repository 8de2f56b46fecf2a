/*
 * Runs the edit steps around a page's resize: cropAndTrim cuts the buffer before it, and
 * editAfterResize pads, tones and sharpens after it. The buffer may be a reduced copy of the page,
 * so full-size boxes are scaled to the buffer's pixels, and pad sizes and the sharpening radius
 * are scaled by factor. The trim box and the level stretches are measured only while
 * decisions.taken is false; otherwise the stored values are applied as they are.
 */
#include "engine/edit_steps.h"

#include <algorithm>
#include <cmath>

#include "image/sharpen.h"

namespace pelmora {

namespace {

// The part of a full-size box that a reduced copy (scale sx, sy) holds, at least one pixel.
PixelBox scaledBox(const PixelBox& box, double sx, double sy, int width, int height) {
  // Starts round down and ends round up, so the reduced box covers every pixel the full-size box
  // touches. Clamping each end to at least start + 1 keeps the box at least one pixel wide.
  // Example: x 10, width 5 at sx 0.5 gives x0 5, x1 ceil(7.5) = 8, width 3.
  const int x0 = std::clamp(static_cast<int>(std::floor(box.x * sx)), 0, width - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(box.y * sy)), 0, height - 1);
  const int x1 = std::clamp(static_cast<int>(std::ceil((box.x + box.width) * sx)), x0 + 1, width);
  const int y1 = std::clamp(static_cast<int>(std::ceil((box.y + box.height) * sy)), y0 + 1, height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Cuts the buffer to the full-size box of a page of width x height, which become the box's.
void cutTo(ImageBuffer& image, const PixelBox& box, int& width, int& height) {
  // The scale is buffer over page: 1 for a full-size buffer, and 0.25 for a 500-pixel copy of a
  // 2000-pixel page.
  const double sx = static_cast<double>(image.width()) / width;
  const double sy = static_cast<double>(image.height()) / height;
  cropTo(image, scaledBox(box, sx, sy, image.width(), image.height()));
  // The page size becomes the box's full-size size, not the buffer's, so later steps keep working
  // in full-size pixels.
  width = box.width;
  height = box.height;
}

}  // namespace

// Lanczos3, and any value none of the cases match, falls through to rfLanczos3.
ResampleFilter resizeFilterOf(ResizeKernel kernel) {
  switch (kernel) {
    case ResizeKernel::Nearest:
      return rfNone;
    case ResizeKernel::Linear:
      return rfLinear;
    case ResizeKernel::CatmullRom:
      return rfCatmullRom;
    case ResizeKernel::Mitchell:
      return rfMitchell;
    case ResizeKernel::Lanczos3:
      break;
  }
  return rfLanczos3;
}

void cropAndTrim(ImageBuffer& image, const ConvertSettings& s, int& width, int& height,
                 EditDecisions& decisions) {
  // The crop comes first, so the trim measures the picture that is left after it.
  if (s.crop.kind != CropRequest::Kind::None)
    cutTo(image, cropBoxFor(s.crop, width, height), width, height);
  // A negative tolerance turns trimming off and leaves decisions.trim as it was.
  if (s.trimTolerance < 0) return;
  if (!decisions.taken) {
    // Measured on the buffer; a reduced copy's box is taken back to full-size pixels.
    decisions.trim = trimBox(image, s.trimTolerance);
    if (decisions.trim && (image.width() != width || image.height() != height)) {
      // This is the inverse of cutTo's scale (page over buffer): a 500-pixel copy of a 2000-pixel
      // page gives 4, so the box goes back to full-size pixels before cutTo scales it down again.
      const double sx = static_cast<double>(width) / image.width();
      const double sy = static_cast<double>(height) / image.height();
      decisions.trim = scaledBox(*decisions.trim, sx, sy, width, height);
    }
  }
  // clipToPage keeps a box taken from an earlier frame within this page's size.
  if (decisions.trim) cutTo(image, clipToPage(*decisions.trim, width, height), width, height);
}

namespace {

void padCanvas(ImageBuffer& image, const ConvertSettings& s, double factor) {
  PadRequest pad = s.pad;
  if (pad.kind == PadRequest::Kind::None) return;
  // Only an absolute size shrinks with the preview: at factor 0.25, 800 x 600 becomes 200 x 150,
  // never below 1.
  if (pad.kind == PadRequest::Kind::Size && factor != 1.0) {
    pad.width = std::max(1, static_cast<int>(std::lround(pad.width * factor)));
    pad.height = std::max(1, static_cast<int>(std::lround(pad.height * factor)));
  }
  padTo(image, pad, s.padColour);
}

void applyTone(ImageBuffer& image, const ConvertSettings& s, EditDecisions& decisions) {
  if (s.autoLevels) {
    if (!decisions.taken) decisions.levels = measureAutoLevels(image);
    applyLevelStretch(image, decisions.levels);
  }
  if (s.autoContrast) {
    // Measured after auto levels, on what it gave.
    if (!decisions.taken) decisions.contrast = measureAutoContrast(image);
    applyLevelStretch(image, decisions.contrast);
  }
  if (s.saturationPercent != 0) adjustSaturation(image, s.saturationPercent);
  if (s.tone == ColourTone::Grey) makeGrey(image);
  if (s.tone == ColourTone::Sepia) makeSepia(image);
}

void sharpenPage(ImageBuffer& image, const ConvertSettings& s, double factor) {
  if (!s.sharpen) return;
  UnsharpMask mask = *s.sharpen;
  // The radius shrinks with the preview. Below 0.1 pixel the mask is skipped: radius 0.3 at factor
  // 0.25 gives 0.075, so there is no sharpening.
  mask.radius *= factor;
  if (mask.radius >= 0.1) sharpen(image, mask);
}

}  // namespace

void editAfterResize(ImageBuffer& image, const ConvertSettings& s, double factor,
                     EditDecisions& decisions) {
  // Tone comes after the pad, so auto levels and auto contrast also measure the padded canvas.
  padCanvas(image, s, factor);
  applyTone(image, s, decisions);
  sharpenPage(image, s, factor);
}

}  // namespace pelmora

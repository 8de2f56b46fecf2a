/*
 * Puts a text mask on a page as a stamp. stampLayer lays the mask into one padded box and, with a
 * shadow, copies it again shifted by the shadow's offset into a second plane, which three box-blur
 * passes each way then soften. drawStamp finds the box's place with the watermark's placement and
 * brings the page to 8- or 16-bit grey or colour. It then mixes the shadow plane and the text
 * plane in, in that order, through the same opacity. blend works one channel at a time, or
 * composites over the page's alpha plane when there is one.
 */
#include "text/text_stamp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/convert.h"
#include "image/sample_access.h"

namespace pelmora {

namespace {

// One pass of a box blur of radius r along rows (horizontal) or columns, edges clamped.
void boxBlurPass(ImageBuffer& plane, int r, bool horizontal) {
  // Each line (a row, or a column when vertical) is blurred alone. It is copied into in first,
  // because the sliding sum reads samples left of i after they have been overwritten.
  const int w = plane.width(), h = plane.height();
  const int length = horizontal ? w : h;
  const int lines = horizontal ? h : w;
  std::vector<std::uint8_t> in(static_cast<std::size_t>(length));
  auto at = [&](int line, int i) -> std::uint8_t& {
    return horizontal ? plane.scanLine(line)[i] : plane.scanLine(i)[line];
  };
  const int span = 2 * r + 1;
  for (int line = 0; line < lines; ++line) {
    for (int i = 0; i < length; ++i) in[static_cast<std::size_t>(i)] = at(line, i);
    // Clamping repeats the edge sample beyond the line, so the edges do not darken.
    auto sample = [&](int i) { return in[static_cast<std::size_t>(std::clamp(i, 0, length - 1))]; };
    int sum = 0;
    for (int i = -r; i <= r; ++i) sum += sample(i);
    for (int i = 0; i < length; ++i) {
      at(line, i) = static_cast<std::uint8_t>((sum + span / 2) / span);
      // The window slides one step: the sample entering at i + r + 1 is added and the one leaving
      // at i - r is dropped. With r = 1, the values 0, 0, 255 give (255 + 1) / 3 = 85 at the
      // middle.
      sum += sample(i + r + 1) - sample(i - r);
    }
  }
}

// Three box passes each way come close to a Gaussian blur.
void soften(ImageBuffer& plane, int radius) {
  if (radius <= 0) return;
  // A radius of 5 gives boxes of r = 2 (span 5). Any radius below 4 uses r = 1.
  const int r = std::max(1, radius / 2);
  for (int pass = 0; pass < 3; ++pass) {
    boxBlurPass(plane, r, true);
    boxBlurPass(plane, r, false);
  }
}

// The samples of colour in a page's channel order: pf24RGB blue, green, red; pfRGB48 red,
// green, blue; grey its one level.
struct Samples {
  int values[3] = {0, 0, 0};
};
Samples samplesOf(Color colour, PixelFormat pf) {
  const Rgb c = rgbOf(colour);
  // 16-bit pages scale the 8-bit levels by 257, so 255 becomes 65535.
  const int scale = isDeepColour(pf) ? 257 : 1;
  Samples s;
  if (pf == pf24RGB) {
    s.values[0] = c.b;
    s.values[1] = c.g;
    s.values[2] = c.r;
  } else if (pf == pfRGB48) {
    s.values[0] = c.r;
    s.values[1] = c.g;
    s.values[2] = c.b;
  } else {
    // Grey pages get one weighted level. A grey colour keeps its own level: (v * 1000 + 500) /
    // 1000 = v.
    s.values[0] = (c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000;
  }
  for (int& v : s.values) v *= scale;
  return s;
}

bool isGrey(Color c) {
  const Rgb rgb = rgbOf(c);
  return rgb.r == rgb.g && rgb.g == rgb.b;
}

// Mixes colour into page through coverage (0..255, times opacity / 255) placed at (x, y),
// clipped at the page's edges. T is the sample type, channels 1 or 3. Where the page has an
// alpha plane, the stamp goes over it: the plane gains the stamp's coverage.
template <typename T>
void blend(ImageBuffer& page, const ImageBuffer& coverage, int x, int y, const Samples& colour,
           int opacity, int channels) {
  constexpr std::int64_t kMax = sizeof(T) == 1 ? 255 : 65535;
  ImageBuffer* alpha = page.hasAlphaChannel() ? &page.alphaChannel() : nullptr;
  const int x0 = std::max(0, x), x1 = std::min(page.width(), x + coverage.width());
  const int y0 = std::max(0, y), y1 = std::min(page.height(), y + coverage.height());
  for (int py = y0; py < y1; ++py) {
    const std::uint8_t* m = coverage.scanLine(py - y);
    std::uint8_t* row = page.scanLine(py);
    std::uint8_t* alphaRow = alpha ? alpha->scanLine(py) : nullptr;
    for (int px = x0; px < x1; ++px) {
      // The mask is scaled by opacity and rounded: mask 255 at opacity 128 gives (32640 + 127) /
      // 255 = 128.
      const int cover = (m[px - x] * opacity + 127) / 255;
      if (cover == 0) continue;
      const std::int64_t s = kMax == 255 ? cover : cover * 257;  // the stamp's share, 0..kMax
      std::uint8_t* p = row + static_cast<std::size_t>(px) * channels * sizeof(T);
      if (!alphaRow) {
        for (int c = 0; c < channels; ++c) {
          const std::int64_t d = loadSample<T>(p + c * sizeof(T));
          const std::int64_t mix = (colour.values[c] - d) * s;  // rounded half away from 0
          // Without alpha, the mix moves d toward the colour by s / kMax. With d = 0, colour 255
          // and s = 128, this gives (32640 + 127) / 255 = 128.
          const std::int64_t v = d + (mix >= 0 ? mix + kMax / 2 : mix - kMax / 2) / kMax;
          storeSample<T>(p + c * sizeof(T), static_cast<T>(std::clamp<std::int64_t>(v, 0, kMax)));
        }
        continue;
      }
      std::uint8_t* ap = alphaRow + static_cast<std::size_t>(px) * sizeof(T);
      const std::int64_t a = loadSample<T>(ap);
      // The stamp goes over the page. With a = 0 (a clear pixel), under is 0 and the pixel takes
      // the colour, with alpha s. Since cover is at least 1 here, out is never 0.
      const std::int64_t under = a * (kMax - s) / kMax;  // what shows of the page below
      const std::int64_t out = s + under;
      for (int c = 0; c < channels; ++c) {
        const std::int64_t d = loadSample<T>(p + c * sizeof(T));
        const std::int64_t v = (colour.values[c] * s + d * under + out / 2) / out;
        storeSample<T>(p + c * sizeof(T), static_cast<T>(std::clamp<std::int64_t>(v, 0, kMax)));
      }
      storeSample<T>(ap, static_cast<T>(std::min(out, kMax)));
    }
  }
}

void blendPlane(ImageBuffer& page, const ImageBuffer& coverage, int x, int y, Color colour,
                int opacity) {
  if (coverage.empty()) return;
  const PixelFormat pf = page.pixelFormat();
  const Samples samples = samplesOf(colour, pf);
  // drawStamp has already brought the page to pf8g, pf16g, pf24RGB or pfRGB48, so any format other
  // than the two colour ones is a grey plane of one sample.
  const int channels = pf == pf24RGB || pf == pfRGB48 ? 3 : 1;
  if (isDeepColour(pf))
    blend<std::uint16_t>(page, coverage, x, y, samples, opacity, channels);
  else
    blend<std::uint8_t>(page, coverage, x, y, samples, opacity, channels);
}

}  // namespace

StampLayer stampLayer(const TextMask& mask, const TextStampLook& look) {
  StampLayer layer;
  // An empty mask gives an empty layer, and drawStamp then draws nothing.
  if (mask.coverage.empty()) return layer;
  if (!look.shadow) {
    layer.text = mask.coverage;
    return layer;
  }
  const TextShadow& sh = look.shadowLook;
  const int blur = std::max(0, sh.softness);
  // The box holds the text and the shadow, blur included, on every side it reaches.
  const int padLeft = std::max(0, blur - sh.offsetX);
  const int padTop = std::max(0, blur - sh.offsetY);
  const int padRight = std::max(0, blur + sh.offsetX);
  const int padBottom = std::max(0, blur + sh.offsetY);
  const int w = mask.coverage.width() + padLeft + padRight;
  const int h = mask.coverage.height() + padTop + padBottom;
  layer.text = ImageBuffer(w, h, pf8g);
  layer.shadow = ImageBuffer(w, h, pf8g);
  const int mw = mask.coverage.width();
  for (int y = 0; y < mask.coverage.height(); ++y) {
    const std::uint8_t* in = mask.coverage.scanLine(y);
    std::memcpy(layer.text.scanLine(y + padTop) + padLeft, in, static_cast<std::size_t>(mw));
    // padTop + offsetY is at least blur, so the shadow's rows land inside the box; the columns do
    // the same through padLeft.
    std::memcpy(layer.shadow.scanLine(y + padTop + sh.offsetY) + padLeft + sh.offsetX, in,
                static_cast<std::size_t>(mw));
  }
  // Only the shadow is blurred. With softness 0, soften returns at once and the edge stays hard.
  soften(layer.shadow, blur);
  return layer;
}

WatermarkRect stampBox(int pageWidth, int pageHeight, int layerWidth, int layerHeight,
                       const TextStampLook& look) {
  WatermarkPlacement placement;
  placement.position = look.place;
  placement.marginX = look.marginX;
  placement.marginY = look.marginY;
  // Factor 1 keeps the layer's size and the margins as they are.
  return WatermarkPosition(pageWidth, pageHeight, layerWidth, layerHeight, placement, 1.0);
}

WatermarkRect drawStamp(ImageBuffer& page, const StampLayer& layer, const TextStampLook& look) {
  // An empty rect says nothing was drawn.
  if (page.empty() || layer.text.empty()) return {};
  const WatermarkRect box =
      stampBox(page.width(), page.height(), layer.width(), layer.height(), look);
  const PixelFormat pf = page.pixelFormat();
  const bool deep = isDeepColour(pf);
  // A grey page stays grey only when every plane to be drawn is grey, since samplesOf reduces a
  // colour to one level there.
  const bool greyInk = isGrey(look.colour) && (!look.shadow || isGrey(look.shadowLook.colour));
  if (pf == pf8g || pf == pf16g) {
    if (!greyInk) convertInPlace(page, deep ? pfRGB48 : pf24RGB);
  } else if (pf != pf24RGB && pf != pfRGB48) {
    convertInPlace(page, pf24RGB);
  }
  const int opacity = std::clamp(look.opacity, 0, 255);
  // The shadow goes first so the text covers it. Both planes share one size, so they share the
  // box's corner.
  if (look.shadow) blendPlane(page, layer.shadow, box.x, box.y, look.shadowLook.colour, opacity);
  blendPlane(page, layer.text, box.x, box.y, look.colour, opacity);
  return box;
}

}  // namespace pelmora

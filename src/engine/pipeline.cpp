#include "engine/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#include "codecs/colour_reduction.h"
#include "codecs/writer_registry.h"
#include "engine/text_step.h"
#include "image/canvas.h"
#include "image/convert.h"
#include "image/error.h"
#include "image/resample.h"
#include "image/sample_access.h"
#include "image/transform.h"
#include "settings/format_rules.h"
#include "watermark/watermark.h"

namespace pelmora {

namespace {

constexpr Color kWhite = 0xFFFFFF;

// Nearest integer, halves to the even neighbour.
int roundEven(double v) {
  return static_cast<int>(std::nearbyint(v));
}

void ensure24(ImageBuffer& image) {
  if (image.pixelFormat() != pf24RGB) convertInPlace(image, pf24RGB);
}

// Colour steps work on three samples a pixel: 8-bit pages as pf24RGB, deep pages as pfRGB48.
// Returns whether the page is deep.
bool ensureColour(ImageBuffer& image) {
  if (isDeepColour(image.pixelFormat())) {
    convertInPlace(image, pfRGB48);
    return true;
  }
  ensure24(image);
  return false;
}

// Every sample through a table of its own channel (channel = sample index modulo 3).
template <typename T>
void mapSamples(ImageBuffer& image, const std::vector<T>* tables) {
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* p = image.scanLine(y);
    for (std::size_t i = 0; i < static_cast<std::size_t>(image.width()) * 3; ++i)
      storeSampleAt<T>(p, i, tables[i % 3][loadSampleAt<T>(p, i)]);
  }
}

// The brightness delta is in 8-bit levels; a deep page moves by the same share of its range.
template <typename T>
void brightnessOf(ImageBuffer& image, int delta) {
  constexpr int kMax = std::numeric_limits<T>::max();
  const int scaled = delta * (kMax / 255);
  std::vector<T> lut(kMax + 1);
  for (int v = 0; v <= kMax; ++v) lut[v] = static_cast<T>(std::clamp(v + scaled, 0, kMax));
  const std::vector<T> tables[3] = {lut, lut, lut};
  mapSamples<T>(image, tables);
}

void applyBrightness(ImageBuffer& image, int delta) {
  if (ensureColour(image))
    brightnessOf<std::uint16_t>(image, delta);
  else
    brightnessOf<std::uint8_t>(image, delta);
}

template <typename T>
void contrastOf(ImageBuffer& image, double k) {
  constexpr int kMax = std::numeric_limits<T>::max();
  double sum[3] = {0, 0, 0};
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.scanLine(y);
    std::uint64_t rowSum[3] = {0, 0, 0};
    for (int x = 0; x < image.width(); ++x)
      for (int c = 0; c < 3; ++c)
        rowSum[c] += loadSampleAt<T>(p, 3 * static_cast<std::size_t>(x) + c);
    for (int c = 0; c < 3; ++c) sum[c] += static_cast<double>(rowSum[c]);
  }
  const double pixels = static_cast<double>(image.width()) * image.height();
  std::vector<T> tables[3];
  for (int c = 0; c < 3; ++c) {
    const double m = sum[c] / pixels;
    tables[c].resize(kMax + 1);
    for (int val = 0; val <= kMax; ++val)
      tables[c][val] = static_cast<T>(std::clamp(roundEven((val - m) * k + m), 0, kMax));
  }
  mapSamples<T>(image, tables);
}

void applyContrast(ImageBuffer& image, int v) {
  const double k = v >= 0 ? v / 10.0 + 1.0 : 1.0 - std::sqrt(static_cast<double>(-v)) / 10.0;
  if (ensureColour(image))
    contrastOf<std::uint16_t>(image, k);
  else
    contrastOf<std::uint8_t>(image, k);
}

// With "same kind as the source", a page the steps turned into colour goes back to its kind.
void returnToKind(ImageBuffer& image, PixelFormat kind, int paletteSize) {
  const PixelFormat now = image.pixelFormat();
  if (now == kind) return;
  switch (kind) {
    case pf1g:
      DitherToBlackAndWhite(image);
      break;
    case pf8g:
    case pf16g:
      convertInPlace(image, isDeepColour(now) ? pf16g : pf8g);
      break;
    case pf8p:
      ReduceColours(image, std::clamp(paletteSize, 3, 256));
      break;
    default:
      break;
  }
}

// The colour depth the settings ask of a page that was of kind (with paletteSize colours)
// when loaded.
void applyColourDepth(ImageBuffer& image, const ConvertSettings& s, PixelFormat kind,
                      int paletteSize, bool isPreview) {
  const auto depth = depthOfPage(s, kind);
  if (s.colourKindOfSource) {
    returnToKind(image, kind, paletteSize);
  } else if (depth) {
    switch (*depth) {
      case ColorDepth::BlackWhite:
        DitherToBlackAndWhite(image);
        break;
      case ColorDepth::Grey:
        // A deep page stays deep: 16-bit grey.
        if (isDeepColour(image.pixelFormat()))
          convertInPlace(image, pf16g);
        else
          ConvertToGrey(image);
        break;
      case ColorDepth::Colors16:
        ReduceColours(image, 16);
        break;
      case ColorDepth::Colors32:
        ReduceColours(image, 32);
        break;
      case ColorDepth::Colors64:
        ReduceColours(image, 64);
        break;
      case ColorDepth::Colors128:
        ReduceColours(image, 128);
        break;
      case ColorDepth::Colors256:
        ReduceColours(image, 256);
        break;
      case ColorDepth::TrueColor:
        if (!isPreview && image.pixelFormat() == pf1g) ExpandToTrueColour(image);
        break;
    }
  }
}

// A white page around the image with the 2-pixel black outline, as the PDF or PostScript page
// will look.
void simulatePage(ImageBuffer& image, const ConvertSettings& settings, bool pdf, double factor) {
  const PaperEntry paper = paperByName(settings.paper);
  int pageW = roundEven(paper.width * factor);
  int pageH = roundEven(paper.height * factor);
  int m = pdf ? roundEven(settings.pageMarginCm * 72 / 2.54 * factor) : 0;
  int aw = pageW - 2 * m;
  int ah = pageH - 2 * m;
  const int iw = image.width(), ih = image.height();
  if (aw <= 0 || ah <= 0 || iw > aw || ih > ah) {
    // The page grows to the image.
    if (aw <= 0 || ah <= 0) {
      aw = iw;
      ah = ih;
      m = 0;
    } else if (static_cast<double>(iw) / aw > static_cast<double>(ih) / ah) {
      m = roundEven(static_cast<double>(iw) * m / aw);
      ah = roundEven(static_cast<double>(iw) * ah / aw);
      aw = iw;
    } else {
      m = roundEven(static_cast<double>(ih) * m / ah);
      aw = roundEven(static_cast<double>(ih) * aw / ah);
      ah = ih;
    }
  } else if (iw < aw && ih < ah) {
    if (static_cast<double>(iw) / aw > static_cast<double>(ih) / ah)
      image = resample(image, aw, -1, rfFastLinear);
    else
      image = resample(image, -1, ah, rfFastLinear);
  }
  pageW = aw + 2 * m;
  pageH = ah + 2 * m;
  ensure24(image);
  image.removeAlphaChannel(true, kWhite);
  resizeCanvas(image, pageW + 4, pageH + 4, m + 2, m + 2, kWhite);
  // The outline: a 2-pixel pen along the rectangle (2, 2) - (width - 2, height - 2).
  const int w = image.width(), h = image.height();
  auto black = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::uint8_t* p = image.scanLine(y) + 3 * x;
    p[0] = p[1] = p[2] = 0;
  };
  for (int t = 0; t < 2; ++t) {
    for (int x = 1; x <= w - 2; ++x) {
      black(x, 1 + t);
      black(x, h - 3 + t);
    }
    for (int y = 1; y <= h - 2; ++y) {
      black(1 + t, y);
      black(w - 3 + t, y);
    }
  }
}

// Resize asks for a change of this picture: always, except with ShrinkOnly for a picture that
// is not larger than the target (a scale of 100 % or more, or within Width x Height).
bool resizeApplies(const ConvertSettings& s, int width, int height) {
  if (!s.resize) return false;
  if (!s.shrinkOnly) return true;
  if (s.resizeByScale) return s.scalePercent < 100;
  return width > s.resizeWidth || height > s.resizeHeight;
}

// What the resize step hands the resampler for a page of width x height and output size out:
// a side of -1 follows the other in proportion (cover and fit), 0 on a side means no resample.
struct ResampleTarget {
  int width = 0;
  int height = 0;
};

ResampleTarget resampleTarget(const ConvertSettings& s, OutputSize out, int width, int height) {
  const bool givenSize = resizeApplies(s, width, height) && !s.resizeByScale;
  ResampleTarget t{out.width, out.height};
  const double ratioW = static_cast<double>(out.width) / width;
  const double ratioH = static_cast<double>(out.height) / height;
  if (givenSize && s.resizeMode == ResizeMode::Cover) {
    if (ratioH >= ratioW)
      t.width = -1;
    else
      t.height = -1;
  } else if (givenSize && s.resizeMode == ResizeMode::Fit) {
    if (ratioH >= ratioW)
      t.height = -1;
    else
      t.width = -1;
  }
  return t;
}

// The text stamp with its fields; {w} and {h} are the size the page is written at (the icon
// size for icons; a preview copy scaled back by its factor).
void stampText(ImageBuffer& image, const ConvertSettings& s, const TextFieldValues* fields,
               double factor) {
  TextFieldValues values = fields ? *fields : TextFieldValues{};
  const bool icon = s.outputFormat == OutputFormat::Icon;
  values.width = icon ? iconSize(s) : roundEven(image.width() / factor);
  values.height = icon ? iconSize(s) : roundEven(image.height() / factor);
  try {
    applyTextStamp(image, s.textStamp, values, factor);
  } catch (const Error& e) {
    throw Error(std::string("the text stamp: ") + e.what());
  }
}

}  // namespace

OutputSize ComputeOutputSize(const ConvertSettings& s, int width, int height, bool iconRule) {
  if (iconRule && s.outputFormat == OutputFormat::Icon) {
    const int size = iconSize(s);
    return {size, size};
  }
  if (!resizeApplies(s, width, height)) return {width, height};
  if (s.resizeByScale)
    return {roundEven(s.scalePercent * static_cast<double>(width) / 100.0),
            roundEven(s.scalePercent * static_cast<double>(height) / 100.0)};
  return {s.resizeWidth, s.resizeHeight};
}

OutputSize ShrinkOnLoadSize(const ConvertSettings& s, int width, int height) {
  if (!s.resize || width <= 0 || height <= 0 || s.outputFormat == OutputFormat::Icon) return {};
  if (s.crop.kind != CropRequest::Kind::None || s.trimTolerance >= 0) return {};
  if (s.resizeByScale && s.scalePercent >= 50) return {};
  // The settings' quarter turn comes before the resize: the sizes below are in its axes.
  const bool quarterTurn =
      s.rotate && (s.rotation == Rotation::Clockwise || s.rotation == Rotation::CounterClockwise);
  const int w = quarterTurn ? height : width;
  const int h = quarterTurn ? width : height;
  const OutputSize out = ComputeOutputSize(s, w, h, false);
  const ResampleTarget target = resampleTarget(s, out, w, h);
  if (target.width == 0 || target.height == 0) return {};
  const auto [rw, rh] = resolveResampleSize(w, h, target.width, target.height);
  if (2 * std::int64_t{rw} > w || 2 * std::int64_t{rh} > h) return {};
  const double k = std::max(2.0 * rw / w, 2.0 * rh / h);
  const int dw = std::min(w, static_cast<int>(std::ceil(k * w - 1e-9)));
  const int dh = std::min(h, static_cast<int>(std::ceil(k * h - 1e-9)));
  return quarterTurn ? OutputSize{dh, dw} : OutputSize{dw, dh};
}

PreviewScale ComputePreviewScale(const ConvertSettings& s, int width, int height) {
  const OutputSize out = ComputeOutputSize(s, width, height, true);
  PreviewScale p;
  const int longest = std::max(out.width, out.height);
  p.factor = longest > 500 ? 500.0 / longest : 1.0;
  p.width = roundEven(out.width * p.factor);
  p.height = roundEven(out.height * p.factor);
  return p;
}

bool ShouldFlattenAlpha(const ConvertSettings& s, const ImageBuffer& image) {
  if (!image.hasAlphaChannel()) return true;
  // "Same as source" decides per source at save time (PrepareAlphaForSave).
  if (s.outputFormat == OutputFormat::SameAsSource) return s.removeAlpha;
  const WritableType* row =
      WriterRegistry::instance().forType(outputFormatFileType(s.outputFormat));
  if (!row || !row->capabilities.alpha) return true;
  // An icon's transparency is its mask: it is always kept.
  if (s.outputFormat == OutputFormat::Icon) return false;
  return s.removeAlpha;
}

bool ProcessImage(ImageBuffer& image, const ImageBuffer* watermark, const ConvertSettings& s,
                  bool isPreview, int width, int height, std::string* reason,
                  EditDecisions* decisions, const TextFieldValues* textFields) {
  EditDecisions ownDecisions;
  EditDecisions& measured = decisions ? *decisions : ownDecisions;
  try {
    if (image.empty()) throw Error("the page holds no image");
    const int loadedW = width, loadedH = height;
    const PixelFormat kind = image.pixelFormat();
    const auto paletteSize = static_cast<int>(image.palette().size());
    // 1. Alpha.
    if (image.hasAlphaChannel() && ShouldFlattenAlpha(s, image))
      image.removeAlphaChannel(true, kWhite);

    // 2. Rotation or flip.
    if (s.rotate) {
      switch (s.rotation) {
        case Rotation::CounterClockwise:
          rotate90CounterClockwise(image);
          std::swap(width, height);
          break;
        case Rotation::Clockwise:
          rotate90Clockwise(image);
          std::swap(width, height);
          break;
        case Rotation::HalfTurn:
          rotate180(image);
          break;
        case Rotation::FlipVertical:
          flipVertical(image);
          break;
        case Rotation::Mirror:
          flipHorizontal(image);
          break;
      }
    }

    // 2b. Crop, then trim (the size asked for below is that of the cut page).
    cropAndTrim(image, s, width, height, measured);

    // 3. Output size.
    OutputSize out;
    double factor = 1.0;
    if (isPreview) {
      const PreviewScale p = ComputePreviewScale(s, width, height);
      out = {p.width, p.height};
      factor = p.factor;
    } else {
      out = ComputeOutputSize(s, width, height, false);
    }

    // 4. Resample. A page decoded smaller than it is (shrink on load) is resampled to the size
    // its full width x height asks for; the preview keeps the proportions of its reduced copy.
    const bool givenSize = resizeApplies(s, width, height) && !s.resizeByScale;
    const ResampleTarget target = resampleTarget(s, out, width, height);
    const ResampleFilter filter = (loadedW > 65536 || loadedH > 65536) ? rfWICLinear
                                  : isPreview                          ? rfFastLinear
                                              : resizeFilterOf(s.resizeKernel);
    if (target.width != 0 && target.height != 0) {
      const auto [rw, rh] =
          resolveResampleSize(isPreview ? image.width() : width,
                              isPreview ? image.height() : height, target.width, target.height);
      if (rw != image.width() || rh != image.height()) image = resample(image, rw, rh, filter);
    }

    // 5. Crop or pad.
    if (givenSize &&
        (s.resizeMode == ResizeMode::Cover || (s.resizeMode == ResizeMode::Fit && s.padWithFill)))
      resizeCanvasCentred(image, out.width, out.height, s.fillColour);

    // 5b. Pad, tone, sharpening.
    editAfterResize(image, s, factor, measured);

    // 6. Watermark.
    if (s.watermark && watermark && !watermark->empty()) {
      WatermarkPlacement placement;
      placement.position = s.watermarkPlace;
      placement.marginX = s.watermarkOffsetX;
      placement.marginY = s.watermarkOffsetY;
      placement.opacity = s.watermarkOpacity;
      placement.scale = s.watermarkScale;
      ApplyWatermark(image, *watermark, placement, isPreview, factor);
    }

    // 6b. Text stamp, over the watermark.
    if (s.textStamp.on()) stampText(image, s, textFields, factor);

    // 7. Colour depth, by position in the list the format shows, or the page's own kind.
    applyColourDepth(image, s, kind, paletteSize, isPreview);

    // 8. Brightness, then contrast.
    if (const int amount = adjustmentAmount(s.brightness, s.brightnessStep))
      applyBrightness(image, amount);
    if (const int amount = adjustmentAmount(s.contrast, s.contrastStep))
      applyContrast(image, amount);

    // 9. The simulated page of the preview.
    const OutputFormat f = s.outputFormat;
    if (isPreview && (f == OutputFormat::Pdf || f == OutputFormat::Ps))
      simulatePage(image, s, f == OutputFormat::Pdf, factor);
    measured.taken = true;
    return true;
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
    return false;
  }
}

void PrepareAlphaForSave(ImageBuffer& image, FileTypeCode t, const ConvertSettings& s) {
  if (image.empty()) return;
  if (image.hasAlphaChannel()) {
    const WritableType* row = WriterRegistry::instance().forType(t);
    if (!row || !row->capabilities.alpha) image.removeAlphaChannel(true, kWhite);
    return;
  }
  if (t == ftICO && s.iconTransparency) {
    // The colour of the top-left pixel becomes transparent.
    const int w = image.width();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    ImageBuffer alpha(w, image.height(), pf8g);
    std::uint8_t key[3] = {0, 0, 0};
    for (int y = 0; y < image.height(); ++y) {
      readRowAsBgr(image, y, row.data());
      if (y == 0) std::copy(row.begin(), row.begin() + 3, key);
      std::uint8_t* a = alpha.scanLine(y);
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = row.data() + 3 * x;
        a[x] = p[0] == key[0] && p[1] == key[1] && p[2] == key[2] ? 0 : 255;
      }
    }
    image.setAlphaChannel(std::move(alpha));
  }
}

}  // namespace pelmora

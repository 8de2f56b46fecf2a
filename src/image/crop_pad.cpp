/*
 * Works out crop and pad boxes for a page and applies them through resizeCanvas, so pixels are
 * only moved, never resampled. cropBoxFor and paddedSize turn a request into a box or a canvas
 * size; scaledSide supplies the rounded aspect sides and anchoredBox the placement. cropTo and
 * padTo then pass the box's offset to resizeCanvas, negated for a crop. trimBox reads every row
 * through SampleRows, which turns the page's format into integer samples with alpha last, and
 * compares each pixel with the top-left one.
 */
#include "image/crop_pad.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/canvas.h"
#include "image/convert.h"
#include "image/error.h"
#include "image/sample_access.h"

namespace pelmora {

namespace {

// a * b / c rounded to nearest, at least 1.
int scaledSide(std::int64_t a, std::int64_t b, std::int64_t c) {
  // Doubling the numerator and the divisor rounds to nearest in integers: (1001, 1, 2) gives (2002
  // + 2) / 4 = 501 for 500.5. The products run in 64 bits so that page sides times ratio terms
  // cannot overflow, and the floor of 1 keeps a tiny result from giving a zero side.
  return static_cast<int>(std::max<std::int64_t>(1, (2 * a * b + c) / (2 * c)));
}

// Row y as integer samples, alpha last: the page's own samples for grey and colour of 8 and
// 16 bits, blue-green-red at 8 bits for every other format.
class SampleRows {
 public:
  // Native formats are read straight from the scan line; every other format goes through
  // readRowAsBgr into bgr_, so it always yields three colour samples.
  explicit SampleRows(const ImageBuffer& image) : image_(image) {
    const PixelFormat pf = image.pixelFormat();
    native_ = pf == pf8g || pf == pf16g || pf == pf24RGB || pf == pfRGB48;
    deep_ = isDeepColour(pf);
    colours_ = (pf == pf8g || pf == pf16g) ? 1 : 3;
    alpha_ = image.alphaChannelOrNull();
    perPixel_ = colours_ + (alpha_ ? 1 : 0);
    // Sized once and refilled by every row() call, so a reference from row() is only good until
    // the next call.
    samples_.resize(static_cast<std::size_t>(image.width()) * perPixel_);
    bgr_.resize(native_ ? 0 : static_cast<std::size_t>(image.width()) * 3);
  }
  int perPixel() const { return perPixel_; }
  bool deep() const { return deep_; }

  const std::vector<int>& row(int y) {
    const int w = image_.width();
    const std::uint8_t* p = image_.scanLine(y);
    if (!native_) {
      readRowAsBgr(image_, y, bgr_.data());
      p = bgr_.data();
    }
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < colours_; ++c) {
        const std::size_t i = static_cast<std::size_t>(x) * colours_ + c;
        // Pixel x starts at x * perPixel_, with alpha at offset colours_: a pf24RGB page with a
        // plane has pixel 2 at samples 8..11, alpha at 11.
        samples_[static_cast<std::size_t>(x) * perPixel_ + c] =
            deep_ ? loadSampleAt<std::uint16_t>(p, i) : p[i];
      }
    if (alpha_) {
      const std::uint8_t* a = alpha_->scanLine(y);
      // The plane may be 8 or 16 bits whatever the page's depth, so its depth is checked
      // separately.
      const bool deepAlpha = alpha_->pixelFormat() == pf16g;
      for (int x = 0; x < w; ++x)
        samples_[static_cast<std::size_t>(x) * perPixel_ + colours_] =
            deepAlpha ? loadSampleAt<std::uint16_t>(a, static_cast<std::size_t>(x)) : a[x];
    }
    return samples_;
  }

 private:
  const ImageBuffer& image_;
  const ImageBuffer* alpha_ = nullptr;
  bool native_ = false;
  bool deep_ = false;
  int colours_ = 3;
  int perPixel_ = 3;
  std::vector<int> samples_;
  std::vector<std::uint8_t> bgr_;
};

}  // namespace

PixelBox anchoredBox(int outerWidth, int outerHeight, int innerWidth, int innerHeight,
                     Anchor anchor) {
  // Anchors count row by row from 0, so Right (5) gives column 2, row 1.
  const int column = static_cast<int>(anchor) % 3;
  const int row = static_cast<int>(anchor) / 3;
  const auto place = [](int outer, int inner, int where) {
    // The middle place truncates: outer 11, inner 4 gives 3, leaving 3 free pixels before and 4
    // after.
    return where == 0 ? 0 : where == 1 ? (outer - inner) / 2 : outer - inner;
  };
  return {place(outerWidth, innerWidth, column), place(outerHeight, innerHeight, row), innerWidth,
          innerHeight};
}

PixelBox clipToPage(const PixelBox& box, int width, int height) {
  // 64-bit ends so that x + width cannot overflow int for boxes far off the page.
  const std::int64_t x0 = std::max<std::int64_t>(0, box.x);
  const std::int64_t y0 = std::max<std::int64_t>(0, box.y);
  const std::int64_t x1 = std::min<std::int64_t>(width, std::int64_t{box.x} + box.width);
  const std::int64_t y1 = std::min<std::int64_t>(height, std::int64_t{box.y} + box.height);
  if (box.width <= 0 || box.height <= 0 || x1 <= x0 || y1 <= y0)
    throw Error("the crop box " + std::to_string(box.x) + "," + std::to_string(box.y) + "," +
                std::to_string(box.width) + "," + std::to_string(box.height) +
                " leaves nothing of a page of " + std::to_string(width) + "x" +
                std::to_string(height) + " pixels");
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
          static_cast<int>(y1 - y0)};
}

PixelBox aspectCropBox(int width, int height, AspectRatio aspect, Anchor anchor) {
  if (aspect.width <= 0 || aspect.height <= 0) throw Error("an aspect ratio needs two sides");
  int w = width, h = height;
  // Cross-multiplied in 64 bits to compare the page's ratio with aspect without division. A 4000 x
  // 3000 page at 1:1 is wider, so w = scaledSide(3000, 1, 1) = 3000 and the centred box is {500,
  // 0, 3000, 3000}; min keeps a rounded side on the page.
  if (std::int64_t{width} * aspect.height > std::int64_t{height} * aspect.width)
    w = std::min(width, scaledSide(height, aspect.width, aspect.height));
  else
    h = std::min(height, scaledSide(width, aspect.height, aspect.width));
  return anchoredBox(width, height, w, h, anchor);
}

PixelBox cropBoxFor(const CropRequest& request, int width, int height) {
  switch (request.kind) {
    case CropRequest::Kind::Box:
      return clipToPage(request.box, width, height);
    case CropRequest::Kind::Aspect:
      return aspectCropBox(width, height, request.aspect, request.anchor);
    case CropRequest::Kind::None:
      break;
  }
  // None, and any value outside the switch, gives the whole page.
  return {0, 0, width, height};
}

std::optional<PixelBox> trimBox(const ImageBuffer& image, int tolerance) {
  if (image.empty()) return std::nullopt;
  SampleRows rows(image);
  const int n = rows.perPixel();
  // 65535 = 255 * 257, so a deep page compares at the same share of its range: tolerance 10
  // becomes 2570.
  const int limit = std::clamp(tolerance, 0, 255) * (rows.deep() ? 257 : 1);
  const std::vector<int>& first = rows.row(0);
  // Copied out because the next row() call overwrites the buffer first refers to.
  const std::vector<int> border(first.begin(), first.begin() + n);
  const int w = image.width(), h = image.height();
  // Start values that the first content pixel overwrites; right staying -1 means every pixel
  // matched the border.
  int left = w, right = -1, top = h, bottom = -1;
  for (int y = 0; y < h; ++y) {
    const std::vector<int>& r = rows.row(y);
    for (int x = 0; x < w; ++x) {
      const int* p = r.data() + static_cast<std::size_t>(x) * n;
      bool isBorder = true;
      for (int c = 0; c < n && isBorder; ++c) isBorder = std::abs(p[c] - border[c]) <= limit;
      if (isBorder) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      // Rows are scanned top to bottom, so the latest content row is the bottom one.
      bottom = y;
    }
  }
  if (right < 0) return std::nullopt;
  // Content at (3, 2) and (5, 4) only gives {3, 2, 3, 3}.
  return PixelBox{left, top, right - left + 1, bottom - top + 1};
}

void cropTo(ImageBuffer& image, const PixelBox& box) {
  // The whole page needs no copy.
  if (box.x == 0 && box.y == 0 && box.width == image.width() && box.height == image.height())
    return;
  const PixelBox inside = clipToPage(box, image.width(), image.height());
  // clipToPage throws for an empty or off-page box and returns box unchanged only when it lies
  // wholly on the page, so partial overlaps are refused here instead of shrunk.
  if (!(inside == box)) throw Error("the crop box does not lie on the page");
  // The canvas of the box's size with the page moved up and left: nothing is left to fill.
  resizeCanvas(image, box.width, box.height, -box.x, -box.y, 0);
}

CanvasSize paddedSize(const PadRequest& request, int width, int height) {
  switch (request.kind) {
    case PadRequest::Kind::Size:
      // Each side only grows: a request smaller than the page leaves that side as it is.
      return {std::max(width, request.width), std::max(height, request.height)};
    case PadRequest::Kind::Aspect: {
      const AspectRatio a = request.aspect;
      if (a.width <= 0 || a.height <= 0) throw Error("an aspect ratio needs two sides");
      // A page wider than aspect grows in height: 1920 x 1080 at 1:1 gives 1920 x 1920.
      if (std::int64_t{width} * a.height > std::int64_t{height} * a.width)
        return {width, std::max(height, scaledSide(width, a.height, a.width))};
      return {std::max(width, scaledSide(height, a.width, a.height)), height};
    }
    case PadRequest::Kind::None:
      break;
  }
  return {width, height};
}

void padTo(ImageBuffer& image, const PadRequest& request, Color colour) {
  const CanvasSize size = paddedSize(request, image.width(), image.height());
  // No change in size means no canvas, so colour is never applied.
  if (size.width == image.width() && size.height == image.height()) return;
  // The canvas is checked against the pixel limit before resizeCanvas allocates it.
  ImageBuffer::checkSize(size.width, size.height);
  // The canvas is never smaller than the page, so the page's offset on it is never negative.
  const PixelBox at =
      anchoredBox(size.width, size.height, image.width(), image.height(), request.anchor);
  resizeCanvas(image, size.width, size.height, at.x, at.y, colour);
}

}  // namespace pelmora

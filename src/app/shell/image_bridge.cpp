/*
 * Copies pictures between ImageBuffer and QImage one row at a time. toQImage reads each source row
 * as blue, green and red bytes through readRowAsBgr and packs them into 32-bit Qt pixels.
 * imageBufferFromQImage works the other way, through an ARGB32 copy, and splits alpha into a
 * separate 8-bit plane.
 */
#include "app/shell/image_bridge.h"

#include <cstdint>
#include <vector>

#include "image/convert.h"

namespace pelmora {

QImage toQImage(const ImageBuffer& image) {
  if (image.empty()) return {};
  const int w = image.width();
  const int h = image.height();
  const ImageBuffer* alphaPlane = image.alphaChannelOrNull();
  const bool pixelAlpha = image.pixelFormat() == pfRGBA32;
  // Either source of alpha makes the picture ARGB32; with neither, every pixel is written with
  // alpha 255.
  QImage out(w, h, alphaPlane || pixelAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (out.isNull()) return out;
  // Sizes are widened to size_t before multiplying, so a wide row cannot overflow int.
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3);
  std::vector<std::uint8_t> rowAlpha(pixelAlpha ? static_cast<std::size_t>(w) : 0);
  for (int y = 0; y < h; ++y) {
    readRowAsBgr(image, y, bgr.data(), pixelAlpha ? rowAlpha.data() : nullptr);
    // A separate alpha plane takes precedence over in-pixel alpha when a buffer has both.
    const std::uint8_t* a = alphaPlane ? alphaPlane->scanLine(y) : rowAlpha.data();
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = bgr.data() + static_cast<std::size_t>(x) * 3;
      // The row bytes are in blue, green, red order, so p[2] is red.
      dst[x] = qRgba(p[2], p[1], p[0], alphaPlane || pixelAlpha ? a[x] : 255);
    }
  }
  return out;
}

std::shared_ptr<const ImageBuffer> imageBufferFromQImage(const QImage& image) {
  if (image.isNull()) return nullptr;
  ImageBuffer::checkSize(image.width(), image.height());
  // ARGB32 is the non-premultiplied format, so qRed, qGreen, qBlue and qAlpha give straight
  // values.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  auto buffer = std::make_shared<ImageBuffer>(argb.width(), argb.height(), pf24RGB);
  ImageBuffer alpha(argb.width(), argb.height(), pf8g);
  const bool hasAlpha = image.hasAlphaChannel();
  for (int y = 0; y < argb.height(); ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    std::uint8_t* dst = buffer->scanLine(y);
    std::uint8_t* a = alpha.scanLine(y);
    for (int x = 0; x < argb.width(); ++x) {
      dst[x * 3] = static_cast<std::uint8_t>(qBlue(src[x]));
      dst[x * 3 + 1] = static_cast<std::uint8_t>(qGreen(src[x]));
      dst[x * 3 + 2] = static_cast<std::uint8_t>(qRed(src[x]));
      a[x] = static_cast<std::uint8_t>(qAlpha(src[x]));
    }
  }
  // The plane is filled for every picture but attached only when the source had alpha.
  if (hasAlpha) buffer->setAlphaChannel(std::move(alpha));
  return buffer;
}

}  // namespace pelmora

/*
 * Turns a TextStamp from the settings into pixels. Font size, margins and shadow are derived from
 * the page's short side, and the pattern is expanded and rendered to a coverage mask. The
 * resulting layer is then placed and drawn. planTextStamp does the sizing and placement without
 * touching an image; applyTextStamp runs it on a real page.
 */
#include "engine/text_step.h"

#include <algorithm>
#include <cmath>

namespace pelmora {

namespace {

int roundEven(double v) {
  // nearbyint in the default rounding mode sends halves to the even neighbour: 2.5 gives 2, 127.5
  // gives 128.
  return static_cast<int>(std::nearbyint(v));
}

TextAlign alignFor(WatermarkPlace place) {
  // Place values 1, 4, 7 ... align left, 2, 5, 8 ... centre, and the rest right; a value of 0
  // gives -1 here and also aligns right.
  switch ((static_cast<int>(place) - 1) % 3) {
    case 0:
      return TextAlign::Left;
    case 1:
      return TextAlign::Centre;
    default:
      return TextAlign::Right;
  }
}

// Light text gets a dark shadow, dark text a light one.
Color shadowColourFor(Color text) {
  const Rgb c = rgbOf(text);
  // Weighted brightness on 0..255: navy (0, 0, 128) gives 14, under 96, so its shadow is white,
  // while white text gets a black one.
  const int level = (c.r * 299 + c.g * 587 + c.b * 114) / 1000;
  return level < 96 ? Color{0xFFFFFF} : Color{0};
}

}  // namespace

TextFont textStampFont(const TextStamp& stamp, int shortSide) {
  TextFont font;
  font.family = stamp.font;
  // On a 1080-pixel short side at 5 % the em is 54 pixels; the percent is held to 1..50 and the
  // result to 1..kMaxTextPixelSize.
  font.pixelSize = std::clamp(roundEven(shortSide * std::clamp(stamp.sizePercent, 1, 50) / 100.0),
                              1, kMaxTextPixelSize);
  font.align = alignFor(stamp.place);
  return font;
}

TextStampLook textStampLook(const TextStamp& stamp, int shortSide, double factor) {
  TextStampLook look;
  look.colour = stamp.colour;
  // 50 % maps to 127.5, which rounds to 128.
  look.opacity = roundEven(std::clamp(stamp.opacityPercent, 0, 100) * 255 / 100.0);
  look.place = stamp.place;
  // A percent margin follows the short side (held to 0..50 %); a pixel margin is scaled by factor,
  // with negatives treated as 0.
  const int margin = stamp.marginUnit == MarginUnit::PercentOfShortSide
                         ? roundEven(shortSide * std::clamp(stamp.margin, 0, 50) / 100.0)
                         : roundEven(std::max(0, stamp.margin) * factor);
  look.marginX = look.marginY = margin;
  look.shadow = stamp.shadow;
  if (stamp.shadow) {
    const int size = textStampFont(stamp, shortSide).pixelSize;
    // At a 54-pixel em the offset is 3 and the softness 4; neither goes below 1.
    look.shadowLook.offsetX = look.shadowLook.offsetY = std::max(1, roundEven(size / 20.0));
    look.shadowLook.softness = std::max(1, roundEven(size / 15.0));
    look.shadowLook.colour = shadowColourFor(stamp.colour);
  }
  return look;
}

TextStampPlan planTextStamp(int pageWidth, int pageHeight, const TextStamp& stamp,
                            const std::string& text, double factor) {
  TextStampPlan plan;
  const int shortSide = std::min(pageWidth, pageHeight);
  plan.look = textStampLook(stamp, shortSide, factor);
  const TextMask mask = renderTextMask(text, textStampFont(stamp, shortSide));
  // Text that draws nothing leaves the layer and box at their defaults.
  if (mask.coverage.empty()) return plan;
  plan.layer = stampLayer(mask, plan.look);
  plan.box = stampBox(pageWidth, pageHeight, plan.layer.width(), plan.layer.height(), plan.look);
  return plan;
}

WatermarkRect applyTextStamp(ImageBuffer& image, const TextStamp& stamp,
                             const TextFieldValues& values, double factor) {
  // A stamp turned off, or an empty image, draws nothing.
  if (!stamp.on() || image.empty()) return {};
  // The pattern is parsed again on every call, so a bad pattern throws here for each page.
  const std::string text = TextPattern(stamp.pattern).expand(values);
  const TextStampPlan plan = planTextStamp(image.width(), image.height(), stamp, text, factor);
  if (plan.layer.text.empty()) return {};
  return drawStamp(image, plan.layer, plan.look);
}

}  // namespace pelmora

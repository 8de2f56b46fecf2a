#pragma once
// Text drawn without a display: a UTF-8 string of one or more lines ("\n" between them) shaped
// by HarfBuzz in the fonts fontconfig offers for a family, each run of characters in the first
// of those fonts that has them (so Chinese, Japanese or Korean text in a Latin family is drawn
// with a CJK font), and rasterised by FreeType into an 8-bit coverage mask. The desktop app and
// the engine's text stamp share it: text, family and pixel size in, a mask out; colouring and
// placing the mask is up to the caller (see text_stamp.h).

#include <filesystem>
#include <string>
#include <string_view>

#include "image/image_buffer.h"

namespace pelmora {

// How the lines of a text of several lines line up with each other.
enum class TextAlign { Left, Centre, Right };

struct TextFont {
  // A fontconfig pattern: "sans-serif", "DejaVu Serif", "Noto Sans:bold", "monospace:italic".
  // A family fontconfig does not know gives its nearest match, as every program on the
  // desktop would show it.
  std::string family = "sans-serif";
  int pixelSize = 16;  // the em size in pixels, 1..kMaxTextPixelSize
  TextAlign align = TextAlign::Left;
};

inline constexpr int kMaxTextPixelSize = 4000;

struct TextMask {
  // pf8g: 0 where the text leaves the background, 255 where it covers it fully. Its box runs
  // from the top of the first line's ascent (or higher ink) to the bottom of the last line's
  // descent (or lower ink), and from the left of the widest line's pen (or ink further left)
  // to its right. Empty for a text with nothing to draw (empty, or only line breaks).
  ImageBuffer coverage;
  int baseline = 0;  // the first line's baseline, in rows from the top of coverage
  int lines = 0;     // the number of lines laid out
};

// Shapes and draws text. Throws Error when no font can be found or opened, or when the mask
// would exceed the pixel limit.
TextMask renderTextMask(std::string_view text, const TextFont& font);

// The file of the font renderTextMask draws the character c with in family, or empty when no
// font fontconfig offers has it.
std::filesystem::path fontFileFor(const std::string& family, char32_t c);

}  // namespace pelmora

#include "text/text_render.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "image/error.h"

namespace pelmora {

namespace {

// One font fontconfig offers for a family: its file, the face within it and the characters
// it has.
struct FontEntry {
  std::string file;
  int index = 0;
  FcCharSet* charset = nullptr;  // a reference of our own, kept for the process
};

// The fonts fontconfig offers for family, best match first, each adding characters the ones
// before it lack. fontconfig's configuration belongs to the process, so it is asked one
// question at a time; the answer for a family is kept, since the fonts installed do not
// change while a run lasts.
const std::vector<FontEntry>& fontsFor(const std::string& family) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<FontEntry>> known;
  std::lock_guard lock(mutex);
  if (const auto it = known.find(family); it != known.end()) return it->second;
  std::vector<FontEntry> fonts;
  FcPattern* pattern =
      FcInit() ? FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str())) : nullptr;
  if (pattern) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        FcCharSet* charset = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset);
        fonts.push_back({reinterpret_cast<const char*>(file), index,
                         charset ? FcCharSetCopy(charset) : nullptr});
      }
      FcFontSetDestroy(set);
    }
    FcPatternDestroy(pattern);
  }
  return known.emplace(family, std::move(fonts)).first->second;
}

bool fontHas(const FontEntry& font, char32_t c) {
  return font.charset && FcCharSetHasChar(font.charset, c);
}

// 26.6 fixed point to whole pixels.
int floor64(long v) {
  return static_cast<int>(v >= 0 ? v / 64 : -((-v + 63) / 64));
}
int ceil64(long v) {
  return -floor64(-v);
}

// The faces one drawing opens, at one pixel size: FreeType's library and faces are not shared
// between threads, so each drawing has its own.
class Faces {
 public:
  Faces(const std::vector<FontEntry>& fonts, int pixelSize)
      : fonts_(fonts), pixelSize_(pixelSize), opened_(fonts.size()) {
    if (FT_Init_FreeType(&library_) != 0) throw Error("the font library could not be started");
  }
  ~Faces() {
    for (auto& f : opened_) {
      if (f.hb) hb_font_destroy(f.hb);
      if (f.face) FT_Done_Face(f.face);
    }
    FT_Done_FreeType(library_);
  }
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;

  std::size_t count() const { return fonts_.size(); }
  // Whether font i has c and can be drawn at the pixel size.
  bool draws(std::size_t i, char32_t c) { return fontHas(fonts_[i], c) && face(i); }
  // Font i opened and sized, or null when FreeType cannot (a damaged file, a bitmap font
  // without the size).
  FT_Face face(std::size_t i) { return open(i).face; }
  hb_font_t* shaper(std::size_t i) { return open(i).hb; }

 private:
  struct Opened {
    bool tried = false;
    FT_Face face = nullptr;
    hb_font_t* hb = nullptr;
  };
  Opened& open(std::size_t i) {
    Opened& o = opened_[i];
    if (o.tried) return o;
    o.tried = true;
    FT_Face face = nullptr;
    if (FT_New_Face(library_, fonts_[i].file.c_str(), fonts_[i].index, &face) != 0) return o;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize_)) != 0) {
      FT_Done_Face(face);
      return o;
    }
    o.face = face;
    o.hb = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(o.hb, FT_LOAD_TARGET_LIGHT);
    return o;
  }

  const std::vector<FontEntry>& fonts_;
  int pixelSize_;
  FT_Library library_ = nullptr;
  std::vector<Opened> opened_;
};

// A glyph of a line: which one, and the box its bitmap covers relative to the line's pen
// origin. Its coverage is drawn again when the mask is made, so a long text at a large size
// never holds more pixels than its mask.
struct PlacedGlyph {
  std::size_t font = 0;
  unsigned id = 0;         // the glyph's index in its font
  int penX = 0, penY = 0;  // the pen's position, whole pixels; y down positive
  int x = 0, y = 0;        // top-left of the bitmap; y from the baseline, down positive
  int width = 0, rows = 0;
};

struct LaidLine {
  int width = 0;  // the pen's advance over the whole line
  std::vector<PlacedGlyph> glyphs;
};

// Renders glyph id of face into its slot; false when FreeType cannot or it has no pixels.
bool renderGlyph(FT_Face face, unsigned id) {
  return FT_Load_Glyph(face, id, FT_LOAD_TARGET_LIGHT) == 0 &&
         FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT) == 0 && face->glyph->bitmap.rows > 0 &&
         face->glyph->bitmap.width > 0;
}

// The gray coverage of a rendered glyph slot, whatever FreeType's pixel mode, into mask with
// its top-left at (x0, y0), where ink meets ink the stronger kept.
void drawBitmap(const FT_Bitmap& b, ImageBuffer& mask, int x0, int y0) {
  const int rows = static_cast<int>(b.rows), width = static_cast<int>(b.width);
  for (int y = 0; y < rows; ++y) {
    const unsigned char* row =
        b.pitch >= 0 ? b.buffer + static_cast<std::ptrdiff_t>(y) * b.pitch
                     : b.buffer + static_cast<std::ptrdiff_t>(rows - 1 - y) * -b.pitch;
    std::uint8_t* out = mask.scanLine(y0 + y) + x0;
    for (int x = 0; x < width; ++x) {
      std::uint8_t v = 0;
      switch (b.pixel_mode) {
        case FT_PIXEL_MODE_MONO:
          v = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
          break;
        case FT_PIXEL_MODE_BGRA:
          v = row[4 * x + 3];
          break;
        case FT_PIXEL_MODE_GRAY:
          v = row[x];
          break;
        default:
          break;
      }
      out[x] = std::max(out[x], v);
    }
  }
}

// Splits line (bytes of UTF-8) into runs of one font each: a character stays with the font of
// the run before it when that font has it, and otherwise takes the first font that has it. A
// character no font has stays in the current run (the first usable font at the start of a
// line), drawn as that font's missing glyph.
struct FontRun {
  std::size_t font = 0;
  unsigned start = 0, end = 0;  // byte offsets in the line
};
std::vector<FontRun> fontRuns(std::string_view line, Faces& faces, std::size_t primary) {
  hb_buffer_t* buffer = hb_buffer_create();
  // HarfBuzz reads the UTF-8: a byte sequence that is no character becomes U+FFFD.
  hb_buffer_add_utf8(buffer, line.data(), static_cast<int>(line.size()), 0,
                     static_cast<int>(line.size()));
  unsigned count = 0;
  const hb_glyph_info_t* chars = hb_buffer_get_glyph_infos(buffer, &count);
  std::vector<FontRun> runs;
  for (unsigned i = 0; i < count; ++i) {
    const char32_t c = chars[i].codepoint;
    std::size_t font = runs.empty() ? primary : runs.back().font;
    if (runs.empty() || !faces.draws(font, c)) {
      for (std::size_t f = 0; f < faces.count(); ++f) {
        if (faces.draws(f, c)) {
          font = f;
          break;
        }
      }
    }
    if (runs.empty() || runs.back().font != font) runs.push_back({font, chars[i].cluster, 0});
  }
  for (std::size_t r = 0; r < runs.size(); ++r)
    runs[r].end = r + 1 < runs.size() ? runs[r + 1].start : static_cast<unsigned>(line.size());
  hb_buffer_destroy(buffer);
  return runs;
}

// The vertical extent of the fonts used, in whole pixels above and below the baseline.
struct LineMetrics {
  int ascent = 0;
  int descent = 0;
  int gap = 0;  // the font's own line spacing beyond ascent + descent
  void add(FT_Face face) {
    const FT_Size_Metrics& m = face->size->metrics;
    ascent = std::max(ascent, ceil64(m.ascender));
    descent = std::max(descent, ceil64(-m.descender));
    gap = std::max(gap, ceil64(m.height) - ceil64(m.ascender) - ceil64(-m.descender));
  }
};

LaidLine layLine(std::string_view line, Faces& faces, std::size_t primary, LineMetrics& metrics) {
  LaidLine laid;
  long pen = 0;  // 26.6
  for (const FontRun& run : fontRuns(line, faces, primary)) {
    FT_Face face = faces.face(run.font);
    hb_font_t* shaper = faces.shaper(run.font);
    if (!face || !shaper) continue;
    metrics.add(face);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, line.data(), static_cast<int>(line.size()), run.start,
                       static_cast<int>(run.end - run.start));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(shaper, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned i = 0; i < count; ++i) {
      const long x = pen + positions[i].x_offset;
      const long y = -positions[i].y_offset;
      if (renderGlyph(face, glyphs[i].codepoint)) {
        PlacedGlyph g{run.font, glyphs[i].codepoint, floor64(x + 32), floor64(y + 32)};
        g.x = g.penX + face->glyph->bitmap_left;
        g.y = g.penY - face->glyph->bitmap_top;
        g.width = static_cast<int>(face->glyph->bitmap.width);
        g.rows = static_cast<int>(face->glyph->bitmap.rows);
        laid.glyphs.push_back(g);
      }
      pen += positions[i].x_advance;
    }
    hb_buffer_destroy(buffer);
  }
  laid.width = std::max(0, ceil64(pen));
  return laid;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

TextMask renderTextMask(std::string_view text, const TextFont& font) {
  TextMask mask;
  if (text.find_first_not_of("\r\n") == std::string_view::npos) return mask;
  if (font.pixelSize < 1 || font.pixelSize > kMaxTextPixelSize)
    throw Error("a text size of " + std::to_string(font.pixelSize) + " pixels is outside 1.." +
                std::to_string(kMaxTextPixelSize));
  const std::vector<FontEntry>& fonts = fontsFor(font.family.empty() ? "sans-serif" : font.family);
  Faces faces(fonts, font.pixelSize);
  std::size_t primary = 0;
  while (primary < faces.count() && !faces.face(primary)) ++primary;
  if (primary == faces.count())
    throw Error("no font was found for \"" + font.family + "\" (is fontconfig set up?)");

  LineMetrics metrics;
  metrics.add(faces.face(primary));
  std::vector<LaidLine> lines;
  for (std::string_view line : splitLines(text))
    lines.push_back(layLine(line, faces, primary, metrics));
  const int lineHeight = metrics.ascent + metrics.descent + metrics.gap;
  int widest = 0;
  for (const auto& l : lines) widest = std::max(widest, l.width);

  // Each line's left edge by the alignment, then the box of pens and ink together.
  std::vector<int> lefts;
  int left = 0, top = 0, right = widest;
  int bottom = metrics.ascent + static_cast<int>(lines.size() - 1) * lineHeight + metrics.descent;
  bool ink = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int spare = widest - lines[i].width;
    lefts.push_back(font.align == TextAlign::Left     ? 0
                    : font.align == TextAlign::Centre ? spare / 2
                                                      : spare);
    const int baseline = metrics.ascent + static_cast<int>(i) * lineHeight;
    for (const auto& g : lines[i].glyphs) {
      ink = true;
      left = std::min(left, lefts[i] + g.x);
      right = std::max(right, lefts[i] + g.x + g.width);
      top = std::min(top, baseline + g.y);
      bottom = std::max(bottom, baseline + g.y + g.rows);
    }
  }
  if (!ink && widest == 0) return mask;

  mask.coverage = ImageBuffer(right - left, bottom - top, pf8g);
  mask.baseline = metrics.ascent - top;
  mask.lines = static_cast<int>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int baseline = metrics.ascent + static_cast<int>(i) * lineHeight - top;
    for (const auto& g : lines[i].glyphs) {
      FT_Face face = faces.face(g.font);
      // The same glyph at the same size renders as it did when it was laid out.
      if (!renderGlyph(face, g.id) || static_cast<int>(face->glyph->bitmap.width) != g.width ||
          static_cast<int>(face->glyph->bitmap.rows) != g.rows)
        continue;
      drawBitmap(face->glyph->bitmap, mask.coverage, lefts[i] + g.x - left, baseline + g.y);
    }
  }
  return mask;
}

std::filesystem::path fontFileFor(const std::string& family, char32_t c) {
  for (const FontEntry& font : fontsFor(family.empty() ? "sans-serif" : family))
    if (fontHas(font, c)) return font.file;
  return {};
}

}  // namespace pelmora

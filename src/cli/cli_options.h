#pragma once
// The named options of convert ("-f png", "--quality 90", "--resize 50%") and the stored
// settings keys each stands for. They are translated into KEY=VALUE pairs, so a named option
// and the --set keys it stands for give the same conversion by construction of the same path.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/error.h"
#include "settings/convert_settings.h"

namespace pelmora::cli {

// A usage problem: exit code 2 with the message.
struct UsageError : Error {
  using Error::Error;
};

// The named options as given; an empty text or a false flag means "not given". Values stay
// text so that every mistake is answered with the accepted values.
struct NamedOptions {
  std::string format;
  std::string quality;
  bool lossless = false;
  std::string colors;
  std::string compression;
  std::string resize;
  std::string fill;
  std::string rotate;
  std::string flip;
  std::string brightness;
  std::string contrast;
  std::string dpi;
  std::string density;        // of drawn sources (PDF, SVG)
  std::string frames;         // of animated sources: all (kept animated) or first
  bool strip = false;         // no EXIF, XMP, IPTC; colours converted to sRGB, no profile
  bool keepMetadata = false;  // EXIF, XMP and IPTC of every source, where the output holds them
  bool keepDate = false;      // the source's modification time on its output
  bool merge = false;
  std::string paper;
  std::string margin;
  std::string iconSize;
  bool removeAlpha = false;
  std::string watermarkAt;
  std::string watermarkOpacity;
  std::string watermarkScale;
  std::string watermarkMargin;
  // Edits (the steps of edit_steps.h)
  std::string crop;        // X,Y,W,H or W:H[@place]
  std::string trim;        // the tolerance; "--trim" alone gives "true", tolerance 0
  std::string pad;         // WxH or W:H[@place]
  std::string padColor;    // #rrggbb
  std::string sharpen;     // R,A,T; "--sharpen" alone gives "true", the web default
  std::string saturation;  // -100..100
  std::string filter;      // the resize filter
  bool autoLevels = false;
  bool autoContrast = false;
  bool grey = false;
  bool sepia = false;
  // The text stamp
  std::string text;  // the pattern; given, it turns the stamp on
  std::string textFont;
  std::string textSize;  // % of the short side
  std::string textColor;
  std::string textOpacity;  // %
  std::string textAt;       // a place name as --watermark-at takes
  std::string textMargin;   // pixels, or N% of the short side
  bool textShadow = false;
  // Size budget and variants
  std::string maxSize;                // 500K, 1.5M, bytes
  bool maxSizeResize = false;         // make pages smaller when no quality fits
  std::vector<std::string> variants;  // each w=320,f=webp,q=75 ...
};

// KEY=VALUE texts for the keys the options stand for. current is the output format the
// settings and template chose; -f replaces it, and quality, colours and compression are read
// in the list of the format that results. Throws UsageError naming the option, the value and
// the accepted values.
std::vector<std::string> namedOptionSets(const NamedOptions& options, OutputFormat current);

// The accepted names, for the help text and completion.
std::string formatNames();          // "same, bmp, jpg|jpeg, ..."
std::string watermarkPlaceNames();  // "top-left, top, ..."
std::string resizeFilterNames();    // "lanczos, nearest, ..."
// The -f names of the formats that hold pages, so --merge puts every page into one file.
std::string mergingFormatNames();  // "tif, dcx, pdf, ps, ico"
// The -f name of the format whose writer takes a file name's extension ("tiff" -> "tif",
// "jpe" -> "jpg"), or empty when no writer does.
std::string formatNameForExtension(std::string_view extension);

}  // namespace pelmora::cli

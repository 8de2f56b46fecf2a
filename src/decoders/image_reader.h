#pragma once
// One reader per format family behind one small interface. Readers work on the bytes of a
// whole file (mapped or read into memory) and never on the file system, so every reader can
// be fed damaged data in tests and fuzzers. Every failure throws pelmora::Error.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/error.h"
#include "image/file_type.h"
#include "image/image_buffer.h"

namespace pelmora {

class MappedFile;

// What a header-only read reports about one page.
struct ImageInfo {
  int width = 0;  // full stored size of the page
  int height = 0;
  int bitsPerSample = 8;              // 1, 2, 4, 8, 16, 32
  int samplesPerPixel = 3;            // 1 grey/palette/bilevel, 3 RGB, 4 CMYK or RGBA ...
  PixelFormat pixelFormat = pf24RGB;  // what a full load gives
  bool hasAlpha = false;
  int dpiX = 300;  // 300 when the file states none
  int dpiY = 300;
  int pageCount = 1;
  FileTypeCode fileType = ftUnknown;
  bool exifPresent = false;
  // The EXIF block as stored in a JPEG APP1 segment: "Exif\0\0" followed by the TIFF
  // structure. Empty when the file has none.
  std::vector<std::uint8_t> exif;
  // The EXIF orientation the file states (1..8), 0 when it states none. Readers hand over
  // the pixels as stored; the front turns them upright on request (see LoadOptions).
  int orientation = 0;
  // The decoder library already turned the pixels as the file asks (camera raw, HEIF): the
  // size above is the upright one and nothing may turn the page again.
  bool orientationApplied = false;
  // Set by the front once it turned the page (and swapped the size above) itself.
  bool turnedUpright = false;
  // The embedded colour profile (ICC), empty when the file has none.
  std::vector<std::uint8_t> iccProfile;
  // The file is an animation and its pages are its frames, each the whole picture as shown
  // (disposal and blending of the frames before it applied). Set on every page of a file
  // with more than one frame (GIF, WebP, APNG, JPEG XL).
  bool animated = false;
  // For a frame of an animation: how long it is shown, in milliseconds (0 when the file says
  // nothing or zero), and how many times the animation plays (0: for ever).
  int frameDelayMs = 0;
  int loopCount = 0;
};

// Whether the pixels as loaded are to be shown as they are (no orientation left to apply).
inline bool isUpright(const ImageInfo& info) {
  return info.orientation <= 1 || info.orientation > 8 || info.orientationApplied ||
         info.turnedUpright;
}

struct LoadOptions {
  // A desired size (0 = full size). The reader may use its own reduction (JPEG DCT scaling,
  // JPEG 2000 resolution levels, embedded previews) to return a smaller image that is still
  // at least this large in both directions where it can; the caller resamples the rest.
  int desiredWidth = 0;
  int desiredHeight = 0;
  bool fast = false;  // favour speed over quality (fast DCT, embedded raw previews)
  // Camera raw: a desired size may be met by developing the mosaic at half size (each 2 x 2
  // block of sensor cells one pixel, no demosaicing) also when fast is off. For loads that
  // resample the page to at most half its size anyway; the embedded preview stays fast's.
  bool halfSizeRaw = false;
  // Turn the page upright as its EXIF orientation asks (ImageInput only; readers ignore it).
  bool upright = true;
  std::function<void(int percent)> progress;  // 0..100
  const std::atomic<bool>* cancel = nullptr;
  // The file on disk the bytes are mapped from (ImageInput sets it for a load by path). Readers
  // whose pages build on each other keep their place in it between loads of its pages
  // (decoders/live_source.h); without it, or for other bytes, every load starts afresh.
  std::shared_ptr<const MappedFile> file;
  // The resolution in dots per inch at which a page that is drawn rather than stored (PDF,
  // SVG) is rendered; 0 leaves each such reader its own default (PDF 150, SVG 96: its own
  // size). Readers of stored pixels ignore it. ImageInfo::dpiX/dpiY of such a page state it.
  int density = 0;
};

class ImageReader {
 public:
  virtual ~ImageReader() = default;
  // True when the bytes look like this reader's format (a cheap signature check).
  virtual bool canRead(std::span<const std::uint8_t> data) const = 0;
  virtual int pageCount(std::span<const std::uint8_t> data) const = 0;
  // Header-only read of one page (0-based).
  virtual ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const = 0;
  // The same for a page whose size depends on how it is loaded: a rendered page (PDF, SVG)
  // takes its size from options.density. The default ignores the options.
  virtual ImageInfo readInfoWith(std::span<const std::uint8_t> data, int page,
                                 const LoadOptions& options) const {
    (void)options;
    return readInfo(data, page);
  }
  // Full load of one page (0-based). info, when given, receives the header values.
  virtual ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                           ImageInfo* info) const = 0;
};

// Throws Error when page is outside 0..count-1.
void checkPage(int page, int count);

// The bounds of LoadOptions::density, and the density a drawn page is rendered at: the one
// asked for within them, or the reader's own (fallback) when none was.
inline constexpr int kSmallestDensity = 10;
inline constexpr int kLargestDensity = 1200;
int drawnDensity(const LoadOptions& options, int fallback);

// Reports a load's progress (only when the percentage changes) and stops it when the caller's
// cancel flag is set.
class LoadProgress {
 public:
  explicit LoadProgress(const LoadOptions& options) : options_(options) {}
  // Reports done of total steps; throws Error("loading cancelled") when cancelled.
  void step(std::int64_t done, std::int64_t total) {
    if (options_.cancel && options_.cancel->load()) throw Error("loading cancelled");
    if (!options_.progress || total <= 0) return;
    int percent = static_cast<int>(done * 100 / total);
    if (percent != last_) options_.progress(last_ = percent);
  }
  void start() { step(0, 1); }
  void finish() { step(1, 1); }

 private:
  const LoadOptions& options_;
  int last_ = -1;
};

}  // namespace pelmora

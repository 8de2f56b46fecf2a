#pragma once
// A size budget: the highest encoder quality whose file fits in a given number of bytes. Each
// try is encoded into memory; the first is the quality the settings chose (when it fits, that
// is the file), then a bisection of the quality range whose split points are interpolated from
// the sizes seen so far and kept a fifth of the range from its ends (sizes grow smoothly with
// quality, so a few tries usually find the step where the file stops fitting; when the tries
// run out first, the best quality found that fits is written). The winning bytes are the
// file: nothing is encoded again.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecs/io_params.h"
#include "engine/output_page.h"
#include "image/file_type.h"
#include "settings/convert_settings.h"

namespace pelmora {

// The most encodes one quality search makes.
inline constexpr int kMaxBudgetTries = 7;

// Encodes image as a file of type (extension without its dot) into bytes through the save
// front, as it would be written; the reason when the writer failed.
std::optional<std::string> encodeToMemory(ImageBuffer& image, FileTypeCode type,
                                          const std::string& extension, const IOParams& params,
                                          std::vector<std::uint8_t>& bytes);

// Whether a size budget applies to output of type: JPEG, WebP, AVIF, HEIC, JPEG XL, JPEG 2000.
bool takesSizeBudget(FileTypeCode type);
// Why settings ask for a size budget the run cannot keep (an output format without a quality,
// "same as source", pages merged into one file), or none. Formats named as --format does.
std::optional<std::string> sizeBudgetProblem(const ConvertSettings& settings);

// The quality scale of a format: lowest .. highest; lossless (where the format has it) is
// highest + 1. JPEG 2000's quality is its rate in thousandths of the uncompressed size.
struct QualityScale {
  int lowest = 1;
  int highest = 100;
};
QualityScale qualityScale(FileTypeCode type);
// The quality params hold for type on its scale (lossless: highest + 1).
int encoderQuality(const IOParams& params, FileTypeCode type);
// Sets quality (on type's scale; highest + 1 is lossless) into params.
void setEncoderQuality(IOParams& params, FileTypeCode type, int quality);

// The search over one scale, apart from any encoder: next() gives the quality to try, record()
// takes the size it gave. Done when the step above the best fitting quality is known not to
// fit, when the chosen quality fits, or after maxTries; the lowest quality is always tried
// before the search gives up with nothing that fits.
class QualitySearch {
 public:
  // growthPerStep: about how much a quality step adds to the log size (sizeGrowthPerStep), for
  // the first guess; 0 when the size grows in proportion to the quality (a JPEG 2000 rate).
  QualitySearch(int chosen, int lowest, std::int64_t budget, double growthPerStep = 0.03,
                int maxTries = kMaxBudgetTries);
  std::optional<int> next() const;
  void record(int quality, std::int64_t bytes);
  // The highest quality tried that fits, or none.
  std::optional<int> best() const { return fit_; }
  int tries() const { return static_cast<int>(tried_.size()); }

 private:
  // The quality where the size would meet the budget, from the tries so far.
  double guess() const;

  int chosen_;
  int lowest_;
  std::int64_t budget_;
  int maxTries_;
  bool proportional_;
  double growthPerStep_;
  std::optional<int> fit_;  // the highest quality that fits
  int fail_;                // the lowest quality above fit_ that does not
  std::vector<std::pair<int, std::int64_t>> tried_;
};

// About how much a quality step of type's encoder adds to the log size of a photo; 0 for
// JPEG 2000, whose rate the size follows in proportion.
double sizeGrowthPerStep(FileTypeCode type);

// What the budget gave one file.
struct BudgetFit {
  int quality = 0;  // on the format's scale (JPEG 2000: the rate in thousandths)
  bool lossless = false;
  int tries = 0;       // encodes made, downscaled ones included
  double scale = 1.0;  // of the page's sides; below 1 when it was made smaller to fit
  std::int64_t bytes = 0;
};

// Encodes page as type with params (its quality is the first try) into at most budget bytes
// and returns the file's bytes; fit says how. With downscale, a page that does not fit at the
// lowest quality is resampled to 90 %, 81 % ... of its size (its width and height follow)
// until it does. Throws Error with the sizes when it cannot fit ("does not fit in 200 KB even
// at quality 1: 240.3 KB") or cannot be encoded.
std::vector<std::uint8_t> encodeWithinBudget(OutputPage& page, FileTypeCode type,
                                             const std::string& extension, IOParams params,
                                             std::int64_t budget, bool downscale, BudgetFit& fit);

}  // namespace pelmora

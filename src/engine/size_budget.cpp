#include "engine/size_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "codecs/image_io.h"
#include "engine/batch_run.h"
#include "image/error.h"
#include "image/resample.h"
#include "settings/output_variants.h"

namespace pelmora {

namespace {

constexpr QualityScale kPercent{1, 100};
// JPEG 2000: the rate in thousandths of the uncompressed size; 1000 (a rate of 1) is lossless.
constexpr QualityScale kRatePerMille{1, 999};
// Each downscale keeps 90 % of the sides; below this side nothing is left to show.
constexpr double kDownscaleStep = 0.9;
constexpr int kSmallestSide = 8;

bool isJpeg2000(FileTypeCode type) {
  return type == ftJP2 || type == ftJ2K;
}

std::string lowestText(FileTypeCode type) {
  return isJpeg2000(type) ? "a rate of 0.1 %" : "quality 1";
}

}  // namespace

std::optional<std::string> encodeToMemory(ImageBuffer& image, FileTypeCode type,
                                          const std::string& extension, const IOParams& params,
                                          std::vector<std::uint8_t>& bytes) {
  ImageIO io;
  io.Params() = params;
  io.attachedBitmap(&image);
  io.SaveToMemory(bytes, type, extension);
  io.attachedBitmap(nullptr);
  if (!io.Aborting) return std::nullopt;
  return io.LastError().empty() ? "the picture could not be encoded" : io.LastError();
}

bool takesSizeBudget(FileTypeCode type) {
  return type == ftJPEG || type == ftWEBP || type == ftAVIF || type == ftHEIF || type == ftJXL ||
         isJpeg2000(type);
}

std::optional<std::string> sizeBudgetProblem(const ConvertSettings& settings) {
  if (settings.maxOutputBytes <= 0) return std::nullopt;
  const OutputFormat format = settings.outputFormat;
  if (format == OutputFormat::SameAsSource)
    return "a size budget needs an output format with a quality (jpg, webp, avif, heic, jxl, "
           "jp2, j2k), not the sources' own formats";
  if (!takesSizeBudget(outputFormatFileType(format)))
    return "a size budget applies to jpg, webp, avif, heic, jxl, jp2 and j2k output, not to " +
           outputFormatName(format);
  if (MergesIntoOneFile(settings))
    return "a size budget does not apply to pages merged into one file";
  return std::nullopt;
}

QualityScale qualityScale(FileTypeCode type) {
  return isJpeg2000(type) ? kRatePerMille : kPercent;
}

int encoderQuality(const IOParams& params, FileTypeCode type) {
  const auto modern = [](const auto& options) {
    return options.lossless ? kPercent.highest + 1 : options.quality;
  };
  switch (type) {
    case ftJPEG:
      return params.JpegQuality;
    case ftWEBP:
      return modern(params.Webp);
    case ftAVIF:
      return modern(params.Avif);
    case ftHEIF:
      return modern(params.Heic);
    case ftJXL:
      return modern(params.Jxl);
    case ftJP2:
    case ftJ2K: {
      const double rate = params.Jpeg2000Rate;
      if (rate <= 0 || rate >= 1) return kRatePerMille.highest + 1;
      return std::clamp(static_cast<int>(std::lround(rate * 1000)), kRatePerMille.lowest,
                        kRatePerMille.highest);
    }
    default:
      return 0;
  }
}

void setEncoderQuality(IOParams& params, FileTypeCode type, int quality) {
  const auto modern = [quality](auto& options) {
    options.lossless = quality > kPercent.highest;
    options.quality = std::min(quality, kPercent.highest);
  };
  switch (type) {
    case ftJPEG:
      params.JpegQuality = std::min(quality, kPercent.highest);
      break;
    case ftWEBP:
      modern(params.Webp);
      break;
    case ftAVIF:
      modern(params.Avif);
      break;
    case ftHEIF:
      modern(params.Heic);
      break;
    case ftJXL:
      modern(params.Jxl);
      break;
    case ftJP2:
    case ftJ2K:
      params.Jpeg2000Rate = quality > kRatePerMille.highest ? 1.0 : quality / 1000.0;
      break;
    default:
      break;
  }
}

QualitySearch::QualitySearch(int chosen, int lowest, std::int64_t budget, double growthPerStep,
                             int maxTries)
    : chosen_(chosen),
      lowest_(lowest),
      budget_(budget),
      maxTries_(maxTries),
      proportional_(growthPerStep <= 0),
      growthPerStep_(growthPerStep),
      fail_(chosen + 1) {}

double sizeGrowthPerStep(FileTypeCode type) {
  // Measured on photos in the middle of each range: the log size a quality step adds.
  switch (type) {
    case ftWEBP:
      return 0.015;
    case ftAVIF:
    case ftHEIF:
      return 0.022;
    case ftJP2:
    case ftJ2K:
      return 0;
    default:
      return 0.03;
  }
}

void QualitySearch::record(int quality, std::int64_t bytes) {
  tried_.emplace_back(quality, bytes);
  if (bytes <= budget_) {
    if (!fit_ || quality > *fit_) fit_ = quality;
    if (fail_ <= *fit_) fail_ = *fit_ + 1;  // sizes that do not grow with quality: trust the fit
  } else if (quality < fail_ && (!fit_ || quality > *fit_)) {
    fail_ = quality;
  }
}

double QualitySearch::guess() const {
  const double target = std::log(static_cast<double>(budget_));
  const auto logSize = [](std::int64_t bytes) {
    return std::log(static_cast<double>(std::max<std::int64_t>(bytes, 1)));
  };
  // log size grows about linearly with quality over a short stretch: the line through the two
  // tries whose sizes came nearest the budget gives the guess (a secant step).
  std::vector<std::pair<int, std::int64_t>> nearest = tried_;
  std::sort(nearest.begin(), nearest.end(), [&](const auto& a, const auto& b) {
    return std::abs(logSize(a.second) - target) < std::abs(logSize(b.second) - target);
  });
  if (nearest.size() >= 2) {
    auto [q1, s1] = nearest[0];
    auto [q2, s2] = nearest[1];
    if (q1 > q2) {
      std::swap(q1, q2);
      std::swap(s1, s2);
    }
    if (q2 != q1 && s2 > s1) {
      const double slope = (logSize(s2) - logSize(s1)) / (q2 - q1);
      return q1 + (target - logSize(s1)) / slope;
    }
  }
  const std::int64_t high = tried_.empty() ? budget_ : tried_.front().second;
  const int from = tried_.empty() ? chosen_ : tried_.front().first;
  // One try only. A JPEG 2000 rate is about proportional to the size; a step of the other
  // encoders' qualities adds a few per cent to the size in the middle of their range.
  if (proportional_) return from * std::exp(target - logSize(high));
  return from - (logSize(high) - target) / growthPerStep_;
}

std::optional<int> QualitySearch::next() const {
  if (tries() >= maxTries_) return std::nullopt;
  if (fit_ && *fit_ + 1 >= fail_) return std::nullopt;
  const auto tried = [this](int quality) {
    return std::any_of(tried_.begin(), tried_.end(),
                       [quality](const auto& t) { return t.first == quality; });
  };
  if (!tried(chosen_)) return chosen_;
  if (!fit_ && fail_ <= lowest_) return std::nullopt;  // the lowest does not fit: nothing does
  // The last try left, with nothing fitting yet: the lowest quality decides.
  if (!fit_ && tries() == maxTries_ - 1) return lowest_;
  // The guess, kept a fifth of the range away from its ends, so that a poor guess still
  // narrows the range as a bisection step would.
  const int lo = fit_ ? *fit_ : lowest_ - 1;
  const int width = fail_ - lo;
  const int guard = width > 2 ? std::max(1, width / 5) : 1;
  const int candidate = static_cast<int>(std::floor(guess()));
  return std::clamp(std::clamp(candidate, lo + guard, fail_ - guard), lo + 1, fail_ - 1);
}

namespace {

// One quality search on picture; returns the bytes of the best fitting try, or none. smallest
// receives the smallest size seen.
std::optional<std::vector<std::uint8_t>> searchQuality(
    QualitySearch& search, const std::function<std::int64_t(int, std::vector<std::uint8_t>&)>& at,
    std::int64_t& smallest) {
  std::optional<std::vector<std::uint8_t>> best;
  int bestQuality = 0;
  std::vector<std::uint8_t> bytes;
  while (const auto quality = search.next()) {
    const std::int64_t size = at(*quality, bytes);
    smallest = std::min(smallest, size);
    search.record(*quality, size);
    if (search.best() == *quality && *quality >= bestQuality) {
      best = std::move(bytes);
      bestQuality = *quality;
      bytes = {};
    }
  }
  return best;
}

}  // namespace

std::vector<std::uint8_t> encodeWithinBudget(OutputPage& page, FileTypeCode type,
                                             const std::string& extension, IOParams params,
                                             std::int64_t budget, bool downscale, BudgetFit& fit) {
  if (!takesSizeBudget(type))
    throw Error("a size budget applies to JPEG, WebP, AVIF, HEIC, JPEG XL and JPEG 2000 output");
  const QualityScale scale = qualityScale(type);
  const int chosen = encoderQuality(params, type);
  const std::string ext =
      extension.empty() || extension[0] != '.' ? extension : extension.substr(1);
  fit = BudgetFit{};
  std::optional<ImageBuffer> srgb;  // the picture encoded once its profile had to go
  ImageBuffer* picture = &page.image;
  const auto at = [&](int quality, std::vector<std::uint8_t>& bytes) {
    ++fit.tries;
    setEncoderQuality(params, type, quality);
    const PageEncoder encode = [&](ImageBuffer& image, const IOParams& p) {
      return encodeToMemory(image, type, ext, p, bytes);
    };
    if (fit.tries == 1) {
      // The first encode settles whether the profile can be kept.
      srgb = encodeOrFallBackToSrgb(page, *picture, params, encode);
      if (srgb) picture = &*srgb;
    } else if (const auto failed = encode(*picture, params)) {
      throw Error(*failed);
    }
    return static_cast<std::int64_t>(bytes.size());
  };
  std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
  QualitySearch search(chosen, scale.lowest, budget, sizeGrowthPerStep(type));
  auto best = searchQuality(search, at, smallest);
  if (!best && downscale) {
    const ImageBuffer original = *picture;
    const int width = original.width(), height = original.height();
    double factor = 1.0;
    while (!best) {
      factor *= kDownscaleStep;
      const int w = static_cast<int>(std::lround(width * factor));
      const int h = static_cast<int>(std::lround(height * factor));
      if (w < kSmallestSide || h < kSmallestSide) break;
      *picture = resample(original, w, h, rfLanczos3);
      // Whether this size fits at all, then the best quality it fits at.
      std::vector<std::uint8_t> lowest;
      const std::int64_t size = at(scale.lowest, lowest);
      smallest = size;
      if (size > budget) continue;
      QualitySearch smaller(chosen, scale.lowest, budget, sizeGrowthPerStep(type));
      smaller.record(scale.lowest, size);
      best = searchQuality(smaller, at, smallest);
      if (!best) best = std::move(lowest);  // the lowest quality fits: the search confirmed it
      search = smaller;
      fit.scale = factor;
    }
    if (best) {
      page.width = picture->width();
      page.height = picture->height();
    }
  }
  if (!best)
    throw Error("does not fit in " + byteSizeText(budget) + " even at " + lowestText(type) +
                (downscale ? " and " + std::to_string(picture->width()) + " x " +
                                 std::to_string(picture->height()) + " pixels"
                           : std::string()) +
                ": " + byteSizeText(smallest));
  fit.quality = std::min(*search.best(), scale.highest);
  fit.lossless = *search.best() > scale.highest;
  fit.bytes = static_cast<std::int64_t>(best->size());
  return std::move(*best);
}

}  // namespace pelmora

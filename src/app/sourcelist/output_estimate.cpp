#include "app/sourcelist/output_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "decoders/image_input.h"
#include "engine/output_page.h"
#include "engine/run_naming.h"
#include "engine/size_budget.h"
#include "image/canvas.h"

namespace pelmora {

namespace {

// Rows of one band of the sample: whole JPEG macroblocks, so a band's edges cost what the
// page's own block rows do.
constexpr int kBandRows = 64;
// The side of the corner whose file tells what a file costs before its pixels.
constexpr int kCorner = 16;

// Copies rows first .. first + count - 1 of from (and of its alpha plane) to row at of to.
void copyRows(const ImageBuffer& from, int first, int count, ImageBuffer& to, int at) {
  for (int y = 0; y < count; ++y)
    std::memcpy(to.scanLine(at + y), from.scanLine(first + y), from.rowBytes());
}

// Bands of whole rows spread evenly down the page, stacked into one picture of about
// limit pixels: every pixel format keeps its rows as they are.
ImageBuffer sampleBands(const ImageBuffer& page, std::int64_t limit) {
  const int rows =
      std::clamp(static_cast<int>(limit / std::max(1, page.width()) / kBandRows) * kBandRows,
                 kBandRows, page.height());
  const int bands = std::max(1, rows / kBandRows);
  ImageBuffer sample(page.width(), rows, page.pixelFormat());
  sample.palette() = page.palette();
  const ImageBuffer* alpha = page.alphaChannelOrNull();
  ImageBuffer sampleAlpha =
      alpha ? ImageBuffer(page.width(), rows, alpha->pixelFormat()) : ImageBuffer();
  for (int b = 0; b < bands; ++b) {
    const int count = b + 1 == bands ? rows - b * kBandRows : kBandRows;
    // The band's place: the middle of its share of the page.
    const std::int64_t share = static_cast<std::int64_t>(page.height()) * (2 * b + 1) / (2 * bands);
    const int first = std::clamp(static_cast<int>(share) - count / 2, 0, page.height() - count);
    copyRows(page, first, count, sample, b * kBandRows);
    if (alpha) copyRows(*alpha, first, count, sampleAlpha, b * kBandRows);
  }
  if (alpha) sample.setAlphaChannel(std::move(sampleAlpha));
  return sample;
}

}  // namespace

OutputEstimate estimateOutput(const std::filesystem::path& path, int page,
                              const ConvertSettings& settings, const std::atomic<bool>* cancel,
                              std::int64_t sampleLimit) {
  const auto cancelled = [cancel] { return cancel && cancel->load(); };
  OutputEstimate estimate;
  try {
    LoadOptions options;
    options.upright = false;  // turned as the settings ask, with the other steps
    options.density = settings.density;
    ImageInfo info;
    ImageBuffer image = ImageInput::load(path, page, options, &info);
    if (cancelled()) return {};
    const RunFormat format(settings);
    const RowOutput output = format.of(SourceRow(path, page));
    if (page == 0 && keepsAnimation(info, output.type, settings) && ImageInput::pageCount(path) > 1)
      return {};
    OutputPage made = makeOutputPage(std::move(image), std::move(info), path, output.type, settings,
                                     PageUse::File);
    if (cancelled()) return {};
    IOParams params =
        outputSaveParams(made, output.type, output.ext, format.sameAsSource(), settings);
    const std::string ext = output.ext.empty() ? std::string() : output.ext.substr(1);
    const std::int64_t pixels = static_cast<std::int64_t>(made.image.width()) * made.image.height();
    std::vector<std::uint8_t> bytes;
    if (pixels <= sampleLimit && settings.maxOutputBytes > 0 && takesSizeBudget(output.type)) {
      BudgetFit fit;
      bytes = encodeWithinBudget(made, output.type, ext, params, settings.maxOutputBytes,
                                 settings.fitByDownscaling, fit);
    } else if (pixels <= sampleLimit) {
      encodeOrFallBackToSrgb(made, made.image, params, [&](ImageBuffer& p, const IOParams& q) {
        return encodeToMemory(p, output.type, ext, q, bytes);
      });
    } else {
      // The file's fixed part (headers, metadata) is counted once: it is what a sliver of the
      // page costs; the rest grows with the pixels.
      ImageBuffer sample = sampleBands(made.image, sampleLimit);
      encodeOrFallBackToSrgb(made, sample, params, [&](ImageBuffer& p, const IOParams& q) {
        return encodeToMemory(p, output.type, ext, q, bytes);
      });
      ImageBuffer corner = sampleBands(made.image, 0);
      resizeCanvas(corner, std::min(corner.width(), kCorner), std::min(corner.height(), kCorner), 0,
                   0, 0);
      std::vector<std::uint8_t> fixed;
      const std::int64_t overhead =
          encodeToMemory(corner, output.type, ext, params, fixed) ? 0 : std::ssize(fixed);
      const double ratio = static_cast<double>(made.image.height()) / sample.height();
      const double grown = overhead + (std::ssize(bytes) - overhead) * ratio;
      estimate.sampled = true;
      estimate.bytes = std::max<std::int64_t>(std::ssize(bytes), std::llround(grown));
      // A size budget lowers the quality of a page that would not fit: at most the budget.
      if (settings.maxOutputBytes > 0 && takesSizeBudget(output.type))
        estimate.bytes = std::min<std::int64_t>(estimate.bytes, settings.maxOutputBytes);
    }
    if (cancelled()) return {};
    const bool icon = settings.outputFormat == OutputFormat::Icon;
    estimate.width = icon ? made.width : made.image.width();
    estimate.height = icon ? made.height : made.image.height();
    if (!estimate.sampled) estimate.bytes = std::ssize(bytes);
    std::error_code error;
    const auto sourceBytes = std::filesystem::file_size(path, error);
    estimate.sourceBytes = error ? 0 : static_cast<std::int64_t>(sourceBytes);
    estimate.ok = true;
    return estimate;
  } catch (const std::exception&) {
    return {};
  }
}

QString byteCountText(std::int64_t bytes) {
  constexpr double kKilo = 1024.0;
  if (bytes < 1024) return QString("%1 B").arg(bytes);
  if (bytes < 1024 * 1024) return QString("%1 KB").arg(std::llround(bytes / kKilo));
  return QString("%1 MB").arg(bytes / (kKilo * kKilo), 0, 'f', 1);
}

}  // namespace pelmora

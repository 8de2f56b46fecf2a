#pragma once
// What the file of one converted page will be: the size its page is written at and about how
// many bytes it takes in the chosen format and quality. The page is made at full size on the
// road a conversion takes (makeOutputPage) and encoded into memory with the output's writer;
// a large page is encoded as a sample of bands of rows spread over it, whose bytes are scaled
// to the whole page. Free of widgets, so it runs on a worker thread.

#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>

#include "settings/convert_settings.h"

namespace pelmora {

// Pages of up to this many pixels are encoded whole; larger ones through a sample of about
// this many pixels.
inline constexpr std::int64_t kWholeEncodePixels = 4'000'000;

struct OutputEstimate {
  bool ok = false;
  int width = 0;  // the page as written
  int height = 0;
  std::int64_t bytes = 0;        // of the written file, estimated when sampled
  std::int64_t sourceBytes = 0;  // of the source file; 0 when it cannot be told
  bool sampled = false;          // the bytes are scaled up from a sample of the page
};

// The estimate for page (0-based) of the file at path under settings. Not ok when the page
// cannot be read, made or encoded, when it stays an animation (its frames are not counted), or
// when cancel was set. Pages of more than sampleLimit pixels are sampled.
OutputEstimate estimateOutput(const std::filesystem::path& path, int page,
                              const ConvertSettings& settings, const std::atomic<bool>* cancel,
                              std::int64_t sampleLimit = kWholeEncodePixels);

// A number of bytes as the label shows it: "840 B", "412 KB", "3.4 MB".
QString byteCountText(std::int64_t bytes);

}  // namespace pelmora

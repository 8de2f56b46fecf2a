/*
 * Shared helpers of the readers: the page range check and the clamping of a requested render
 * density.
 */
#include "decoders/image_reader.h"

#include <algorithm>
#include <string>

#include "image/error.h"

namespace pelmora {

void checkPage(int page, int count) {
  if (page < 0 || page >= count)
    throw Error("page " + std::to_string(page + 1) + " does not exist (the file has " +
                std::to_string(count) + (count == 1 ? " page)" : " pages)"));
}

int drawnDensity(const LoadOptions& options, int fallback) {
  // Zero or below means none was asked for; e.g. 2400 becomes 1200 and 5 becomes 10.
  if (options.density <= 0) return fallback;
  return std::clamp(options.density, kSmallestDensity, kLargestDensity);
}

}  // namespace pelmora

/*
 * Keeps one process-wide atomic frame counter per FrameFormat. Readers add to it, and tests read
 * it back.
 */
#include "decoders/frames_decoded.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace pelmora {

namespace {

std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(FrameFormat::Count)> gFrames{};

std::atomic<std::uint64_t>& counter(FrameFormat format) {
  return gFrames[static_cast<std::size_t>(format)];
}

}  // namespace

std::uint64_t framesDecodedForTests(FrameFormat format) {
  return counter(format).load(std::memory_order_relaxed);
}

// Relaxed order is enough because the counters only tally totals.
void countFramesDecoded(FrameFormat format, std::uint64_t frames) {
  counter(format).fetch_add(frames, std::memory_order_relaxed);
}

}  // namespace pelmora

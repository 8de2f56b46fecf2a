#pragma once
// The LZW encoder in the form TIFF defines (codes most significant bit first, 9 to 12 bits,
// the code width growing one code early), fed row by row with a state the caller keeps.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/stream.h"

namespace pelmora {

// The coder's state for one LZW stream; opaque to callers.
struct LzwState;
struct LzwStateDeleter {
  void operator()(LzwState* state) const;
};
using LzwStatePtr = std::unique_ptr<LzwState, LzwStateDeleter>;

// With a null state a new stream starts (the state is created); with a state the stream goes
// on; with row == nullptr the stream ends and the state is released. The rows of one stream
// follow one another without a break.
void TiffLzwEncode(const std::uint8_t* row, std::size_t count, Stream& out, LzwStatePtr& state);

// A replaceable LZW row encoder of the form of TiffLzwEncode.
using TiffLzwEncoderHook = void (*)(const std::uint8_t* row, std::size_t count, Stream& out,
                                    LzwStatePtr& state);

// The process-wide default hook; starts as TiffLzwEncode and may be set to null.
TiffLzwEncoderHook& defaultTiffLzwEncoder();

}  // namespace pelmora

/*
 * Builds the animation in memory with lossless, effort-1, 8-bit sRGB settings and returns the
 * coded bytes, or an empty vector as soon as any checked encoder call fails. Basic info and colour
 * encoding are set before the frame settings and frames; input is closed before the output is
 * drained into a buffer that grows as the encoder asks.
 */
#pragma once
// A JPEG XL animation written with libjxl's own encoder: a square moving over a gradient, one
// frame after another, each shown `delayMs` milliseconds (ticks of 1 ms), playing `loops` times.

#include <jxl/encode.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace pelmora::test {

inline std::vector<std::uint8_t> animatedJxl(int frames, int variant, std::uint32_t loops,
                                             std::uint32_t delayMs) {
  constexpr int kWidth = 36, kHeight = 28;
  std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> enc(JxlEncoderCreate(nullptr),
                                                         JxlEncoderDestroy);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = kWidth;
  info.ysize = kHeight;
  info.bits_per_sample = 8;
  info.uses_original_profile = JXL_TRUE;
  info.have_animation = JXL_TRUE;
  info.animation.tps_numerator = 1000;
  info.animation.tps_denominator = 1;
  info.animation.num_loops = loops;
  if (JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS) return {};
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
  if (JxlEncoderSetColorEncoding(enc.get(), &srgb) != JXL_ENC_SUCCESS) return {};
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 1);
  // Three interleaved 8-bit channels (red, green, blue), no alpha, rows without alignment padding.
  const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  for (int k = 0; k < frames; ++k) {
    JxlFrameHeader header;
    JxlEncoderInitFrameHeader(&header);
    header.duration = delayMs;
    // Set before each frame is added, so that frame carries delayMs ticks.
    JxlEncoderSetFrameHeader(settings, &header);
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // The 8x8 square starts at (k % 28, k % 20), so it always fits the 36x28 canvas: k = 30
        // covers x 2..9 and y 10..17.
        const bool square = x >= k % 28 && x < k % 28 + 8 && y >= k % 20 && y < k % 20 + 8;
        // k * 5 and the background ramp wrap modulo 256 in the cast; with variant 0 the background
        // red is a flat 40.
        pixels.push_back(static_cast<std::uint8_t>(square ? k * 5 : 40 + variant * 7 * x));
        pixels.push_back(static_cast<std::uint8_t>(y * 9));
        pixels.push_back(static_cast<std::uint8_t>(square ? 200 : 90));
      }
    if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) !=
        JXL_ENC_SUCCESS)
      return {};
  }
  JxlEncoderCloseInput(enc.get());
  std::vector<std::uint8_t> coded(1 << 16);
  std::uint8_t* next = coded.data();
  std::size_t left = coded.size();
  for (JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT; status == JXL_ENC_NEED_MORE_OUTPUT;) {
    status = JxlEncoderProcessOutput(enc.get(), &next, &left);
    const std::size_t used = static_cast<std::size_t>(next - coded.data());
    if (status == JXL_ENC_NEED_MORE_OUTPUT) {
      coded.resize(coded.size() * 2);
      // resize may move the storage, so next is rebased on the count already written.
      next = coded.data() + used;
      left = coded.size() - used;
    } else if (status != JXL_ENC_SUCCESS) {
      return {};
    }
    // Only on success is the buffer cut to the bytes written; otherwise it keeps its doubled size
    // for the next call.
    coded.resize(status == JXL_ENC_SUCCESS ? used : coded.size());
  }
  return coded;
}

}  // namespace pelmora::test

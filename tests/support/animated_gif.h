#pragma once
// An animated GIF written with giflib's own encoder, whose frames use every disposal mode,
// transparency, interlacing and (from one frame on) a colour table of their own, so that each
// page differs from the one before and depends on all frames before it.

#include <gif_lib.h>

#include <cstdint>
#include <vector>

namespace pelmora::test {

extern "C" inline int appendToGifBytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// frames frames on a 40x30 screen; from frame localFrom on (when below frames) each frame
// brings a colour table of its own, which makes those pages true colour.
inline std::vector<std::uint8_t> animatedGif(int frames, int localFrom = 30) {
  constexpr int kWidth = 40, kHeight = 30, kColours = 16;
  std::vector<GifColorType> colours, local;
  for (int i = 0; i < kColours; ++i) {
    colours.push_back(GifColorType{static_cast<GifByteType>(i * 16),
                                   static_cast<GifByteType>(255 - i * 9),
                                   static_cast<GifByteType>(i * i)});
    local.push_back(GifColorType{static_cast<GifByteType>(i * 5), static_cast<GifByteType>(i * 13),
                                 static_cast<GifByteType>(200 - i * 7)});
  }
  std::vector<std::uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, appendToGifBytes, &err);
  if (!gif) return out;
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = GifMakeMapObject(kColours, colours.data());
  EGifPutScreenDesc(gif, kWidth, kHeight, 4, 0, global);
  static constexpr int kDisposal[4] = {DISPOSAL_UNSPECIFIED, DISPOSE_DO_NOT, DISPOSE_BACKGROUND,
                                       DISPOSE_PREVIOUS};
  for (int k = 0; k < frames; ++k) {
    const int w = k == 0 ? kWidth : 4 + k % 9, h = k == 0 ? kHeight : 3 + k % 7;
    const int left = k == 0 ? 0 : (k * 7) % (kWidth - w),
              top = k == 0 ? 0 : (k * 5) % (kHeight - h);
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = kDisposal[k % 4];
    gcb.TransparentColor = k % 3 == 2 ? 0 : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const auto n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    ColorMapObject* own = k >= localFrom ? GifMakeMapObject(kColours, local.data()) : nullptr;
    EGifPutImageDesc(gif, left, top, w, h, k % 5 == 4, own);
    std::vector<GifPixelType> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        row[static_cast<std::size_t>(x)] =
            static_cast<GifPixelType>((x * 3 + y * 5 + k) % kColours);
      EGifPutLine(gif, row.data(), w);
    }
    if (own) GifFreeMapObject(own);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(global);
  return out;
}

}  // namespace pelmora::test

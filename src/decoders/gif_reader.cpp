#include "decoders/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image/error.h"

namespace pelmora {

namespace {

struct GifSource {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

extern "C" int readGifData(GifFileType* gif, GifByteType* out, int length) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(length), s->data.size() - s->pos);
  std::memcpy(out, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

std::string gifError(int code) {
  const char* text = GifErrorString(code);
  if (code == D_GIF_ERR_READ_FAILED) return "GIF: the file is truncated";
  return std::string("GIF: ") + (text ? text : "cannot read the file");
}

class GifFile {
 public:
  explicit GifFile(std::span<const std::uint8_t> data) {
    src_.data = data;
    int err = 0;
    gif_ = DGifOpen(&src_, readGifData, &err);
    if (!gif_) throw Error(gifError(err));
  }
  ~GifFile() {
    int err = 0;
    if (gif_) DGifCloseFile(gif_, &err);
  }
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;

  GifFileType* operator->() const { return gif_; }
  GifFileType* get() const { return gif_; }
  void check(int result) const {
    if (result == GIF_ERROR) throw Error(gifError(gif_->Error));
  }

 private:
  GifSource src_;
  GifFileType* gif_ = nullptr;
};

struct FrameControl {
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
};

// What a frame callback did with the frame's pixels.
enum class FrameStep { Skip, Drawn, Stop };

// Walks the records of a GIF. onFrame(desc, control, index) is called at every frame
// descriptor and returns Skip (the walk skips the pixels), Drawn (it read every row itself)
// or Stop (it read every row and the walk ends). frames counts the complete frames met, also
// when the walk ends in an error.
template <class OnFrame>
void walkFrames(GifFile& gif, int& frames, OnFrame onFrame) {
  frames = 0;
  FrameControl control;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    gif.check(DGifGetRecordType(gif.get(), &record));
    if (record == TERMINATE_RECORD_TYPE) return;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      gif.check(DGifGetExtension(gif.get(), &code, &block));
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
          control.disposal = gcb.DisposalMode;
          control.transparent = gcb.TransparentColor;
        }
      }
      while (block) gif.check(DGifGetExtensionNext(gif.get(), &block));
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      gif.check(DGifGetImageDesc(gif.get()));
      // giflib keeps every descriptor it meets; this walk needs only the current one.
      if (gif->SavedImages && gif->ImageCount > 0) {
        SavedImage& saved = gif->SavedImages[gif->ImageCount - 1];
        if (saved.ImageDesc.ColorMap) GifFreeMapObject(saved.ImageDesc.ColorMap);
        saved.ImageDesc.ColorMap = nullptr;
      }
      const FrameStep step = onFrame(gif->Image, control, frames);
      if (step == FrameStep::Skip) {
        int codeSize = 0;
        GifByteType* block = nullptr;
        gif.check(DGifGetCode(gif.get(), &codeSize, &block));
        while (block) gif.check(DGifGetCodeNext(gif.get(), &block));
      } else if (step == FrameStep::Stop) {
        ++frames;
        return;
      }
      ++frames;
      control = FrameControl{};
    } else {
      throw Error("GIF: damaged record");
    }
  }
}

struct Rgba {
  std::uint8_t b = 0, g = 0, r = 0, a = 0;
};

class GifReader final : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    return data.size() >= 6 && (std::memcmp(data.data(), "GIF87a", 6) == 0 ||
                                std::memcmp(data.data(), "GIF89a", 6) == 0);
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    GifFile gif(data);
    int frames = 0;
    try {
      walkFrames(gif, frames,
                 [](const GifImageDesc&, const FrameControl&, int) { return FrameStep::Skip; });
    } catch (const Error&) {
      // A file cut short after its first frames still shows those frames.
      if (frames == 0) throw;
    }
    if (frames == 0) throw Error("GIF: the file holds no image");
    return frames;
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    if (page < 0) checkPage(page, 1);
    GifFile gif(data);
    ImageInfo info = baseInfo(gif);
    bool found = false;
    int frames = 0;
    walkFrames(gif, frames, [&](const GifImageDesc& desc, const FrameControl& control, int index) {
      if (info.width <= 0 || info.height <= 0) {
        info.width = desc.Left + desc.Width;
        info.height = desc.Top + desc.Height;
      }
      if (index != page) return FrameStep::Skip;
      found = true;
      info.hasAlpha = control.transparent != NO_TRANSPARENT_COLOR;
      if (desc.ColorMap) info.bitsPerSample = desc.ColorMap->BitsPerPixel;
      return FrameStep::Stop;
    });
    if (!found) checkPage(page, frames);
    return info;
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* infoOut) const override {
    if (page < 0) checkPage(page, 1);
    LoadProgress progress(options);
    progress.start();
    GifFile gif(data);
    ImageInfo info = baseInfo(gif);

    const ColorMapObject* global = gif->SColorMap;
    int width = gif->SWidth, height = gif->SHeight;
    std::vector<Rgba> canvas, saved;
    std::vector<std::uint8_t> indices, savedIndices;
    bool singlePalette = global != nullptr;
    bool found = false;
    std::vector<GifPixelType> line;
    int frames = 0;

    walkFrames(gif, frames, [&](const GifImageDesc& desc, const FrameControl& control, int index) {
      if (canvas.empty()) {
        // A screen of size 0 (seen in the wild) takes the first frame's extent.
        if (width <= 0 || height <= 0)
          width = desc.Left + desc.Width, height = desc.Top + desc.Height;
        ImageBuffer::checkSize(width, height);
        canvas.assign(static_cast<std::size_t>(width) * height, Rgba{});
        indices.assign(canvas.size(), static_cast<std::uint8_t>(gif->SBackGroundColor));
      }
      progress.step(0, 1);
      if (desc.Width <= 0 || desc.Height <= 0) throw Error("GIF: frame of invalid size");
      ImageBuffer::checkSize(desc.Width, desc.Height);
      const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : global;
      if (!map) throw Error("GIF: frame without colour table");
      if (desc.ColorMap) singlePalette = false;
      if (control.disposal == DISPOSE_PREVIOUS && index < page)
        saved = canvas, savedIndices = indices;

      line.resize(static_cast<std::size_t>(desc.Width));
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      const int passes = desc.Interlace ? 4 : 1;
      int done = 0;
      for (int pass = 0; pass < passes; ++pass) {
        for (int r = desc.Interlace ? kStart[pass] : 0; r < desc.Height;
             r += desc.Interlace ? kStep[pass] : 1) {
          gif.check(DGifGetLine(gif.get(), line.data(), desc.Width));
          const int y = desc.Top + r;
          if (y >= 0 && y < height) {
            for (int c = 0; c < desc.Width; ++c) {
              const int x = desc.Left + c;
              if (x < 0 || x >= width || line[c] == control.transparent) continue;
              const std::size_t at = static_cast<std::size_t>(y) * width + x;
              const GifColorType colour =
                  line[c] < map->ColorCount ? map->Colors[line[c]] : GifColorType{0, 0, 0};
              canvas[at] = Rgba{colour.Blue, colour.Green, colour.Red, 255};
              indices[at] = line[c];
            }
          }
          if (index == page) progress.step(++done, desc.Height);
        }
      }
      if (index == page) {
        found = true;
        info.hasAlpha = control.transparent != NO_TRANSPARENT_COLOR;
        info.bitsPerSample = map->BitsPerPixel;
        return FrameStep::Stop;
      }
      // Frames before the wanted one leave the canvas as the next frame finds it.
      if (control.disposal == DISPOSE_BACKGROUND) {
        for (int r = std::max(0, desc.Top); r < std::min(height, desc.Top + desc.Height); ++r)
          for (int c = std::max(0, desc.Left); c < std::min(width, desc.Left + desc.Width); ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * width + c;
            canvas[at] = Rgba{};
            indices[at] = static_cast<std::uint8_t>(gif->SBackGroundColor);
          }
      } else if (control.disposal == DISPOSE_PREVIOUS && !saved.empty()) {
        canvas.swap(saved);
        indices.swap(savedIndices);
      }
      return FrameStep::Drawn;
    });
    if (!found) checkPage(page, frames);

    // One colour table for every frame drawn keeps the page a palette image.
    const bool anyClear =
        std::any_of(canvas.begin(), canvas.end(), [](const Rgba& p) { return p.a == 0; });
    ImageBuffer image(width, height, singlePalette ? pf8p : pf24RGB);
    if (singlePalette) {
      for (int i = 0; i < global->ColorCount; ++i)
        image.palette().push_back(
            Rgb{global->Colors[i].Red, global->Colors[i].Green, global->Colors[i].Blue});
    }
    ImageBuffer* alpha = anyClear ? &image.alphaChannel() : nullptr;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* dst = image.scanLine(y);
      std::uint8_t* a = alpha ? alpha->scanLine(y) : nullptr;
      const Rgba* src = canvas.data() + static_cast<std::size_t>(y) * width;
      const std::uint8_t* idx = indices.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        if (singlePalette) {
          dst[x] = idx[x];
        } else {
          dst[3 * x] = src[x].b;
          dst[3 * x + 1] = src[x].g;
          dst[3 * x + 2] = src[x].r;
        }
        if (a) a[x] = src[x].a;
      }
    }
    info.pixelFormat = image.pixelFormat();
    info.width = width;
    info.height = height;
    progress.finish();
    if (infoOut) *infoOut = std::move(info);
    return image;
  }

 private:
  static ImageInfo baseInfo(GifFile& gif) {
    ImageInfo info;
    info.fileType = ftGIF;
    info.samplesPerPixel = 1;
    info.bitsPerSample = gif->SColorMap ? gif->SColorMap->BitsPerPixel : 8;
    info.pixelFormat = pf8p;
    info.width = gif->SWidth;
    info.height = gif->SHeight;
    return info;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makeGifReader() {
  return std::make_shared<GifReader>();
}

}  // namespace pelmora

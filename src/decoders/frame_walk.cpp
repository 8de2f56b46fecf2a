#include "decoders/frame_walk.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace pelmora {

namespace {

// Loads of consecutive pages run on several threads and reach the walk in whatever order the
// threads get there: the load of page N+1 may step past frame N before the load of page N
// comes for it. So the frames a step passes over close before the page it was asked for are
// kept, up to kKeepBehind frames and kKeptBytes, until their page is taken; a load that finds
// its frame neither kept nor ahead of the cursor starts the walk again from the first frame.
// A batch has at most one page in flight per worker beyond the one being written, so with up
// to kKeepBehind workers (and frames small enough that they fit in kKeptBytes) the walk never
// starts again.
constexpr int kKeepBehind = 8;
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

std::size_t imageBytes(const ImageBuffer& image) {
  const ImageBuffer* alpha = image.alphaChannelOrNull();
  return image.byteSize() + (alpha ? alpha->byteSize() : 0);
}

struct KeptFrame {
  int page;
  ImageBuffer image;
  ImageInfo info;
};

// Steps cursor to page. keep, when given, gets each frame passed over within kKeepBehind of
// page.
void stepTo(FrameCursor& cursor, int page, const LoadOptions& options, LoadProgress& progress,
            const std::function<void(int)>& keep) {
  while (cursor.position() < page) {
    cursor.advance(page, options, progress);
    const int at = cursor.position();
    if (keep && at < page && at >= page - kKeepBehind) keep(at);
  }
}

// The cursor of one file and the frames it passed over that a load may still ask for.
class FrameWalk final : public LiveSource {
 public:
  explicit FrameWalk(std::shared_ptr<const MappedFile> file) : file_(std::move(file)) {}

  std::size_t bytes() const override {
    std::size_t total = cursor_ ? cursor_->bytes() : 0;
    for (const KeptFrame& k : kept_) total += imageBytes(k.image);
    return total;
  }

  bool useful() const override { return cursor_ || !kept_.empty(); }

  ImageBuffer take(int page, const LoadOptions& options, LoadProgress& progress, ImageInfo* info,
                   const OpenCursor& open) {
    if (auto it = std::find_if(kept_.begin(), kept_.end(),
                               [&](const KeptFrame& k) { return k.page == page; });
        it != kept_.end()) {
      ImageBuffer image = std::move(it->image);
      if (info) *info = std::move(it->info);
      kept_.erase(it);
      return image;
    }
    if (!cursor_ || cursor_->position() > page) cursor_ = open(file_->bytes());
    stepTo(*cursor_, page, options, progress, [&](int at) { keep(at); });
    ImageBuffer image = cursor_->render(info);
    // Its last frame taken, the cursor can serve nothing but a walk from the start.
    if (cursor_->atLast()) cursor_.reset();
    return image;
  }

 private:
  void keep(int at) {
    if (std::any_of(kept_.begin(), kept_.end(), [&](const KeptFrame& k) { return k.page == at; }))
      return;
    KeptFrame frame{at, {}, {}};
    frame.image = cursor_->render(&frame.info);
    kept_.push_back(std::move(frame));
    std::size_t held = 0;
    for (const KeptFrame& k : kept_) held += imageBytes(k.image);
    while (!kept_.empty() &&
           (kept_.size() > static_cast<std::size_t>(kKeepBehind) || held > kKeptBytes)) {
      held -= imageBytes(kept_.front().image);
      kept_.pop_front();
    }
  }

  std::shared_ptr<const MappedFile> file_;
  std::unique_ptr<FrameCursor> cursor_;
  std::deque<KeptFrame> kept_;  // the oldest first
};

}  // namespace

ImageBuffer loadFramePage(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                          LoadProgress& progress, ImageInfo* info, SourceKind kind,
                          const OpenCursor& open) {
  if (!bytesOfFile(options.file, data)) {
    const std::unique_ptr<FrameCursor> cursor = open(data);
    stepTo(*cursor, page, options, progress, {});
    return cursor->render(info);
  }
  ImageBuffer image;
  withLiveSource(*options.file, kind, [&](std::unique_ptr<LiveSource>& slot) {
    if (!slot) slot = std::make_unique<FrameWalk>(options.file);
    image = static_cast<FrameWalk&>(*slot).take(page, options, progress, info, open);
  });
  return image;
}

}  // namespace pelmora

#pragma once
// What a reader decoded from a file and keeps for the next load of another page of the same
// file: the place of a walk through an animation's frames, or every picture of a file that
// ImageMagick only decodes whole. A batch loads the pages of a file one after another, often on
// several threads at once; going on from what the last load left turns "page N decodes frames
// 0..N" into one walk through the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "decoders/mapped_file.h"

namespace pelmora {

class LiveSource {
 public:
  virtual ~LiveSource() = default;
  // Memory held, counted against the cache's budget.
  virtual std::size_t bytes() const = 0;
  // Whether a later load could still take anything from it; one that cannot is freed at once.
  virtual bool useful() const = 0;
};

// Which reader keeps the source: a file read by two readers has two.
enum class SourceKind { GifFrames, WebpFrames, ApngFrames, JxlFrames, MagickPictures };

// Runs use(slot) with the entry of (file, kind) locked against every other load of that file by
// that reader; loads of other files go on meanwhile. The file is known by its identity (device,
// inode, size, modification time), so a file replaced since is a new entry. slot holds what the
// last load left (null at first and after eviction); use may fill, keep or empty it. When use
// throws, the slot is emptied (a walk stopped halfway is no place to go on from) and the error
// passes on.
void withLiveSource(const MappedFile& file, SourceKind kind,
                    const std::function<void(std::unique_ptr<LiveSource>& slot)>& use);

// Whether data are the bytes of file, so that what a load keeps can be found again by file.
bool bytesOfFile(const std::shared_ptr<const MappedFile>& file, std::span<const std::uint8_t> data);

// The number of sources kept now, and a way to free them all (tests start from nothing).
std::size_t liveSourcesForTests();
void dropLiveSourcesForTests();

}  // namespace pelmora

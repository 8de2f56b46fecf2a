#pragma once
// Putting an EXIF block back into a JPEG file that is already written, without re-encoding it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "codecs/io_params.h"

namespace pelmora {

// Copies the JPEG segment by segment, writing params.Exif (when params.ExifPresent) as an APP1
// segment at the first APP0 or APP1 and dropping every EXIF APP1 the file had. A block too long
// for one segment is not written, but the old one is still dropped. Returns nothing when the
// walk meets a marker it does not know, runs past the data, or finds no APP0 or APP1 to place
// the block at. progress (may be null) gets the read position as a percentage.
std::optional<std::vector<std::uint8_t>> injectJpegExif(std::span<const std::uint8_t> jpeg,
                                                        const IOParams& params,
                                                        ProgressRecord* progress = nullptr);

// The same on a file, which is replaced only when the walk succeeds: the new content is written
// to a temporary file in the same folder and renamed over the old one. Returns false and leaves
// the file as it was otherwise; reason (may be null) then says why.
bool InjectJpegExif(const std::filesystem::path& path, const IOParams& params,
                    ProgressRecord* progress = nullptr, std::string* reason = nullptr);

}  // namespace pelmora

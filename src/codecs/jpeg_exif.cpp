/*
 * Replaces the EXIF block of an already encoded JPEG by walking its markers, copying every byte
 * except old EXIF APP1 segments, and putting the new block after the first APP0 or APP1 segment.
 * injectJpegExif does this on bytes in memory. InjectJpegExif reads the file, runs the walk and,
 * only when it succeeds, writes the result through TempFile. TempFile creates the file beside the
 * target, copies the permission bits, syncs it and renames it over the original; one that was
 * never renamed is removed when destroyed.
 */
#include "codecs/jpeg_exif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/error.h"
#include "image/stream.h"

namespace pelmora {

namespace {

// The length field of a segment counts itself, so a payload can hold at most 65533 bytes.
constexpr std::size_t kMaxSegmentPayload = 65533;

// Markers followed by a two-byte length and a payload: C0–CF, and DA–FE, which includes SOS, DQT,
// APPn and COM. D9 is tested before this.
bool hasSegment(std::uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE);
}
// Markers with no length: 0x00 (a stuffed zero after 0xFF), 0x01, and D0–D8 (the restart markers
// and start of image).
bool isStandalone(std::uint8_t m) {
  return m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8);
}

// A temporary file that is removed unless it was renamed into place.
class TempFile {
 public:
  // For "photo.jpg" the pattern is ".photo.jpg.exif-XXXXXX" in the target's folder, so the later
  // rename stays on one file system.
  explicit TempFile(const std::filesystem::path& target) {
    std::string name = ".";
    name += target.filename().string();
    name += ".exif-XXXXXX";
    std::string pattern = (target.parent_path() / name).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0)
      throw Error("cannot create a temporary file beside " + target.string() + ": " +
                  std::strerror(errno));
    path_ = pattern;
  }
  // replace clears path_ only after a successful rename, so only a file that was never renamed is
  // unlinked.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write(const std::vector<std::uint8_t>& bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      // write may store fewer bytes than asked, hence the loop; EINTR retries, and zero bytes
      // written counts as failure.
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Error("cannot write " + path_ + ": " + std::strerror(errno));
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  void copyModeFrom(const std::filesystem::path& original) {
    struct stat st {};
    // If stat fails, the file keeps the 0600 mode mkstemp gave it.
    if (::stat(original.c_str(), &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
  }
  void replace(const std::filesystem::path& target) {
    // fd_ is cleared first so the destructor never closes it again, even when fsync or close
    // fails; path_ stays set, so a failed replace still unlinks the file.
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0)
      throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    if (::rename(path_.c_str(), target.c_str()) != 0)
      throw Error("cannot replace " + target.string() + ": " + std::strerror(errno));
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> injectJpegExif(std::span<const std::uint8_t> jpeg,
                                                        const IOParams& params,
                                                        ProgressRecord* progress) {
  const std::size_t n = jpeg.size();
  std::vector<std::uint8_t> out;
  out.reserve(n + params.Exif.size() + 4);
  bool placed = false;
  int lastPercent = -1;

  // The length field counts itself: a 1000-byte block gives FF E1 03 EA.
  auto placeExif = [&] {
    if (placed) return;
    placed = true;  // the place is used even when there is nothing to put there
    const std::size_t len = params.Exif.size();
    if (!params.ExifPresent || len < 1 || len > kMaxSegmentPayload) return;
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(static_cast<std::uint8_t>((len + 2) >> 8));
    out.push_back(static_cast<std::uint8_t>(len + 2));
    out.insert(out.end(), params.Exif.begin(), params.Exif.end());
  };

  std::size_t i = 0;
  while (i < n) {
    if (progress) {
      const int percent = static_cast<int>(static_cast<std::uint64_t>(i) * 100 / n);
      if (percent != lastPercent) progress->report(lastPercent = percent);
    }
    if (jpeg[i] != 0xFF) {
      // Bytes outside markers (entropy-coded data mostly) are copied up to the next 0xFF.
      const void* ff = std::memchr(jpeg.data() + i, 0xFF, n - i);
      const std::size_t end =
          ff ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - jpeg.data()) : n;
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
      continue;
    }
    if (i + 1 >= n) return std::nullopt;  // the file ends inside a marker
    const std::uint8_t m = jpeg[i + 1];
    if (isStandalone(m)) {
      out.push_back(0xFF);
      out.push_back(m);
      i += 2;
    } else if (m == 0xD9) {
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.end());
      i = n;
    } else if (hasSegment(m)) {
      if (i + 4 > n) return std::nullopt;
      const std::size_t len = (static_cast<std::size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3];
      // Since i + 4 <= n, n - i - 2 cannot underflow; a larger len means the payload runs past the
      // data.
      if (len < 2 || len > n - i - 2) return std::nullopt;
      // Only an APP1 that starts with "Exif" is dropped, so an XMP APP1 is kept. len >= 6 keeps
      // those four bytes inside the segment.
      const bool oldExif = m == 0xE1 && len >= 6 && std::memcmp(&jpeg[i + 4], "Exif", 4) == 0;
      if (!oldExif)
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + len));
      i += 2 + len;
      // The block goes after this segment, so it follows a JFIF APP0 rather than preceding it.
      if (m == 0xE0 || m == 0xE1) placeExif();
    } else {
      return std::nullopt;  // a marker this walk does not know
    }
  }
  if (progress && lastPercent != 100) progress->report(100);
  if (!placed) return std::nullopt;
  return out;
}

bool InjectJpegExif(const std::filesystem::path& path, const IOParams& params,
                    ProgressRecord* progress, std::string* reason) {
  try {
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    auto result = injectJpegExif(bytes, params, progress);
    if (!result) {
      if (reason)
        *reason = path.string() +
                  " is not a JPEG file whose EXIF block can be replaced: it has an unknown "
                  "marker, ends early or has no APP0 or APP1 segment";
      return false;
    }
    // Any throw from here on becomes false with its message, and TempFile's destructor removes the
    // partial file.
    TempFile temp(path);
    temp.write(*result);
    temp.copyModeFrom(path);
    temp.replace(path);
    return true;
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
    return false;
  }
}

}  // namespace pelmora

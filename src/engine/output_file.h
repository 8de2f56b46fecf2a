#pragma once
// How an output comes into being: written where nobody sees it and given its final name only
// once it is complete, so that a crash at any moment leaves the whole file under its name or
// nothing at all.
//
// The file is created unnamed in its target folder (O_TMPFILE) and linked to its name through
// /proc/self/fd when done. Where the file system has no unnamed files, it is a hidden
// ".pelmora-PID-XXXXXX.ext" beside its final place, locked by the process writing it; runs
// remove such files only when their process is gone and nobody holds the lock, and the
// pid-less ".pelmora-XXXXXX.ext" of earlier versions only when a day old.
//
// Claiming a name never replaces another file unless overwriting was asked for: the link (or
// the no-replace rename) fails when the name exists at that very moment, and the next clash
// name is tried, so two runs writing into one folder at once never lose each other's files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pelmora {

class OutputFile {
 public:
  OutputFile() = default;
  // Creates the file in folder (mode 0666 less the umask). extension names the hidden
  // temporary file where one is needed. Throws Error when no file can be created.
  OutputFile(const std::filesystem::path& folder, const std::string& extension);
  // A file not yet claimed disappears with its object.
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Whether the file has no name (false for the hidden temporary file).
  bool unnamed() const { return tempPath_.empty(); }
  // The path writers open to fill the file: /proc/self/fd/N or the temporary file.
  const std::filesystem::path& writePath() const { return writePath_; }

  // The content as written so far, and a replacement of it (used to rewrite a finished file
  // in place, e.g. to put metadata into it). Throw Error on read or write errors.
  std::vector<std::uint8_t> readAll() const;
  void replaceContent(std::span<const std::uint8_t> bytes);

  // Gives the finished file its name in folder: base + extension, and with renameOnClash,
  // while that is taken, base-001 + extension, base-002 ... (the clash names of
  // BuildOutputName). Without renameOnClash whatever has the name is replaced. Returns the
  // name given; afterwards this object holds no file. Throws Error (the file then stays
  // unclaimed and disappears with the object).
  std::filesystem::path claim(const std::filesystem::path& folder, const std::string& base,
                              const std::string& extension, bool renameOnClash);
  // Gives the finished file exactly the name, atomically, unless something has it already:
  // then false, and the file stays unclaimed. Throws Error for any other failure.
  bool claimIfFree(const std::filesystem::path& name);

 private:
  bool tryClaim(const std::filesystem::path& name);
  void replaceWith(const std::filesystem::path& name);
  void release();
  void named();  // after a claim: lets go of the file without removing anything

  int fd_ = -1;
  std::filesystem::path tempPath_;  // the hidden temporary file; empty when unnamed
  std::filesystem::path writePath_;
};

// Nothing older than this can be a file still being written.
inline constexpr std::chrono::hours kPidlessLeftoverAge{24};

// Removes from folder the hidden temporary files of runs that died: a file is removed only
// when the process named in it no longer exists and nobody holds its lock. The hidden files of
// earlier versions (".pelmora-" + six letters or digits + extension, no process id) are removed
// only when unlocked and unchanged for kPidlessLeftoverAge before now. Only regular files go,
// never what a link points to. Failures are quiet. Returns the number of files removed. With
// listInstead, nothing is removed: the files that would be are appended to it (a dry run).
int RemoveDeadLeftovers(
    const std::filesystem::path& folder,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    std::vector<std::filesystem::path>* listInstead = nullptr);

// For tests: false makes every new OutputFile a hidden temporary file, as on a file system
// without unnamed files.
void SetUnnamedOutputFilesAllowed(bool allowed);

}  // namespace pelmora

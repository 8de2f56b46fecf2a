#include "image/file_helpers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <random>
#include <vector>

namespace pelmora {

namespace {

// ReplaceAll gives up (and returns the text unchanged) once its result would pass this size or
// its work this many character moves: some rules grow without end even though the old text is
// not inside the new one ("ab" -> "bbaa" doubles the b's for every a).
constexpr std::size_t kReplaceAllMaxSize = std::size_t{8} << 20;
constexpr std::size_t kReplaceAllMaxSteps = std::size_t{64} << 20;

// Enough attempts that a crowded temporary folder is no problem while a broken one still ends.
constexpr int kTempFileAttempts = 1000;

std::mt19937& generator() {
  thread_local std::mt19937 gen = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937(seed);
  }();
  return gen;
}

}  // namespace

std::string WithTrailingSeparator(const std::string& text) {
  if (text.empty() || text.back() == '/') return text;
  return text + '/';
}

std::string ReplaceAll(const std::string& text, const std::string& oldText,
                       const std::string& newText) {
  if (newText.find(oldText) != std::string::npos) return text;
  // Searching again from the start after each replacement finds nothing before the last
  // replacement point less the old text's length plus one, so a scan that keeps those
  // characters and continues with the new text finds exactly the same occurrences.
  // `done` holds what the scan has passed, `todo` what is still ahead, reversed.
  const std::size_t m = oldText.size();
  std::string done;
  done.reserve(text.size());
  std::string todo(text.rbegin(), text.rend());
  std::size_t steps = 0;
  while (!todo.empty()) {
    done.push_back(todo.back());
    todo.pop_back();
    if (++steps > kReplaceAllMaxSteps + text.size()) return text;
    if (done.size() >= m && done.back() == oldText.back() &&
        done.compare(done.size() - m, m, oldText) == 0) {
      done.resize(done.size() - m);
      if (done.size() + todo.size() + newText.size() > kReplaceAllMaxSize + text.size())
        return text;
      todo.append(newText.rbegin(), newText.rend());
    }
  }
  return done;
}

std::string RandomString(int n) {
  std::string s;
  if (n <= 0) return s;
  s.reserve(static_cast<std::size_t>(n));
  std::mt19937& gen = generator();
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<int> letter(0, 24);  // "A" .. "Y"
  std::uniform_int_distribution<int> digit(0, 8);    // "0" .. "8"
  for (int i = 0; i < n; ++i)
    s.push_back(coin(gen) == 0 ? static_cast<char>('A' + letter(gen))
                               : static_cast<char>('0' + digit(gen)));
  return s;
}

std::filesystem::path TempFileName(int n, const std::string& extension) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  // The file is created here, exclusively, so that nobody can slip in a file or a link of the
  // same name between choosing the name and using it.
  const int attempts = n > 0 ? kTempFileAttempts : 1;
  for (int i = 0; i < attempts; ++i) {
    std::filesystem::path candidate = folder / (RandomString(n) + extension);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

bool CanWriteFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
  const std::string pattern = (folder / ".pelmora-write-probe-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(name.data());
  return true;
}

}  // namespace pelmora

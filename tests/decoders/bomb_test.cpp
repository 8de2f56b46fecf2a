// Decompression bombs made by other tools (tests/fixtures/make_bomb_fixtures.py): small files
// whose headers claim pictures or data far past any memory. Each must be refused from its
// header, before the picture is allocated, with a message that names the claimed size and the
// bound it passes (the pixel limit, or the file's own length); the refusal runs in a child
// process whose peak memory is measured.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "decoders/image_input.h"
#include "image/error.h"

namespace pelmora {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow memory and quarantine alone take well over 64 MB in the child; a
// refused bomb still stays far below what allocating its claimed picture would take.
constexpr long kPeakLimitKb = 320 * 1024;
#else
constexpr long kPeakLimitKb = 64 * 1024;
#endif

struct Bomb {
  const char* file;
  const char* size;   // the claimed size as the message states it
  const char* bound;  // and the bound it passes: the pixel limit or the file's own length
};

constexpr const char* kPixelLimit = "larger than the limit of 1000000000 pixels";
constexpr const char* kFileEnd = "remain in the file";

struct Outcome {
  bool refused = false;
  std::string message;
  long peakKb = 0;
};

// Loads the file in a child process: its message comes back through a pipe, its peak resident
// memory from wait4.
Outcome loadInChild(const std::string& path) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string message = "loaded";
    int code = 1;
    try {
      ImageInfo info;
      ImageInput::load(path, 0, {}, &info);
    } catch (const Error& e) {
      message = e.what();
      code = 0;
    } catch (const std::exception& e) {
      message = std::string("not a pelmora::Error: ") + e.what();
    }
    (void)!::write(pipeFds[1], message.data(), message.size());
    ::_exit(code);
  }
  ::close(pipeFds[1]);
  Outcome o;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
    o.message.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  o.refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  o.peakKb = usage.ru_maxrss;
  return o;
}

class BombTest : public ::testing::TestWithParam<Bomb> {};

TEST_P(BombTest, RefusedFromTheHeaderWithLittleMemory) {
  const Bomb b = GetParam();
  const Outcome o = loadInChild(std::string(PELMORA_FIXTURES) + "/" + b.file);
  EXPECT_TRUE(o.refused) << o.message;
  EXPECT_NE(o.message.find(b.size), std::string::npos) << o.message;
  EXPECT_NE(o.message.find(b.bound), std::string::npos) << o.message;
  EXPECT_LT(o.peakKb, kPeakLimitKb) << o.message;
  RecordProperty("peak_kb", std::to_string(o.peakKb));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BombTest,
                         ::testing::Values(
        Bomb{"bomb_png_60000.png", "60000x60000", kPixelLimit},
        Bomb{"bomb_jpeg_65500.jpg", "65500x65500", kPixelLimit},
        Bomb{"bomb_tiff_strip4g.tif", "65536x65535", kPixelLimit},
        Bomb{"bomb_tiff_small_strip4g.tif", "strip 0 claims", "past the end of the file"},
        Bomb{"bomb_tiff_deflate_strip4g.tif", "strip 0 claims 4294967295 bytes",
             "past the end of the file"},
        Bomb{"bomb_gif_65535.gif", "65535x65535", kPixelLimit},
        Bomb{"bomb_psd_56ch.psd", "30000x30000 picture of 56 channels", kFileEnd},
        Bomb{"bomb_pcx_2g.pcx", "65536x32768", kPixelLimit},
        Bomb{"bomb_bmp_2g.bmp", "65536x32768", kPixelLimit}),
    [](const auto& info) {
                           std::string name = info.param.file;
                           name = name.substr(5, name.find('.') - 5);
                           for (char& c : name)
                             if (c == '_') c = 'X';
                           return name;
                         });

}  // namespace
}  // namespace pelmora

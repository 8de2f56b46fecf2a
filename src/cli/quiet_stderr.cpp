/*
 * Points descriptor 2 at a pipe whose content a background thread reads and discards. std::cerr is
 * moved onto an unbuffered DescriptorBuffer over a copy of the real standard error. The
 * constructor saves that descriptor, swaps in the pipe, starts the drain, and reroutes cerr and
 * sanitizer reports. The destructor undoes these steps so that the drain sees end of file and can
 * be joined. realStandardError holds whichever descriptor is currently the real one.
 */
#include "cli/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#include <sanitizer/common_interface_defs.h>
#define PELMORA_SANITIZER_REPORTS 1
#endif

namespace pelmora::cli {

namespace {

// It starts at descriptor 2, so the terminal check still answers when no redirection was made.
std::atomic<int> realStandardError{STDERR_FILENO};

// An unbuffered stream buffer over a file descriptor.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    // The eof value is no character to write; not_eof reports success without writing.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
      // A write cut short by a signal is retried. Any other error, or a zero-byte write, stops the
      // loop with a short count, which the stream takes as failure.
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
    return done;
  }

 private:
  int fd_;
};

}  // namespace

struct QuietLibraryOutput::State {
  int saved = -1;
  int pipeRead = -1;
  std::thread drain;
  std::unique_ptr<DescriptorBuffer> buffer;
  std::streambuf* cerrBuffer = nullptr;
};

QuietLibraryOutput::QuietLibraryOutput() : state_(std::make_unique<State>()) {
  int fds[2];
  // The copy goes on descriptor 3 or above and is closed on exec, so started programs do not
  // inherit it.
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
    if (saved >= 0) ::close(saved);
    // On failure state_->saved stays -1, so the destructor restores nothing.
    return;  // standard error stays as it is
  }
  // Text already buffered in cerr is flushed out to the real standard error before the swap.
  std::cerr.flush();
  if (::dup2(fds[1], STDERR_FILENO) < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(saved);
    return;
  }
  ::close(fds[1]);
  state_->saved = saved;
  state_->pipeRead = fds[0];
  state_->drain = std::thread([fd = fds[0]] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 bytes is end of file, which comes once no writer is left; that ends the
      // thread.
      if (n <= 0) break;
    }
  });
  state_->buffer = std::make_unique<DescriptorBuffer>(saved);
  // The old buffer is kept so the destructor can give it back to cerr.
  state_->cerrBuffer = std::cerr.rdbuf(state_->buffer.get());
  realStandardError = saved;
#ifdef PELMORA_SANITIZER_REPORTS
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved)));
#endif
}

QuietLibraryOutput::~QuietLibraryOutput() {
  if (state_->saved < 0) return;
  std::cerr.flush();
  std::cerr.rdbuf(state_->cerrBuffer);
  // Standard error back: the pipe's last writer goes and the drain ends.
  ::dup2(state_->saved, STDERR_FILENO);
  realStandardError = STDERR_FILENO;
#ifdef PELMORA_SANITIZER_REPORTS
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
#endif
  ::close(state_->saved);
  // The join is safe only now: while descriptor 2 was still the pipe, the drain's read would have
  // blocked for ever.
  state_->drain.join();
  ::close(state_->pipeRead);
}

bool standardErrorIsTerminal() {
  return ::isatty(realStandardError.load()) == 1;
}

}  // namespace pelmora::cli

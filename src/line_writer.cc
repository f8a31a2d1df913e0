#include "line_writer.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "encoder.h"
#include "memory/wipe.h"

namespace resolver {
namespace {

// The host closed its end: end the way a write to a broken pipe ends a process by default.
[[noreturn]] void die_of_broken_pipe() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // not reached: the signal is now fatal
}

}  // namespace

bool line_writer::write(const handshake_answer& answer) {
  if (error_ != 0) return false;
  encode(answer, &line_);
  return write_line();
}

bool line_writer::write(const reply& r) {
  if (error_ != 0) return false;
  encode(r, &line_);
  return write_line();
}

// A line may carry secrets: once it is out, or has failed, its bytes are overwritten. The buffer
// is empty between lines, so each line overwrites only as far as it reached.
bool line_writer::write_line() {
  const bool written = write_all(line_.data(), line_.size());
  mem::wipe(&line_, line_.size());
  return written;
}

bool line_writer::write_all(const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n < 0 && errno == EPIPE) die_of_broken_pipe();
    error_ = n < 0 ? errno : EIO;
    return false;
  }
  return true;
}

}  // namespace resolver

// Test helpers: pipes fed or drained by a thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace resolver::testing_pipes {

struct fd_pair {
  int read_end = -1;
  int write_end = -1;
};

inline fd_pair make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  return {fds[0], fds[1]};
}

inline void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Writes `chunks` one by one into a pipe (pausing between them so that each arrives by itself),
// then closes it; stops early when the reader has gone. Join the thread before the test ends.
inline std::thread feed(int write_end, std::vector<std::string> chunks, bool pause = true) {
  return std::thread([write_end, chunks = std::move(chunks), pause] {
    // A reader that stops early makes the rest fail with EPIPE, not kill the test.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    for (const std::string& c : chunks) {
      write_all(write_end, c);
      if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(write_end);
  });
}

// Everything readable from `fd` until end of input.
inline std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace resolver::testing_pipes

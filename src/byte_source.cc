/*
 * Retries a read that a signal interrupts, waits in poll until a non-blocking descriptor has
 * input, and returns -1 on any other failure.
 */
#include "byte_source.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace resolver {

long fd_source::read(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

}  // namespace resolver

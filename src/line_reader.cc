#include "line_reader.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "wipe.h"

namespace resolver {

line_reader::line_reader(int fd) : fd_(fd), buf_(new char[kFirstBuffer]) {}

line_reader::~line_reader() { wipe(buf_.get(), capacity_); }

std::optional<std::span<char>> line_reader::next() {
  if (done_) return std::nullopt;
  for (;;) {
    char* base = buf_.get();
    if (void* lf = std::memchr(base + scanned_, '\n', end_ - scanned_)) {
      char* line = base + begin_;
      std::size_t size = static_cast<std::size_t>(static_cast<char*>(lf) - line);
      begin_ = scanned_ = begin_ + size + 1;
      if (size > 0 && line[size - 1] == '\r') --size;
      return std::span<char>(line, size);
    }
    scanned_ = end_;
    if (end_ - begin_ >= kMaxLine || !make_room()) {
      done_ = true;
      return std::nullopt;
    }
    const long n = read_some();
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      continue;
    }
    // End of input, or a read that failed: what came of a last line is still a line.
    done_ = true;
    if (end_ == begin_) return std::nullopt;
    char* line = base + begin_;
    std::size_t size = end_ - begin_;
    begin_ = end_;
    if (line[size - 1] == '\r') --size;
    return std::span<char>(line, size);
  }
}

// Frees space after end_: moves the pending bytes to the front, then grows if still full.
bool line_reader::make_room() {
  if (end_ < capacity_) return true;
  const std::size_t pending = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, pending);
    begin_ = 0;
    scanned_ = end_ = pending;
    if (end_ < capacity_) return true;
  }
  if (capacity_ >= kMaxLine) return false;
  const std::size_t grown = capacity_ * 2 < kMaxLine ? capacity_ * 2 : kMaxLine;
  std::unique_ptr<char[]> bigger(new char[grown]);
  std::memcpy(bigger.get(), buf_.get(), pending);
  wipe(buf_.get(), capacity_);  // the old buffer may hold a token
  buf_ = std::move(bigger);
  capacity_ = grown;
  return true;
}

// One read into the free space: the count read, 0 at the end of input, -1 on failure.
long line_reader::read_some() {
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.get() + end_, capacity_ - end_);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

}  // namespace resolver

#include "line_reader.h"

#include <cassert>
#include <cstring>

#include "memory/wipe.h"

namespace resolver {

line_reader::line_reader(byte_source& source, std::size_t first_buffer, std::size_t max_line)
    : source_(source), max_line_(max_line), capacity_(first_buffer), buf_(new char[first_buffer]) {
  assert(0 < first_buffer && first_buffer <= max_line);
}

line_reader::~line_reader() { mem::wipe(buf_.get(), capacity_); }

// Positions in the buffer are offsets; a pointer into it is made only where a line is handed out,
// after the last call that may move the buffer.
std::optional<std::span<char>> line_reader::next() {
  if (done_) return std::nullopt;
  for (;;) {
    const char* const from = buf_.get() + scanned_;
    if (const void* lf = std::memchr(from, '\n', end_ - scanned_)) {
      const std::size_t at =
          scanned_ + static_cast<std::size_t>(static_cast<const char*>(lf) - from);
      return take_line(at, at + 1);
    }
    scanned_ = end_;
    if (end_ - begin_ >= max_line_) break;  // the line limit, checked here alone
    make_room();
    const long n = source_.read(std::span<char>(buf_.get() + end_, capacity_ - end_));
    if (n <= 0) {
      // End of input, or a read that failed: what came of a last line is still a line.
      done_ = true;
      if (end_ == begin_) return std::nullopt;
      return take_line(end_, end_);
    }
    end_ += static_cast<std::size_t>(n);
  }
  done_ = true;
  return std::nullopt;
}

// The line from begin_ up to line_end, less one carriage return at its end; the bytes after it
// start at next_begin.
std::span<char> line_reader::take_line(std::size_t line_end, std::size_t next_begin) {
  char* const line = buf_.get() + begin_;
  std::size_t size = line_end - begin_;
  begin_ = scanned_ = next_begin;
  if (size > 0 && line[size - 1] == '\r') --size;
  return std::span<char>(line, size);
}

// Makes free space after end_: moves the pending bytes to the front, then grows if still full.
// The pending bytes are fewer than max_line_, so a full buffer is smaller than max_line_.
void line_reader::make_room() {
  if (end_ < capacity_) return;
  const std::size_t pending = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, pending);
    begin_ = 0;
    scanned_ = end_ = pending;
    if (end_ < capacity_) return;
  }
  assert(capacity_ < max_line_);
  const std::size_t grown = capacity_ < max_line_ / 2 ? capacity_ * 2 : max_line_;
  std::unique_ptr<char[]> bigger(new char[grown]);
  std::memcpy(bigger.get(), buf_.get(), pending);
  mem::wipe(buf_.get(), capacity_);
  buf_ = std::move(bigger);
  capacity_ = grown;
}

}  // namespace resolver

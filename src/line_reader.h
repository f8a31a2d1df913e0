// Reading input lines from a file descriptor.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace resolver {

// Splits the bytes of a descriptor into lines at line feeds, reading only when the next line is
// asked for and has not fully arrived. A line may take kMaxLine bytes with its line end: as soon
// as kMaxLine bytes of one line have arrived without a line feed, reading stops for good.
//
// The buffer starts at kFirstBuffer bytes, grows only as a longer line needs, never beyond
// kMaxLine, and never shrinks. A descriptor in non-blocking mode is waited on, not given up on.
class line_reader {
 public:
  static constexpr std::size_t kFirstBuffer = 65536;
  static constexpr std::size_t kMaxLine = 1048576;

  explicit line_reader(int fd);
  ~line_reader();
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // The next line without its line feed and without one carriage return right before it, handed
  // out in place: writable, and valid until the next call. When input ends, the bytes after the
  // last line feed form one last line (a failed read counts as the end). Nothing when there is no
  // further line: input ended, reading failed, or the line is over the limit. After the first
  // nothing, nothing ever again, and the descriptor is not read any more.
  std::optional<std::span<char>> next();

  // The buffer's current size, for tests.
  std::size_t capacity() const { return capacity_; }

 private:
  std::span<char> take_line(std::size_t line_end, std::size_t next_begin);
  void make_room();
  long read_some();

  int fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = kFirstBuffer;
  std::size_t begin_ = 0;    // start of the bytes not yet handed out
  std::size_t scanned_ = 0;  // no line feed in [begin_, scanned_)
  std::size_t end_ = 0;      // end of the bytes read
  bool done_ = false;
};

}  // namespace resolver

// Splitting input bytes into lines.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "byte_source.h"

namespace resolver {

// Splits the bytes of a source into lines at line feeds, reading only when the next line is
// asked for and has not fully arrived. A line may take max_line bytes with its line end: as soon
// as max_line bytes of one line have arrived without a line feed, reading stops for good.
//
// The buffer starts at first_buffer bytes, grows only as a longer line needs, never beyond
// max_line, and never shrinks. Every buffer is overwritten before it is freed, the one left behind
// by growing included: it may hold a token.
class line_reader {
 public:
  static constexpr std::size_t kFirstBuffer = 65536;
  static constexpr std::size_t kMaxLine = 1048576;

  // Reads from `source`, which must outlive the reader.
  // REQUIRES: 0 < first_buffer <= max_line.
  explicit line_reader(byte_source& source, std::size_t first_buffer = kFirstBuffer,
                       std::size_t max_line = kMaxLine);
  line_reader(byte_source&& source, std::size_t first_buffer = kFirstBuffer,
              std::size_t max_line = kMaxLine) = delete;
  ~line_reader();
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // The next line without its line feed and without one carriage return right before it, handed
  // out in place: writable, and valid until the next call. When input ends, the bytes after the
  // last line feed form one last line (a failed read counts as the end). Nothing when there is no
  // further line: input ended, reading failed, or the line is over the limit. After the first
  // nothing, nothing ever again, and the source is not read any more. The source is read only
  // while no complete line is waiting in the buffer.
  std::optional<std::span<char>> next();

  // The buffer's current size, for tests.
  std::size_t capacity() const { return capacity_; }

 private:
  std::span<char> take_line(std::size_t line_end, std::size_t next_begin);
  void make_room();

  byte_source& source_;
  const std::size_t max_line_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::size_t begin_ = 0;    // start of the bytes not yet handed out
  std::size_t scanned_ = 0;  // no line feed in [begin_, scanned_)
  std::size_t end_ = 0;      // end of the bytes read
  bool done_ = false;
};

}  // namespace resolver

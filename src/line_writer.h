// Writing answer lines to a file descriptor.
#pragma once

#include <string>

#include "records.h"

namespace resolver {

// Writes each answer as one line, handing the whole line to write(2) until it is all out:
// nothing is held back between calls. A descriptor in non-blocking mode is waited on.
//
// The first failed write is kept, and every later line is dropped unwritten. A write that meets
// a closed pipe ends the process by SIGPIPE, even where the signal was ignored or blocked.
//
// Each line is overwritten in memory as soon as it is out or has failed: no reply's secrets stay
// behind in the buffer that the next line reuses.
class line_writer {
 public:
  explicit line_writer(int fd) : fd_(fd) {}

  // Each returns false, and writes nothing, once any write has failed.
  bool write(const handshake_answer& answer);
  bool write(const reply& r);

  // The errno of the first failed write, or 0.
  int error() const { return error_; }

 private:
  bool write_line();
  bool write_all(const char* p, std::size_t n);

  int fd_;
  int error_ = 0;
  std::string line_;  // empty between calls, kept for its capacity
};

}  // namespace resolver

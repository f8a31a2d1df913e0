// Where the line reader gets its bytes from.
#pragma once

#include <span>

namespace resolver {

// A stream of input bytes, read in pieces. Abstract so that tests and fuzzers can script every
// split of the input and every failure without a descriptor.
class byte_source {
 public:
  virtual ~byte_source() = default;

  // Reads at most `into.size()` bytes into the front of `into`: the count read, which is at least
  // 1, or 0 at the end of the input, or -1 when reading failed. REQUIRES: `into` is not empty.
  virtual long read(std::span<char> into) = 0;
};

// Reads a file descriptor, which it does not own. An interrupted read is retried; a descriptor in
// non-blocking mode is waited on until it has input, not given up on.
class fd_source final : public byte_source {
 public:
  explicit fd_source(int fd) : fd_(fd) {}

  long read(std::span<char> into) override;

 private:
  int fd_;
};

}  // namespace resolver
